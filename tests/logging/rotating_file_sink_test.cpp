/*
 * Tests RotatingFileSink in a temporary folder, driven by a fake clock so rotated file names can
 * be predicted. The spdlog pattern formatter prints only the message, followed by its default line
 * ending. Each logged text of n bytes therefore adds n + 1 bytes, which makes the size limits easy
 * to trace. The tests cover when a write rotates first, how many rotated files are kept and which
 * ones are deleted, and how same-second rotations are named. They also cover what the sink does at
 * construction with a current file and rotated files from earlier runs.
 */
#include "logging/rotating_file_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace velmora {

namespace logging {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// 2026-03-02 08:15:00 UTC.
constexpr std::chrono::seconds kStart{1772439300};

// A clock that moves one minute per rotation, or stands still.
struct FakeClock {
  std::chrono::system_clock::time_point now{kStart};
  std::chrono::seconds step{60};
  // The lambda captures this, so the FakeClock must outlive any sink given the function. Each call
  // returns the current time and then advances it by step.
  RotatingFileSink::Clock fn() {
    return [this] {
      auto t = now;
      now += step;
      return t;
    };
  }
};

// The sink with a bare "%v\n" format, so a batch's size is its text + 1.
std::shared_ptr<RotatingFileSink> open_sink(const fs::path& dir, std::size_t max_bytes,
                                            std::size_t keep, FakeClock& clock) {
  // The base name "Velmora" gives the current file Velmora.log in dir.
  auto sink = std::make_shared<RotatingFileSink>(dir, "Velmora", max_bytes, keep, clock.fn());
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
  return sink;
}

void log_line(RotatingFileSink& sink, const std::string& text) {
  sink.log(spdlog::details::log_msg("t", spdlog::level::info, text));
}

std::vector<std::string> contents(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(read_file(f));
  return out;
}

std::vector<std::string> names(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.filename().string());
  return out;
}

TEST(RotatedFileName, SortableUtcStampAndCounter) {
  const std::chrono::system_clock::time_point t{kStart};
  // Counter 0 adds nothing to the name; any other counter is appended after an underscore.
  EXPECT_EQ(rotated_file_name("Velmora", t, 0), "Velmora_2026-03-02_08-15-00.log");
  EXPECT_EQ(rotated_file_name("Velmora", t, 3), "Velmora_2026-03-02_08-15-00_3.log");
}

TEST(RotatingFileSink, BatchThatWouldPassTheLimitRotatesFirst) {
  TempDir dir;
  write_file(dir / "Velmora.log", std::string(90, 'a'));
  FakeClock clock;
  auto sink = open_sink(dir.path(), 100, 5, clock);
  EXPECT_TRUE(sink->rotated_files().empty());

  log_line(*sink, std::string(9, 'b'));  // 90 + 10 = 100: at the limit, not past it
  EXPECT_TRUE(sink->rotated_files().empty());
  EXPECT_EQ(read_file(dir / "Velmora.log").size(), 100u);

  log_line(*sink, "c");  // 100 + 2 would pass it
  // 100 + 2 > 100, so the full file is renamed under the clock's first time before "c\n" starts a
  // new current file.
  const auto rotated = sink->rotated_files();
  ASSERT_EQ(names(rotated), std::vector<std::string>{"Velmora_2026-03-02_08-15-00.log"});
  EXPECT_EQ(read_file(rotated[0]), std::string(90, 'a') + std::string(9, 'b') + "\n");
  EXPECT_EQ(read_file(dir / "Velmora.log"), "c\n");
}

TEST(RotatingFileSink, EmptyFileTakesALineLongerThanTheLimit) {
  TempDir dir;
  FakeClock clock;
  // The logs folder does not exist yet; building the sink creates it.
  auto sink = open_sink(dir / "logs", 10, 5, clock);  // the folder is created
  // 51 bytes against a limit of 10 are still written, because the file is empty and rotating it
  // would gain nothing.
  log_line(*sink, std::string(50, 'x'));
  EXPECT_TRUE(sink->rotated_files().empty());
  EXPECT_EQ(read_file(dir / "logs" / "Velmora.log"), std::string(50, 'x') + "\n");

  // The next line, however short, finds the file non-empty and full.
  log_line(*sink, "y");
  EXPECT_EQ(contents(sink->rotated_files()), std::vector<std::string>{std::string(50, 'x') + "\n"});
  EXPECT_EQ(read_file(dir / "logs" / "Velmora.log"), "y\n");
}

TEST(RotatingFileSink, KeepsFiveAndTheSixthRotationDeletesTheOldest) {
  TempDir dir;
  FakeClock clock;
  // A limit of 3 with 3-byte lines means every line after the first pushes the file past the limit
  // and rotates it.
  auto sink = open_sink(dir.path(), 3, 5, clock);
  for (int i = 1; i <= 6; ++i) log_line(*sink, "L" + std::to_string(i));
  // Five rotations so far: L1..L5 rotated, L6 current.
  EXPECT_EQ(contents(sink->rotated_files()),
            (std::vector<std::string>{"L1\n", "L2\n", "L3\n", "L4\n", "L5\n"}));

  log_line(*sink, "L7");  // the sixth rotation
  const auto rotated = sink->rotated_files();
  EXPECT_EQ(contents(rotated), (std::vector<std::string>{"L2\n", "L3\n", "L4\n", "L5\n", "L6\n"}));
  // The second rotation happened a minute after the first, and the first one's file has been
  // deleted.
  EXPECT_EQ(rotated.front().filename(), "Velmora_2026-03-02_08-16-00.log");
  EXPECT_FALSE(fs::exists(dir / "Velmora_2026-03-02_08-15-00.log"));
  EXPECT_EQ(read_file(dir / "Velmora.log"), "L7\n");
}

TEST(RotatingFileSink, RotationsInTheSameSecondGetDistinctNamesInOrder) {
  TempDir dir;
  FakeClock clock;
  clock.step = std::chrono::seconds(0);
  // A step of 0 returns the same instant on every call, so all rotated names share one timestamp.
  auto sink = open_sink(dir.path(), 3, 5, clock);
  // Twelve rotations in one second: counters past 9 must still sort after 9.
  for (int i = 1; i <= 13; ++i) log_line(*sink, "L" + std::to_string(i));
  const auto rotated = sink->rotated_files();
  EXPECT_EQ(contents(rotated),
            (std::vector<std::string>{"L8\n", "L9\n", "L10\n", "L11\n", "L12\n"}));
  EXPECT_EQ(rotated.back().filename(), "Velmora_2026-03-02_08-15-00_11.log");
  EXPECT_EQ(read_file(dir / "Velmora.log"), "L13\n");
}

TEST(RotatingFileSink, FullFileAtStartIsRotatedAndExtraRotatedFilesPruned) {
  TempDir dir;
  write_file(dir / "Velmora.log", std::string(100, 'a'));
  // Seven rotated files from earlier runs, written out of name order.
  const std::vector<std::string> earlier = {
      "Velmora_2026-01-05_00-00-00.log", "Velmora_2026-01-01_00-00-00.log",
      "Velmora_2026-01-07_00-00-00.log", "Velmora_2026-01-02_00-00-00.log",
      "Velmora_2026-01-06_00-00-00.log", "Velmora_2026-01-03_00-00-00.log",
      "Velmora_2026-01-04_00-00-00.log"};
  for (const auto& name : earlier) write_file(dir / name, name);
  // Not rotated files of this base name: left alone.
  const std::vector<std::string> foreign = {"Velmora_notes.log", "Other_2026-01-01_00-00-00.log",
                                            "Velmora_2026-01-01_00-00-00.txt"};
  for (const auto& name : foreign) write_file(dir / name, "keep");

  FakeClock clock;
  // A current file exactly at the limit counts as full at start and is rotated at once. That makes
  // eight rotated files, and the three oldest by name are pruned.
  auto sink = open_sink(dir.path(), 100, 5, clock);
  EXPECT_EQ(names(sink->rotated_files()),
            (std::vector<std::string>{
                "Velmora_2026-01-04_00-00-00.log", "Velmora_2026-01-05_00-00-00.log",
                "Velmora_2026-01-06_00-00-00.log", "Velmora_2026-01-07_00-00-00.log",
                "Velmora_2026-03-02_08-15-00.log"}));
  EXPECT_EQ(read_file(dir / "Velmora_2026-03-02_08-15-00.log"), std::string(100, 'a'));
  // After the rotation at start, the current file exists and is empty.
  EXPECT_EQ(read_file(dir / "Velmora.log"), "");
  // Names that do not match the base name, the timestamp pattern and the .log extension are
  // neither counted nor deleted.
  for (const auto& name : foreign) EXPECT_TRUE(fs::exists(dir / name)) << name;

  log_line(*sink, "first");
  EXPECT_EQ(read_file(dir / "Velmora.log"), "first\n");
}

TEST(RotatingFileSink, FileBelowTheLimitAtStartIsContinued) {
  TempDir dir;
  write_file(dir / "Velmora.log", std::string(99, 'a'));
  for (int day = 1; day <= 7; ++day) {
    write_file(dir / ("Velmora_2026-01-0" + std::to_string(day) + "_00-00-00.log"), "x");
  }
  FakeClock clock;
  // 99 bytes is below the limit, so the current file is continued, while the seven older files are
  // still cut to the newest five.
  auto sink = open_sink(dir.path(), 100, 5, clock);
  EXPECT_EQ(sink->rotated_files().size(), 5u);  // pruned even without a rotation
  EXPECT_EQ(sink->rotated_files().front().filename(), "Velmora_2026-01-03_00-00-00.log");
  EXPECT_EQ(read_file(dir / "Velmora.log"), std::string(99, 'a'));
}

}  // namespace
}  // namespace logging

}  // namespace velmora
