#include "export/atomic_file.hpp"

#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"

namespace velmora::exporter {

void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Not flushed to disk: every export file can be made again from the shoot,
  // and a flush per file would hold a run of hundreds of pupils up on the
  // disk. A killed process still never leaves a partial file under a final
  // name, since the rename comes after the last write.
  files::StagedFile staged(path.parent_path(), files::Flush::none);
  staged.write_all(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  staged.commit(path);
}

void create_folder(const std::filesystem::path& dir) {
  with_context("Impossible de créer " + dir.string(), [&] { files::create_folders(dir); });
}

}  // namespace velmora::exporter
