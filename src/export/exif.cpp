/*
 * Finds the EXIF orientation of a photo file without ever failing. jpeg_orientation walks the
 * JPEG's segments from the start-of-image marker up to the image data, stopping at the first APP1
 * segment whose body opens with the Exif header. tiff_orientation puts that header in front of a
 * bare TIFF block. Both then hand the block to orientation_of_exif_block, which parses it with
 * libexif and reads tag Orientation of IFD0. Any malformed or missing part gives 0.
 */
#include "export/exif.hpp"

#include <libexif/exif-data.h>

#include <cstring>
#include <memory>
#include <vector>

namespace velmora::exporter {
namespace {

constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// Lets the unique_ptr below release the libexif data on every early return.
struct ExifDataFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// `block` starts with the "Exif\0\0" header, as libexif expects.
int orientation_of_exif_block(const std::uint8_t* block, std::size_t size) {
  std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
  if (!data) return 0;
  // Read as stored: no repairs, no tags added, no maker notes decoded.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(data.get(), block, static_cast<unsigned int>(size));
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  if (ifd0 == nullptr) return 0;
  ExifEntry* entry = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION);
  if (entry == nullptr || entry->data == nullptr || entry->components < 1) return 0;
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  int value = 0;
  switch (entry->format) {
    case EXIF_FORMAT_SHORT:
      if (entry->size < 2) return 0;
      value = exif_get_short(entry->data, order);
      break;
    case EXIF_FORMAT_LONG:
      if (entry->size < 4) return 0;
      value = static_cast<int>(exif_get_long(entry->data, order));
      break;
    case EXIF_FORMAT_BYTE:
      value = entry->data[0];
      break;
    default:
      return 0;
  }
  // Callers see only the eight defined orientations or 0, whatever number the file stores.
  return value >= 1 && value <= 8 ? value : 0;
}

}  // namespace

int jpeg_orientation(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  std::size_t pos = 2;
  // Each step needs at least the two marker bytes and the two length bytes.
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return 0;
    const std::uint8_t marker = data[pos + 1];
    // One byte forward, so that the next 0xFF is taken as the start of the marker.
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // Markers without a length; the image data starts at SOS.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The Exif segment must come before the image data; nothing past SOS or EOI is searched.
    if (marker == 0xDA || marker == 0xD9) return 0;
    const std::size_t length = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
    // The length counts its own two bytes: 0x0010 at pos gives a 14-byte body at pos + 4 and the
    // next marker at pos + 18.
    if (length < 2 || pos + 2 + length > size) return 0;
    const std::uint8_t* body = data + pos + 4;
    const std::size_t body_size = length - 2;
    if (marker == 0xE1 && body_size >= sizeof kExifHeader &&
        std::memcmp(body, kExifHeader, sizeof kExifHeader) == 0)
      return orientation_of_exif_block(body, body_size);
    pos += 2 + length;
  }
  return 0;
}

int tiff_orientation(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A copy with the Exif header in front, since the shared parser expects a block that starts with
  // it.
  std::vector<std::uint8_t> block(sizeof kExifHeader + size);
  std::memcpy(block.data(), kExifHeader, sizeof kExifHeader);
  std::memcpy(block.data() + sizeof kExifHeader, data, size);
  return orientation_of_exif_block(block.data(), block.size());
}

}  // namespace velmora::exporter
