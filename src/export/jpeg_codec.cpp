#include "export/jpeg_codec.hpp"

#include <turbojpeg.h>

#include <memory>
#include <string>

#include "error.hpp"
#include "export/buffers.hpp"

namespace exporter {
namespace {

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

// One decompressor and one compressor per thread: the exports call these
// from every worker, and a handle must not be shared between threads.
tjhandle decompressor() {
  thread_local TjHandle handle(tjInitDecompress());
  if (!handle) throw velmora::Error(tjGetErrorStr2(nullptr));
  return handle.get();
}

tjhandle compressor() {
  thread_local TjHandle handle(tjInitCompress());
  if (!handle) throw velmora::Error(tjGetErrorStr2(nullptr));
  return handle.get();
}

[[noreturn]] void fail(tjhandle h) { throw velmora::Error(tjGetErrorStr2(h)); }

std::uint32_t scaled(std::uint32_t side, int reduction) {
  return static_cast<std::uint32_t>((std::uint64_t{side} + reduction - 1) / reduction);
}

// Adobe writes CMYK JPEGs inverted, which is what nearly every CMYK file is.
Image cmyk_to_rgb(std::vector<std::uint8_t> cmyk, std::uint32_t w, std::uint32_t h) {
  Image out{w, h, ColorType::Rgb8, borrow_buffer(std::size_t{w} * h * 3)};
  for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i) {
    const unsigned k = cmyk[i * 4 + 3];
    for (int c = 0; c < 3; ++c)
      out.pixels[i * 3 + c] = static_cast<std::uint8_t>((cmyk[i * 4 + c] * k + 127) / 255);
  }
  return_buffer(std::move(cmyk));
  return out;
}

}  // namespace

JpegHeader read_jpeg_header(const std::uint8_t* data, std::size_t size) {
  tjhandle h = decompressor();
  int w = 0, ht = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &w, &ht, &subsamp,
                          &colorspace) != 0)
    fail(h);
  if (w <= 0 || ht <= 0) throw velmora::Error("JPEG image has no pixels");
  JpegHeader header;
  header.width = static_cast<std::uint32_t>(w);
  header.height = static_cast<std::uint32_t>(ht);
  header.grey = colorspace == TJCS_GRAY;
  header.cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  return header;
}

Image decode_jpeg(const std::uint8_t* data, std::size_t size, const JpegHeader& header,
                  int reduction) {
  tjhandle h = decompressor();
  const std::uint32_t w = scaled(header.width, reduction);
  const std::uint32_t ht = scaled(header.height, reduction);
  const int format = header.grey ? TJPF_GRAY : header.cmyk ? TJPF_CMYK : TJPF_RGB;
  const std::size_t px = tjPixelSize[format];
  check_decoded_size(w, ht, static_cast<int>(px));
  std::vector<std::uint8_t> pixels = borrow_buffer(std::size_t{w} * ht * px);
  if (tjDecompress2(h, data, static_cast<unsigned long>(size), pixels.data(), static_cast<int>(w),
                    0, static_cast<int>(ht), format, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(h) == TJERR_FATAL)
    fail(h);
  if (header.cmyk) return cmyk_to_rgb(std::move(pixels), w, ht);
  return Image{w, ht, header.grey ? ColorType::Grey8 : ColorType::Rgb8, std::move(pixels)};
}

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality) {
  const bool grey = image.type == ColorType::Grey8;
  if (!grey && image.type != ColorType::Rgb8)
    throw velmora::Error("JPEG encoding needs 8-bit grey or RGB pixels");
  tjhandle h = compressor();
  // The encoder's own buffer, of the worst-case size but touched only as far
  // as it writes: a fraction of a photo's pixels.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (tjCompress2(h, image.pixels.data(), static_cast<int>(image.width), 0,
                  static_cast<int>(image.height), grey ? TJPF_GRAY : TJPF_RGB, &out, &out_size,
                  grey ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
    tjFree(out);
    fail(h);
  }
  std::vector<std::uint8_t> bytes(out, out + out_size);
  tjFree(out);
  return bytes;
}

}  // namespace exporter
