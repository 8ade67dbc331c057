#include "logging/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "logging/log_format.hpp"
#include "logging/rotating_file_sink.hpp"

namespace velmora::logging {
namespace {

struct Facade {
  std::vector<spdlog::sink_ptr> sinks;
};

// write() copies the pointer under the lock and logs outside it, so a
// capture thread never waits on another thread's disk write here; each
// sink serialises its own writes.
std::mutex g_mutex;
std::shared_ptr<const Facade> g_facade;

std::shared_ptr<const Facade> current() {
  std::lock_guard lock(g_mutex);
  return g_facade;
}

std::optional<spdlog::level::level_enum> to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  return std::nullopt;
}

}  // namespace

// The facade's one level: Debug.
constexpr Level kLowestRecorded = Level::debug;

void init(const Options& options) {
  auto facade = std::make_shared<Facade>();
  if (options.to_stdout) {
    facade->sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  facade->sinks.push_back(std::make_shared<RotatingFileSink>(
      options.dir, options.base_name, options.max_bytes, options.keep_rotated));
  for (auto& sink : facade->sinks) {
    sink->set_formatter(make_line_formatter());
    sink->set_level(*to_spdlog(kLowestRecorded));
  }
  std::lock_guard lock(g_mutex);
  g_facade = std::move(facade);
}

bool records(Level level) { return level >= kLowestRecorded; }

void write(Level level, std::string_view target, std::string_view message) {
  const auto spd_level = to_spdlog(level);
  if (!spd_level) return;
  const auto facade = current();
  if (!facade) return;
  const spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                                     *spd_level,
                                     spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : facade->sinks) {
    if (!sink->should_log(msg.level)) continue;
    try {
      sink->log(msg);
    } catch (const std::exception& e) {
      // The log cannot report its own failure; standard error is all that
      // is left, and the caller must go on.
      std::fprintf(stderr, "Velmora: écriture du journal impossible : %s\n", e.what());
    }
  }
}

}  // namespace velmora::logging
