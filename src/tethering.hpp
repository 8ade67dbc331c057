// The process-wide capture control shared by the camera loop and the folder
// watcher, so that at most one of them runs.
#pragma once

#include <atomic>

namespace velmora {

struct TetheringState {
  // A capture loop of either kind has been claimed and has not finished.
  std::atomic<bool> running{false};
  // The running loop must end at its next check.
  std::atomic<bool> stop_requested{false};
};

}  // namespace velmora
