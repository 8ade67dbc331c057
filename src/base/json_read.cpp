/*
 * Decodes JSON values into typed fields and throws DecodeError with a fixed English reason when a
 * value cannot be decoded. describe names the value that was sent, and invalid_type and
 * invalid_value wrap that name into the two reason forms. Each read_* function checks the kind of
 * the value first and then its range, and throws through those two helpers.
 */
#include "base/json_read.hpp"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace velmora::json_read {
namespace {

// Debug form of a string: quoted, with escapes for quotes, backslashes and
// control characters.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // A non-negative integer may be held as unsigned, so both integer kinds print with the same
    // "integer" label.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + text::format_double_with_point(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quoted(v.get<std::string>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // The kinds left over, binary and discarded values, are named "bytes".
    default:
      return "bytes";
  }
}

void invalid_type(const json& value, const std::string& wanted) {
  throw DecodeError("invalid type: " + describe(value) + ", expected " + wanted);
}

void invalid_value(const json& value, const std::string& wanted) {
  throw DecodeError("invalid value: " + describe(value) + ", expected " + wanted);
}

namespace {

// Reads an integer into [lo, hi]; a float or any other kind is a type error,
// an integer outside the range a value error.
template <typename T>
T read_integer(const json& v, const char* wanted) {
  // Unsigned values are checked against the target's maximum: 9223372036854775808 read as i64
  // gives "invalid value: integer `9223372036854775808`, expected i64".
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, wanted);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        invalid_value(v, wanted);
    } else {
      // Any negative value is out of range for an unsigned target: -1 read as u32 is an invalid
      // value, not an invalid type.
      if (i < 0) invalid_value(v, wanted);
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        invalid_value(v, wanted);
    }
    return static_cast<T>(i);
  }
  // Floats land here even when whole, so 5.0 read as i32 is a type error; invalid_type never
  // returns.
  invalid_type(v, wanted);
}

}  // namespace

std::int64_t read_i64(const json& v) { return read_integer<std::int64_t>(v, "i64"); }
std::int32_t read_i32(const json& v) { return read_integer<std::int32_t>(v, "i32"); }
std::uint32_t read_u32(const json& v) { return read_integer<std::uint32_t>(v, "u32"); }
std::uint64_t read_usize(const json& v) { return read_integer<std::uint64_t>(v, "usize"); }

double read_f64(const json& v) {
  // Integers are accepted too and converted to double.
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

bool read_bool(const json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string read_string(const json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

}  // namespace velmora::json_read
