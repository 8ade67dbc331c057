/*
 * Starts a capture loop on a detached thread, guarded by the shared `running` flag, and prepares
 * the eleves folder that both loops file into. start_loop claims the flag before anything else.
 * The flag is then cleared on every way out: by the thread once the loop has returned or thrown,
 * or by the caller when spawning fails.
 */
#include "capture/control.hpp"

#include <cstdio>
#include <thread>

#include "base/error.hpp"
#include "base/files.hpp"
#include "capture/environment.hpp"
#include "capture/messages.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"

namespace velmora::capture {
namespace {

void write_stderr(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void start_loop(TetheringState& tethering, const LoopKind& kind, Environment& env,
                std::function<void()> loop) {
  // exchange sets the flag and returns its old value, so of two racing starts only one sees false;
  // a refused start leaves the flag as the running loop holds it.
  if (tethering.running.exchange(true)) throw Error(kind.refusal);
  tethering.stop_requested.store(false);
  // The flags live as long as the process, so the thread may hold them by
  // reference and clear `running` whatever happens to the rest.
  auto body = [&tethering, kind, loop = std::move(loop)] {
    try {
      loop();
    } catch (const Error& e) {
      write_stderr(kind.ended_with + e.full());
    } catch (...) {
      write_stderr(kind.internal_fault);
    }
    tethering.running.store(false);
  };
  try {
    env.spawn(std::move(body));
  } catch (const std::exception& e) {
    tethering.running.store(false);
    throw std::move(Error(e.what()).context(kThreadNotStarted));
  }
}

std::optional<std::filesystem::path> prepare_eleves_folder(shoot::ShootState& state) {
  std::filesystem::path eleves;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.handle) return std::nullopt;
    eleves = std::filesystem::path(state.handle->root) / "eleves";
  }
  // The folders are made after the lock is let go; only the path is read under it.
  with_context(kCreateElevesFailed, [&] { files::create_folders(eleves); });
  return eleves;
}

}  // namespace velmora::capture
