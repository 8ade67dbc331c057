// The open shoot: its slot, the frame every shoot command runs in, and the
// two commands that open or create a shoot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "store/db.hpp"

namespace velmora {
class Host;
struct TetheringState;
}  // namespace velmora

namespace velmora::shoot {

inline constexpr const char* kDefaultAbsentPhotoPath = "eleves/absent/default.png";

struct ShootHandle {
  // In-memory copies of the state row; changed only after the row is written.
  std::optional<std::int64_t> classe_active_id;
  std::optional<std::int64_t> eleve_courant_id;
  std::string root;
  db::Connection conn;
};

// The process-wide slot of the open shoot, empty until the first open or
// create, never emptied afterwards.
struct ShootState {
  std::mutex mutex;
  std::optional<ShootHandle> handle;
};

struct OpenedShoot {
  std::string nom;
  std::string folder;
  // Photos that the opening's clean-up left set aside, for the log: the
  // store cannot write to it, and the page is not told.
  std::vector<files::KeptAside> kept_aside;
};
nlohmann::ordered_json to_json(const OpenedShoot& opened);

// Runs `operation` on the open shoot under the mutex. Throws Error
// "Aucun shoot ouvert." when none is open; a failure of the operation
// comes out whole, its cause chain kept for the command boundary's log.
template <typename F>
auto with_shoot(ShootState& state, F&& operation)
    -> decltype(operation(std::declval<ShootHandle&>()));

OpenedShoot cmd_open_shoot(const std::string& folder, velmora::Host& host, ShootState& state,
                           velmora::TetheringState& tethering);
OpenedShoot cmd_create_shoot(const std::string& parent_dir, const std::string& ecole_nom,
                             velmora::Host& host, ShootState& state,
                             velmora::TetheringState& tethering);

void allow_asset_access(velmora::Host& host, const std::string& root);
void ensure_default_absent_photo(db::Connection& conn, const std::string& root);
std::optional<std::string> get_default_absent_photo_path(db::Connection& conn);

// The first step of opening and creating: asks a running capture loop to
// stop and waits up to `timeout` for it. Throws Error with the "Réessaie."
// message when it does not stop in time.
void stop_running_capture(velmora::TetheringState& tethering,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The built-in portrait silhouette written as eleves/absent/default.png.
std::string_view default_absent_png();

template <typename F>
auto with_shoot(ShootState& state, F&& operation)
    -> decltype(operation(std::declval<ShootHandle&>())) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.handle) throw velmora::Error("Aucun shoot ouvert.");
  return operation(*state.handle);
}

}  // namespace velmora::shoot
