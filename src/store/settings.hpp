// The application settings, kept in settings.json in the per-user
// configuration folder and read again on every use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmora {
class Host;
}

namespace velmora::settings {

struct AppSettings {
  bool auto_advance_enabled = true;
  double auto_advance_delay_secs = 5.0;
  double export_hd_max_size_mb = 5.0;
  std::uint32_t export_ld_max_width = 600;
  std::uint32_t export_ld_max_height = 800;

  bool operator==(const AppSettings&) const = default;
};

nlohmann::ordered_json to_json(const AppSettings& s);

// Decodes the read form from an already parsed value (an object, or an
// array in field order). Throws json_read::DecodeError with the reason.
AppSettings decode(const nlohmann::ordered_json& value);

// Parses the file's text strictly (no byte-order mark, nothing after the
// value, no key twice in the settings object, nesting at most 128 deep) and
// decodes it.
// Throws json_read::DecodeError or nlohmann's parse error.
AppSettings parse(std::string_view text);

// The written form: pretty-printed, two-blank indent, no final newline.
std::string serialize(const AppSettings& s);

// Each throws velmora::Error whose outermost message is the page's text.
std::filesystem::path settings_path(velmora::Host& host);
AppSettings load_current(velmora::Host& host);
AppSettings get_settings(velmora::Host& host);
void save_settings(velmora::Host& host, const AppSettings& s);

}  // namespace velmora::settings
