// What the capture loops take from the machine besides the shoot: the
// camera library, time, and the thread that carries a loop. The product
// uses the real ones; tests script them, so quiet times and pauses cost
// no waiting.
#pragma once

#include <chrono>
#include <functional>

namespace velmora::capture {
class Driver;
}

namespace velmora::capture {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

struct Environment {
  Driver& cameras;
  Clock& clock;
  // Starts `body` on a new detached thread; throws when it cannot.
  std::function<void(std::function<void()> body)> spawn;
};

// libgphoto2, the steady clock and std::thread. Never destroyed, since a
// detached loop may still use it while the process ends.
Environment& default_environment();

}  // namespace velmora::capture
