/*
 * Gives every log line an upper-case level tag by registering a custom spdlog flag, 'W', that
 * prints the level through upper_level_name. make_line_formatter builds a UTC pattern formatter
 * that uses that flag beside spdlog's own date, time, logger name and message flags.
 */
#include "logging/log_format.hpp"

#include <spdlog/pattern_formatter.h>

#include <string_view>

namespace velmora::logging {
namespace {

std::string_view upper_level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    // err, critical and off all fall through to "ERROR".
    default:
      return "ERROR";
  }
}

// spdlog's own level names are lower case ("warning", "error").
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = upper_level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // Each copy of the formatter needs its own flag object, so clone makes a fresh one.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // %n prints the logger name, which write() fills with the target.
  formatter->add_flag<UpperLevelFlag>('W').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%W] %v");
  return formatter;
}

}  // namespace velmora::logging
