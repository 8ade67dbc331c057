#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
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

// Whether `path` names the file or folder open as `fd`: a clean-up may have
// removed what it named before the lock was taken, and a new one may stand
// there now.
bool still_named(const std::filesystem::path& path, int fd) {
  struct stat named, open;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

enum class Locking { taken, in_use, unsupported };

// Never waits: a holder meets a lock only where a clean-up got there first,
// and a clean-up skips what a filing holds.
Locking lock_now(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::taken;
  return errno == EWOULDBLOCK ? Locking::in_use : Locking::unsupported;
}

// The file renamed into a new hidden folder beside `name`, under the name's
// last component. The folder is locked, and still the one made, before the
// file goes in.
Aside move_aside(const std::filesystem::path& file, const std::filesystem::path& name) {
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path folder = next_temp_name(name.parent_path(), kAsideSuffix);
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno != EEXIST || attempt >= kMaxTempAttempts) throw_errno(errno);
      continue;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
      const int err = errno;
      ::rmdir(folder.c_str());
      throw_errno(err);
    }
    HeldLock lock(fd);
    if (fd < 0 || lock_now(fd) == Locking::in_use || !still_named(folder, fd)) {
      // A clean-up took the empty folder for a leftover, and removes it.
      if (attempt >= kMaxTempAttempts) throw_errno(EWOULDBLOCK);
      continue;
    }
    Aside aside{folder / name.filename(), folder, std::move(lock)};
    if (::rename(file.c_str(), aside.file.c_str()) == 0) return aside;
    const int err = errno;
    ::rmdir(folder.c_str());
    if (err == ENOENT) return {};
    throw_errno(err);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `name` is a temporary name ending with `suffix`:
// `.velmora-{pid}-{n}{suffix}`.
bool is_temp_name(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(suffix)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(suffix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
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

HeldLock::~HeldLock() { let_go(); }

HeldLock::HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    let_go();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void HeldLock::let_go() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

StagedFile::StagedFile(const std::filesystem::path& dir, Flush flush) : flush_(flush) {
  // Hidden, and never a name given to a file that a user sees. Created with
  // the usual permissions (umask applied), like any file the user saves.
  // Readable too, so that what was written can be checked before commit().
  for (int attempt = 0;; ++attempt) {
    temp_ = next_temp_name(dir);
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      if (errno != EEXIST || attempt >= kMaxTempAttempts) throw_errno(errno);
      continue;
    }
    // Between the creation and the lock a clean-up may take the file for
    // a leftover: it removes it, and another name is tried.
    if (lock_now(fd_) != Locking::in_use && still_named(temp_, fd_)) {
      lock_ = HeldLock(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
      if (lock_) return;
      const int err = errno;
      ::unlink(temp_.c_str());
      ::close(fd_);
      throw_errno(err);
    }
    ::close(std::exchange(fd_, -1));
    if (attempt >= kMaxTempAttempts) throw_errno(EWOULDBLOCK);
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_(std::move(other.lock_)),
      flush_(other.flush_) {
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void StagedFile::write_all(std::string_view bytes) { write_fd(fd_, bytes); }

void StagedFile::commit(const std::filesystem::path& final_path) {
  if (flush_ == Flush::before_rename && ::fsync(fd_) != 0) throw_errno(errno);
  // A network or quota file system may report the write's failure here
  // only; lock_ keeps the file locked until it has its final name.
  if (::close(std::exchange(fd_, -1)) != 0) throw_errno(errno);
  if (::rename(temp_.c_str(), final_path.c_str()) != 0) throw_errno(errno);
  temp_.clear();
  lock_.let_go();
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
  // The file is locked through its name before it gets a second one, so the
  // clean-up never sees that second name unlocked. A name that cannot be
  // opened (a link, an unreadable file) gets its second name unlocked: the
  // clean-up cannot open it either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return {};
  HeldLock lock(fd);
  // In use: a clean-up is settling a second name of this file.
  if (fd >= 0 && lock_now(fd) == Locking::in_use) throw_errno(EWOULDBLOCK);
  const LinkCall link = g_link_call.load();
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path second = next_temp_name(path.parent_path());
    if (link(path.c_str(), second.c_str()) == 0) {
      if (fd < 0 || still_named(second, fd)) return {second, {}, std::move(lock)};
      // The name now holds another file than the one locked.
      ::unlink(second.c_str());
      throw_errno(EWOULDBLOCK);
    }
    const int err = errno;
    if (err == ENOENT) return {};
    // Only a file moves: a folder under that name stays where it is.
    if (link_refused(err) && !is_folder(path)) return move_aside(path, path);
    if (err != EEXIST || attempt >= kMaxTempAttempts) throw_errno(err);
  }
}

bool put_back(Aside& aside, const std::filesystem::path& path) {
  if (::rename(aside.file.c_str(), path.c_str()) == 0) {
    // A second name of the file that `path` still holds stays after rename().
    discard(aside);
    return true;
  }
  const int err = errno;
  if (aside.folder.empty()) {
    try {
      aside = move_aside(aside.file, path);
    } catch (const velmora::Error&) {
      // It stays under its second name.
    }
  }
  errno = err;
  return false;
}

void discard(Aside& aside) {
  if (!aside.file.empty()) ::unlink(aside.file.c_str());
  if (!aside.folder.empty()) ::rmdir(aside.folder.c_str());
  aside = Aside{};
}

LinkCall replace_link_call(LinkCall call) { return g_link_call.exchange(call); }

namespace {

// A leftover open and locked, so that no filing takes it while it is
// settled; nothing when a filing holds it, when it is not a `type` (links
// are not followed), or when the lock is not to be had.
HeldLock lock_leftover(const std::filesystem::path& path, mode_t type) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (type == S_IFDIR ? O_DIRECTORY : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return {};
  HeldLock lock(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != type || lock_now(fd) != Locking::taken ||
      !still_named(path, fd))
    return {};
  return lock;
}

// A hidden folder that no filing holds: what it holds goes back under its
// name when that name is free, since its run ended before a new file took
// it, and is removed when a regular file holds the name. Anything else
// there, or a name that cannot be read, says nothing about where the
// pupil's photo is: keeping a stale file is better than removing it.
void settle_aside_folder(const std::filesystem::path& folder, Leftovers* out) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path name = folder.parent_path() / it->path().filename();
    struct stat st;
    std::string cause;
    if (::lstat(name.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        cause = kNotRegularFile;
      } else if (::unlink(it->path().c_str()) == 0) {
        ++out->settled;
      }
    } else if (errno != ENOENT) {
      cause = velmora::errno_text(errno);
    } else if (::rename(it->path().c_str(), name.c_str()) == 0) {
      ++out->settled;
    } else {
      cause = velmora::errno_text(errno);
    }
    if (!cause.empty()) out->kept.push_back({it->path(), name, std::move(cause)});
  }
  ::rmdir(folder.c_str());
}

}  // namespace

Leftovers remove_leftover_temporaries(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  Leftovers out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type == fs::file_type::directory && is_temp_name(name, kAsideSuffix)) {
      it.disable_recursion_pending();
      if (HeldLock lock = lock_leftover(it->path(), S_IFDIR)) settle_aside_folder(it->path(), &out);
    } else if (type == fs::file_type::regular && is_temp_name(name, kTempSuffix)) {
      HeldLock lock = lock_leftover(it->path(), S_IFREG);
      if (lock && ::unlink(it->path().c_str()) == 0) ++out.settled;
    }
  }
  return out;
}

}  // namespace velmora::files
