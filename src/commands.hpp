// The page's only way into the core: one call by name with JSON arguments,
// answered exactly once with a JSON value or one error text.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

class Host;
struct TetheringState;
}  // namespace velmora
namespace velmora::shoot {
struct ShootState;
}
namespace velmora::capture {
struct Environment;
}

namespace velmora::commands {

// The arguments as the shell delivers them: a JSON value, or raw bytes,
// which no argument of the table accepts.
struct Args {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  bool is_bytes = false;
};

struct Reply {
  bool ok = true;
  // The result on success; on failure a JSON string holding the error text.
  nlohmann::ordered_json value;

  static Reply success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
  static Reply failure(std::string text) {
    return {false, nlohmann::ordered_json(std::move(text))};
  }
};

using Responder = std::function<void(Reply)>;

// What a command receives from the shell besides its JSON arguments.
struct Context {
  velmora::Host& host;
  shoot::ShootState& shoot;
  velmora::TetheringState& tethering;
  // Runs `job` on the pool for blocking work. Export commands use it;
  // the shell marshals their reply back to the main loop.
  std::function<void(std::function<void()> job)> spawn_blocking;
  // What the capture loops run against; null: libgphoto2, the real clock
  // and real threads. Tests give a scripted camera and clock.
  capture::Environment* capture = nullptr;
};

// Takes the call when `name` is one of the table's commands and answers it
// through `respond` exactly once (before returning for plain commands).
// Returns false, without answering, for any other name; the shell then
// answers "Command {name} not found".
bool dispatch_command(std::string_view name, const Args& args, Context& context,
                      const Responder& respond);

// The reply the shell gives to a declined call.
std::string not_found_text(std::string_view name);

}  // namespace velmora::commands
