// What the core needs from the application shell.
//
// The core has no GUI dependency: everything it asks of the windowing side
// goes through this interface. The GTK shell implements it; tests use
// FakeHost (tests/support), which records events and uses temporary folders.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmora {

class Host {
 public:
  virtual ~Host() = default;

  // Sends `event` with `payload` to every window, hidden ones included.
  // Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Per-user folders. Each throws an Error holding the shell's own text when
  // the folder cannot be determined.
  virtual std::filesystem::path config_dir() = 0;
  virtual std::filesystem::path log_dir() = 0;

  // The folder of files shipped beside the program (licence notices,
  // camera drivers).
  virtual std::filesystem::path resource_dir() = 0;

  // Lets the page load every file below `root`, for the rest of the run.
  // Throws an Error holding the shell's text when it cannot.
  virtual void allow_asset_scope(const std::string& root) = 0;
};

}  // namespace velmora
