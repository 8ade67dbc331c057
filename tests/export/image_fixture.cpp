/*
 * Builds the images and image files the export tests need. It makes in-memory pixel buffers (a
 * marked pattern, seeded noise) and JPEG bytes, either through the exporter's own encoder or
 * through turbojpeg in progressive mode. It edits JPEG bytes in place to change the frame size or
 * to add an Exif APP1 segment, writes PNG files through libpng, and compares decoded pixels. The
 * JPEG edits rely on the standard marker layout: SOI, then segments each led by 0xFF, a marker
 * byte and a big-endian length. exif_block is shared by the JPEG and PNG writers, so both carry
 * the same one-tag TIFF structure.
 */
#include "image_fixture.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "export/jpeg_codec.hpp"

namespace velmora::testing {

using exporter::ColorType;
using exporter::Image;

// Channel 0 ramps with x, channel 1 with y and channel 2 stays at 128, so a grey image only ramps
// with x. For 64 x 48, the mark covers x < 16 and y < 12, with 250 in channel 0 and 10 in the
// other channels.
Image pattern(std::uint32_t width, std::uint32_t height, bool grey) {
  const int ch = grey ? 1 : 3;
  Image img{width, height, grey ? ColorType::Grey8 : ColorType::Rgb8,
            std::vector<std::uint8_t>(std::size_t{width} * height * ch)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool mark = x < width / 4 && y < height / 4;
      for (int c = 0; c < ch; ++c) {
        int v = c == 0   ? static_cast<int>(255.0 * x / width)
                : c == 1 ? static_cast<int>(255.0 * y / height)
                         : 128;
        if (mark) v = c == 0 ? 250 : 10;
        img.pixels[(std::size_t{y} * width + x) * ch + c] = static_cast<std::uint8_t>(v);
      }
    }
  return img;
}

Image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Image img{width, height, ColorType::Rgb8,
            std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // Seed 0 starts from state 1 rather than 0, a state the xorshift steps below would never leave.
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& v : img.pixels) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Each byte takes the low 8 bits of the state after three shift-xor steps.
    v = static_cast<std::uint8_t>(s);
  }
  return img;
}

std::vector<std::uint8_t> jpeg_of(const Image& image, int quality) {
  return exporter::encode_jpeg(image, quality);
}

std::vector<std::uint8_t> progressive_jpeg_of(const Image& image, int quality) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 has turbojpeg work out the row size from the width, and TJPF_RGB reads three
  // bytes per pixel, so the image must be Rgb8.
  const int rc = tjCompress2(h, image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGB, &out, &size, TJSAMP_420,
                             quality, TJFLAG_PROGRESSIVE);
  // On failure no bytes are copied; the buffer and handle are released before the throw.
  std::vector<std::uint8_t> bytes(out, out + (rc == 0 ? size : 0));
  tjFree(out);
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("progressive encoding failed");
  return bytes;
}

// The scan starts at 2, just past SOI. Each step skips the 2-byte marker plus the segment length,
// which counts its own two bytes, and the scan stops at the first byte that is not 0xFF. A file
// with no SOF0 to SOF2 header before that point throws.
std::vector<std::uint8_t> with_frame_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                          std::uint16_t height) {
  // Marker segments up to the frame header (SOF0 to SOF2).
  for (std::size_t i = 2; i + 9 < jpeg.size() && jpeg[i] == 0xFF;
       i += 2 + ((std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3])) {
    // After the marker and length, byte i+4 holds the precision, so the height sits at i+5..6 and
    // the width at i+7..8, high byte first.
    if (jpeg[i + 1] < 0xC0 || jpeg[i + 1] > 0xC2) continue;
    jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[i + 6] = static_cast<std::uint8_t>(height);
    jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[i + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
  }
  throw std::runtime_error("no frame header");
}

// Writes the TIFF header ("II" for little-endian, "MM" for big-endian, then 42) followed by the
// offset 8, which points just past that 8-byte header at IFD0.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian) {
  auto u16 = [&](std::vector<std::uint8_t>& out, unsigned v) {
    if (big_endian) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
    if (big_endian) {
      // A 32-bit value is written as two 16-bit halves, ordered to match the byte order.
      u16(out, v >> 16);
      u16(out, v & 0xFFFF);
    } else {
      u16(out, v & 0xFFFF);
      u16(out, v >> 16);
    }
  };
  std::vector<std::uint8_t> t;
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  u16(t, 42);
  u32(t, 8);       // IFD0 offset
  u16(t, 1);       // one entry
  u16(t, 0x0112);  // Orientation
  u16(t, 3);       // SHORT
  u32(t, 1);
  // A SHORT fills the first two bytes of the 4-byte value field; the zero after it pads the rest.
  u16(t, static_cast<unsigned>(orientation));
  u16(t, 0);
  u32(t, 0);  // no next IFD
  return t;
}

std::vector<std::uint8_t> with_orientation(const std::vector<std::uint8_t>& jpeg, int orientation) {
  std::vector<std::uint8_t> body = {'E', 'x', 'i', 'f', 0, 0};
  // Even orientations are written big-endian and odd ones little-endian, so the eight cases
  // exercise both byte orders.
  const auto tiff = exif_block(orientation, orientation % 2 == 0);
  body.insert(body.end(), tiff.begin(), tiff.end());
  // The APP1 length counts the two length bytes and the body, but not the FFE1 marker.
  const std::size_t len = body.size() + 2;
  // The first two bytes are SOI; the new segment goes between them and the rest of the file.
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(),
             {0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Missing parent folders are created; the stream state is checked after the write, so a failed
// open or a failed write both throw.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

void write_png(const std::filesystem::path& path, const Image& image, int orientation) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error, so the write struct and the file are released before the
  // exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed");
  }
  png_init_io(png, f);
  // Indexed by channel count minus one: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA.
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  const int type = kTypes[exporter::channels(image.type) - 1];
  // One byte per sample gives depth 8 and two bytes give 16.
  const int depth = exporter::bytes_per_sample(image.type) * 8;
  png_set_IHDR(png, info, image.width, image.height, depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<std::uint8_t> exif;
  // Orientation 0 means no eXIf chunk; when there is one, its TIFF data is always big-endian.
  if (orientation != 0) {
    exif = exif_block(orientation, true);
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  }
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first; the swap, set after the header is written, turns
  // the buffer's low-byte-first samples around for each row.
  if (depth == 16) png_set_swap(png);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Channels are interleaved, so channel c of (x, y) sits at (y * width + x) * channels + c; there
// is no bounds check.
int px(const Image& image, std::uint32_t x, std::uint32_t y, int c) {
  const int ch = exporter::channels(image.type);
  return image.pixels[(std::size_t{y} * image.width + x) * ch + c];
}

// Only the buffer lengths are compared, so two images with the same byte count but a different
// shape or type are still compared byte by byte.
int max_difference(const Image& a, const Image& b) {
  if (a.pixels.size() != b.pixels.size()) throw std::runtime_error("sizes differ");
  int m = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    m = std::max(m, std::abs(a.pixels[i] - b.pixels[i]));
  return m;
}

// The mean runs over every byte, all channels pooled together.
double mean_difference(const Image& a, const Image& b) {
  if (a.pixels.size() != b.pixels.size()) throw std::runtime_error("sizes differ");
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

}  // namespace velmora::testing
