/*
 * Maps a file name to a content type by its last extension, matched case-insensitively against a
 * fixed table in order.
 */
#include "bridge/mime.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::shell {

std::string_view mime_type_for(std::string_view file_name) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},        {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},
      {"bmp", "image/bmp"},         {"ico", "image/x-icon"},
      {"tif", "image/tiff"},        {"tiff", "image/tiff"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
  };
  // Only the last path component counts: for "a/b.c/file" the base is "file", which has no dot, so
  // the result is application/octet-stream.
  size_t slash = file_name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  // A name ending in a dot, like "x.", has no extension and falls through to the default. A
  // leading dot still counts: ".png" gives image/png.
  if (dot != std::string_view::npos && dot + 1 < base.size()) {
    std::string ext(base.substr(dot + 1));
    // Lowered byte by byte in ASCII, so "IMG.JPG" matches the jpg entry; the unsigned char cast
    // keeps std::tolower from receiving negative values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Entry& e : kTypes) {
      if (e.ext == ext) return e.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace velmora::shell
