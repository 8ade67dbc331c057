#include "export/image.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "export/buffers.hpp"
#include "export/exif.hpp"
#include "export/jpeg_codec.hpp"

namespace velmora::exporter {

int channels(ColorType t) {
  switch (t) {
    case ColorType::Grey8:
    case ColorType::Grey16:
      return 1;
    case ColorType::GreyA8:
    case ColorType::GreyA16:
      return 2;
    case ColorType::Rgb8:
    case ColorType::Rgb16:
      return 3;
    case ColorType::Rgba8:
    case ColorType::Rgba16:
      return 4;
  }
  return 3;
}

void check_decoded_size(std::uint64_t width, std::uint64_t height, int bytes_per_pixel) {
  // Sides of up to 2^32 each: the product of three fits in 64 bits only
  // once one side is known to be small.
  if (width > kMaxDecodedBytes || height > kMaxDecodedBytes ||
      width * height * static_cast<std::uint64_t>(std::max(bytes_per_pixel, 3)) > kMaxDecodedBytes)
    throw Error("image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels");
}

int bytes_per_sample(ColorType t) {
  return t == ColorType::Grey16 || t == ColorType::GreyA16 || t == ColorType::Rgb16 ||
                 t == ColorType::Rgba16
             ? 2
             : 1;
}

namespace {

enum class Format { Jpeg, Png };

// libpng's inflate state and its own structures.
constexpr std::uint64_t kPngDecoderFixedBytes = std::uint64_t{1} << 20;

// A side decoded at 1/`reduction`, rounded up as the JPEG decoder does.
std::uint64_t scaled_side(std::uint32_t side, int reduction) {
  return (std::uint64_t{side} + reduction - 1) / reduction;
}

std::string unsupported(const std::string& path) { return "Format d'image non supporté : " + path; }

// The format named by the file's extension; the content is not looked at.
std::optional<Format> format_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext = text::ascii_lower(ext.substr(1));
  struct Entry {
    const char* ext;
    Format format;
  };
  static constexpr Entry kFormats[] = {{"jpg", Format::Jpeg},
                                       {"jpeg", Format::Jpeg},
                                       {"jfif", Format::Jpeg},
                                       {"png", Format::Png},
                                       {"apng", Format::Png}};
  for (const Entry& e : kFormats)
    if (ext == e.ext) return e.format;
  return std::nullopt;
}

// --- Orientation -------------------------------------------------------------

template <std::size_t N>
void transform_pixels(const Image& src, Image& dst, int orientation) {
  struct Px {
    std::uint8_t b[N];
  };
  const auto* in = reinterpret_cast<const Px*>(src.pixels.data());
  auto* out = reinterpret_cast<Px*>(dst.pixels.data());
  const std::ptrdiff_t W = src.width, H = src.height;
  const std::size_t OW = dst.width, OH = dst.height;
  // Output pixel (x, y) is source pixel origin + x * dx + y * dy.
  struct Walk {
    std::ptrdiff_t origin, dx, dy;
  };
  const Walk walks[] = {
      {0, 1, W},                      // 1
      {W - 1, -1, W},                 // 2
      {(H - 1) * W + W - 1, -1, -W},  // 3
      {(H - 1) * W, 1, -W},           // 4
      {0, W, 1},                      // 5
      {(H - 1) * W, -W, 1},           // 6
      {(H - 1) * W + W - 1, -W, -1},  // 7
      {W - 1, W, -1},                 // 8
  };
  const Walk w = walks[orientation - 1];
  // Tiles keep both the reads and the writes of a quarter turn in cache; at
  // 64 pixels a side (12 KiB of 3-byte pixels each way) a 12-megapixel quarter
  // turn took a quarter less time than at 32.
  constexpr std::size_t kTile = 64;
  for (std::size_t ty = 0; ty < OH; ty += kTile)
    for (std::size_t tx = 0; tx < OW; tx += kTile) {
      const std::size_t xe = std::min(OW, tx + kTile);
      for (std::size_t y = ty, ye = std::min(OH, ty + kTile); y < ye; ++y) {
        const Px* s = in + w.origin + static_cast<std::ptrdiff_t>(y) * w.dy +
                      static_cast<std::ptrdiff_t>(tx) * w.dx;
        Px* d = out + y * OW;
        for (std::size_t x = tx; x < xe; ++x, s += w.dx) d[x] = *s;
      }
    }
}

}  // namespace

Image turn_upright(Image src, int orientation) {
  if (orientation < 2 || orientation > 8) return src;
  const bool swap = orientation >= 5;
  Image dst{swap ? src.height : src.width, swap ? src.width : src.height, src.type,
            borrow_buffer(src.pixels.size())};
  switch (channels(src.type) * bytes_per_sample(src.type)) {
    case 1:
      transform_pixels<1>(src, dst, orientation);
      break;
    case 2:
      transform_pixels<2>(src, dst, orientation);
      break;
    case 3:
      transform_pixels<3>(src, dst, orientation);
      break;
    case 4:
      transform_pixels<4>(src, dst, orientation);
      break;
    case 6:
      transform_pixels<6>(src, dst, orientation);
      break;
    case 8:
      transform_pixels<8>(src, dst, orientation);
      break;
  }
  return_buffer(std::move(src.pixels));
  return dst;
}

namespace {

// --- PNG -----------------------------------------------------------------------

// libpng reports errors by longjmp: every C++ object that lives across the
// jump is owned by this struct, which outlives the setjmp frames.
struct PngReader {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::size_t pos = 0;
  std::string message;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Image image;
  int orientation = 0;

  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void png_error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->message = msg != nullptr ? msg : "libpng error";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->bytes->size() - r->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

// Reads the signature and header, sets up the expansions and reads the
// orientation. False with r.message set when it fails.
bool png_prepare(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, png_read_fn);
  png_read_info(r.png, r.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(r.png, r.info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  png_set_expand(r.png);                 // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
  if (depth == 16) png_set_swap(r.png);  // native order on little-endian hosts
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int out_color = png_get_color_type(r.png, r.info);
  const bool wide = png_get_bit_depth(r.png, r.info) == 16;
  ColorType type;
  switch (out_color) {
    case PNG_COLOR_TYPE_GRAY:
      type = wide ? ColorType::Grey16 : ColorType::Grey8;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      type = wide ? ColorType::GreyA16 : ColorType::GreyA8;
      break;
    case PNG_COLOR_TYPE_RGB:
      type = wide ? ColorType::Rgb16 : ColorType::Rgb8;
      break;
    default:
      type = wide ? ColorType::Rgba16 : ColorType::Rgba8;
      break;
  }
  r.image.width = w;
  r.image.height = h;
  r.image.type = type;
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(r.png, r.info, &exif_size, &exif) != 0 && exif != nullptr)
    r.orientation = tiff_orientation(exif, exif_size);
  return true;
}

bool png_decode_rows(PngReader& r, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows.data());
  return true;
}

// Reads the signature and header into `r`. Throws "Format d'image non
// supporté : {path}" when they are not a PNG's.
void start_png(PngReader& r, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  r.bytes = &bytes;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_error_fn, png_warning_fn);
  if (r.png != nullptr) r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) throw Error(unsupported(path));
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0 || !png_prepare(r)) {
    Error e(r.message.empty() ? "not a PNG file" : r.message);
    throw std::move(e.context(unsupported(path)));
  }
}

// libpng fails on missing or damaged image data ("Not enough image data",
// a CRC or inflate error) rather than warning, so every row was written
// when it returns.
Image decode_png(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  PngReader r;
  start_png(r, path, bytes);
  with_context("Impossible de décoder " + path, [&] {
    check_decoded_size(r.image.width, r.image.height,
                       channels(r.image.type) * bytes_per_sample(r.image.type));
  });
  const std::size_t row_bytes = r.image.row_bytes();
  if (png_get_rowbytes(r.png, r.info) != row_bytes)
    throw std::move(Error("unexpected PNG row size").context("Impossible de décoder " + path));
  r.image.pixels.resize(row_bytes * r.image.height);
  std::vector<png_bytep> rows(r.image.height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = r.image.pixels.data() + y * row_bytes;
  if (!png_decode_rows(r, rows))
    throw std::move(Error(r.message).context("Impossible de décoder " + path));
  return std::move(r.image);
}

// --- JPEG ------------------------------------------------------------------------

JpegHeader jpeg_header_or_unsupported(const std::string& path,
                                      const std::vector<std::uint8_t>& bytes) {
  try {
    return read_jpeg_header(bytes.data(), bytes.size());
  } catch (Error& e) {
    throw std::move(e.context(unsupported(path)));
  }
}

struct Opened {
  Format format;
  std::vector<std::uint8_t> bytes;
};

// A photo file is read whole before it is decoded. JPEG and PNG data take
// less room than the pixels they decode to, so a file larger than the most
// pixels a photo may decode to cannot be one that would be exported.
constexpr std::uint64_t kMaxPhotoFileBytes = kMaxDecodedBytes;

Opened open_file(const std::string& path) {
  const std::string cannot_read = "Impossible de lire " + path;
  std::optional<files::RegularFile> file;
  with_context(cannot_read, [&] { file.emplace(path); });
  // A refused name is refused before a byte of the file is read.
  const std::optional<Format> format = format_of(path);
  if (!format) throw Error(unsupported(path));
  Opened opened{*format, {}};
  with_context(cannot_read, [&] { file->read_whole(kMaxPhotoFileBytes, &opened.bytes); });
  return opened;
}

// --- Pixels ------------------------------------------------------------------------

std::uint8_t narrow16(std::uint16_t v) {
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// Sample `c` of pixel `i`, reduced to 8 bits.
std::uint8_t sample8(const Image& img, std::size_t i, int c) {
  const std::size_t index = i * channels(img.type) + c;
  if (bytes_per_sample(img.type) == 1) return img.pixels[index];
  std::uint16_t v;
  std::memcpy(&v, img.pixels.data() + index * 2, 2);
  return narrow16(v);
}

}  // namespace

Photo Photo::open(const std::string& path) {
  Opened f = open_file(path);
  return from_bytes(path, std::move(f.bytes));
}

Photo Photo::from_bytes(const std::string& path, std::vector<std::uint8_t> bytes) {
  const auto format = format_of(path);
  if (!format) throw Error(unsupported(path));
  Photo p;
  p.path_ = path;
  p.bytes_ = std::move(bytes);
  p.png_ = *format == Format::Png;
  if (p.png_) {
    PngReader r;
    start_png(r, p.path_, p.bytes_);
    p.stored_width_ = r.image.width;
    p.stored_height_ = r.image.height;
    p.bytes_per_pixel_ = channels(r.image.type) * bytes_per_sample(r.image.type);
    // libpng keeps two rows and its inflate state.
    p.decoder_bytes_ = 2 * r.image.row_bytes() + kPngDecoderFixedBytes;
    p.orientation_ = r.orientation;
  } else {
    const JpegHeader header = jpeg_header_or_unsupported(p.path_, p.bytes_);
    p.stored_width_ = header.width;
    p.stored_height_ = header.height;
    p.grey_ = header.grey;
    p.cmyk_ = header.cmyk;
    p.bytes_per_pixel_ = header.grey ? 1 : header.cmyk ? 4 : 3;
    p.decoder_bytes_ = header.decoder_bytes;
    p.orientation_ = jpeg_orientation(p.bytes_.data(), p.bytes_.size());
  }
  return p;
}

std::uint32_t Photo::width() const { return orientation_ >= 5 ? stored_height_ : stored_width_; }

std::uint32_t Photo::height() const { return orientation_ >= 5 ? stored_width_ : stored_height_; }

// A scaled decode is used only when the area average that finishes it still
// covers at least this many decoded pixels a side. Below that, the scaled
// inverse DCT and the coarser chroma show at sharp edges (a margin of 2 was
// measured up to 36 levels off the full decode on the corpus); from 4 on the
// largest difference stays within 16 levels and the mean well below one (see
// the export tests).
constexpr std::uint32_t kScaledDecodeMargin = 4;

int Photo::reduction_for_box(std::uint32_t box_width, std::uint32_t box_height) const {
  if (png_) return 1;
  const Size target = fit_in_box(width(), height(), box_width, box_height);
  for (int r : {8, 4, 2})
    if (scaled_side(width(), r) >= std::uint64_t{kScaledDecodeMargin} * target.width &&
        scaled_side(height(), r) >= std::uint64_t{kScaledDecodeMargin} * target.height)
      return r;
  return 1;
}

std::uint64_t Photo::memory_needed(int reduction) const {
  if (png_) reduction = 1;
  const std::uint64_t w = scaled_side(stored_width_, reduction);
  const std::uint64_t h = scaled_side(stored_height_, reduction);
  with_context("Impossible de décoder " + path_,
               [&] { check_decoded_size(w, h, bytes_per_pixel_); });
  const std::uint64_t decoded = w * h * bytes_per_pixel_;
  const std::uint64_t worked = w * h * std::max(bytes_per_pixel_, 3);
  return bytes_.size() + std::max(decoded + decoder_bytes_, kWorkingCopies * worked);
}

Image Photo::decode(int reduction) const {
  if (png_) return decode_png(path_, bytes_);
  JpegHeader header;
  header.width = stored_width_;
  header.height = stored_height_;
  header.grey = grey_;
  header.cmyk = cmyk_;
  header.decoder_bytes = decoder_bytes_;
  return with_context("Impossible de décoder " + path_,
                      [&] { return decode_jpeg(bytes_.data(), bytes_.size(), header, reduction); });
}

LoadedPhoto open_oriented(const std::string& path, std::optional<Size> box) {
  const Photo photo = Photo::open(path);
  const int reduction = box ? photo.reduction_for_box(box->width, box->height) : 1;
  LoadedPhoto loaded;
  loaded.share = reserve_photo_memory(photo.memory_needed(reduction));
  loaded.image = photo.decode(reduction);
  loaded.orientation = photo.orientation();
  // Whole, the image is turned now; for a box the turn waits until it is
  // reduced.
  if (!box) {
    loaded.image = turn_upright(std::move(loaded.image), loaded.orientation);
    loaded.orientation = 0;
  }
  loaded.width = photo.width();
  loaded.height = photo.height();
  return loaded;
}

Size fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                std::uint32_t box_height) {
  if (width <= box_width && height <= box_height) return {width, height};
  const double r =
      std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  auto side = [r](std::uint32_t s) {
    const double v = std::round(s * r);  // halves away from zero
    return v < 1 ? 1u : static_cast<std::uint32_t>(v);
  };
  return {side(width), side(height)};
}

Image apply_brightness(Image image, std::int32_t brightness) {
  if (brightness == 0) return image;
  std::array<std::uint8_t, 256> lut;
  for (int v = 0; v < 256; ++v)
    lut[v] =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{v} + brightness, 0, 255));
  const std::size_t n = std::size_t{image.width} * image.height;
  Image out{image.width, image.height, ColorType::Rgb8, borrow_buffer(n * 3)};
  if (image.type == ColorType::Rgb8) {
    for (std::size_t i = 0; i < n * 3; ++i) out.pixels[i] = lut[image.pixels[i]];
  } else {
    const bool grey = channels(image.type) <= 2;
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = lut[sample8(image, i, grey ? 0 : c)];
  }
  return_buffer(std::move(image.pixels));
  return out;
}

Image to_jpeg_compatible(Image image) {
  if (image.type == ColorType::Grey8 || image.type == ColorType::Rgb8) return image;
  const bool grey = channels(image.type) <= 2;
  const int out_ch = grey ? 1 : 3;
  const std::size_t n = std::size_t{image.width} * image.height;
  Image out{image.width, image.height, grey ? ColorType::Grey8 : ColorType::Rgb8,
            borrow_buffer(n * out_ch)};
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < out_ch; ++c) out.pixels[i * out_ch + c] = sample8(image, i, c);
  return_buffer(std::move(image.pixels));
  return out;
}

namespace {

// The source pixels that one target pixel covers on one axis: from `first`
// to `last`, the two ends weighted by the share of them it covers, those
// between counting whole. `inverse` is one over the covered length.
struct Span {
  std::uint32_t first, last;
  float w_first, w_last, inverse;
};

std::vector<Span> area_spans(std::uint32_t from, std::uint32_t to) {
  std::vector<Span> spans(to);
  const double scale = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double start = i * scale, end = std::min<double>(from, (i + 1) * scale);
    const auto first = static_cast<std::uint32_t>(start);
    auto last = static_cast<std::uint32_t>(std::ceil(end)) - 1;
    last = std::max(first, std::min(last, from - 1));
    Span& sp = spans[i];
    sp.first = first;
    sp.last = last;
    sp.inverse = static_cast<float>(1.0 / (end - start));
    if (first == last) {
      sp.w_first = static_cast<float>(end - start);
      sp.w_last = 0;
    } else {
      sp.w_first = static_cast<float>(first + 1 - start);
      sp.w_last = static_cast<float>(end - last);
    }
  }
  return spans;
}

}  // namespace

Image area_reduce(const Image& image, std::uint32_t width, std::uint32_t height) {
  if (bytes_per_sample(image.type) != 1) throw std::logic_error("area_reduce takes 8-bit images");
  if (width == image.width && height == image.height) return image;
  const std::size_t ch = static_cast<std::size_t>(channels(image.type));
  const std::size_t row_in = image.row_bytes(), row_out = std::size_t{width} * ch;
  const std::vector<Span> hx = area_spans(image.width, width);
  const std::vector<Span> vy = area_spans(image.height, height);
  Image out{width, height, image.type, std::vector<std::uint8_t>(row_out * height)};
  // Rows first: whole source rows are summed as integers (the bulk of the
  // work, over contiguous bytes), the two partial ones added with their
  // weights; then each target pixel sums its span of that row.
  std::vector<std::uint32_t> whole(row_in);
  std::vector<float> band(row_in);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Span& v = vy[y];
    const std::uint8_t* first = image.pixels.data() + std::size_t{v.first} * row_in;
    const std::uint8_t* last = image.pixels.data() + std::size_t{v.last} * row_in;
    std::fill(whole.begin(), whole.end(), 0u);
    for (std::uint32_t r = v.first + 1; r < v.last; ++r) {
      const std::uint8_t* src = image.pixels.data() + std::size_t{r} * row_in;
      std::uint32_t* acc = whole.data();
      for (std::size_t i = 0; i < row_in; ++i) acc[i] += src[i];
    }
    const float wf = v.w_first, wl = v.w_last;
    for (std::size_t i = 0; i < row_in; ++i)
      band[i] = wf * first[i] + static_cast<float>(whole[i]) + wl * last[i];

    std::uint8_t* dst = out.pixels.data() + y * row_out;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Span& h = hx[x];
      const float scale = h.inverse * v.inverse;
      for (std::size_t c = 0; c < ch; ++c) {
        const float* b = band.data() + c;
        float sum = h.w_first * b[h.first * ch] + h.w_last * b[h.last * ch];
        for (std::uint32_t k = h.first + 1; k < h.last; ++k) sum += b[k * ch];
        const float value = sum * scale + 0.5f;
        dst[x * ch + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

Image reduce_upright(const Image& image, int orientation, Size upright) {
  const bool swap = orientation >= 5 && orientation <= 8;
  return turn_upright(area_reduce(image, swap ? upright.height : upright.width,
                                  swap ? upright.width : upright.height),
                      orientation);
}

}  // namespace velmora::exporter
