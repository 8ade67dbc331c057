// Images in memory, loading a photo upright, the brightness offset, and the
// reductions the exports make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/buffers.hpp"

namespace velmora::exporter {

// The colour types a JPEG or PNG file decodes to. 16-bit samples are kept
// in native byte order.
enum class ColorType : std::uint8_t { Grey8, GreyA8, Rgb8, Rgba8, Grey16, GreyA16, Rgb16, Rgba16 };

int channels(ColorType t);
int bytes_per_sample(ColorType t);

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType type = ColorType::Rgb8;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding

  std::size_t row_bytes() const {
    return std::size_t{width} * channels(type) * bytes_per_sample(type);
  }
};

// The largest decoded image accepted, in bytes, counted as 8-bit RGB (the
// form the export works on; a 16-bit or CMYK photo counts what it decodes
// to when that is more). A camera photo of 100 megapixels takes 300 MB; a
// header that claims far more is taken as damaged.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

// What a worker holds for one photo at most, in copies of its decoded
// image: the image, one turned, brightened or converted copy of it, and in
// the HD search the 80 % reduction with the encoder's output beside it.
// While the image is decoded, the decoder's own memory comes on top of one
// copy (a progressive JPEG keeps its coefficients, up to twice the pixels).
inline constexpr std::uint64_t kWorkingCopies = 3;

// The memory of all photos of a run at once (PhotoMemory): one photo at the
// per-image cap with its working copies (3 GiB), beside the 1.5 GiB that
// seven other workers take on 24-megapixel camera photos (216 MB each). So
// eight workers on 45-megapixel photos (405 MB each) never wait, five on
// 100-megapixel ones (900 MB each) go at once, and headers claiming the cap
// are decoded one at a time instead of taking the memory of eight.
inline constexpr std::uint64_t kRunMemoryBudget =
    kWorkingCopies * kMaxDecodedBytes + (std::uint64_t{3} << 30) / 2;

// Throws velmora::Error "image too large" when `width` x `height` pixels of
// `bytes_per_pixel` (or of 8-bit RGB, when that is more) exceed
// kMaxDecodedBytes.
void check_decoded_size(std::uint64_t width, std::uint64_t height, int bytes_per_pixel);

// A photo file read and its header parsed, not decoded yet: what decoding it
// takes is known before any pixel is made, so that a run can wait for room.
class Photo {
 public:
  // Reads a JPEG (jpg, jpeg, jfif) or PNG (png, apng) file, chosen by its
  // extension. Throws velmora::Error "Impossible de lire {path}" or
  // "Format d'image non supporté : {path}".
  static Photo open(const std::string& path);
  // The same over the file's bytes; `path` names it in messages.
  static Photo from_bytes(const std::string& path, std::vector<std::uint8_t> bytes);

  // The upright size of the picture, and the EXIF turn from the stored one
  // to it (0 for none).
  std::uint32_t width() const;
  std::uint32_t height() const;
  int orientation() const { return orientation_; }

  // The reduction (1, 2, 4 or 8) of each side at which decoding still leaves
  // enough pixels for a reduction into the box.
  int reduction_for_box(std::uint32_t box_width, std::uint32_t box_height) const;

  // The most that the file, decoding it at 1/`reduction` and the work on
  // the result hold at once, in bytes. Throws velmora::Error "Impossible de décoder {path}"
  // past kMaxDecodedBytes.
  std::uint64_t memory_needed(int reduction) const;

  // Decodes at 1/`reduction` of each side (a PNG always whole), as stored.
  // Throws velmora::Error "Impossible de décoder {path}" unless every pixel
  // came from the file.
  Image decode(int reduction) const;

 private:
  Photo() = default;

  std::string path_;
  std::vector<std::uint8_t> bytes_;
  bool png_ = false;
  std::uint32_t stored_width_ = 0;
  std::uint32_t stored_height_ = 0;
  int bytes_per_pixel_ = 0;  // as decoded
  std::uint64_t decoder_bytes_ = 0;
  bool grey_ = false;
  bool cmyk_ = false;
  int orientation_ = 0;
};

// `image` turned upright from the EXIF `orientation`.
Image turn_upright(Image image, int orientation);

// Adds `brightness` to every colour channel, clamped to 0..255. Zero hands
// the image back untouched; anything else gives 8-bit RGB.
Image apply_brightness(Image image, std::int32_t brightness);

// The size of a `width` x `height` image shrunk into the box with its
// proportions kept (halves rounded away from zero, at least 1); an image
// that fits keeps its size.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
Size fit_in_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                std::uint32_t box_height);

// A photo loaded for an export, holding its share of the run's memory
// (reserve_photo_memory), taken once the header has told what decoding
// needs and before a pixel is decoded, until it ends. Without a box it is
// decoded whole and turned upright. For a reduction into a box it stays as
// stored: a JPEG may be decoded at 1/2, 1/4 or 1/8 of its size when that
// stays well above the target, so `image` can be smaller than the file, and
// `orientation` is the EXIF turn still to apply (0 for none). `width` and
// `height` are the upright size of the file itself, which a target size is
// computed from.
struct LoadedPhoto {
  Image image;
  int orientation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PhotoShare share;
};

// Loads a JPEG (jpg, jpeg, jfif) or PNG (png, apng) file, chosen by its
// extension. Throws velmora::Error "Impossible de lire {path}", "Format
// d'image non supporté : {path}" or "Impossible de décoder {path}".
LoadedPhoto open_oriented(const std::string& path, std::optional<Size> box = std::nullopt);

// 8-bit grey or 8-bit RGB, the colour types baseline JPEG holds: alpha is
// dropped without blending, 16-bit samples reduced to 8 bits.
Image to_jpeg_compatible(Image image);

// Area-averaging reduction of an 8-bit image: each target pixel is the mean
// of the source area it covers, partly covered source pixels weighted by
// their share.
Image area_reduce(const Image& image, std::uint32_t width, std::uint32_t height);

// `image`, stored with the EXIF `orientation`, reduced by area averaging to
// the upright size `upright` and then turned upright: reducing first leaves
// only the small image to turn. Steps on single pixels (brightness, colour
// type) give the same result before or after it.
Image reduce_upright(const Image& image, int orientation, Size upright);

}  // namespace velmora::exporter
