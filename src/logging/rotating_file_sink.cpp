/*
 * Writes each formatted message to <base_name>.log and tracks its size in size_. When a write
 * would pass max_bytes, rotate() closes the file, renames it to a UTC-stamped name, prunes the
 * oldest rotated files beyond keep_rotated and reopens an empty file. parse_rotated reads the
 * stamped names back, so rotated_files lists only this base name's files, oldest first. open_
 * records whether file_ is open, so a write after a failed rotation reopens the file first.
 */
#include "logging/rotating_file_sink.hpp"

#include <fmt/format.h>
#include <spdlog/common.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"

namespace fs = std::filesystem;

namespace velmora::logging {
namespace {

constexpr std::size_t kStampLength = 19;  // YYYY-MM-DD_HH-MM-SS

struct RotatedName {
  std::string stamp;
  // Zero when the name has no "_<n>" suffix.
  unsigned long counter = 0;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stamp(std::string_view s) {
  if (s.size() != kStampLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Offsets 4 and 7 are the date's dashes, 13 and 16 the time's, and 10 is the underscore
    // between date and time.
    const bool sep = i == 4 || i == 7 || i == 13 || i == 16;
    if (i == 10) {
      if (c != '_') return false;
    } else if (sep) {
      if (c != '-') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Reads back what rotated_file_name() wrote; anything else is not ours.
std::optional<RotatedName> parse_rotated(std::string_view name, const std::string& base) {
  const std::string_view ext = ".log";
  // The shortest name that can pass is base, '_', the 19-character stamp and ".log": 7 + 1 + 19 +
  // 4 = 31 characters for base "Velmora".
  if (name.size() < base.size() + 1 + kStampLength + ext.size()) return std::nullopt;
  if (name.substr(0, base.size()) != base || name[base.size()] != '_') return std::nullopt;
  if (name.substr(name.size() - ext.size()) != ext) return std::nullopt;
  std::string_view rest = name.substr(base.size() + 1, name.size() - base.size() - 1 - ext.size());
  RotatedName parsed;
  parsed.stamp = std::string(rest.substr(0, kStampLength));
  if (!is_stamp(parsed.stamp)) return std::nullopt;
  rest.remove_prefix(kStampLength);
  if (!rest.empty()) {
    // The suffix must be '_' and one to nine digits, so stoul never overflows; a lone "_" fails
    // because all_digits rejects an empty string.
    if (rest[0] != '_' || !all_digits(rest.substr(1)) || rest.size() > 10) return std::nullopt;
    parsed.counter = std::stoul(std::string(rest.substr(1)));
  }
  return parsed;
}

}  // namespace

std::string rotated_file_name(const std::string& base_name,
                              std::chrono::system_clock::time_point when, int counter) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // UTC, the same clock as the line formatter's timestamps.
  gmtime_r(&t, &tm);
  std::string name =
      fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", base_name, tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (counter > 0) name += fmt::format("_{}", counter);
  return name + ".log";
}

RotatingFileSink::RotatingFileSink(fs::path dir, std::string base_name, std::size_t max_bytes,
                                   std::size_t keep_rotated, Clock clock)
    : dir_(std::move(dir)),
      base_name_(std::move(base_name)),
      max_bytes_(max_bytes),
      keep_rotated_(keep_rotated),
      clock_(std::move(clock)) {
  velmora::with_context(fmt::format("Impossible d'ouvrir le journal {}", current_path().string()),
                        [&] {
                          files::create_folders(dir_);
                          try {
                            // false opens the file for appending, so lines from an earlier run are
                            // kept.
                            file_.open(current_path().string(), false);
                            open_ = true;
                            size_ = file_.size();
                          } catch (const spdlog::spdlog_ex& e) {
                            // spdlog's open failure becomes velmora::Error, so callers catch a
                            // single error type.
                            throw velmora::Error(e.what());
                          }
                        });
  // An existing file already at the limit is rotated before the first write, and prune then trims
  // files left over from earlier runs.
  if (size_ >= max_bytes_) rotate();
  prune();
}

std::vector<fs::path> RotatingFileSink::rotated_files() const {
  std::vector<std::pair<RotatedName, fs::path>> found;
  std::error_code ec;
  // An unreadable or missing folder ends the scan and yields an empty list, with no error.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto parsed = parse_rotated(name, base_name_)) found.emplace_back(*parsed, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // The stamps are zero-padded and fixed-width, so text order is time order; the counter
    // compares as a number, so _10 sorts after _9.
    return std::tie(a.first.stamp, a.first.counter) < std::tie(b.first.stamp, b.first.counter);
  });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t batch;
  formatter_->format(msg, batch);
  write_batch(batch);
}

void RotatingFileSink::write_batch(const spdlog::memory_buf_t& batch) {
  // A line longer than the limit still goes into an empty file: rotating
  // would only leave an empty file behind.
  if (!open_) {
    // A rotation that failed half way left no file open.
    file_.open(current_path().string(), false);
    open_ = true;
    size_ = file_.size();
  }
  // min() keeps the subtraction from wrapping when size_ is already past the limit. Example: max
  // 100, size 90, batch 20: 20 > 10, so the file rotates; at size 0 it never rotates.
  if (size_ > 0 && batch.size() > max_bytes_ - std::min(size_, max_bytes_)) rotate();
  file_.write(batch);
  // Flushing after every batch hands each line to the OS before the call returns.
  file_.flush();
  size_ += batch.size();
}

void RotatingFileSink::flush_() { file_.flush(); }

fs::path RotatingFileSink::rotated_name() const {
  const auto now = clock_();
  // Past the highest counter of this second, not into the first gap: a gap
  // left by pruning would give the newest file the oldest name.
  const std::string stamp = rotated_file_name("", now, 0).substr(1, kStampLength);
  int counter = 0;
  for (const auto& path : rotated_files()) {
    const auto parsed = parse_rotated(path.filename().string(), base_name_);
    if (parsed && parsed->stamp == stamp) {
      // Example: counters 0 and 2 exist for this second, so the next one is 3, not the gap at 1.
      counter = std::max(counter, static_cast<int>(parsed->counter) + 1);
    }
  }
  // Steps further past any name that is already taken on disk, including one taken by a dangling
  // symlink.
  for (;; ++counter) {
    fs::path candidate = dir_ / rotated_file_name(base_name_, now, counter);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

void RotatingFileSink::rotate() {
  // open_ goes false before the rename, so a throw from here on makes the next write_batch reopen
  // the file.
  file_.close();
  open_ = false;
  const fs::path target = rotated_name();
  std::error_code ec;
  fs::rename(current_path(), target, ec);
  if (ec) {
    // Keep writing to the full file rather than lose lines; the next batch
    // tries again.
    std::fprintf(stderr, "Velmora: rotation du journal %s impossible : %s\n",
                 current_path().c_str(), ec.message().c_str());
    file_.open(current_path().string(), false);
    open_ = true;
    size_ = file_.size();
    return;
  }
  // Pruning runs after the rename, so the newly rotated file is counted among those kept.
  prune();
  // true truncates, so size_ starts again at zero.
  file_.open(current_path().string(), true);
  open_ = true;
  size_ = 0;
}

void RotatingFileSink::prune() {
  const auto rotated = rotated_files();
  // Example: 7 rotated files with keep_rotated 5 removes the two oldest. Failed removals are
  // ignored.
  if (rotated.size() <= keep_rotated_) return;
  const std::size_t excess = rotated.size() - keep_rotated_;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec;
    fs::remove(rotated[i], ec);
  }
}

}  // namespace velmora::logging
