/*
 * Stands in for the host the core runs under. It answers every folder query with a fixed subfolder
 * of one base path, and it records emitted events and granted asset scopes in lists guarded by one
 * mutex, which the accessors return as copies. Two public strings, when non-empty, make config_dir
 * or allow_asset_scope throw an Error carrying exactly that text.
 */
#include "fake_host.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velmora::testing {

FakeHost::FakeHost(std::filesystem::path base) : base_(std::move(base)) {}

void FakeHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.emplace_back(std::string(event), payload);
}

std::filesystem::path FakeHost::config_dir() {
  // A non-empty refusal text makes this throw every time until the test clears it.
  if (!refuse_config_with.empty()) throw Error(refuse_config_with);
  return base_ / "config";
}

std::filesystem::path FakeHost::log_dir() { return base_ / "logs"; }
std::filesystem::path FakeHost::resource_dir() { return base_ / "resources"; }

void FakeHost::allow_asset_scope(const std::string& root) {
  // The refusal is checked before locking, so a refused root is never added to scopes_.
  if (!refuse_scope_with.empty()) throw Error(refuse_scope_with);
  std::lock_guard<std::mutex> lock(mu_);
  scopes_.push_back(root);
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> FakeHost::events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<std::string> FakeHost::scopes() {
  std::lock_guard<std::mutex> lock(mu_);
  return scopes_;
}

}  // namespace velmora::testing
