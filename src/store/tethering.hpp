// The process-wide capture control shared by the camera loop and the folder
// watcher, so that at most one of them runs.
#pragma once

#include <atomic>
#include <chrono>

namespace velmora {

struct TetheringState {
  // A capture loop of either kind has been claimed and has not finished.
  std::atomic<bool> running{false};
  // The running loop must end at its next check.
  std::atomic<bool> stop_requested{false};

  // Asks whichever loop runs to stop; never waits. The request stays until
  // the next loop starts.
  void request_stop();

  // Asks a running loop to stop and waits up to `timeout` for it to end.
  // Returns whether no loop runs any more; the request stays set either way.
  bool stop_and_wait(std::chrono::milliseconds timeout);
};

}  // namespace velmora
