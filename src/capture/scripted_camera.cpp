/*
 * Plays a test script back through the Device and Driver interfaces. ScriptedCamera::open either
 * consumes a leading open_fails step or hands out a ScriptedDevice bound to the camera. Each wait
 * on that device takes the next step from the script, then from `source`, and otherwise calls
 * on_script_end and times out. Timeouts and sleeps move the ScriptedClock forward by their
 * duration, so the loop sees time pass without really waiting. Downloads write the scripted bytes
 * into the given descriptor and can be made to fail partway through.
 */
#include "capture/scripted_camera.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace velmora::capture {

// Time moves before the duration is recorded and before on_sleep runs, so the hook already sees
// the clock advanced.
void ScriptedClock::sleep_for(std::chrono::milliseconds duration) {
  now_ += duration;
  sleeps.push_back(duration);
  if (on_sleep) on_sleep();
}

// The script is read before `source`, so a test can put fixed steps ahead of generated ones.
// Nothing comes back when both are empty or `source` is unset.
std::optional<Step> ScriptedCamera::next() {
  if (!script.empty()) {
    Step step = std::move(script.front());
    script.pop_front();
    return step;
  }
  if (source) return source();
  return std::nullopt;
}

class ScriptedDevice : public Device {
 public:
  explicit ScriptedDevice(ScriptedCamera& camera) : camera_(camera) {}

  std::string model() override { return camera_.model; }

  CameraEvent wait_for_event(std::chrono::milliseconds timeout) override {
    // An open_fails step at the front of the script means the script expected the device to be
    // lost and opened again. A wait reaching it is a mistake in the script, so a logic_error is
    // thrown rather than a camera error.
    if (!camera_.script.empty() && camera_.script.front().kind == Step::Kind::open_fails)
      throw std::logic_error("script: a wait where an open was expected");
    std::optional<Step> step = camera_.next();
    if (!step) {
      if (camera_.on_script_end) camera_.on_script_end();
      step = Step::timeout();
    }
    CameraEvent event;
    switch (step->kind) {
      case Step::Kind::timeout:
        camera_.clock_.advance(timeout);
        event.kind = CameraEvent::Kind::timeout;
        break;
      case Step::Kind::file_added:
        event.kind = CameraEvent::Kind::file_added;
        event.file = step->file;
        break;
      case Step::Kind::other_event:
        event.kind = CameraEvent::Kind::other;
        break;
      case Step::Kind::wait_fails:
        throw camera_error(step->code);
      case Step::Kind::open_fails:
        break;
    }
    return event;
  }

  void download(const CameraFilePath& file, int fd) override {
    if (camera_.log_downloads) camera_.downloads.push_back(file.name);
    if (camera_.during_download) camera_.during_download();
    auto it = camera_.files.find(file.name);
    if (it == camera_.files.end() && !camera_.any_file) throw camera_error(-108);  // not found
    std::string_view bytes = it != camera_.files.end() ? it->second : *camera_.any_file;
    // With fail_after_bytes set, only the cut bytes are written, in pieces of at most 4096, and
    // then the download throws download_error. For example, a value of 10000 writes 4096, 4096 and
    // 1808 bytes, then fails.
    if (camera_.fail_after_bytes) bytes = bytes.substr(0, *camera_.fail_after_bytes);
    // In pieces, as a transfer from a camera arrives.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
      if (n < 0) throw camera_error(-7);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (camera_.fail_after_bytes) throw camera_error(camera_.download_error);
  }

  std::string preview(const CameraFilePath& file) override {
    auto it = camera_.previews.find(file.name);
    if (it == camera_.previews.end()) throw camera_error(-6);  // unsupported
    return it->second;
  }

 private:
  ScriptedCamera& camera_;
};

std::unique_ptr<Device> ScriptedCamera::open() {
  ++opens;
  if (!script.empty() && script.front().kind == Step::Kind::open_fails) {
    int code = script.front().code;
    script.pop_front();
    throw camera_error(code);
  }
  return std::make_unique<ScriptedDevice>(*this);
}

}  // namespace velmora::capture
