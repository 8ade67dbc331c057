#include "files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

constexpr std::string_view kTempPrefix = ".velmora-";
constexpr std::string_view kTempSuffix = ".part";

std::filesystem::path next_temp_name(const std::filesystem::path& dir) {
  return dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                std::to_string(g_temp_counter.fetch_add(1)) + std::string(kTempSuffix));
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary file's name, or 0 when the name is not one.
long temp_owner(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) ||
      !all_digits(name.substr(dash + 1)))
    return 0;
  return std::stol(std::string(name.substr(0, dash)));
}

bool process_has_ended(long pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  // EPERM: it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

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
  // Readable too, so that what was written can be checked before commit().
  for (int attempt = 0;; ++attempt) {
    temp_ = next_temp_name(dir);
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

std::filesystem::path link_aside(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path aside = next_temp_name(path.parent_path());
    if (::link(path.c_str(), aside.c_str()) == 0) return aside;
    if (errno == ENOENT) return {};
    if (errno != EEXIST || attempt >= kMaxTempAttempts) throw_errno(errno);
  }
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const long owner = temp_owner(it->path().filename().native());
    if (owner == 0 || owner == ::getpid() || !process_has_ended(owner)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace files
