/*
 * Every import step that reads, previews or commits rows throws an Error without using its
 * arguments; decoding a column mapping returns an empty one, and to_json turns a result into JSON.
 */
#include "import.hpp"

#include "error.hpp"

namespace import {

std::vector<Row> read_all_rows(const std::string&) { throw velmora::Error("non disponible"); }
ColumnMapping decode_column_mapping(const nlohmann::json&) { return {}; }
nlohmann::ordered_json preview_import(const std::string&) { throw velmora::Error("non disponible"); }
ImportResult commit_import(db::Connection&, const std::string&, const ColumnMapping&) {
  throw velmora::Error("non disponible");
}
// ordered_json keeps insertion order, so totalEleves always comes before totalClasses.
nlohmann::ordered_json to_json(const ImportResult& r) {
  return {{"totalEleves", r.total_eleves}, {"totalClasses", r.total_classes}};
}

}  // namespace import
