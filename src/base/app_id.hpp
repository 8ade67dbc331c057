// The application's identity and the per-user folders that follow from it.
#pragma once

#include <filesystem>

namespace velmora {

inline constexpr const char* kProductName = "Velmora";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kDescription =
    "Import automatique de photos depuis un appareil photo tethered "
    "(DSLR/hybride)";
// Names the per-user configuration and log folders.
inline constexpr const char* kAppIdentifier = "fr.velmora.app";

// $XDG_CONFIG_HOME/<id>, else ~/.config/<id>. Throws an Error when neither
// variable gives an absolute folder.
std::filesystem::path user_config_dir();
// $XDG_STATE_HOME/<id>/logs, else ~/.local/state/<id>/logs.
std::filesystem::path user_log_dir();

}  // namespace velmora
