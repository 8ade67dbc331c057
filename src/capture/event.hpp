// The one event through which the capture loops report to every window.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

namespace velmora {
class Host;
}

namespace velmora::capture {

inline constexpr const char* kEventName = "capture-event";

struct CameraConnected {
  std::string model;
};
struct CameraDisconnected {
  std::string reason;
};
struct PhotoCapturing {};
struct PhotoAssigned {
  std::int64_t eleve_id = 0;
  std::string nom;
  std::string prenom;
  std::string path;
  std::string preview_path;
};
struct PhotoSkipped {
  std::string reason;
};
// Sent with the type "Error".
struct ErrorReported {
  std::string message;
};
struct TetheringStopped {};

using CaptureEvent = std::variant<CameraConnected, CameraDisconnected, PhotoCapturing,
                                  PhotoAssigned, PhotoSkipped, ErrorReported, TetheringStopped>;

// {"type":"<variant>", then the variant's keys in declaration order}.
nlohmann::ordered_json to_json(const CaptureEvent& event);

// Fire and forget: a failure to deliver is ignored and the loop goes on.
void emit(Host& host, const CaptureEvent& event);

}  // namespace velmora::capture
