// Writing files and creating folders, with the system's own cause on
// failure: a stream reports failure but no cause, and errno read after it
// may be stale. Callers put their own French context around these errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::files {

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

// An exclusive lock (flock) on an open file or folder, held while this
// lives: how a filing tells the clean-up of leftovers that a hidden file or
// folder of ours is in use. The kernel lets it go with the process, however
// the process ends, and a process that gets the same id later cannot hold
// it, so it says "in use" where a process id in a name cannot.
class HeldLock {
 public:
  HeldLock() = default;
  // Takes over `fd`, whose open file description holds the lock.
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock();
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  void let_go();

 private:
  int fd_ = -1;
};

// A new file written under a hidden temporary name in its final folder, so
// that the rename replaces the final name in one step on one file system.
// The temporary file is removed unless commit() moved it into place, also
// when a step fails, and it is locked (HeldLock) from its creation until it
// has its final name or is gone. Every step throws velmora::Error with the
// system's text.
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
  // A second descriptor of the file, so that closing fd_ still reports a
  // failed write before the rename while the lock lasts past it.
  HeldLock lock_;
  Flush flush_;
};

// The cause given for a path that names neither a regular file nor a folder:
// a FIFO, a device, a socket.
extern const char kNotRegularFile[];

// Whether opening follows a symbolic link in the last component of a path.
enum class FinalLink { follow, refuse };

// A descriptor open for reading on a regular file: the one way the program
// opens a file it reads. Opening never blocks, so a FIFO without a writer
// cannot hold the caller, and anything but a regular file is refused at
// once: a device such as /dev/zero never ends. Throws velmora::Error holding
// the cause only; each caller puts its own message over it.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path, FinalLink link = FinalLink::follow);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  RegularFile& operator=(RegularFile&&) = delete;

  int fd() const { return fd_; }
  // The size the file had when it was opened.
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over to its new owner.
  int release();

  // Reads up to `size` bytes; 0 at the end.
  std::size_t read_some(char* buffer, std::size_t size);

  // The whole file, read in one piece into a buffer of the size it had when
  // opened; nothing may have been read from it before. A size above
  // `max_bytes` is refused before anything is read or allocated; a file that
  // turns out shorter or longer than that size was being written meanwhile
  // and is refused too, rather than read torn.
  void read_whole(std::uint64_t max_bytes, std::string* out);
  void read_whole(std::uint64_t max_bytes, std::vector<std::uint8_t>* out);

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// RegularFile(path).read_whole(max_bytes). Each caller states its maximum
// and why.
std::string read_regular(const std::filesystem::path& path, std::uint64_t max_bytes);

// What a name held, kept under a hidden name while a new file takes that
// name. Where the file system allows it the file gets a second name, a
// hidden temporary one in its folder (`.velmora-{pid}-{n}.part`), and its
// name keeps it until the new file replaces it. FAT and exFAT cards and
// drives and some network shares refuse hard links: the file itself is then
// renamed into a hidden folder of its own beside it,
// `.velmora-{pid}-{n}.aside/`, under its own name, so that the name is
// found again from the aside path alone (a name may take all 255 bytes,
// leaving no room for a prefix) and the clean-up can put it back. The file,
// or its hidden folder, is locked before the hidden name exists and until
// put_back() or discard() or the end of this Aside, so the clean-up never
// takes it for a leftover.
struct Aside {
  std::filesystem::path file;    // empty when the name held nothing
  std::filesystem::path folder;  // the hidden folder holding `file` once moved; empty for a link
  HeldLock lock;
};

// Sets aside the file at `path`; nothing when nothing is there. Throws
// velmora::Error with the system's text.
Aside set_aside(const std::filesystem::path& path);
// Renames the file set aside back to `path`, over whatever that holds, and
// empties `aside`. False, with errno set, when it fails: the file stays set
// aside, a second name first moved into a hidden folder under the name of
// `path` (aside.file tells where it is then), so that the clean-up knows
// the name it belongs to and does not take it for a temporary file.
bool put_back(Aside& aside, const std::filesystem::path& path);
// Removes the file set aside, and its hidden folder, and empties `aside`.
void discard(Aside& aside);

// The call that gives a file its second name: link(). A test puts another
// in its place to stand for a file system that refuses hard links, and gets
// back the one it replaced.
using LinkCall = int (*)(const char* from, const char* to);
LinkCall replace_link_call(LinkCall call);

// A file set aside that the clean-up left in its hidden folder: it may be
// a pupil's only photo.
struct KeptAside {
  std::filesystem::path file;  // where it stays
  std::filesystem::path name;  // the name it was set aside from
  std::string cause;           // why it could not go back there
};

struct Leftovers {
  std::size_t settled = 0;  // files removed or put back
  std::vector<KeptAside> kept;
};

// Deals, in `root` and every folder below it (links not followed), with the
// hidden temporary files and folders that no filing holds: temporary files
// are removed; a file set aside in a hidden folder is renamed back to its
// name when that name is free (its run ended before the new file took it),
// removed when a regular file holds the name, and otherwise kept and
// reported: a folder or a link there, or a name that cannot be read, says
// nothing about where the pupil's photo is. A file or folder is in use while
// a filing holds its lock (HeldLock), in this process or another; the
// process id in its name tells nothing, since a program started in a
// container gets the same id at every start and ids are given again. Each
// is settled under its lock, so no filing takes it meanwhile; one that
// cannot be locked, on a file system without locks, stays. Other failures
// are skipped.
Leftovers remove_leftover_temporaries(const std::filesystem::path& root);

}  // namespace velmora::files
