/*
 * Tests the logging facade and its line format. make_line_formatter must print UTC time, the
 * logger name and an uppercase level even when TZ points far from UTC. The Facade tests each call
 * init with their own Options on a temporary folder, then use write and read back Velmora.log.
 * They check that trace is dropped, that stdout receives the same lines, and that a restart
 * appends. They also check that an unusable folder throws a chained velmora::Error. The last test
 * checks that lines stay whole and none are lost when many threads write across rotations.
 */
#include "logging/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "logging/log_format.hpp"
#include "temp_dir.hpp"

namespace velmora {

namespace logging {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// getline drops the final newline without adding an empty last element, so a file of N terminated
// lines gives N strings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Standard output is turned off so the file is the only place lines go.
Options file_only(const fs::path& dir) {
  Options options;
  options.dir = dir;
  options.to_stdout = false;
  return options;
}

TEST(LineFormat, DateTimeInUtcTargetAndUpperCaseLevel) {
  // A zone far from UTC shows that local time is not used.
  const char* old_tz = std::getenv("TZ");
  // The value is copied because the pointer from getenv may no longer be valid once setenv changes
  // TZ.
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: already 2026-03-02 22:15 there
  tzset();

  const auto formatter = make_line_formatter();
  const std::vector<std::pair<spdlog::level::level_enum, std::string>> levels = {
      {spdlog::level::trace, "TRACE"},
      {spdlog::level::debug, "DEBUG"},
      {spdlog::level::info, "INFO"},
      {spdlog::level::warn, "WARN"},
      {spdlog::level::err, "ERROR"}};
  for (const auto& [level, name] : levels) {
    spdlog::details::log_msg msg("kestrune", level, "Diagnostic gphoto2");
    // The expected text shows the UTC wall clock for this instant; under the local zone the day
    // and hour would differ.
    msg.time = std::chrono::system_clock::time_point(std::chrono::seconds(1772439300));
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    // Each line is the date, the time, the logger name and the uppercase level in brackets, then
    // the message and a newline. Note that warn prints as WARN and err as ERROR.
    EXPECT_EQ(std::string(out.data(), out.size()),
              "[2026-03-02][08:15:00][kestrune][" + name + "] Diagnostic gphoto2\n");
  }

  // TZ is restored, or removed if it was unset, so later tests in the process see the original
  // zone.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Facade, TraceNeverReachesTheFileOtherLevelsDo) {
  TempDir dir;
  init(file_only(dir / "logs"));
  write(Level::trace, "webview:main", "t");
  write(Level::debug, "webview:main", "d");
  write(Level::info, "kestrune", "i");
  write(Level::warn, "webview:main", "w");
  write(Level::error, "webview:main", "e");

  const auto lines = lines_of(read_file(dir / "logs" / "Velmora.log"));
  // Five writes, but the trace line is dropped, leaving four lines.
  ASSERT_EQ(lines.size(), 4u);
  const std::regex shape(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([^\]]+)\]\[([A-Z]+)\] (.*))");
  const std::vector<std::array<std::string, 3>> expected = {{"webview:main", "DEBUG", "d"},
                                                            {"kestrune", "INFO", "i"},
                                                            {"webview:main", "WARN", "w"},
                                                            {"webview:main", "ERROR", "e"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1], expected[i][0]);
    EXPECT_EQ(m[2], expected[i][1]);
    EXPECT_EQ(m[3], expected[i][2]);
  }
}

TEST(Facade, StandardOutputGetsTheSameLinesAsTheFile) {
  TempDir dir;
  Options options = file_only(dir.path());
  options.to_stdout = true;
  init(options);
  ::testing::internal::CaptureStdout();
  write(Level::trace, "kestrune", "hidden");
  write(Level::info, "kestrune", "shown");
  // Buffered output must reach the captured stream before capture stops, or the comparison with
  // the file could fail.
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, read_file(dir / "Velmora.log"));
  EXPECT_NE(out.find("[kestrune][INFO] shown\n"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(Facade, RestartAppendsToTheExistingFile) {
  TempDir dir;
  write_file(dir / "Velmora.log", "earlier run\n");
  init(file_only(dir.path()));
  write(Level::info, "kestrune", "again");
  const auto lines = lines_of(read_file(dir / "Velmora.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_NE(lines[1].find("[kestrune][INFO] again"), std::string::npos);
}

TEST(Facade, LogFolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A plain file at this path means the logs folder cannot be created beneath it.
  write_file(dir / "not-a-folder", "x");
  try {
    init(file_only(dir / "not-a-folder" / "logs"));
    FAIL() << "init succeeded";
  } catch (const velmora::Error& e) {
    EXPECT_NE(e.outermost().find("Impossible d'ouvrir le journal"), std::string::npos);
  }
}

TEST(Facade, ConcurrentWritersKeepEveryLineWhole) {
  TempDir dir;
  Options options = file_only(dir.path());
  // A 4000-byte limit makes 1600 lines rotate many times, so lines from concurrent threads cross
  // file boundaries.
  options.max_bytes = 4000;
  options.keep_rotated = 10000;  // keep all, so every line can be counted
  init(options);

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        write(Level::info, "capture", "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();

  // A single digit is enough for the thread number, since kThreads is 8.
  const std::regex shape(R"(\[[^\]]+\]\[[^\]]+\]\[capture\]\[INFO\] thread (\d) line (\d+))");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    const std::string text = read_file(entry.path());
    EXPECT_LE(text.size(), 4000u) << entry.path();
    for (const auto& line : lines_of(text)) {
      std::smatch m;
      // Any line torn or interleaved with another fails the full-line match.
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      seen[std::stoi(m[1])][std::stoi(m[2])] = true;
    }
  }
  // More than one file shows that rotation happened during the concurrent writes.
  EXPECT_GT(files, 1);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(seen[t][i]) << t << " " << i;
  }
}

}  // namespace
}  // namespace logging

}  // namespace velmora
