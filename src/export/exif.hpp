// The EXIF orientation tag of a JPEG or PNG file, read with libexif.
//
// Both readers take outside bytes and must never fail: anything they cannot
// make sense of means "no orientation".
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::exporter {

// The orientation (1 to 8) of the first Exif APP1 segment before the image
// data of a JPEG file, or 0 when there is none or it cannot be read.
int jpeg_orientation(const std::uint8_t* data, std::size_t size);

// The orientation (1 to 8) held by a bare TIFF-structured EXIF block, as a
// PNG eXIf chunk stores it, or 0.
int tiff_orientation(const std::uint8_t* data, std::size_t size);

}  // namespace velmora::exporter
