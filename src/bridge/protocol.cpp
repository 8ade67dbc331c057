/*
 * Implements the bridge's GTK-free text rules: resolving page-given addresses to the app origin,
 * building the scripts that hand events and the window label to the page, checking resource names,
 * extracting an address's path and converting window sizes. Every string placed in a script goes
 * through to_json_text, so it is written as an escaped JSON string literal.
 */
#include "bridge/protocol.hpp"

#include <climits>
#include <nlohmann/json.hpp>

namespace velmora::shell {

std::optional<std::string> window_url(std::string_view url) {
  const std::string origin = kAppOrigin;
  // Matching the prefix is not enough: the origin must be followed by a slash or end the address,
  // so only the exact host passes.
  if (url.substr(0, origin.size()) == origin) {
    std::string_view rest = url.substr(origin.size());
    if (rest.empty() || rest[0] == '/') return std::string(url);
    return std::nullopt;  // app://localhost.evil/...
  }
  // Anything with a scheme of its own leaves the bundle.
  size_t colon = url.find(':');
  size_t first_stop = url.find_first_of("/?#");
  if (colon != std::string_view::npos &&
      (first_stop == std::string_view::npos || colon < first_stop))
    return std::nullopt;
  // A leading "//" would name another host.
  if (url.substr(0, 2) == "//") return std::nullopt;
  if (!url.empty() && url[0] == '/') return origin + std::string(url);
  return origin + "/" + std::string(url);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing; with ensure_ascii
  // false, other characters are kept as they are.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dispatch_script(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json name = std::string(event);
  // The payload is dumped to text and that text is encoded again as a JSON string, so the page
  // receives a string and parses it itself.
  nlohmann::ordered_json text = to_json_text(payload);
  return "window.__velmoraDispatch&&window.__velmoraDispatch(" + to_json_text(name) + "," +
         to_json_text(text) + ");";
}

std::string window_label_script(std::string_view label) {
  nlohmann::ordered_json text = std::string(label);
  return "Object.defineProperty(window,'__velmoraLabel',{value:" + to_json_text(text) + "});";
}

bool is_plain_resource_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string url_path(std::string_view uri) {
  size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  std::string_view rest = uri.substr(scheme_end + 3);
  size_t slash = rest.find('/');
  size_t stop = rest.find_first_of("?#");
  if (slash == std::string_view::npos || (stop != std::string_view::npos && stop < slash))
    return "/";
  std::string_view path = rest.substr(slash);
  stop = path.find_first_of("?#");
  if (stop != std::string_view::npos) path = path.substr(0, stop);
  return std::string(path);
}

int logical_from_physical(unsigned physical, int scale) {
  if (scale < 1) scale = 1;
  // Integer division rounds down: 1921 physical pixels at scale 2 give 960. A scale below 1 counts
  // as 1, and results above INT_MAX are clamped.
  unsigned logical = physical / static_cast<unsigned>(scale);
  return logical > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(logical);
}

}  // namespace velmora::shell
