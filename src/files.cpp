#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "error.hpp"

namespace files {
namespace {

[[noreturn]] void throw_errno(int err) { throw velmora::Error(velmora::errno_text(err)); }

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::atomic<unsigned long> g_temp_counter{0};

// Names left by other processes are skipped; past this many the folder is
// not one to write in.
constexpr int kMaxTempAttempts = 100;

}  // namespace

void write_all(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno(errno);
  try {
    write_fd(fd, bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A network or quota file system may report the write's failure here only.
  if (::close(fd) != 0) throw_errno(errno);
}

void create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw velmora::Error(ec.message());
}

StagedFile::StagedFile(const std::filesystem::path& dir, Flush flush) : flush_(flush) {
  // Hidden, and never a name given to a file that a user sees. Created with
  // the usual permissions (umask applied), like any file the user saves.
  for (int attempt = 0;; ++attempt) {
    temp_ = dir / (".velmora-" + std::to_string(::getpid()) + "-" +
                   std::to_string(g_temp_counter.fetch_add(1)) + ".part");
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EEXIST || attempt >= kMaxTempAttempts) throw_errno(errno);
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)), flush_(other.flush_) {
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void StagedFile::write_all(std::string_view bytes) { write_fd(fd_, bytes); }

void StagedFile::commit(const std::filesystem::path& final_path) {
  if (flush_ == Flush::before_rename && ::fsync(fd_) != 0) throw_errno(errno);
  // A network or quota file system may report the write's failure here only.
  if (::close(std::exchange(fd_, -1)) != 0) throw_errno(errno);
  if (::rename(temp_.c_str(), final_path.c_str()) != 0) throw_errno(errno);
  temp_.clear();
}

}  // namespace files
