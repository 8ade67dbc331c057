// The camera loop: waits for the camera's new files, pairs the RAW and JPEG
// files of one shot, and files each shot under the current pupil.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "capture/device.hpp"

namespace velmora {
class Host;
struct TetheringState;
}  // namespace velmora
namespace velmora::shoot {
struct ShootState;
}
namespace velmora::capture {
struct Environment;
}

namespace velmora::capture {

inline constexpr std::chrono::milliseconds kEventWait{300};
inline constexpr std::chrono::milliseconds kQuietTime{600};
inline constexpr std::chrono::milliseconds kRetryPause{2000};

// One camera file held back until its shot is complete.
struct PendingCapture {
  std::string stem;       // the key that pairs the files of one shot
  std::string file_name;  // as UTF-8 text
  CameraFilePath camera_path;
  bool is_jpeg = false;
};

// The command start_tethering: starts the loop on its own thread and
// returns at once. Throws Error "La boucle de tethering tourne déjà." while
// a loop of either kind runs.
void start_tethering(Host& host, shoot::ShootState& state, TetheringState& tethering,
                     Environment& env);

// The loop itself; returns after a requested stop, throws Error for the
// start-up failures.
void run_tethering_loop(Host& host, shoot::ShootState& state,
                        const std::atomic<bool>& stop_requested, Environment& env);

// Files one held shot and sends exactly one event about it.
void process_capture(Host& host, shoot::ShootState& state, Device& device,
                     const PendingCapture& capture, const std::filesystem::path& eleves);

// The reason CameraDisconnected carries for a camera library error.
std::string describe_camera_error(const CameraError& error);

}  // namespace velmora::capture
