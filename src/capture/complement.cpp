#include "capture/complement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "capture/control.hpp"
#include "capture/environment.hpp"
#include "capture/event.hpp"
#include "capture/filing.hpp"
#include "capture/jpeg_scan.hpp"
#include "capture/messages.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"

namespace fs = std::filesystem;

namespace velmora::capture {
namespace {

constexpr LoopKind kFolderLoop{
    "Une écoute tourne déjà.",
    "Boucle Complément arrêtée : ",
    "Boucle Complément interrompue par un panic interne.",
};

constexpr const char* kClosedDuringWatch = "Le shoot a été fermé pendant la surveillance.";
constexpr const char* kNotJpeg =
    "Fichier ignoré (seuls les JPEG sont pris en charge en mode Complément) : ";
constexpr const char* kCopyFailed = "Impossible de copier ";
constexpr const char* kListFailed = "Impossible de lire ";
constexpr const char* kEntryUnreadable = "Entrée illisible dans ";
// Followed by the folder as given.
constexpr const char* kInsideShoot =
    "Le dossier à surveiller ne peut pas être le dossier du shoot ni l'un de ses sous-dossiers : ";
// Followed by the file's name.
constexpr const char* kIncomplete = "Fichier JPEG incomplet, non classé : ";

// How long a JPEG file may stay incomplete without changing before the
// user is told. Long enough to outlast a stalled network copy or a card
// reader that pauses (a network file system retries for about a minute
// before it gives up), short enough that the photographer hears of it
// while the pupil is still there. The file stays watched, and is filed if
// it ever becomes whole.
constexpr std::chrono::seconds kIncompleteReport{60};

// What tells a file that is still being written from a complete one.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<Stamp> stamp_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

// The file changed while it was read: it is looked at again once it holds
// still. Not an Error, so that it passes every error handler on its way to
// the scan.
struct StillWritten {
  Stamp stamp;
};

// Reads `source` through to its end, into `into` when given, and judges its
// bytes; the source must keep `expected` from before the read to after it.
// Anything but a regular file under the name fails like an unreadable file,
// at once: a FIFO without a writer must not hold the loop.
JpegVerdict read_settled(const std::string& source, const Stamp& expected,
                         files::StagedFile* into) {
  files::RegularFile file(source);
  const auto check_stamp = [&] {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) throw Error(errno_text(errno));
    if (stamp_of(st) != expected) throw StillWritten{stamp_of(st)};
  };
  check_stamp();
  JpegScan scan;
  scan_file(file, scan, into);
  check_stamp();
  return scan.verdict();
}

// A new JPEG file not filed yet.
struct Waiting {
  std::optional<Stamp> stamp;      // at the latest scan
  Clock::time_point changed_at{};  // when that scan found it changed
  std::optional<Stamp> judged;     // the stamp `verdict` is for
  JpegVerdict verdict = JpegVerdict::incomplete;
  bool reported = false;  // told that it stays incomplete
};

class Watcher {
 public:
  Watcher(Host& host, shoot::ShootState& state, std::string folder, const std::atomic<bool>& stop,
          Clock& clock, fs::path eleves)
      : host_(host),
        state_(state),
        folder_(std::move(folder)),
        stop_(stop),
        clock_(clock),
        eleves_(std::move(eleves)) {}

  void run();

 private:
  // Looks at one new file; false when it must be looked at again at a
  // later scan.
  bool consider(const std::string& path);
  bool judge(const std::string& path, const std::string& name, Waiting& waiting);
  CaptureEvent file(const std::string& path, const Stamp& stamp);
  void send(const CaptureEvent& event) { emit(host_, event); }
  bool stopping() const { return stop_.load(); }

  Host& host_;
  shoot::ShootState& state_;
  const std::string folder_;
  const std::atomic<bool>& stop_;
  Clock& clock_;
  const fs::path eleves_;
  // The files of the latest listing that are done with.
  std::unordered_set<std::string> seen_;
  // New JPEG files that still may be filed: a file is filed once a scan
  // finds it unchanged and its bytes hold a whole JPEG.
  std::unordered_map<std::string, Waiting> waiting_;
};

void Watcher::run() {
  try {
    seen_ = list_folder(folder_);
  } catch (const Error&) {
    // Nothing to report: the folder may appear later.
  }
  if (stopping()) {
    send(TetheringStopped{});
    return;
  }
  for (;;) {
    std::optional<std::unordered_set<std::string>> listing;
    try {
      listing = list_folder(folder_);
    } catch (const Error& e) {
      send(ErrorReported{e.outermost()});
    }
    if (listing) {
      std::vector<std::string> fresh;
      for (const auto& path : *listing)
        if (!seen_.count(path)) fresh.push_back(path);
      std::sort(fresh.begin(), fresh.end());
      for (const auto& path : fresh) {
        if (stopping()) {
          send(TetheringStopped{});
          return;
        }
        if (consider(path)) waiting_.erase(path);
      }
      // Files still waiting stay new for the next scan; those that left the
      // folder are forgotten.
      std::erase_if(waiting_, [&](const auto& entry) { return !listing->count(entry.first); });
      for (const auto& [path, waiting] : waiting_) listing->erase(path);
      seen_ = std::move(*listing);
    }
    clock_.sleep_for(kScanPause);
    if (stopping()) {
      send(TetheringStopped{});
      return;
    }
  }
}

bool Watcher::consider(const std::string& path) {
  const std::string raw_name = fs::path(path).filename().string();
  const std::string name = text::is_valid_utf8(raw_name) ? raw_name : "";
  auto extension = split_name(name).extension;
  if (!extension || !is_jpeg_extension(*extension)) {
    send(PhotoSkipped{kNotJpeg + name});
    return true;
  }
  std::optional<Stamp> now = stamp_of(path);
  auto [entry, first_sight] = waiting_.try_emplace(path);
  Waiting& waiting = entry->second;
  if (first_sight || waiting.stamp != now || !now) {
    waiting.stamp = now;
    waiting.changed_at = clock_.now();
    return false;
  }
  if (waiting.judged != now) {
    try {
      if (!judge(path, name, waiting)) return false;
    } catch (const Error&) {
      send(ErrorReported{kCopyFailed + path});
      return true;
    }
  }
  switch (waiting.verdict) {
    case JpegVerdict::not_jpeg:
      return false;  // looked at again only if it changes
    case JpegVerdict::incomplete:
      if (!waiting.reported && clock_.now() - waiting.changed_at >= kIncompleteReport) {
        waiting.reported = true;
        send(ErrorReported{kIncomplete + name});
      }
      return false;
    case JpegVerdict::complete:
      break;
  }
  send(PhotoCapturing{});
  try {
    send(file(path, *now));
  } catch (const StillWritten& e) {
    send(ErrorReported{kCopyFailed + path});
    waiting.stamp = e.stamp;
    waiting.changed_at = clock_.now();
    waiting.judged.reset();
    return false;
  }
  return true;
}

// Reads the file to judge its bytes; false when it changed meanwhile.
bool Watcher::judge(const std::string& path, const std::string& name, Waiting& waiting) {
  try {
    waiting.verdict = read_settled(path, *waiting.stamp, nullptr);
  } catch (const StillWritten& e) {
    waiting.stamp = e.stamp;
    waiting.changed_at = clock_.now();
    return false;
  }
  waiting.judged = waiting.stamp;
  if (waiting.verdict == JpegVerdict::not_jpeg) send(PhotoSkipped{kNotJpeg + name});
  return true;
}

// Every watched file is a JPEG.
constexpr const char* kPhotoExtension = "jpg";

CaptureEvent Watcher::file(const std::string& path, const Stamp& stamp) {
  return outcome_of([&]() -> CaptureEvent {
    auto target = read_target(state_, kClosedDuringWatch, kPhotoExtension, true);
    if (!target) return PhotoSkipped{kNoCurrentPupil};
    const fs::path class_dir = eleves_ / target->class_folder;
    create_folder(class_dir);
    auto staged = with_context(kCopyFailed + path, [&] { return stage_in(class_dir); });
    const auto verdict =
        with_context(kCopyFailed + path, [&] { return read_settled(path, stamp, &staged); });
    // The bytes copied are what gets filed: they must hold a whole JPEG too.
    if (verdict != JpegVerdict::complete) throw StillWritten{stamp};
    std::optional<PlacedFile> placed;
    placed.emplace(staged, shoot_root_join(eleves_, target->paths.photo), kCopyFailed + path);
    return record_photo(state_, eleves_, *target, {&*placed}, kClosedDuringWatch);
  });
}

// Whether `folder` is `root` or lies inside it.
bool lies_within(const std::string& folder, const std::string& root) {
  // Links resolved, so that no other spelling of a shoot folder slips
  // through; the folder to watch need not exist yet.
  std::error_code ec;
  const fs::path watched = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  fs::path shoot = fs::canonical(root, ec);
  if (ec) shoot = fs::weakly_canonical(fs::absolute(root), ec);
  if (ec) return false;
  auto mismatch = std::mismatch(shoot.begin(), shoot.end(), watched.begin(), watched.end());
  return mismatch.first == shoot.end();
}

}  // namespace

void start_complement_watching(const std::string& folder, Host& host, shoot::ShootState& state,
                               TetheringState& tethering, Environment& env) {
  std::optional<std::string> root;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.handle) root = state.handle->root;
  }
  // With no shoot open the loop reports it at its start.
  if (root && lies_within(folder, *root)) throw Error(kInsideShoot + folder);
  start_loop(tethering, kFolderLoop, env, [folder, &host, &state, &tethering, &env] {
    run_complement_loop(host, state, folder, tethering.stop_requested, env.clock);
  });
}

void run_complement_loop(Host& host, shoot::ShootState& state, const std::string& folder,
                         const std::atomic<bool>& stop_requested, Clock& clock) {
  auto eleves = prepare_eleves_folder(state);
  if (!eleves) {
    emit(host, ErrorReported{kNoShootAtStart});
    throw Error(kNoShootAtStart);
  }
  Watcher(host, state, folder, stop_requested, clock, std::move(*eleves)).run();
}

std::unordered_set<std::string> list_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw std::move(Error(errno_text(errno)).context(kListFailed + folder));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, &::closedir);
  std::unordered_set<std::string> paths;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw std::move(Error(errno_text(errno)).context(kEntryUnreadable + folder));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      // An entry whose type cannot be read is left out.
      regular = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
    }
    if (regular) paths.insert((fs::path(folder) / name).string());
  }
  return paths;
}

void scan_file(files::RegularFile& file, JpegScan& scan, files::StagedFile* copy) {
  char buffer[1 << 16];
  while (!scan.rejected()) {
    const std::size_t n = file.read_some(buffer, sizeof buffer);
    if (n == 0) break;
    const std::string_view bytes(buffer, n);
    scan.feed(bytes);
    if (copy != nullptr) copy->write_all(bytes);
  }
}

}  // namespace velmora::capture
