// Where export files go: folders made on the way, files whole under their
// final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace velmora::exporter {

// Writes `bytes` to a new temporary file beside `path` and renames it over
// `path`. A crash, a full disk or any failure leaves either the earlier
// file or the new one under `path`, never a part of one; a failed write
// removes its temporary file. Throws velmora::Error with the system's text.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Creates `dir` and its missing parents; throws velmora::Error
// "Impossible de créer {dir}" with the system's text inside.
void create_folder(const std::filesystem::path& dir);

}  // namespace velmora::exporter
