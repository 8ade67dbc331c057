// The steps of the JPEG export, for the export's own files and its tests:
// naming and the HD quality search.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/image.hpp"
#include "export/jpeg_export.hpp"
#include "store/students.hpp"

namespace velmora::exporter {

// The INE trimmed, or "{nom}_{prenom}" when there is none (the bool says so).
std::pair<std::string, bool> identifiant(const students::Eleve& e);

// The template with its tokens replaced and made a file name.
std::string base_name(std::string_view name_template, const students::Eleve& e);

// The HD quality search: encodes at 90, 80, ... 40, then shrinks the image
// to 80 % and starts again at 80, at most 15 encodings, and keeps the first
// encoding within `cap` (or the last one). `encode` is the JPEG encoder.
using Encoder = std::function<std::vector<std::uint8_t>(const Image&, int quality)>;
std::vector<std::uint8_t> encode_under_cap(const Image& image, std::uint64_t cap,
                                           const Encoder& encode);

}  // namespace velmora::exporter
