/*
 * Reads, checks and writes the application settings as JSON. load_current reads the file with a
 * size cap and a UTF-8 check. parse then refuses a byte-order mark, a top-level key given twice
 * and deep nesting, and decode maps an object by key, or an array by position, onto the defaults
 * of AppSettings. save_settings checks every range before it touches the disk, then writes the
 * fixed text that serialize builds. Each step wraps its failures in a French message through
 * with_context.
 */
#include "store/settings.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "host.hpp"

using json = nlohmann::ordered_json;

namespace velmora::settings {

namespace {

// Compared with the parser callback's depth, which is 0 for the outermost container. So 128 nested
// levels pass, and a container at depth 128, the 129th level, is refused.
constexpr int kMaxNesting = 128;

// The field names in the order of AppSettings. An index into this array is the number that
// read_field switches on, and the array form of decode reads its values in this same order.
constexpr const char* kFields[] = {"autoAdvanceEnabled", "autoAdvanceDelaySecs",
                                   "exportHdMaxSizeMb", "exportLdMaxWidth", "exportLdMaxHeight"};

// Stores one decoded value into the field numbered as in kFields. An index outside 0 to 4 leaves
// the settings untouched.
void read_field(AppSettings& s, int index, const json& v) {
  switch (index) {
    case 0:
      s.auto_advance_enabled = json_read::read_bool(v);
      break;
    case 1:
      s.auto_advance_delay_secs = json_read::read_f64(v);
      break;
    case 2:
      s.export_hd_max_size_mb = json_read::read_f64(v);
      break;
    case 3:
      s.export_ld_max_width = json_read::read_u32(v);
      break;
    case 4:
      s.export_ld_max_height = json_read::read_u32(v);
      break;
  }
}

// The written form holds five values in under 200 bytes; a file many
// times larger, even edited by hand, is not a settings file.
constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

}  // namespace

nlohmann::ordered_json to_json(const AppSettings& s) {
  nlohmann::ordered_json j;
  j["autoAdvanceEnabled"] = s.auto_advance_enabled;
  j["autoAdvanceDelaySecs"] = s.auto_advance_delay_secs;
  j["exportHdMaxSizeMb"] = s.export_hd_max_size_mb;
  j["exportLdMaxWidth"] = s.export_ld_max_width;
  j["exportLdMaxHeight"] = s.export_ld_max_height;
  return j;
}

AppSettings decode(const json& value) {
  AppSettings s;
  if (value.is_array()) {
    const std::size_t n = value.size();
    // The array form needs at least the two required fields and takes at most all five; fields
    // past its end keep their defaults. For example, [false, 2.5] gives auto-advance off after 2.5
    // s with the default export sizes, while [true] fails with "invalid length 1".
    if (n < 2)
      throw json_read::DecodeError("invalid length " + std::to_string(n) +
                                   ", expected struct AppSettings with 5 elements");
    if (n > 5)
      throw json_read::DecodeError("invalid length " + std::to_string(n) +
                                   ", expected fewer elements in array");
    for (std::size_t i = 0; i < n; ++i) read_field(s, static_cast<int>(i), value[i]);
    return s;
  }
  if (!value.is_object()) json_read::invalid_type(value, "struct AppSettings");
  bool seen[5] = {};
  for (const auto& [key, v] : value.items()) {
    for (int i = 0; i < 5; ++i) {
      if (key == kFields[i]) {
        read_field(s, i, v);
        seen[i] = true;
      }
    }
  }
  // Only the first two fields are required. The three export sizes fall back to their defaults
  // when they are absent.
  for (int i = 0; i < 2; ++i)
    if (!seen[i]) throw json_read::DecodeError(std::string("missing field `") + kFields[i] + "`");
  return s;
}

AppSettings parse(std::string_view text) {
  // A byte-order mark is not JSON whitespace, though the parser would skip it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    throw json_read::DecodeError("expected value at line 1 column 1");
  // A key given twice in the settings object and nesting deeper than 128
  // levels are refused while parsing; the parser itself refuses trailing
  // text. The parser would silently keep the last of two equal keys, and it
  // has no depth limit of its own.
  std::set<std::string> top_keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // `depth` counts the containers around this one.
        if (depth >= kMaxNesting) throw json_read::DecodeError("recursion limit exceeded");
        break;
      case json::parse_event_t::key:
        // Keys of the settings object itself; skipped values are not looked into.
        if (depth == 1) {
          const std::string& k = parsed.get_ref<const std::string&>();
          // insert returns false for a key already in the set, so the second occurrence of a key
          // becomes an error that names it.
          if (!top_keys.insert(k).second)
            throw json_read::DecodeError("duplicate field `" + k + "`");
        }
        break;
      default:
        break;
    }
    return true;
  };
  // Comments are not accepted and exceptions are on, so malformed text throws nlohmann's parse
  // error.
  json value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
  return decode(value);
}

// Builds the text by hand in the same field order as to_json. Doubles go through
// format_double_with_point and the LD sizes through std::to_string.
std::string serialize(const AppSettings& s) {
  std::string out = "{\n";
  out += "  \"autoAdvanceEnabled\": ";
  out += s.auto_advance_enabled ? "true" : "false";
  out +=
      ",\n  \"autoAdvanceDelaySecs\": " + text::format_double_with_point(s.auto_advance_delay_secs);
  out += ",\n  \"exportHdMaxSizeMb\": " + text::format_double_with_point(s.export_hd_max_size_mb);
  out += ",\n  \"exportLdMaxWidth\": " + std::to_string(s.export_ld_max_width);
  out += ",\n  \"exportLdMaxHeight\": " + std::to_string(s.export_ld_max_height);
  out += "\n}";
  return out;
}

std::filesystem::path settings_path(velmora::Host& host) {
  return host.config_dir() / "settings.json";
}

AppSettings load_current(velmora::Host& host) {
  std::filesystem::path path = settings_path(host);
  struct stat st;
  // When stat fails, as for a settings file that was never saved, the defaults are returned and
  // nothing is read.
  if (::stat(path.c_str(), &st) != 0) return AppSettings{};
  std::string text = with_context("Impossible de lire les réglages", [&] {
    // The read stops at kMaxSettingsBytes, one mebibyte, and invalid UTF-8 is refused before
    // parsing.
    std::string t = files::read_regular(path, kMaxSettingsBytes);
    if (!text::is_valid_utf8(t)) throw Error("stream did not contain valid UTF-8");
    return t;
  });
  return with_context("Fichier de réglages invalide", [&] { return parse(text); });
}

AppSettings get_settings(velmora::Host& host) { return load_current(host); }

void save_settings(velmora::Host& host, const AppSettings& s) {
  std::filesystem::path path = settings_path(host);
  // Each check is written negated so that NaN, which fails every comparison, is refused too. A
  // delay of 5.5 or NaN throws; 0 and 5 pass.
  if (!(s.auto_advance_delay_secs >= 0.0 && s.auto_advance_delay_secs <= 5.0))
    throw Error("Le délai d'avance automatique doit être compris entre 0 et 5 secondes.");
  if (!(s.export_hd_max_size_mb >= 0.5 && s.export_hd_max_size_mb <= 50.0))
    throw Error("La taille maximale HD doit être comprise entre 0,5 et 50 Mo.");
  auto ld_ok = [](std::uint32_t v) { return v >= 100 && v <= 4000; };
  if (!ld_ok(s.export_ld_max_width) || !ld_ok(s.export_ld_max_height))
    throw Error("Les dimensions LD doivent être comprises entre 100 et 4000 px.");
  // All checks run before any folder or file is touched, so a refused value leaves the disk as it
  // was.
  with_context("Impossible de créer le dossier de configuration",
               [&] { files::create_folders(path.parent_path()); });
  with_context("Impossible d'écrire les réglages", [&] { files::write_all(path, serialize(s)); });
}

}  // namespace velmora::settings
