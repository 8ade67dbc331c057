// The narrow camera interface the loop runs against: libgphoto2 in the
// product (gphoto.cpp), a scripted camera in tests and benchmarks.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace velmora::capture {

// A failed camera library call: its result code and the library's own text
// for it (the outermost message).
class CameraError : public Error {
 public:
  CameraError(int code, std::string text) : Error(std::move(text)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// libgphoto2's result codes that the loop tells apart.
inline constexpr int kErrorNoMemory = -3;
inline constexpr int kErrorIoUsbClaim = -53;
inline constexpr int kErrorCameraBusy = -110;

inline constexpr const char* kPreviewDataUnreadable = "Impossible de lire les données de l'aperçu";

// libgphoto2's text for a result code.
std::string result_text(int code);
CameraError camera_error(int code);

// A file as the camera reported it; both texts are the raw bytes.
struct CameraFilePath {
  std::string folder;
  std::string name;
};

struct CameraEvent {
  enum class Kind { timeout, file_added, other };
  Kind kind = Kind::timeout;
  CameraFilePath file;  // file_added only
};

// One opened camera with its context. Every call waits for the library's
// answer and throws CameraError on a negative result; the destructor
// releases the camera, then the context.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string model() = 0;
  virtual CameraEvent wait_for_event(std::chrono::milliseconds timeout) = 0;
  // Writes the file's content to `fd`, which stays open.
  virtual void download(const CameraFilePath& file, int fd) = 0;
  // The preview the camera's driver supplies for the file. Throws
  // CameraError when the camera gives none, and an Error headed
  // kPreviewDataUnreadable when its data cannot be read.
  virtual std::string preview(const CameraFilePath& file) = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens the first camera the library detects.
  virtual std::unique_ptr<Device> open() = 0;
};

// libgphoto2. Calls are made one at a time by the loop thread that owns
// the device; the log function is registered at the first open.
Driver& gphoto_driver();

}  // namespace velmora::capture
