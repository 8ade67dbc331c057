// A camera and a clock driven by a script, for tests and benchmarks: the
// loop under test runs as it does against libgphoto2, and its waits, quiet
// times and pauses cost no real time.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/device.hpp"
#include "capture/environment.hpp"

namespace velmora::capture {

// Time that moves only when the loop waits or sleeps.
class ScriptedClock : public Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override;
  void advance(std::chrono::milliseconds duration) { now_ += duration; }

  // Called after each sleep, so a test can act between two scans.
  std::function<void()> on_sleep;
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  time_point now_{};
};

// One answer of the camera library, consumed in order.
struct Step {
  enum class Kind {
    open_fails,   // the next open() fails with `code`
    timeout,      // a wait that times out
    file_added,   // a wait that reports `file`
    other_event,  // a wait that reports an event the loop ignores
    wait_fails,   // a wait that fails with `code` (camera lost)
  };
  Kind kind;
  int code = 0;
  CameraFilePath file;

  static Step open_fails(int code) { return {Kind::open_fails, code, {}}; }
  static Step timeout() { return {Kind::timeout, 0, {}}; }
  static Step file_added(std::string name, std::string folder = "/DCIM/100CANON") {
    return {Kind::file_added, 0, {std::move(folder), std::move(name)}};
  }
  static Step other_event() { return {Kind::other_event, 0, {}}; }
  static Step wait_fails(int code) { return {Kind::wait_fails, code, {}}; }
};

class ScriptedCamera : public Driver {
 public:
  explicit ScriptedCamera(ScriptedClock& clock) : clock_(clock) {}

  // open() succeeds unless the next step is open_fails. A wait with the
  // script used up calls on_script_end (tests set the stop flag there) and
  // times out.
  std::deque<Step> script;
  std::function<void()> on_script_end;
  // Feeds steps when the script is empty (benchmarks: no script in memory).
  std::function<std::optional<Step>()> source;

  std::string model = "Scripted EOS";
  // Contents by camera file name; a name missing here gets `any_file`, or
  // fails its download when that is unset.
  std::map<std::string, std::string> files;
  std::optional<std::string> any_file;
  std::map<std::string, std::string> previews;
  // When set, the download writes the first `fail_after_bytes` bytes and
  // then fails with `download_error` (the camera unplugged mid-transfer).
  std::optional<std::size_t> fail_after_bytes;
  int download_error = -7;
  // Runs while a download is in progress (a test changes the shoot then).
  std::function<void()> during_download;

  std::unique_ptr<Device> open() override;

  int opens = 0;
  bool log_downloads = true;
  std::vector<std::string> downloads;

 private:
  friend class ScriptedDevice;
  std::optional<Step> next();
  ScriptedClock& clock_;
};

// A scripted camera and clock with a thread that runs the loop at once.
struct ScriptedEnvironment {
  ScriptedClock clock;
  ScriptedCamera camera{clock};
  Environment env{camera, clock,
                  [](std::function<void()> body) { std::thread(std::move(body)).detach(); }};
};

}  // namespace velmora::capture
