#include "app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace velmora::startup {
namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
// Overlong forms, surrogates and code points past U+10FFFF are refused.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (b0 == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && byte(1) > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

std::uint32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(seq[i] & 0xFF); };
  switch (seq.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The value as a double-quoted string literal. A byte that is not part of
// well-formed UTF-8 shows as \xHH, so the line stays valid UTF-8 and the
// bytes can still be read off it.
std::string quoted(std::string_view value, bool* all_utf8) {
  std::string out = "\"";
  *all_utf8 = true;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t len = utf8_sequence_length(value.substr(i));
    if (len == 0) {
      *all_utf8 = false;
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(value[i]));
      ++i;
      continue;
    }
    const std::string_view seq = value.substr(i, len);
    const std::uint32_t cp = decode(seq);
    i += len;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          out += seq;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<fs::path> resource_dir_for_executable(const fs::path& exe) {
  const fs::path exe_dir = exe.parent_path();
  if (exe_dir.empty() || !exe_dir.has_parent_path() || exe_dir.parent_path() == exe_dir) {
    return std::nullopt;
  }
  const fs::path installed = exe_dir.parent_path() / "share" / "velmora";
  if (is_folder(installed)) return installed;
#ifdef VELMORA_SOURCE_DIR
  const fs::path source_tree = fs::path(VELMORA_SOURCE_DIR) / "resources";
  if (is_folder(source_tree)) return source_tree;
#endif
  return exe_dir / "resources";
}

void configure_camera_drivers(const fs::path& resource_dir) {
  if (resource_dir.empty()) return;
  const fs::path camlibs = resource_dir / "camlibs";
  if (is_folder(camlibs)) setenv("CAMLIBS", camlibs.c_str(), 1);
  const fs::path iolibs = resource_dir / "iolibs";
  if (is_folder(iolibs)) setenv("IOLIBS", iolibs.c_str(), 1);
}

std::string env_mark(const char* value) {
  if (value == nullptr) return "Err(NotPresent)";
  bool all_utf8 = true;
  const std::string text = quoted(value, &all_utf8);
  return all_utf8 ? "Ok(" + text + ")" : "Err(NotUnicode(" + text + "))";
}

std::string diagnostic_text() {
  return "Diagnostic gphoto2 (macOS) \u2014 CAMLIBS=" + env_mark(std::getenv("CAMLIBS")) +
         ". IOLIBS=" + env_mark(std::getenv("IOLIBS")) + ".";
}

std::pair<std::uint32_t, std::uint32_t> main_window_physical_size(std::uint32_t monitor_w,
                                                                  std::uint32_t monitor_h) {
  // Exact integer arithmetic: no rounding of 0.85 can push a result below
  // its true value. The result never exceeds the input, but clamp anyway so
  // a wider input type could not wrap.
  const auto scale = [](std::uint32_t v) {
    const std::uint64_t scaled = static_cast<std::uint64_t>(v) * 85 / 100;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(scaled, std::numeric_limits<std::uint32_t>::max()));
  };
  return {scale(monitor_w), scale(monitor_h)};
}

}  // namespace velmora::startup
