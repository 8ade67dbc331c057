/*
 * Stops the blocking pool first, then waits for the capture loop. When that wait times out, it
 * logs a warning and returns false.
 */
#include "bridge/shutdown.hpp"

#include "logging/logging.hpp"
#include "store/tethering.hpp"

namespace velmora::shell {

bool stop_worker_threads(velmora::TetheringState& tethering, BlockingPool& pool,
                         std::chrono::milliseconds capture_timeout) {
  pool.stop();
  if (tethering.stop_and_wait(capture_timeout)) return true;
  logging::write(logging::Level::warn, "velmora",
                 "the capture loop did not stop in time; leaving without cleaning up");
  return false;
}

}  // namespace velmora::shell
