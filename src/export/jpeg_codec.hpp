// JPEG decoding through libjpeg, which tells each warning apart, and
// baseline encoding through libjpeg-turbo's TurboJPEG API.
#pragma once

#include <cstdint>
#include <vector>

#include "export/image.hpp"

namespace velmora::exporter {

struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool grey = false;
  bool cmyk = false;
  // What the decoder holds beside the decoded pixels, in bytes: the whole
  // picture's DCT coefficients when the file has several scans (progressive),
  // and its row buffers. Decoding is held to it.
  std::uint64_t decoder_bytes = 0;
};

// Reads the frame header. Throws velmora::Error with the library's text.
JpegHeader read_jpeg_header(const std::uint8_t* data, std::size_t size);

// Decodes to 8-bit grey or RGB, at 1/`reduction` of each side (1, 2, 4 or
// 8, sides rounded up), every pixel from the file's data: an error, and any
// warning that data is missing or corrupt, throws velmora::Error with the
// library's text.
Image decode_jpeg(const std::uint8_t* data, std::size_t size, const JpegHeader& header,
                  int reduction = 1);

// A baseline JPEG of an 8-bit grey or RGB image (colour with 4:2:0
// chroma), no metadata. Throws velmora::Error with the library's text.
std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality);

}  // namespace velmora::exporter
