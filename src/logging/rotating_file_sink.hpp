// A file sink that rotates by size, keeping a fixed number of rotated files.
//
// spdlog's own rotating sink numbers its files (.1, .2, ...) and renames them
// all on every rotation; ours names each rotated file after the moment it was
// rotated, so a file keeps its name for life and the names sort by age.
#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::logging {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens <dir>/<base_name>.log for appending, rotating it first when it
  // already holds max_bytes or more, and deletes rotated files beyond the
  // keep_rotated newest. `clock` dates the rotations. Throws velmora::Error.
  RotatingFileSink(std::filesystem::path dir, std::string base_name, std::size_t max_bytes,
                   std::size_t keep_rotated, Clock clock = std::chrono::system_clock::now);

  std::filesystem::path current_path() const { return dir_ / (base_name_ + ".log"); }

  // The rotated files of this base name, oldest first.
  std::vector<std::filesystem::path> rotated_files() const;

 protected:
  // One call is one batch: it goes whole into one file.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void write_batch(const spdlog::memory_buf_t& batch);
  void rotate();
  void prune();
  std::filesystem::path rotated_name() const;

  std::filesystem::path dir_;
  std::string base_name_;
  std::size_t max_bytes_;
  std::size_t keep_rotated_;
  Clock clock_;
  spdlog::details::file_helper file_;
  bool open_ = false;
  std::size_t size_ = 0;
};

// "<base>_YYYY-MM-DD_HH-MM-SS.log" in UTC, with "_<n>" before ".log" when
// an earlier rotation took the same second.
std::string rotated_file_name(const std::string& base_name,
                              std::chrono::system_clock::time_point when, int counter);

}  // namespace velmora::logging
