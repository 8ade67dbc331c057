/*
 * Resolves the per-user configuration and log folders from the XDG variables, falling back to
 * folders under HOME.
 */
#include "base/app_id.hpp"

#include <cstdlib>

#include "base/error.hpp"

namespace velmora {
namespace {

std::filesystem::path base_dir(const char* xdg_var, const char* home_rel) {
  const char* xdg = std::getenv(xdg_var);
  // An unset, empty or relative value falls through to HOME; for example, XDG_STATE_HOME=state
  // gives $HOME/.local/state.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    throw Error("Impossible de déterminer le dossier personnel (HOME)");
  return std::filesystem::path(home) / home_rel;
}

}  // namespace

std::filesystem::path user_config_dir() {
  return base_dir("XDG_CONFIG_HOME", ".config") / kAppIdentifier;
}

std::filesystem::path user_log_dir() {
  return base_dir("XDG_STATE_HOME", ".local/state") / kAppIdentifier / "logs";
}

}  // namespace velmora
