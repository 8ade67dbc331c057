/*
 * Opens an existing shoot folder, or creates a new one, and makes it the process's open shoot.
 * Both commands first stop a running capture, then open the database through open_or_init and read
 * or write its school and state rows. They then grant asset access to the folder and make sure the
 * default absent photo exists. The new handle is installed last, under the slot's mutex. Until
 * then the previously open shoot stays in the slot, so a failure at any earlier step leaves it in
 * use.
 */
#include "store/shoot.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/text.hpp"
#include "host.hpp"
#include "store/tethering.hpp"

namespace fs = std::filesystem;

namespace velmora::shoot {

// Only the school name and the folder are serialized; kept_aside is left out.
nlohmann::ordered_json to_json(const OpenedShoot& opened) {
  nlohmann::ordered_json j;
  j["nom"] = opened.nom;
  j["folder"] = opened.folder;
  return j;
}

void stop_running_capture(velmora::TetheringState& tethering, std::chrono::milliseconds timeout) {
  // stop_and_wait returns false when the loop has not stopped within `timeout`, ten seconds by
  // default.
  if (!tethering.stop_and_wait(timeout))
    throw Error("Impossible d'arrêter l'écoute en cours à temps pour changer de shoot. Réessaie.");
}

void allow_asset_access(velmora::Host& host, const std::string& root) {
  host.allow_asset_scope(root);
}

// A missing state row and a NULL column both give nullopt.
std::optional<std::string> get_default_absent_photo_path(db::Connection& conn) {
  return with_context(
      "Impossible de lire la photo par défaut des absents", [&]() -> std::optional<std::string> {
        auto stmt = conn.prepare("SELECT default_absent_photo_path FROM shoot_state WHERE id = 1");
        if (!stmt.step()) return std::nullopt;
        return stmt.optional_text(0);
      });
}

void ensure_default_absent_photo(db::Connection& conn, const std::string& root) {
  auto recorded = get_default_absent_photo_path(conn);
  // Only the recorded path counts: a file deleted by hand is not restored.
  if (recorded && *recorded == kDefaultAbsentPhotoPath) return;

  // The file is written first and its path recorded only after write_all returns. The UPDATE
  // changes something only when the state row with id 1 exists.
  fs::path dir = fs::path(root) / "eleves" / "absent";
  with_context("Impossible de créer le dossier de la photo par défaut",
               [&] { files::create_folders(dir); });
  with_context("Impossible d'écrire la photo par défaut",
               [&] { files::write_all(dir / "default.png", default_absent_png()); });
  with_context("Impossible d'enregistrer la photo par défaut des absents", [&] {
    conn.prepare("UPDATE shoot_state SET default_absent_photo_path = ?1 WHERE id = 1")
        .bind(1, kDefaultAbsentPhotoPath)
        .run();
  });
}

namespace {

// An entry counts when its metadata can be read (links followed). A path
// holding a NUL byte names nothing: the system would cut it short.
bool entry_exists(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void install(ShootState& state, ShootHandle handle) {
  // Takes the same mutex as with_shoot, so no command runs on the slot while its handle is being
  // swapped.
  std::lock_guard<std::mutex> lock(state.mutex);
  // Destroying the previous handle closes its connection.
  state.handle.reset();
  state.handle.emplace(std::move(handle));
}

}  // namespace

OpenedShoot cmd_open_shoot(const std::string& folder, velmora::Host& host, ShootState& state,
                           velmora::TetheringState& tethering) {
  stop_running_capture(tethering);

  // This check comes before open_or_init, which would otherwise create a new database in a folder
  // that has none.
  if (!entry_exists(fs::path(folder) / "shoot.db"))
    throw Error("Ce dossier ne contient pas de shoot.db : " + folder);

  db::Connection conn = db::open_or_init(folder);
  // A process of ours killed mid-write leaves its hidden temporary file.
  std::vector<files::KeptAside> kept = files::remove_leftover_temporaries(folder).kept;

  auto nom = with_context("Impossible de lire l'école depuis shoot.db",
                          [&]() -> std::optional<std::string> {
                            auto stmt = conn.prepare("SELECT nom FROM ecole WHERE id = 1");
                            if (!stmt.step()) return std::nullopt;
                            // text throws when nom is NULL, so only a missing row leads to the
                            // error below.
                            return stmt.text(0);
                          });
  if (!nom) throw Error("shoot.db ne contient aucune école enregistrée.");
  std::optional<std::int64_t> classe_active;
  std::optional<std::int64_t> eleve_courant;
  with_context("Impossible de lire l'état du shoot", [&] {
    auto stmt =
        conn.prepare("SELECT classe_active_id, eleve_courant_id FROM shoot_state WHERE id = 1");
    // Without a state row, both ids stay empty.
    if (stmt.step()) {
      classe_active = stmt.optional_int64(0);
      eleve_courant = stmt.optional_int64(1);
    }
  });

  allow_asset_access(host, folder);
  ensure_default_absent_photo(conn, folder);
  install(state, ShootHandle{classe_active, eleve_courant, folder, std::move(conn)});
  return OpenedShoot{*nom, folder, std::move(kept)};
}

OpenedShoot cmd_create_shoot(const std::string& parent_dir, const std::string& ecole_nom,
                             velmora::Host& host, ShootState& state,
                             velmora::TetheringState& tethering) {
  stop_running_capture(tethering);

  // The name is trimmed first, so a name of blanks alone is refused. The trimmed name is the one
  // stored, and it also gives the folder name through sanitize_file_component.
  std::string nom(text::trim(ecole_nom));
  if (nom.empty()) throw Error("Le nom de l'école ne peut pas être vide.");

  std::string folder = (fs::path(parent_dir) / text::sanitize_file_component(nom)).string();
  // Any existing file or folder at that path is refused, so a create never reuses an earlier
  // shoot's folder.
  if (entry_exists(folder)) throw Error("Un dossier existe déjà à cet emplacement : " + folder);

  with_context("Impossible de créer le dossier du shoot", [&] {
    if (folder.find('\0') != std::string::npos) throw Error("le chemin contient un caractère NUL");
    files::create_folders(folder);
  });

  db::Connection conn = db::open_or_init(folder);
  with_context("Impossible d'enregistrer l'école", [&] {
    conn.prepare("INSERT INTO ecole (id, nom) VALUES (1, ?1)").bind(1, nom).run();
  });
  // The state row is inserted before ensure_default_absent_photo runs, because its UPDATE needs
  // that row.
  with_context("Impossible d'initialiser l'état du shoot", [&] {
    conn.exec(
        "INSERT INTO shoot_state (id, classe_active_id, eleve_courant_id) "
        "VALUES (1, NULL, NULL)");
  });

  allow_asset_access(host, folder);
  ensure_default_absent_photo(conn, folder);
  install(state, ShootHandle{std::nullopt, std::nullopt, folder, std::move(conn)});
  // A folder created just now has no leftover temporaries, so nothing is reported as set aside.
  return OpenedShoot{nom, folder, {}};
}

}  // namespace velmora::shoot
