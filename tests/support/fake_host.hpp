// A Host for tests: records emitted events, uses temporary folders and
// remembers the asset scopes it was asked to open.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host.hpp"

namespace velmora::testing {

class FakeHost : public Host {
 public:
  explicit FakeHost(std::filesystem::path base);

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::filesystem::path config_dir() override;
  std::filesystem::path log_dir() override;
  std::filesystem::path resource_dir() override;
  void allow_asset_scope(const std::string& root) override;

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events();
  std::vector<std::string> scopes();

  // When set, allow_asset_scope throws an Error with this text.
  std::string refuse_scope_with;
  // When set, config_dir throws an Error with this text.
  std::string refuse_config_with;

 private:
  std::filesystem::path base_;
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
  std::vector<std::string> scopes_;
};

}  // namespace velmora::testing
