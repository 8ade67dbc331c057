// Pupils and classes of the open shoot: the records the page sees, their
// queries, and the active class / current pupil that capture works on.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.hpp"

namespace velmora::shoot {
struct ShootHandle;
}

namespace velmora::students {

struct Eleve {
  std::int64_t id = 0;
  std::int64_t classe_id = 0;
  std::string classe_nom;
  std::string nom;
  std::string prenom;
  std::optional<std::string> date_naissance;
  std::optional<std::string> numero_ine;
  std::optional<std::string> sexe;
  std::optional<std::string> photo_path;
  std::optional<std::string> preview_path;
  bool is_absent = false;
  std::int32_t photo_brightness = 0;
  std::optional<std::string> photo_assigned_at;
};

struct Classe {
  std::int64_t id = 0;
  std::string nom;
  std::int64_t total_eleves = 0;
  std::int64_t eleves_avec_photo = 0;
};

// The name of a class's folder of photos, and of its files in the exports:
// the class name as sanitize_file_component cleans it, cut so that its
// contact sheet's name, the folder's followed by this extension, fits too.
inline constexpr std::string_view kContactSheetExtension = ".pdf";
std::string class_folder(std::string_view classe_nom);

nlohmann::ordered_json to_json(const Eleve& e);
nlohmann::ordered_json to_json(const std::optional<Eleve>& e);
nlohmann::ordered_json to_json(const Classe& c);
nlohmann::ordered_json to_json(const std::vector<Eleve>& list);
nlohmann::ordered_json to_json(const std::vector<Classe>& list);

using OptText = std::optional<std::string_view>;

// The five fields a pupil is added or changed with, as the page or a pupil
// list gives them; views into the caller's texts, read during the call.
struct EleveFields {
  std::string_view nom;
  std::string_view prenom;
  OptText date_naissance;
  OptText numero_ine;
  OptText sexe;
};

std::vector<Eleve> list_eleves(db::Connection& conn, std::int64_t classe_id);
std::optional<Eleve> get_eleve(db::Connection& conn, std::int64_t eleve_id);
std::vector<Classe> list_classes(db::Connection& conn);

// Both trim the names and refuse an empty one, and normalise the sex.
Eleve add_eleve(db::Connection& conn, std::int64_t classe_id, const EleveFields& fields);
Eleve update_eleve(db::Connection& conn, std::int64_t eleve_id, const EleveFields& fields);

// Adds pupils through one prepared statement, reset after each: the import
// adds a whole list in one transaction. The fields are stored as they come;
// checking them is the caller's. Fails with the database's own message.
class EleveInsert {
 public:
  explicit EleveInsert(db::Connection& conn);
  // Returns the new pupil's id.
  std::int64_t run(std::int64_t classe_id, const EleveFields& fields);

 private:
  db::Connection& conn_;
  db::Statement stmt_;
};

// "M", "F" or none; throws Error "Sexe invalide : ..." for anything else.
std::optional<std::string> validate_sexe(OptText sexe);

void assign_photo(db::Connection& conn, std::int64_t eleve_id, std::string_view photo_path,
                  std::string_view preview_path);
Eleve clear_eleve_photo(db::Connection& conn, std::int64_t eleve_id);
Eleve mark_eleve_absent(db::Connection& conn, std::int64_t eleve_id,
                        std::string_view default_absent_path);
Eleve set_eleve_brightness(db::Connection& conn, std::int64_t eleve_id, std::int32_t brightness);
void delete_eleve(db::Connection& conn, std::int64_t eleve_id);

// The names of the pupils other than `eleve_id` whose class has the class
// folder `folder`, compared as text::fold_file_name compares names (memory
// cards take "CE2_A" and "ce2_a" for one folder). Class names are unique,
// but "6A" and "6A " share a folder.
struct PupilName {
  std::string nom;
  std::string prenom;
};
std::vector<PupilName> names_in_class_folder(db::Connection& conn, std::string_view folder,
                                             std::int64_t eleve_id);

// Whether a pupil other than `except_id`, when given, records `relative` as
// its photo or preview path, compared as text::fold_file_name compares names:
// on a memory card two spellings that differ only in case, accented capitals
// included, name one file.
bool is_path_recorded(db::Connection& conn, std::string_view relative,
                      std::optional<std::int64_t> except_id = std::nullopt);

// Active class and current pupil.
std::optional<Eleve> default_eleve_courant(db::Connection& conn, std::int64_t classe_id);
std::optional<Eleve> move_eleve_courant(db::Connection& conn, std::int64_t classe_id,
                                        std::optional<std::int64_t> current, std::int64_t step);
void persist_shoot_state(db::Connection& conn, std::optional<std::int64_t> classe_id,
                         std::optional<std::int64_t> eleve_id);
std::optional<Eleve> delete_eleve_and_reposition(shoot::ShootHandle& handle, std::int64_t eleve_id);

// The bodies of the commands that move the pair; each changes the handle's
// memory copies only after the state row is written.
std::optional<Eleve> set_classe_active(shoot::ShootHandle& handle, std::int64_t classe_id);
void set_eleve_courant(shoot::ShootHandle& handle, std::int64_t eleve_id);
std::optional<Eleve> step_eleve_courant(shoot::ShootHandle& handle, std::int64_t step);

}  // namespace velmora::students
