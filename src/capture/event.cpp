#include "capture/event.hpp"

#include "host.hpp"

namespace capture {
namespace {

using json = nlohmann::ordered_json;

json tagged(const char* type) { return json{{"type", type}}; }

struct ToJson {
  json operator()(const CameraConnected& e) const {
    json j = tagged("CameraConnected");
    j["model"] = e.model;
    return j;
  }
  json operator()(const CameraDisconnected& e) const {
    json j = tagged("CameraDisconnected");
    j["reason"] = e.reason;
    return j;
  }
  json operator()(const PhotoCapturing&) const { return tagged("PhotoCapturing"); }
  json operator()(const PhotoAssigned& e) const {
    json j = tagged("PhotoAssigned");
    j["eleveId"] = e.eleve_id;
    j["nom"] = e.nom;
    j["prenom"] = e.prenom;
    j["path"] = e.path;
    j["previewPath"] = e.preview_path;
    return j;
  }
  json operator()(const PhotoSkipped& e) const {
    json j = tagged("PhotoSkipped");
    j["reason"] = e.reason;
    return j;
  }
  json operator()(const Error& e) const {
    json j = tagged("Error");
    j["message"] = e.message;
    return j;
  }
  json operator()(const TetheringStopped&) const { return tagged("TetheringStopped"); }
};

}  // namespace

json to_json(const CaptureEvent& event) { return std::visit(ToJson{}, event); }

void emit(velmora::Host& host, const CaptureEvent& event) {
  try {
    host.emit(kEventName, to_json(event));
  } catch (...) {
    // Nobody to tell: the page is the only listener, and the loop must go on.
  }
}

}  // namespace capture
