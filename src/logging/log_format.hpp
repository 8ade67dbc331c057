// The one line format of every log target.
#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace velmora::logging {

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC, one line per entry.
// The target travels as the message's logger name.
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace velmora::logging
