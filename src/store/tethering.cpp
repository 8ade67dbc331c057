#include "store/tethering.hpp"

#include <thread>

namespace velmora {

void TetheringState::request_stop() { stop_requested.store(true); }

bool TetheringState::stop_and_wait(std::chrono::milliseconds timeout) {
  if (!running.load()) return true;
  request_stop();
  // A loop checks its stop flag between camera events; polling keeps the
  // flags plain atomics that both loops already share.
  constexpr std::chrono::milliseconds kPoll{50};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace velmora
