#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace velmora::files {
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

const char kNotRegularFile[] = "ce n'est pas un fichier ordinaire";

RegularFile::RegularFile(const std::filesystem::path& path, FinalLink link) {
  // O_NOCTTY: a terminal named by mistake must not become ours.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) throw_errno(errno);
  struct stat st;
  int err = 0;
  if (::fstat(fd_, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw velmora::Error(kNotRegularFile);
  }
  if (err != 0) {
    ::close(fd_);
    throw_errno(err);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

std::size_t RegularFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_errno(errno);
  }
}

namespace {

template <typename Bytes>
void read_whole_into(RegularFile& file, std::uint64_t max_bytes, Bytes* out) {
  const std::uint64_t size = file.size();
  if (size > max_bytes)
    throw velmora::Error("le fichier fait " + std::to_string(size) + " octets, au-delà des " +
                         std::to_string(max_bytes) + " admis");
  out->resize(static_cast<std::size_t>(size));
  auto* data = reinterpret_cast<char*>(out->data());
  std::size_t got = 0;
  while (got < out->size()) {
    const std::size_t n = file.read_some(data + got, out->size() - got);
    if (n == 0) break;
    got += n;
  }
  // One byte more tells a file that grew since it was opened.
  char extra;
  if (got != out->size() || file.read_some(&extra, 1) != 0)
    throw velmora::Error("le fichier a changé pendant sa lecture");
}

}  // namespace

void RegularFile::read_whole(std::uint64_t max_bytes, std::string* out) {
  read_whole_into(*this, max_bytes, out);
}

void RegularFile::read_whole(std::uint64_t max_bytes, std::vector<std::uint8_t>* out) {
  read_whole_into(*this, max_bytes, out);
}

std::string read_regular(const std::filesystem::path& path, std::uint64_t max_bytes) {
  std::string out;
  RegularFile(path).read_whole(max_bytes, &out);
  return out;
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

}  // namespace velmora::files
