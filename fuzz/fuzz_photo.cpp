// The whole road of a photo through the export: decode, turn, brightness,
// reduce, encode. The photo files come from cameras and folders on disk:
// whatever their bytes, each step either fails with an error or hands on a
// whole image of the size it announced.
//
// Input: one byte of choices (bit 0: PNG rather than JPEG; bit 1: the LD
// box rather than the full size; bit 2: a byte cap so small that the HD
// search runs all its encodings), one byte of brightness, then the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/error.hpp"
#include "export/image.hpp"
#include "export/jpeg_codec.hpp"
#include "export/jpeg_export.hpp"
#include "export/jpeg_export_steps.hpp"

namespace {

// Larger pictures are valid but only slow the search down; the decoders'
// own size checks are what the export tests cover.
constexpr std::uint64_t kMaxPixels = 1u << 20;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_whole(const velmora::exporter::Image& img) {
  check(img.width > 0 && img.height > 0);
  check(img.pixels.size() == img.row_bytes() * img.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t choices = data[0];
  const int brightness = static_cast<std::int8_t>(data[1]) % 101;
  const bool png = choices & 1, box = choices & 2, tiny_cap = choices & 4;
  std::vector<std::uint8_t> file(data + 2, data + size);
  try {
    const velmora::exporter::Photo photo =
        velmora::exporter::Photo::from_bytes(png ? "photo.png" : "photo.jpg", std::move(file));
    if (std::uint64_t{photo.width()} * photo.height() > kMaxPixels) return 0;
    constexpr std::uint32_t kBoxWidth = 150, kBoxHeight = 200;
    const int reduction = box ? photo.reduction_for_box(kBoxWidth, kBoxHeight) : 1;
    check(photo.memory_needed(reduction) > 0);
    velmora::exporter::Image image = photo.decode(reduction);
    check_whole(image);
    velmora::exporter::Size target{photo.width(), photo.height()};
    if (box) {
      target = velmora::exporter::fit_in_box(photo.width(), photo.height(), kBoxWidth, kBoxHeight);
      image = velmora::exporter::reduce_upright(
          velmora::exporter::to_jpeg_compatible(std::move(image)), photo.orientation(), target);
    } else {
      image = velmora::exporter::turn_upright(std::move(image), photo.orientation());
    }
    check(image.width == target.width && image.height == target.height);
    image = velmora::exporter::to_jpeg_compatible(
        velmora::exporter::apply_brightness(std::move(image), brightness));
    check_whole(image);
    const std::vector<std::uint8_t> jpeg = velmora::exporter::encode_under_cap(
        image, tiny_cap ? 0 : UINT64_MAX, velmora::exporter::encode_jpeg);
    // What the export writes reads back at the size it was written.
    const velmora::exporter::JpegHeader h =
        velmora::exporter::read_jpeg_header(jpeg.data(), jpeg.size());
    check(h.width <= image.width && h.height <= image.height);
    check_whole(velmora::exporter::decode_jpeg(jpeg.data(), jpeg.size(), h));
  } catch (const velmora::Error&) {
    // A damaged photo is a pupil's error line, not a fault.
  }
  return 0;
}
