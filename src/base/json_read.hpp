// Decoding JSON values into typed fields, with the JSON reader's own
// English reasons ("invalid type: boolean `true`, expected i64").
//
// The page and the settings file both speak this form, so the reasons are
// part of what callers see and must stay word for word.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace velmora::json_read {

// Arguments keep the order in which their keys were written, so a record
// with several bad fields reports the first one the sender wrote.
using json = nlohmann::ordered_json;

// A value that cannot be decoded; what() is the reason.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What was sent, as the reasons name it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const json& value);

[[noreturn]] void invalid_type(const json& value, const std::string& wanted);
[[noreturn]] void invalid_value(const json& value, const std::string& wanted);

std::int64_t read_i64(const json& value);
std::int32_t read_i32(const json& value);
std::uint32_t read_u32(const json& value);
std::uint64_t read_usize(const json& value);
double read_f64(const json& value);
bool read_bool(const json& value);
std::string read_string(const json& value);

}  // namespace velmora::json_read
