// Ending the threads that are not the main loop's before main() returns.
#pragma once

#include <chrono>

#include "bridge/blocking_pool.hpp"

namespace velmora {
struct TetheringState;
}

namespace velmora::shell {

// Stops the blocking pool, letting the jobs already started finish, then
// asks the capture loop to stop and waits up to `capture_timeout` for it.
// Afterwards no thread of either logs or touches the shared state, so the
// statics (the logging facade among them) may be destroyed. Returns false
// when the capture loop is still running: the caller must then end the
// process without running the static destructors.
bool stop_worker_threads(velmora::TetheringState& tethering, BlockingPool& pool,
                         std::chrono::milliseconds capture_timeout);

}  // namespace velmora::shell
