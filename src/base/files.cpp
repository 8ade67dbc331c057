#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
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
// A staged file, or a second name of a file set aside.
constexpr std::string_view kTempSuffix = ".part";
// A folder holding a file set aside under its own name.
constexpr std::string_view kAsideSuffix = ".aside";

std::filesystem::path next_temp_name(const std::filesystem::path& dir,
                                     std::string_view suffix = kTempSuffix) {
  return dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                std::to_string(g_temp_counter.fetch_add(1)) + std::string(suffix));
}

std::atomic<LinkCall> g_link_call{&::link};

// What link() answers on a file system without hard links: FAT and exFAT
// (EPERM), network shares (EOPNOTSUPP, ENOSYS), or a file at its limit of
// links (EMLINK).
constexpr int kLinkRefused[] = {EPERM, EOPNOTSUPP, ENOSYS, EMLINK};

bool link_refused(int err) {
  return std::find(std::begin(kLinkRefused), std::end(kLinkRefused), err) != std::end(kLinkRefused);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file renamed into a new hidden folder beside it, keeping its name.
Aside move_aside(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path folder = next_temp_name(path.parent_path(), kAsideSuffix);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      Aside aside{folder / path.filename(), folder};
      if (::rename(path.c_str(), aside.file.c_str()) == 0) return aside;
      const int err = errno;
      ::rmdir(folder.c_str());
      if (err == ENOENT) return {};
      throw_errno(err);
    }
    if (errno != EEXIST || attempt >= kMaxTempAttempts) throw_errno(errno);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary name ending with `suffix`, or 0 when the
// name is not one.
long temp_owner(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(suffix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(suffix.size());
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

Aside set_aside(const std::filesystem::path& path) {
  const LinkCall link = g_link_call.load();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path second = next_temp_name(path.parent_path());
    if (link(path.c_str(), second.c_str()) == 0) return {second, {}};
    const int err = errno;
    if (err == ENOENT) return {};
    // Only a file moves: a folder under that name stays where it is.
    if (link_refused(err) && !is_folder(path)) return move_aside(path);
    if (err != EEXIST || attempt >= kMaxTempAttempts) throw_errno(err);
  }
}

bool put_back(const Aside& aside, const std::filesystem::path& path) {
  if (::rename(aside.file.c_str(), path.c_str()) != 0) return false;
  // A second name of the file that `path` still holds stays after rename().
  discard(aside);
  return true;
}

void discard(const Aside& aside) {
  if (!aside.file.empty()) ::unlink(aside.file.c_str());
  if (!aside.folder.empty()) ::rmdir(aside.folder.c_str());
}

LinkCall replace_link_call(LinkCall call) { return g_link_call.exchange(call); }

namespace {

// A hidden folder of an ended process: what it holds goes back under its
// name when that name is free, since the process ended before a new file
// took it, and is removed when the name holds a new file. No other process
// of ours writes to these folders: the shoot is being opened.
std::size_t settle_aside_folder(const std::filesystem::path& folder) {
  std::size_t settled = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path name = folder.parent_path() / it->path().filename();
    struct stat st;
    const bool free = ::lstat(name.c_str(), &st) != 0 && errno == ENOENT;
    if (free ? ::rename(it->path().c_str(), name.c_str()) == 0 : ::unlink(it->path().c_str()) == 0)
      ++settled;
  }
  ::rmdir(folder.c_str());
  return settled;
}

bool left_by_ended_process(std::string_view name, std::string_view suffix) {
  const long owner = temp_owner(name, suffix);
  return owner != 0 && owner != ::getpid() && process_has_ended(owner);
}

}  // namespace

std::size_t remove_leftover_temporaries(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory && left_by_ended_process(name, kAsideSuffix)) {
      it.disable_recursion_pending();
      removed += settle_aside_folder(it->path());
    } else if (type == fs::file_type::regular && left_by_ended_process(name, kTempSuffix)) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace velmora::files
