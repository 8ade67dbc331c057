#include "base/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace velmora::text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i]; returns its length, 0 if invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Start of the code point that ends just before `end`, or npos.
std::size_t last_start(std::string_view s, std::size_t end) {
  std::size_t i = end;
  for (int k = 0; k < 4 && i > 0; ++k) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t n = decode_at(s, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = last_start(s, end);
    if (start == std::string_view::npos || start < begin) break;
    char32_t c;
    std::size_t n = decode_at(s, start, c);
    if (n == 0 || start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t n = decode_at(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Bytes of an ill-formed sequence that still fit the start of a valid one:
// they are replaced together, as one U+FFFD (the "maximal subpart" rule).
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = b(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  while (n < len && i + n < s.size() && b(i + n) >= lo && b(i + n) <= hi) {
    ++n;
    lo = 0x80, hi = 0xBF;
  }
  return n;
}

}  // namespace

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    std::size_t n = decode_at(s, i, c);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      i += ill_formed_length(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string format_double_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  // Shortest round-trip digits in scientific form, then laid out plainly.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  std::size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  // value = 0.digits * 10^(exp+1)
  int point = exp + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

std::string format_double_with_point(double value) {
  std::string s = format_double_plain(value);
  if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    std::size_t n = decode_at(s, i, c);
    out += n == 0 ? U'\uFFFD' : c;
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string fold_file_name(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    const std::size_t n = decode_at(s, i, c);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (utf8 != locale_t{}) {
      // Upper case first: letters that share one capital (s and ſ, σ and ς,
      // i and ı, µ and μ) then meet, as on drives that compare capitals.
      append_utf8(out, static_cast<char32_t>(towlower_l(towupper_l(c, utf8), utf8)));
    } else {
      append_utf8(out, c);
    }
    i += n;
  }
  return out;
}

namespace {

// A name of one or two dots would name the folder itself or its parent.
void replace_dot_names(std::string& name) {
  if (name == "." || name == "..") name.assign(name.size(), '_');
}

// A file name holds at most 255 bytes: NAME_MAX of ext4, Btrfs, XFS and
// tmpfs alike, and within FAT and exFAT's 255 UTF-16 units, since no
// character takes more UTF-16 units than UTF-8 bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace

std::string sanitize_file_component(std::string_view name) {
  std::string out(trim(name));
  for (char& c : out) {
    // Control characters (a line break typed into a spreadsheet cell) are
    // refused by FAT and exFAT, and a NUL would end the name where the
    // system reads it. No byte of a multi-byte UTF-8 character is below 0x80.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = '_';
      continue;
    }
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  replace_dot_names(out);
  return out;
}

std::string fit_file_component(std::string_view component, std::size_t reserved) {
  const std::size_t room = reserved < kMaxFileNameBytes ? kMaxFileNameBytes - reserved : 0;
  if (component.size() <= room) return std::string(component);
  std::size_t end = 0;
  for (;;) {
    char32_t c;
    const std::size_t n = std::max<std::size_t>(decode_at(component, end, c), 1);
    if (end + n > room) break;
    end += n;
  }
  std::string out(component.substr(0, end));
  replace_dot_names(out);
  return out;
}

}  // namespace velmora::text
