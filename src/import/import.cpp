#include "import/import.hpp"

#include <glib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "import/readers.hpp"
#include "store/db.hpp"
#include "store/students.hpp"

namespace velmora::import {
namespace {

// The text after the last dot of the file name; none for a name without a
// dot or with only a leading one ("name." gives an empty one).
std::optional<std::string_view> extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Unicode lower case, so the refusal names the extension as the user would
// read it whatever its script.
std::string lower_extension(std::string_view ext) {
  if (!text::is_valid_utf8(ext)) return "";
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(ext.data(), static_cast<gssize>(ext.size())), &g_free);
  return lowered ? std::string(lowered.get()) : text::ascii_lower(ext);
}

// The trimmed text of a column, empty when the row is too short for it.
std::string_view cell(const Row& row, std::uint64_t col) {
  if (col >= row.size()) return {};
  return text::trim(row[col]);
}

std::optional<std::string_view> optional_cell(const Row& row,
                                              const std::optional<std::uint64_t>& col) {
  if (!col) return std::nullopt;
  std::string_view v = cell(row, *col);
  if (v.empty()) return std::nullopt;
  return v;
}

// A sex that is neither blank nor one of m, M, f, F is dropped rather than
// stopping a whole list for one odd cell.
std::optional<std::string> import_sexe(const Row& row, const std::optional<std::uint64_t>& col) {
  if (!col) return std::nullopt;
  try {
    return students::validate_sexe(cell(row, *col));
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> read_optional_column(const nlohmann::ordered_json& v) {
  if (v.is_null()) return std::nullopt;
  return json_read::read_usize(v);
}

constexpr const char* kStructName = "struct ColumnMapping";
constexpr std::size_t kFieldCount = 7;

ColumnMapping mapping_from_array(const nlohmann::ordered_json& a) {
  const std::size_t n = a.size();
  auto at = [&](std::size_t i) -> const nlohmann::ordered_json& {
    if (i >= n) {
      throw json_read::DecodeError("invalid length " + std::to_string(n) + ", expected " +
                                   kStructName + " with 7 elements");
    }
    return a[i];
  };
  ColumnMapping m;
  m.nom = json_read::read_usize(at(0));
  m.prenom = json_read::read_usize(at(1));
  m.classe = json_read::read_usize(at(2));
  m.date_naissance = read_optional_column(at(3));
  m.ine = read_optional_column(at(4));
  m.sexe = read_optional_column(at(5));
  m.skip_first_row = json_read::read_bool(at(6));
  if (n > kFieldCount) {
    throw json_read::DecodeError("invalid length " + std::to_string(n) +
                                 ", expected fewer elements in array");
  }
  return m;
}

// Values are decoded in the object's key order, then the first missing
// required key is reported in field order.
ColumnMapping mapping_from_object(const nlohmann::ordered_json& o) {
  ColumnMapping m;
  bool has_nom = false, has_prenom = false, has_classe = false, has_skip = false;
  for (const auto& [key, v] : o.items()) {
    if (key == "nom") {
      m.nom = json_read::read_usize(v), has_nom = true;
    } else if (key == "prenom") {
      m.prenom = json_read::read_usize(v), has_prenom = true;
    } else if (key == "classe") {
      m.classe = json_read::read_usize(v), has_classe = true;
    } else if (key == "dateNaissance") {
      m.date_naissance = read_optional_column(v);
    } else if (key == "ine") {
      m.ine = read_optional_column(v);
    } else if (key == "sexe") {
      m.sexe = read_optional_column(v);
    } else if (key == "skipFirstRow") {
      m.skip_first_row = json_read::read_bool(v), has_skip = true;
    }
  }
  auto missing = [](const char* field) {
    throw json_read::DecodeError(std::string("missing field `") + field + "`");
  };
  if (!has_nom) missing("nom");
  if (!has_prenom) missing("prenom");
  if (!has_classe) missing("classe");
  if (!has_skip) missing("skipFirstRow");
  return m;
}

}  // namespace

std::vector<Row> read_all_rows(const std::string& path) {
  std::optional<std::string_view> ext = extension_of(path);
  const std::string lowered = ext ? lower_extension(*ext) : std::string();
  const bool spreadsheet =
      lowered == "xlsx" || lowered == "xlsm" || lowered == "xls" || lowered == "ods";
  if ((lowered == "csv" || spreadsheet) && path.find('\0') != std::string::npos) {
    // The system would stop at the NUL and open another file than the one named.
    throw std::move(Error("le chemin contient un octet nul")
                        .context(spreadsheet ? "Impossible d'ouvrir le fichier Excel"
                                             : "Impossible d'ouvrir le fichier CSV"));
  }
  if (lowered == "csv") return read_csv(path);
  if (lowered == "xlsx" || lowered == "xlsm") return read_xlsx(path);
  if (lowered == "xls") return read_xls(path);
  if (lowered == "ods") return read_ods(path);
  // The cause says why no reader was chosen; the page sees only the
  // sentence over it.
  std::string cause;
  if (!ext) {
    cause = "le nom du fichier n'a pas d'extension";
  } else if (!text::is_valid_utf8(*ext)) {
    cause = "l'extension du fichier n'est pas en UTF-8 valide";
  } else {
    cause = "aucun lecteur pour l'extension « ." + lowered + " »";
  }
  throw std::move(Error(std::move(cause))
                      .context("Format de fichier non supporté : ." + lowered +
                               " (attendu : .csv, .xlsx, .xls, .ods)"));
}

ColumnMapping decode_column_mapping(const nlohmann::ordered_json& value) {
  if (value.is_array()) return mapping_from_array(value);
  if (value.is_object()) return mapping_from_object(value);
  json_read::invalid_type(value, kStructName);
}

nlohmann::ordered_json preview_import(const std::string& path) {
  std::vector<Row> rows = read_all_rows(path);
  if (rows.empty()) throw Error("Le fichier est vide.");
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["rows"] = std::move(rows);
  return reply;
}

ImportResult commit_import(db::Connection& conn, const std::string& path,
                           const ColumnMapping& mapping) {
  const std::vector<Row> rows = read_all_rows(path);
  // Checked before the header is dropped: a header-only file is a valid,
  // empty list.
  if (rows.empty()) throw Error("Le fichier est vide.");

  std::optional<db::Transaction> tx;
  velmora::with_context("Impossible de démarrer la transaction d'import",
                        [&] { tx.emplace(conn); });

  // Prepared once and reset per row, so a long list pays for one parse each.
  db::Statement find_classe = conn.prepare("SELECT id FROM classe WHERE nom = ?1");
  db::Statement insert_classe = conn.prepare("INSERT INTO classe (nom) VALUES (?1)");
  students::EleveInsert insert_eleve(conn);

  std::unordered_map<std::string, std::int64_t> classes;
  auto classe_id = [&](std::string_view nom) {
    std::string key(nom);
    if (auto it = classes.find(key); it != classes.end()) return it->second;
    std::int64_t id;
    find_classe.bind(1, nom);
    if (find_classe.step()) {
      id = find_classe.int64(0);
    } else {
      insert_classe.bind(1, nom);
      insert_classe.run();
      insert_classe.reset();
      id = conn.last_insert_rowid();
    }
    find_classe.reset();
    classes.emplace(std::move(key), id);
    return id;
  };

  ImportResult result;
  for (std::size_t i = mapping.skip_first_row ? 1 : 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (mapping.classe >= row.size()) continue;
    std::string_view classe = cell(row, mapping.classe);
    std::string_view nom = cell(row, mapping.nom);
    std::string_view prenom = cell(row, mapping.prenom);
    if (classe.empty() || (nom.empty() && prenom.empty())) continue;

    std::int64_t id = classe_id(classe);
    insert_eleve.run(id, {nom, prenom, optional_cell(row, mapping.date_naissance),
                          optional_cell(row, mapping.ine), import_sexe(row, mapping.sexe)});
    ++result.total_eleves;
  }

  velmora::with_context("Impossible de valider l'import", [&] { tx->commit(); });
  result.total_classes = classes.size();
  return result;
}

nlohmann::ordered_json to_json(const ImportResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["totalEleves"] = r.total_eleves;
  out["totalClasses"] = r.total_classes;
  return out;
}

}  // namespace velmora::import
