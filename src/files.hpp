// Writing files and creating folders, with the system's own cause on
// failure: a stream reports failure but no cause, and errno read after it
// may be stale. Callers put their own French context around these errors.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace files {

// Creates or truncates `path` and writes `bytes` to it. Throws
// velmora::Error holding the system's text for the step that failed
// (opening, writing or closing).
void write_all(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and its missing parents; throws velmora::Error with the
// system's text.
void create_folders(const std::filesystem::path& dir);

// Whether a staged file reaches the disk before it takes its final name.
enum class Flush {
  // The rename alone: a killed process leaves the earlier file or the
  // new one, but after a power cut the final name may hold an empty file.
  none,
  // The data is flushed first, so even a power cut never leaves an empty or
  // partial file under the final name.
  before_rename,
};

// A new file written under a hidden temporary name in its final folder, so
// that the rename replaces the final name in one step on one file system.
// The temporary file is removed unless commit() moved it into place, also
// when a step fails. Every step throws velmora::Error with the system's text.
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& dir, Flush flush);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile& operator=(StagedFile&&) = delete;

  int fd() const { return fd_; }
  void write_all(std::string_view bytes);
  // Closes the file, flushed as asked, and renames it over `final_path`.
  void commit(const std::filesystem::path& final_path);

 private:
  std::filesystem::path temp_;
  int fd_ = -1;
  Flush flush_;
};

// Gives the file at `path` a second name, a new hidden temporary one in the
// same folder, and returns that name; returns an empty path when nothing is
// at `path`. Throws velmora::Error with the system's text.
std::filesystem::path link_aside(const std::filesystem::path& path);

// Removes, in `root` and every folder below it (links not followed), the
// hidden temporary files left by processes of ours that have ended. The
// process id in the name tells them apart: a file of this process, or of
// any process that still runs, may be in the middle of a write and stays.
// A process whose id was given again to a running program keeps its files
// until a later call. Failures are skipped; returns how many were removed.
std::size_t remove_leftover_temporaries(const std::filesystem::path& root);

}  // namespace files
