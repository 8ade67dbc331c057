// Folder watching: files the JPEG files that another program saves into a
// folder, as a camera photo would be.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <unordered_set>

namespace velmora {
class Host;
struct TetheringState;
}  // namespace velmora
namespace velmora::shoot {
struct ShootState;
}
namespace velmora::files {
class RegularFile;
class StagedFile;
}  // namespace velmora::files
namespace velmora::capture {
struct Environment;
class Clock;
class JpegScan;
}  // namespace velmora::capture

namespace velmora::capture {

inline constexpr std::chrono::milliseconds kScanPause{2000};

// The command start_complement_watching: starts the loop on its own thread
// for `folder`, used as it is, and returns at once. Throws Error
// "Une écoute tourne déjà." while a loop of either kind runs, and refuses a
// folder that is the open shoot's folder or lies inside it, since every
// photo filed there would be filed again.
void start_complement_watching(const std::string& folder, Host& host, shoot::ShootState& state,
                               TetheringState& tethering, Environment& env);

// The loop itself; returns after a requested stop, throws Error for the
// start-up failures.
void run_complement_loop(Host& host, shoot::ShootState& state, const std::string& folder,
                         const std::atomic<bool>& stop_requested, Clock& clock);

// The paths of the regular files directly inside `folder` (no folders, no
// symbolic links). Throws "Impossible de lire {folder}" or "Entrée illisible
// dans {folder}" over the system's text.
std::unordered_set<std::string> list_folder(const std::string& folder);

// Feeds the bytes of `file` to `scan`, and writes them into `copy` when
// given, up to its end or until the scan rejects them: the first bytes of a
// large file of another kind decide, and the rest is never read. Throws
// Error with the system's text.
void scan_file(files::RegularFile& file, JpegScan& scan, files::StagedFile* copy);

}  // namespace velmora::capture
