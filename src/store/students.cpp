/*
 * Stores and reads the pupils and classes of the open shoot, and keeps its current-pupil position.
 * Reads select ELEVE_COLUMNS joined with the pupil's class and map each row by column name.
 * Changes to one pupil go through change_one, which turns a change of no row into "Élève
 * introuvable", and then read_back returns the row as stored. Functions that take a ShootHandle
 * write the state row through persist_shoot_state first and copy the ids into the handle only
 * after that write succeeds, so the handle never names a state the database lacks.
 */
#include "store/students.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "store/shoot.hpp"

namespace velmora::students {

namespace {

// The 13 columns every pupil query selects, and the pupil order used
// throughout the system.
constexpr const char* ELEVE_COLUMNS =
    "e.id, e.classe_id, c.nom AS classe_nom, e.nom, e.prenom, e.date_naissance, e.numero_ine, "
    "e.sexe, e.photo_path, e.preview_path, e.is_absent, e.photo_brightness, e.photo_assigned_at";
// NOCASE folds ASCII letters only, so names starting with an accented letter sort by their bytes,
// after the plain letters. Navigation steps through pupils in this order.
constexpr const char* ELEVE_ORDER_BY = "e.nom COLLATE NOCASE, e.prenom COLLATE NOCASE";

// An inner join, so each returned pupil carries its class name. Callers append their own WHERE and
// ORDER BY.
const std::string kSelectEleve =
    std::string("SELECT ") + ELEVE_COLUMNS + " FROM eleve e JOIN classe c ON c.id = e.classe_id";

nlohmann::ordered_json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Runs an UPDATE or DELETE on one pupil, any failure of it reported as
// `failure`; no matched row is "Élève introuvable".
template <typename Bind>
void change_one(db::Connection& conn, const char* failure, const char* sql, Bind&& bind) {
  with_context(failure, [&] {
    auto stmt = conn.prepare(sql);
    bind(stmt);
    stmt.run();
  });
  // Read outside with_context, so this error is not wrapped in the failure message. changes()
  // counts the rows of the statement just run: an UPDATE on id 42 when no such pupil exists gives
  // 0.
  if (conn.changes() == 0) throw Error("Élève introuvable");
}

Eleve read_back(db::Connection& conn, std::int64_t id, const char* missing) {
  auto e = get_eleve(conn, id);
  if (!e) throw Error(missing);
  return *e;
}

// Reads a row of ELEVE_COLUMNS by column name.
Eleve row_to_eleve(const db::Statement& row) {
  // Columns are read by name, so their order in the SELECT does not matter. is_absent and
  // photo_brightness are read with int64, which throws on NULL.
  Eleve e;
  e.id = row.int64("id");
  e.classe_id = row.int64("classe_id");
  e.classe_nom = row.text("classe_nom");
  e.nom = row.text("nom");
  e.prenom = row.text("prenom");
  e.date_naissance = row.optional_text("date_naissance");
  e.numero_ine = row.optional_text("numero_ine");
  e.sexe = row.optional_text("sexe");
  e.photo_path = row.optional_text("photo_path");
  e.preview_path = row.optional_text("preview_path");
  e.is_absent = row.int64("is_absent") != 0;
  std::int64_t b = row.int64("photo_brightness");
  // Checked before narrowing, so a stored 2147483648 is refused instead of wrapping to a negative
  // brightness.
  if (b < std::numeric_limits<std::int32_t>::min() || b > std::numeric_limits<std::int32_t>::max())
    throw Error("photo_brightness hors de la plage 32 bits");
  e.photo_brightness = static_cast<std::int32_t>(b);
  e.photo_assigned_at = row.optional_text("photo_assigned_at");
  return e;
}

// The names trimmed and the sex normalised, the names checked first; shared
// by add and update. Owns the texts that the fields then view.
struct CheckedFields {
  std::string nom;
  std::string prenom;
  std::optional<std::string> sexe;
};

// The names are checked before the sex. A nom of "  " therefore reports the missing name even when
// sexe is also invalid.
CheckedFields checked(const EleveFields& fields) {
  CheckedFields out{std::string(text::trim(fields.nom)), std::string(text::trim(fields.prenom)),
                    std::nullopt};
  if (out.nom.empty() || out.prenom.empty()) throw Error("Le nom et le prénom sont obligatoires.");
  out.sexe = validate_sexe(fields.sexe);
  return out;
}

}  // namespace

std::string class_folder(std::string_view classe_nom) {
  // names_in_class_folder compares classes through this value, so classes whose names give the
  // same folder are treated together there.
  return text::fit_file_component(text::sanitize_file_component(classe_nom),
                                  kContactSheetExtension.size());
}

nlohmann::ordered_json to_json(const Eleve& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["classeId"] = e.classe_id;
  j["classeNom"] = e.classe_nom;
  j["nom"] = e.nom;
  j["prenom"] = e.prenom;
  j["dateNaissance"] = opt(e.date_naissance);
  j["numeroIne"] = opt(e.numero_ine);
  j["sexe"] = opt(e.sexe);
  j["photoPath"] = opt(e.photo_path);
  j["previewPath"] = opt(e.preview_path);
  j["isAbsent"] = e.is_absent;
  j["photoBrightness"] = e.photo_brightness;
  j["photoAssignedAt"] = opt(e.photo_assigned_at);
  return j;
}

nlohmann::ordered_json to_json(const std::optional<Eleve>& e) {
  return e ? to_json(*e) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const Classe& c) {
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["nom"] = c.nom;
  j["totalEleves"] = c.total_eleves;
  j["elevesAvecPhoto"] = c.eleves_avec_photo;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<Eleve>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& e : list) j.push_back(to_json(e));
  return j;
}

nlohmann::ordered_json to_json(const std::vector<Classe>& list) {
  auto j = nlohmann::ordered_json::array();
  for (const auto& c : list) j.push_back(to_json(c));
  return j;
}

std::vector<Eleve> list_eleves(db::Connection& conn, std::int64_t classe_id) {
  // Preparing and binding report the database's own message.
  auto stmt = conn.prepare(kSelectEleve + " WHERE e.classe_id = ?1 ORDER BY " + ELEVE_ORDER_BY);
  stmt.bind(1, classe_id);
  // Errors while stepping get the French context. An unknown class gives an empty list, as an
  // empty class does.
  return with_context("Impossible de lister les élèves de la classe", [&] {
    std::vector<Eleve> out;
    while (stmt.step()) out.push_back(row_to_eleve(stmt));
    return out;
  });
}

// A missing pupil is nullopt, not an error; each caller chooses the message that applies.
std::optional<Eleve> get_eleve(db::Connection& conn, std::int64_t eleve_id) {
  return with_context("Impossible de lire l'élève", [&]() -> std::optional<Eleve> {
    auto stmt = conn.prepare(kSelectEleve + " WHERE e.id = ?1");
    stmt.bind(1, eleve_id);
    if (!stmt.step()) return std::nullopt;
    return row_to_eleve(stmt);
  });
}

std::vector<Classe> list_classes(db::Connection& conn) {
  // The LEFT JOIN keeps classes without pupils, with both counts at 0. COUNT(e.photo_path) counts
  // non-NULL paths, so a pupil marked absent, whose photo_path is the default photo, counts as
  // having a photo: 3 pupils with one photographed and one absent give 3 and 2. Class names sort
  // in SQLite's default collation, not NOCASE.
  auto stmt = conn.prepare(
      "SELECT c.id, c.nom, COUNT(e.id) AS total_eleves, COUNT(e.photo_path) AS eleves_avec_photo "
      "FROM classe c LEFT JOIN eleve e ON e.classe_id = c.id GROUP BY c.id ORDER BY c.nom");
  return with_context("Impossible de lister les classes", [&] {
    std::vector<Classe> out;
    while (stmt.step())
      out.push_back(Classe{stmt.int64(0), stmt.text(1), stmt.int64(2), stmt.int64(3)});
    return out;
  });
}

// The value is trimmed before matching. nullopt or blanks give nullopt, " m " gives "M", "f" gives
// "F", and "x" throws.
std::optional<std::string> validate_sexe(OptText sexe) {
  if (!sexe) return std::nullopt;
  std::string_view t = text::trim(*sexe);
  if (t.empty()) return std::nullopt;
  if (t == "m" || t == "M") return "M";
  if (t == "f" || t == "F") return "F";
  throw Error("Sexe invalide : \"" + std::string(t) + "\" (attendu : M ou F)");
}

// Prepared once so that a bulk writer can insert many rows through one statement.
EleveInsert::EleveInsert(db::Connection& conn)
    : conn_(conn),
      stmt_(conn.prepare(
          "INSERT INTO eleve (classe_id, nom, prenom, date_naissance, numero_ine, sexe) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")) {}

// Binds the fields exactly as given, with no trimming or checks; add_eleve passes values that are
// already checked. The reset after each run lets the next call reuse the statement, and all six
// positions are bound again on each call, so no binding carries over from the previous row.
std::int64_t EleveInsert::run(std::int64_t classe_id, const EleveFields& fields) {
  stmt_.bind(1, classe_id)
      .bind(2, fields.nom)
      .bind(3, fields.prenom)
      .bind(4, fields.date_naissance)
      .bind(5, fields.numero_ine)
      .bind(6, fields.sexe);
  stmt_.run();
  stmt_.reset();
  return conn_.last_insert_rowid();
}

Eleve add_eleve(db::Connection& conn, std::int64_t classe_id, const EleveFields& fields) {
  const CheckedFields c = checked(fields);
  // The birth date and the INE are stored as they came, blanks included.
  const std::int64_t id = with_context("Impossible d'ajouter l'élève", [&] {
    // The id comes from last_insert_rowid, read right after the insert on the same connection.
    return EleveInsert(conn).run(
        classe_id, {c.nom, c.prenom, fields.date_naissance, fields.numero_ine, c.sexe});
  });
  // Read back so the result carries the class name from the join and the column defaults.
  return read_back(conn, id, "L'élève venant d'être créé est introuvable");
}

Eleve update_eleve(db::Connection& conn, std::int64_t eleve_id, const EleveFields& fields) {
  const CheckedFields c = checked(fields);
  change_one(conn, "Impossible de modifier l'élève",
             "UPDATE eleve SET nom = ?1, prenom = ?2, date_naissance = ?3, numero_ine = ?4, "
             "sexe = ?5 WHERE id = ?6",
             [&](db::Statement& st) {
               st.bind(1, c.nom)
                   .bind(2, c.prenom)
                   .bind(3, fields.date_naissance)
                   .bind(4, fields.numero_ine)
                   .bind(5, c.sexe)
                   .bind(6, eleve_id);
             });
  return read_back(conn, eleve_id, "L'élève venant d'être modifié est introuvable");
}

void assign_photo(db::Connection& conn, std::int64_t eleve_id, std::string_view photo_path,
                  std::string_view preview_path) {
  // This update does not go through change_one, so an id that matches no pupil changes nothing and
  // raises no error. Assigning a photo clears is_absent, and datetime('now') gives SQLite's UTC
  // time.
  with_context("Impossible d'enregistrer la photo de l'élève", [&] {
    conn.prepare(
            "UPDATE eleve SET photo_path = ?1, preview_path = ?2, "
            "photo_assigned_at = datetime('now'), is_absent = 0 WHERE id = ?3")
        .bind(1, photo_path)
        .bind(2, preview_path)
        .bind(3, eleve_id)
        .run();
  });
}

Eleve clear_eleve_photo(db::Connection& conn, std::int64_t eleve_id) {
  change_one(conn, "Impossible d'annuler la photo de l'élève",
             "UPDATE eleve SET photo_path = NULL, preview_path = NULL, photo_assigned_at = NULL, "
             "is_absent = 0 WHERE id = ?1",
             [&](db::Statement& st) { st.bind(1, eleve_id); });
  return read_back(conn, eleve_id, "L'élève venant d'être modifié est introuvable");
}

Eleve mark_eleve_absent(db::Connection& conn, std::int64_t eleve_id,
                        std::string_view default_absent_path) {
  // ?1 is bound once and used for both photo_path and preview_path.
  change_one(conn, "Impossible de marquer l'élève absent",
             "UPDATE eleve SET photo_path = ?1, preview_path = ?1, "
             "photo_assigned_at = datetime('now'), is_absent = 1 WHERE id = ?2",
             [&](db::Statement& st) { st.bind(1, default_absent_path).bind(2, eleve_id); });
  return read_back(conn, eleve_id, "L'élève venant d'être marqué absent est introuvable");
}

Eleve set_eleve_brightness(db::Connection& conn, std::int64_t eleve_id, std::int32_t brightness) {
  // Checked before the database is touched: 150 or -101 is refused, while -100 and 100 pass.
  if (brightness < -100 || brightness > 100)
    throw Error("La luminosité doit être comprise entre -100 et 100.");
  change_one(conn, "Impossible de régler la luminosité de l'élève",
             "UPDATE eleve SET photo_brightness = ?1 WHERE id = ?2", [&](db::Statement& st) {
               st.bind(1, static_cast<std::int64_t>(brightness)).bind(2, eleve_id);
             });
  return read_back(conn, eleve_id, "L'élève venant d'être modifié est introuvable");
}

void delete_eleve(db::Connection& conn, std::int64_t eleve_id) {
  change_one(conn, "Impossible de supprimer l'élève", "DELETE FROM eleve WHERE id = ?1",
             [&](db::Statement& st) { st.bind(1, eleve_id); });
}

std::vector<PupilName> names_in_class_folder(db::Connection& conn, std::string_view folder,
                                             std::int64_t eleve_id) {
  // Classes match when the folded form of their class_folder equals the folded `folder`, so every
  // class that gives the same folder contributes. The names of all pupils in those classes are
  // returned except eleve_id's; when no class matches, the list is empty.
  const std::string wanted = text::fold_file_name(folder);
  std::vector<PupilName> out;
  auto classes = conn.prepare("SELECT id, nom FROM classe");
  while (classes.step()) {
    if (text::fold_file_name(class_folder(classes.text(1))) != wanted) continue;
    auto pupils = conn.prepare("SELECT nom, prenom FROM eleve WHERE classe_id = ?1 AND id <> ?2");
    pupils.bind(1, classes.int64(0)).bind(2, eleve_id);
    while (pupils.step()) out.push_back(PupilName{pupils.text(0), pupils.text(1)});
  }
  return out;
}

bool is_path_recorded(db::Connection& conn, std::string_view relative,
                      std::optional<std::int64_t> except_id) {
  // SQLite's NOCASE folds ASCII letters only: the paths are compared here.
  const std::string wanted = text::fold_file_name(relative);
  auto stmt = conn.prepare(
      "SELECT photo_path, preview_path FROM eleve WHERE (photo_path IS NOT NULL OR preview_path "
      "IS NOT NULL) AND (?1 IS NULL OR id <> ?1)");
  // A nullopt except_id binds NULL, which makes "?1 IS NULL" true so every pupil is checked;
  // otherwise that pupil's paths are left out.
  stmt.bind(1, except_id);
  while (stmt.step()) {
    for (int column : {0, 1}) {
      const auto path = stmt.optional_text(column);
      // Both columns count, so a preview_path equal to `relative` also marks it as recorded.
      if (path && text::fold_file_name(*path) == wanted) return true;
    }
  }
  return false;
}

std::optional<Eleve> default_eleve_courant(db::Connection& conn, std::int64_t classe_id) {
  auto first = [&](const char* failure, const std::string& where) {
    return with_context(failure, [&]() -> std::optional<Eleve> {
      auto stmt = conn.prepare(kSelectEleve + " WHERE " + where + " ORDER BY " + ELEVE_ORDER_BY +
                               " LIMIT 1");
      stmt.bind(1, classe_id);
      if (!stmt.step()) return std::nullopt;
      return row_to_eleve(stmt);
    });
  };
  // Prefers the first pupil without a photo, in list order. When every pupil has one, the first
  // pupil of the class is chosen, and an empty class gives nullopt.
  if (auto e = first("Impossible de déterminer le prochain élève à shooter",
                     "e.classe_id = ?1 AND e.photo_path IS NULL"))
    return e;
  return first("Impossible de déterminer l'élève par défaut", "e.classe_id = ?1");
}

std::optional<Eleve> move_eleve_courant(db::Connection& conn, std::int64_t classe_id,
                                        std::optional<std::int64_t> current, std::int64_t step) {
  auto list = list_eleves(conn, classe_id);
  if (list.empty()) return std::nullopt;
  std::int64_t start = 0;
  if (current) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Eleve& e) { return e.id == *current; });
    // A current pupil that is absent or not in the list starts the move from index 0.
    if (it != list.end()) start = it - list.begin();
  }
  const std::int64_t last = static_cast<std::int64_t>(list.size()) - 1;
  // Saturating, so an extreme step cannot overflow.
  std::int64_t target;
  // For example, with 5 pupils and the current one at index 3, a step of 1 gives 4, a step of 10
  // gives 13 clamped to 4, and a step of -10 gives 0. A step of INT64_MAX overflows and saturates
  // to last.
  if (__builtin_add_overflow(start, step, &target)) target = step > 0 ? last : 0;
  target = std::clamp<std::int64_t>(target, 0, last);
  return list[static_cast<std::size_t>(target)];
}

void persist_shoot_state(db::Connection& conn, std::optional<std::int64_t> classe_id,
                         std::optional<std::int64_t> eleve_id) {
  with_context("Impossible d'enregistrer l'état du shoot", [&] {
    // An upsert on id 1, so the state row is created when missing and otherwise gets both ids
    // replaced.
    conn.prepare(
            "INSERT INTO shoot_state (id, classe_active_id, eleve_courant_id) VALUES (1, ?1, ?2) "
            "ON CONFLICT(id) DO UPDATE SET classe_active_id = excluded.classe_active_id, "
            "eleve_courant_id = excluded.eleve_courant_id")
        .bind(1, classe_id)
        .bind(2, eleve_id)
        .run();
  });
}

namespace {
std::optional<std::int64_t> id_of(const std::optional<Eleve>& e) {
  return e ? std::optional<std::int64_t>(e->id) : std::nullopt;
}
}  // namespace

std::optional<Eleve> delete_eleve_and_reposition(shoot::ShootHandle& handle,
                                                 std::int64_t eleve_id) {
  auto eleve = get_eleve(handle.conn, eleve_id);
  if (!eleve) throw Error("Élève introuvable");
  // Deleting any pupil other than the current one leaves the position alone and returns nullopt.
  if (handle.eleve_courant_id != eleve_id) {
    delete_eleve(handle.conn, eleve_id);
    return std::nullopt;
  }
  // The list is that of the deleted pupil's class, which need not be the active class.
  auto list = list_eleves(handle.conn, eleve->classe_id);
  std::size_t position = 0;
  std::vector<Eleve> others;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == eleve_id)
      position = i;
    else
      others.push_back(list[i]);
  }
  std::optional<Eleve> successor;
  // The successor takes the deleted pupil's place. In [A, B, C], deleting B (position 1) picks
  // others[1] = C, and deleting C (position 2) picks others[min(2, 1)] = B. A lone pupil leaves no
  // successor.
  if (!others.empty()) successor = others[std::min(position, others.size() - 1)];
  // The state row must stop naming the pupil before the foreign key lets it go.
  persist_shoot_state(handle.conn, handle.classe_active_id, id_of(successor));
  delete_eleve(handle.conn, eleve_id);
  handle.eleve_courant_id = id_of(successor);
  return successor;
}

std::optional<Eleve> set_classe_active(shoot::ShootHandle& handle, std::int64_t classe_id) {
  // A class with no pupils sets the current pupil to none.
  auto chosen = default_eleve_courant(handle.conn, classe_id);
  persist_shoot_state(handle.conn, classe_id, id_of(chosen));
  handle.classe_active_id = classe_id;
  handle.eleve_courant_id = id_of(chosen);
  return chosen;
}

void set_eleve_courant(shoot::ShootHandle& handle, std::int64_t eleve_id) {
  persist_shoot_state(handle.conn, handle.classe_active_id, eleve_id);
  handle.eleve_courant_id = eleve_id;
}

std::optional<Eleve> step_eleve_courant(shoot::ShootHandle& handle, std::int64_t step) {
  // Navigation needs an active class. An empty class yields nullopt, which clears the current
  // pupil.
  if (!handle.classe_active_id)
    throw Error("Aucune classe active : impossible de naviguer entre les élèves.");
  auto target =
      move_eleve_courant(handle.conn, *handle.classe_active_id, handle.eleve_courant_id, step);
  persist_shoot_state(handle.conn, handle.classe_active_id, id_of(target));
  handle.eleve_courant_id = id_of(target);
  return target;
}

}  // namespace velmora::students
