// The GTK-free rules of the page-shell bridge: addresses, event scripts and
// the names the page may ask for.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kCloseRequestedEvent = "velmora://close-requested";
inline constexpr const char* kMenuEvent = "velmora://menu";
inline constexpr const char* kLicensesFile = "THIRD-PARTY-LICENSES.txt";

// The page may only point windows at its own bundle: "/#x", "index.html#x"
// and "app://localhost/..." are accepted, every other scheme is refused.
std::optional<std::string> window_url(std::string_view url);

// The script that hands one event to the page's dispatch function. The
// payload travels as JSON text so the page parses it with its key order.
std::string dispatch_script(std::string_view event, const nlohmann::ordered_json& payload);

// The script that tells a page the label of its window, which its address
// alone does not: the page keys its start-up on it.
std::string window_label_script(std::string_view label);

// The JSON text of a reply, safe for any string the core produced.
std::string to_json_text(const nlohmann::ordered_json& value);

// A file name inside the resource folder: no separators' tricks, no "..".
bool is_plain_resource_name(std::string_view name);

// Splits an app:// or asset:// address into its path (still encoded), with
// the query and fragment dropped.
std::string url_path(std::string_view uri);

// GTK sizes windows in logical pixels; a physical size is divided by the
// monitor's scale factor (at least 1), rounding down.
int logical_from_physical(unsigned physical, int scale);

}  // namespace velmora::shell
