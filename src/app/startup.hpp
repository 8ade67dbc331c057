// The parts of start-up that need no window system: the camera-driver
// environment, its one-line diagnostic and the main window's first size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace velmora::startup {

// Where the shipped resources (camera drivers, licence notices) lie for the
// executable at `exe`. An installed program lives in <prefix>/bin with its
// resources in <prefix>/share/velmora; a program run from a build tree uses
// the source tree's resources/ folder; otherwise resources/ beside the
// executable. nullopt when `exe` has no folder above its own folder, so
// there is nothing to look in.
std::optional<std::filesystem::path> resource_dir_for_executable(const std::filesystem::path& exe);

// Points libgphoto2 at the drivers under `resource_dir`: CAMLIBS to
// <resource_dir>/camlibs and IOLIBS to <resource_dir>/iolibs, each only when
// that folder exists (links followed). Must run while the process has one
// thread: it changes the environment.
void configure_camera_drivers(const std::filesystem::path& resource_dir);

// "Diagnostic gphoto2 (macOS) — CAMLIBS=<mark>. IOLIBS=<mark>." from the
// environment as it is now, inherited values included.
std::string diagnostic_text();

// How one environment value shows in the diagnostic: Ok("...") when set,
// Err(NotPresent) when not, Err(NotUnicode("...")) when not UTF-8.
std::string env_mark(const char* value);

// 85 % of the monitor's physical size, truncated toward zero.
std::pair<std::uint32_t, std::uint32_t> main_window_physical_size(std::uint32_t monitor_w,
                                                                  std::uint32_t monitor_h);

}  // namespace velmora::startup
