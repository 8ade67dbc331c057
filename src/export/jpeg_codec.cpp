#include "export/jpeg_codec.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "export/buffers.hpp"

namespace velmora::exporter {
namespace {

// --- Decoding ----------------------------------------------------------------------

// Warnings about metadata, after which every pixel still comes from the
// file's data. Bytes between two segments are skipped without touching a
// scan's data, as the scan before them ended complete. Any other warning
// says that data is missing or corrupt and fails the decode: the decoder
// would go on with grey or garbled pixels.
constexpr int kHarmlessWarnings[] = {JWRN_ADOBE_XFORM, JWRN_BOGUS_ICC, JWRN_EXTRANEOUS_DATA,
                                     JWRN_JFIF_MAJOR};

// The row buffers of the decoder (input rows of each component, upsampling
// and colour conversion), at most this many bytes per sample of a row:
// measured at most 18 with the tables, over every sampling factor, baseline
// and progressive, RGB and CMYK, at 1/1 to 1/8 scale; the rest is headroom.
constexpr std::uint64_t kDecoderBytesPerRowSample = 64;
// Tables and the decoder's own structures.
constexpr std::uint64_t kDecoderFixedBytes = std::uint64_t{1} << 20;

// libjpeg reports a failure by calling error_exit, which must not return: it
// jumps back to the call that set `jump`. Everything that lives across the
// jump is owned by this struct, which outlives the setjmp frames.
struct Decoder {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

[[noreturn]] void on_error(j_common_ptr info) {
  Decoder& d = *static_cast<Decoder*>(info->client_data);
  (*info->err->format_message)(info, d.message);
  std::longjmp(d.jump, 1);
}

void on_message(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace output
  const int code = info->err->msg_code;
  if (std::find(std::begin(kHarmlessWarnings), std::end(kHarmlessWarnings), code) !=
      std::end(kHarmlessWarnings))
    return;
  on_error(info);
}

// Creates the decompressor over `data` and reads up to the first scan.
// Only plain data crosses the jump; false with d.message set on failure.
bool start_reading(Decoder& d, const std::uint8_t* data, std::size_t size) {
  d.info.err = jpeg_std_error(&d.err);
  d.info.client_data = &d;
  d.err.error_exit = on_error;
  d.err.emit_message = on_message;
  if (setjmp(d.jump)) return false;
  d.created = true;
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  return true;
}

// The decoder's buffer of DCT coefficients for the whole picture, which it
// keeps when the picture comes in several scans; allocated as libjpeg does.
std::uint64_t coefficient_bytes(jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(&info)) return 0;
  std::uint64_t blocks = 0;
  for (int ci = 0; ci < info.num_components; ++ci) {
    const jpeg_component_info& c = info.comp_info[ci];
    auto round_up = [](std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; };
    blocks += round_up(c.width_in_blocks, c.h_samp_factor) *
              round_up(c.height_in_blocks, c.v_samp_factor);
  }
  return blocks * sizeof(JBLOCK);
}

J_COLOR_SPACE output_space(const JpegHeader& header) {
  return header.grey ? JCS_GRAYSCALE : header.cmyk ? JCS_CMYK : JCS_RGB;
}

// Sets the decoder up for `reduction` and starts it: a picture in several
// scans (progressive) is read whole here, before any output buffer exists.
bool start_decoding(Decoder& d, const std::uint8_t* data, std::size_t size,
                    const JpegHeader& header, int reduction, std::uint32_t width,
                    std::uint32_t height) {
  if (!start_reading(d, data, size)) return false;
  if (setjmp(d.jump)) return false;
  d.info.out_color_space = output_space(header);
  d.info.scale_num = 1;
  d.info.scale_denom = static_cast<unsigned>(reduction);
  d.info.dct_method = JDCT_ISLOW;
  // Held to what the header let the run plan for: beyond it the decoder
  // would need a backing store, which fails the decode.
  d.info.mem->max_memory_to_use = static_cast<long>(header.decoder_bytes);
  jpeg_start_decompress(&d.info);
  if (d.info.output_width != width || d.info.output_height != height) {
    std::snprintf(d.message, sizeof d.message, "unexpected decoded size %ux%u", d.info.output_width,
                  d.info.output_height);
    return false;
  }
  return true;
}

// Fails unless every one of the `height` rows was written from the file's
// data and the file ends as a JPEG file ends.
bool read_rows(Decoder& d, JSAMPROW* rows, std::uint32_t height) {
  if (setjmp(d.jump)) return false;
  while (d.info.output_scanline < height) {
    if (jpeg_read_scanlines(&d.info, rows + d.info.output_scanline,
                            height - d.info.output_scanline) == 0) {
      std::snprintf(d.message, sizeof d.message, "no rows decoded after row %u",
                    d.info.output_scanline);
      return false;
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// --- Encoding ----------------------------------------------------------------------

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

// One compressor per thread: the exports encode from every worker, and a
// handle must not be shared between threads.
tjhandle compressor() {
  thread_local TjHandle handle(tjInitCompress());
  if (!handle) throw Error(tjGetErrorStr2(nullptr));
  return handle.get();
}

[[noreturn]] void fail(tjhandle h) { throw Error(tjGetErrorStr2(h)); }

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
  Decoder d;
  if (!start_reading(d, data, size)) throw Error(d.message);
  jpeg_decompress_struct& info = d.info;
  if (info.image_width == 0 || info.image_height == 0) throw Error("JPEG image has no pixels");
  JpegHeader header;
  header.width = info.image_width;
  header.height = info.image_height;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      header.grey = true;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      header.cmyk = true;
      break;
    case JCS_RGB:
    case JCS_YCbCr:
      break;
    default:
      throw Error("JPEG colour space not supported");
  }
  header.decoder_bytes = coefficient_bytes(info) +
                         kDecoderBytesPerRowSample * info.image_width * info.num_components +
                         kDecoderFixedBytes;
  return header;
}

Image decode_jpeg(const std::uint8_t* data, std::size_t size, const JpegHeader& header,
                  int reduction) {
  const std::uint32_t w = scaled(header.width, reduction);
  const std::uint32_t ht = scaled(header.height, reduction);
  const int px = header.grey ? 1 : header.cmyk ? 4 : 3;
  check_decoded_size(w, ht, px);
  Decoder d;
  if (!start_decoding(d, data, size, header, reduction, w, ht)) throw Error(d.message);
  // A pooled buffer still holds an earlier photo: it is handed on only once
  // every row has been written over.
  std::vector<std::uint8_t> pixels = borrow_buffer(std::size_t{w} * ht * px);
  std::vector<JSAMPROW> rows(ht);
  for (std::uint32_t y = 0; y < ht; ++y) rows[y] = pixels.data() + std::size_t{y} * w * px;
  if (!read_rows(d, rows.data(), ht)) {
    return_buffer(std::move(pixels));
    throw Error(d.message);
  }
  if (header.cmyk) return cmyk_to_rgb(std::move(pixels), w, ht);
  return Image{w, ht, header.grey ? ColorType::Grey8 : ColorType::Rgb8, std::move(pixels)};
}

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality) {
  const bool grey = image.type == ColorType::Grey8;
  if (!grey && image.type != ColorType::Rgb8)
    throw Error("JPEG encoding needs 8-bit grey or RGB pixels");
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

}  // namespace velmora::exporter
