/*
 * Turns each capture event into a JSON object tagged with its variant's name and sends it to the
 * host under one event name. ToJson has one overload per variant, which std::visit selects.
 * ordered_json keeps "type" first and the other keys in insertion order. emit swallows any
 * exception from conversion or delivery.
 */
#include "capture/event.hpp"

#include <nlohmann/json.hpp>

#include "host.hpp"

namespace velmora::capture {
namespace {

using json = nlohmann::ordered_json;

json tagged(const char* type) { return json{{"type", type}}; }

json tagged(const char* type, const char* key, const std::string& value) {
  json j = tagged(type);
  j[key] = value;
  return j;
}

struct ToJson {
  json operator()(const CameraConnected& e) const {
    return tagged("CameraConnected", "model", e.model);
  }
  json operator()(const CameraDisconnected& e) const {
    return tagged("CameraDisconnected", "reason", e.reason);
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
    return tagged("PhotoSkipped", "reason", e.reason);
  }
  // ErrorReported goes out with the type "Error", not its struct name.
  json operator()(const ErrorReported& e) const { return tagged("Error", "message", e.message); }
  json operator()(const TetheringStopped&) const { return tagged("TetheringStopped"); }
};

}  // namespace

json to_json(const CaptureEvent& event) { return std::visit(ToJson{}, event); }

void emit(Host& host, const CaptureEvent& event) {
  try {
    host.emit(kEventName, to_json(event));
  } catch (...) {
    // Nobody to tell: the page is the only listener, and the loop must go on.
  }
}

}  // namespace velmora::capture
