// Reading pupil lists (CSV, xlsx, xlsm, xls, ods) and importing them into
// the open shoot.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::db {
class Connection;
}

namespace velmora::import {

using Row = std::vector<std::string>;

// The file as a plain table of text cells. Throws velmora::Error whose
// outermost message is one of the reader's French messages.
std::vector<Row> read_all_rows(const std::string& path);

// Which column holds which pupil field; columns count from 0.
struct ColumnMapping {
  std::uint64_t nom = 0;
  std::uint64_t prenom = 0;
  std::uint64_t classe = 0;
  std::optional<std::uint64_t> date_naissance;
  std::optional<std::uint64_t> ine;
  std::optional<std::uint64_t> sexe;
  bool skip_first_row = false;
};

// Decodes the "mapping" argument (an object or an array of seven values).
// Throws json_read::DecodeError with the JSON reader's reason.
ColumnMapping decode_column_mapping(const nlohmann::ordered_json& value);

struct ImportResult {
  std::uint64_t total_eleves = 0;
  std::uint64_t total_classes = 0;
};

// {"rows": [[...], ...]}; throws Error ("Le fichier est vide." for no row).
nlohmann::ordered_json preview_import(const std::string& path);

// One transaction per file. Throws Error.
ImportResult commit_import(db::Connection& conn, const std::string& path,
                           const ColumnMapping& mapping);

nlohmann::ordered_json to_json(const ImportResult& result);

}  // namespace velmora::import
