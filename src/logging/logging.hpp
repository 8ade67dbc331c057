// The logging facade: standard output plus a size-rotated file, shared by
// the core, libgphoto2's log hook and the page's entries.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::logging {

// Numbered as the page numbers them.
enum class Level { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

struct Options {
  std::filesystem::path dir;          // created when missing
  std::string base_name = "Velmora";  // the file is <base_name>.log
  std::size_t max_bytes = 10'000'000;
  std::size_t keep_rotated = 5;
  bool to_stdout = true;
};

// Installs the facade; until then write() is a no-op. Throws velmora::Error.
void init(const Options& options);

// Whether the log keeps messages of `level`, so a caller can skip building
// a text that would be dropped.
bool records(Level level);

// Level Debug: trace is dropped.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace velmora::logging
