// Whole-file writes with the system's own cause on failure.
#pragma once

#include <filesystem>
#include <string_view>

namespace files {

// Creates or truncates `path` and writes `bytes` to it. Throws
// velmora::Error holding the system's text for the step that failed
// (opening, writing or closing): a stream reports failure but no cause, and
// errno read after it may be stale.
void write_all(const std::filesystem::path& path, std::string_view bytes);

}  // namespace files
