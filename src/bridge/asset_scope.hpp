// The set of folders whose files the page may load through asset://, and the
// check that maps a requested address onto a file inside one of them.
//
// Kept free of GTK so the rules that guard the user's disk can be tested on
// their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// Decodes %XX escapes once. Returns false for a malformed escape or a decoded
// NUL byte, which no file name can hold.
bool percent_decode(std::string_view in, std::string* out);

class AssetScope {
 public:
  enum class Status { ok, forbidden, not_found };
  struct Decision {
    Status status;
    std::filesystem::path file;  // canonical, set when ok
  };

  // Adds `root` (an absolute folder) for the rest of the run; the set only
  // grows. Throws velmora::Error when the folder cannot be resolved.
  void add(const std::string& root);

  // `url_path` is the path part of an asset:// address (after the host,
  // before any query), still percent-encoded: "/%2Fhome%2Fa.jpg" or
  // "/home/a.jpg". Callable from any thread.
  Decision resolve(std::string_view url_path) const;

  // Opens a file that resolve() accepted and checks, on the open descriptor,
  // that it is still a regular file inside a root: the disk may have changed
  // since (a component swapped for a symlink, the file for a FIFO, which
  // would block the reader). Returns the descriptor, owned by the caller,
  // and the file's size; -1 when the check fails.
  int open_checked(const std::filesystem::path& file, std::uint64_t* size) const;

  std::vector<std::filesystem::path> roots() const;

 private:
  struct Root {
    std::filesystem::path as_given;   // lexically normal
    std::filesystem::path canonical;  // symlinks resolved
  };
  mutable std::mutex mu_;
  std::vector<Root> roots_;
};

// True when `path` lies strictly below `root`, comparing whole components.
bool is_strictly_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace velmora::shell
