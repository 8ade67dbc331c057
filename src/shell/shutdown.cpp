/*
 * Stops the pool first, then waits up to capture_timeout for the capture loop; if that throws, a
 * warning is logged and false tells the caller to skip cleanup, otherwise it returns true.
 */
#include "shell/shutdown.hpp"

#include <exception>

#include "logging.hpp"
#include "shoot.hpp"
#include "tethering.hpp"

namespace shell {

bool stop_worker_threads(velmora::TetheringState& tethering, BlockingPool& pool,
                         std::chrono::milliseconds capture_timeout) {
  pool.stop();
  bool stopped = true;
  try {
    shoot::stop_running_capture(tethering, capture_timeout);
  } catch (const std::exception&) {
    logging::write(logging::Level::warn, "velmora",
                   "the capture loop did not stop in time; leaving without cleaning up");
    stopped = false;
  }
  return stopped;
}

}  // namespace shell
