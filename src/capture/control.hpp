// Starting a capture loop: one at a time for both kinds,
// through the two flags of TetheringState.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {
class Host;
struct TetheringState;
}  // namespace velmora
namespace velmora::shoot {
struct ShootState;
}

namespace velmora::capture {

struct Environment;

// The texts that tell the two loops apart.
struct LoopKind {
  const char* refusal;         // the start command's error while a loop runs
  const char* ended_with;      // standard error prefix before the error chain
  const char* internal_fault;  // standard error line after an unexpected exception
};

// Claims `running`, clears `stop_requested` and runs `loop` on a new
// detached thread, which writes the loop's failure to standard error and
// clears `running` as its very last step. Throws Error with the refusal when
// a loop runs, or when no thread can be made (then `running` is false again).
void start_loop(TetheringState& tethering, const LoopKind& kind, Environment& env,
                std::function<void()> loop);

// The start of both loops: under the shoot's lock, the shoot folder joined
// with "eleves", created with its parents. Returns nothing when no shoot is
// open; throws Error "Impossible de créer le dossier eleves/" when the
// folder cannot be made.
std::optional<std::filesystem::path> prepare_eleves_folder(shoot::ShootState& state);

}  // namespace velmora::capture
