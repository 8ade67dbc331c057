// Images made in the tests: pixels, JPEG and PNG files, EXIF orientation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/image.hpp"

namespace velmora::testing {

// A smooth colour (or grey) pattern with a mark in the top-left corner, so
// a turned image is told apart.
exporter::Image pattern(std::uint32_t width, std::uint32_t height, bool grey = false);

// A noisy image: hard for a JPEG encoder to make small.
exporter::Image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

std::vector<std::uint8_t> jpeg_of(const exporter::Image& image, int quality = 95);

// A progressive JPEG of an 8-bit RGB image, as some cameras and editors
// write.
std::vector<std::uint8_t> progressive_jpeg_of(const exporter::Image& image, int quality = 90);

// `jpeg` whose frame header claims `width` x `height` pixels.
std::vector<std::uint8_t> with_frame_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                          std::uint16_t height);

// `jpeg` with an Exif APP1 segment holding `orientation` right after SOI.
std::vector<std::uint8_t> with_orientation(const std::vector<std::uint8_t>& jpeg, int orientation);

// The TIFF-structured EXIF block with one orientation tag.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian = false);

// Writes a PNG of `image` (any colour type), with an eXIf chunk when
// `orientation` is set.
void write_png(const std::filesystem::path& path, const exporter::Image& image,
               int orientation = 0);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The pixel at (x, y), channel c.
int px(const exporter::Image& image, std::uint32_t x, std::uint32_t y, int c);

// The largest difference of any channel of two images of the same size and type.
int max_difference(const exporter::Image& a, const exporter::Image& b);
double mean_difference(const exporter::Image& a, const exporter::Image& b);

}  // namespace velmora::testing
