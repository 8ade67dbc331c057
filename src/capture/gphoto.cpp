// The camera interface over libgphoto2, the production environment, and
// libgphoto2's log hook.
#include <gphoto2/gphoto2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "capture/device.hpp"
#include "capture/environment.hpp"
#include "logging/logging.hpp"

namespace velmora::capture {
namespace {

// libgphoto2 reports failure with negative codes, so zero and positive results pass. A negative
// one becomes a CameraError carrying the code and the library's text.
void check(int result) {
  if (result < 0) throw camera_error(result);
}

// A fixed char array in a libgphoto2 struct is read up to its size at most, so a name that fills
// the whole array without a terminator is still read without running past it.
std::string bounded(const char* s, std::size_t capacity) {
  return std::string(s, ::strnlen(s, capacity));
}

// libgphoto2's verbose level is raised to info. GP_LOG_DATA and any level not listed fall to
// trace.
logging::Level to_app_level(GPLogLevel level) {
  switch (level) {
    case GP_LOG_ERROR:
      return logging::Level::error;
    case GP_LOG_VERBOSE:
      return logging::Level::info;
    case GP_LOG_DEBUG:
      return logging::Level::debug;
    default:
      return logging::Level::trace;
  }
}

// The level is checked before any text is converted, so messages the log drops cost no conversion.
// A null domain or message becomes empty text, and bytes that are not UTF-8 are converted lossily.
void log_message(GPLogLevel level, const char* domain, const char* message, void*) {
  const logging::Level app_level = to_app_level(level);
  if (!logging::records(app_level)) return;
  logging::write(app_level, "libgphoto2::" + text::to_utf8_lossy(domain ? domain : ""),
                 text::to_utf8_lossy(message ? message : ""));
}

// Holds the context and camera references that GphotoDriver::open took. The destructor drops both,
// the camera first.
class GphotoDevice : public Device {
 public:
  GphotoDevice(GPContext* context, Camera* camera) : context_(context), camera_(camera) {}
  ~GphotoDevice() override {
    // libgphoto2 closes the connection when the camera's last reference goes.
    gp_camera_unref(camera_);
    gp_context_unref(context_);
  }

  std::string model() override {
    CameraAbilities abilities;
    // A failed abilities read throws a CameraError instead of returning a model.
    check(gp_camera_get_abilities(camera_, &abilities));
    return bounded(abilities.model, sizeof abilities.model);
  }

  CameraEvent wait_for_event(std::chrono::milliseconds timeout) override {
    CameraEventType type = GP_EVENT_UNKNOWN;
    void* data = nullptr;
    int result = gp_camera_wait_for_event(camera_, static_cast<int>(timeout.count()), &type, &data,
                                          context_);
    // Whatever the library hands over is ours to free once read.
    std::unique_ptr<void, decltype(&std::free)> owned(data, &std::free);
    // The check comes after `owned` has taken the data, so a failed wait still frees whatever the
    // library handed over.
    check(result);
    CameraEvent event;
    // Only timeouts and added files are told apart; every other event type becomes `other`. An
    // added-file event without path data leaves folder and name empty.
    switch (type) {
      case GP_EVENT_TIMEOUT:
        event.kind = CameraEvent::Kind::timeout;
        break;
      case GP_EVENT_FILE_ADDED: {
        event.kind = CameraEvent::Kind::file_added;
        const auto* path = static_cast<const ::CameraFilePath*>(data);
        if (path != nullptr) {
          event.file.folder = bounded(path->folder, sizeof path->folder);
          event.file.name = bounded(path->name, sizeof path->name);
        }
        break;
      }
      default:
        event.kind = CameraEvent::Kind::other;
        break;
    }
    return event;
  }

  // Writes the camera file into the caller's descriptor. A duplicate is handed to the CameraFile,
  // so the caller's own descriptor stays open after the file object closes its copy.
  void download(const CameraFilePath& file, int fd) override {
    // The file object closes the descriptor it is given.
    int own = ::dup(fd);
    if (own < 0) throw Error(errno_text(errno));
    CameraFile* out = nullptr;
    int result = gp_file_new_from_fd(&out, own);
    // When the file object cannot be made, nothing owns the duplicate yet, so it is closed here
    // before the error is thrown.
    if (result < 0) {
      ::close(own);
      check(result);
    }
    result = gp_camera_file_get(camera_, file.folder.c_str(), file.name.c_str(),
                                GP_FILE_TYPE_NORMAL, out, context_);
    // The file is released before the result is checked, so the duplicate descriptor is closed
    // even when the transfer fails.
    gp_file_unref(out);
    check(result);
  }

  std::string preview(const CameraFilePath& file) override {
    CameraFile* out = nullptr;
    check(gp_file_new(&out));
    // The file object is released on every path out, including each throw below.
    std::unique_ptr<CameraFile, decltype(&gp_file_unref)> owned(out, &gp_file_unref);
    check(gp_camera_file_get(camera_, file.folder.c_str(), file.name.c_str(), GP_FILE_TYPE_PREVIEW,
                             out, context_));
    const char* data = nullptr;
    unsigned long size = 0;
    int result = gp_file_get_data_and_size(out, &data, &size);
    if (result < 0) throw std::move(camera_error(result).context(kPreviewDataUnreadable));
    // The buffer belongs to the file object, so it is copied into the string before `owned`
    // releases the file.
    return std::string(data, size);
  }

 private:
  GPContext* context_;
  Camera* camera_;
};

class GphotoDriver : public Driver {
 public:
  std::unique_ptr<Device> open() override {
    // Once per process, before the first context: every message reaches
    // the hook, which drops the levels the log does not keep.
    std::call_once(log_hook_, [] { gp_log_add_func(GP_LOG_DATA, log_message, nullptr); });
    // Each step that fails releases what the earlier steps made, in reverse order, before
    // throwing.
    GPContext* context = gp_context_new();
    // A context that cannot be created is reported with libgphoto2's out-of-memory code.
    if (context == nullptr) throw camera_error(kErrorNoMemory);
    Camera* camera = nullptr;
    int result = gp_camera_new(&camera);
    if (result < 0) {
      gp_context_unref(context);
      check(result);
    }
    // No model or port chosen: libgphoto2 detects and opens the first camera.
    result = gp_camera_init(camera, context);
    if (result < 0) {
      gp_camera_unref(camera);
      gp_context_unref(context);
      check(result);
    }
    // Both references pass to the device, which releases them when it is destroyed.
    return std::make_unique<GphotoDevice>(context, camera);
  }

 private:
  // The flag belongs to the driver object. gphoto_driver hands out a single instance, so the hook
  // is added once per process.
  std::once_flag log_hook_;
};

}  // namespace

// The library's text for a result code, as it gives it.
std::string result_text(int code) { return gp_result_as_string(code); }

CameraError camera_error(int code) {
  return CameraError(code, text::to_utf8_lossy(result_text(code)));
}

// Built on the first call and never deleted, so no destructor runs for it at process exit.
Driver& gphoto_driver() {
  static auto* driver = new GphotoDriver();
  return *driver;
}

namespace {

class SteadyClock : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

// The production wiring: the libgphoto2 driver, a steady clock, and a spawner that runs each body
// on a new detached thread. It is built once and never freed.
Environment& default_environment() {
  static auto* env =
      new Environment{gphoto_driver(), *new SteadyClock(),
                      [](std::function<void()> body) { std::thread(std::move(body)).detach(); }};
  return *env;
}

}  // namespace velmora::capture
