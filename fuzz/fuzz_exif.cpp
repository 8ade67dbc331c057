// The EXIF orientation comes from the photo files themselves: whatever the
// bytes, reading it must end in a value from 0 to 8.
#include <cstdint>
#include <cstdlib>

#include "export/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the APP1 segment of a JPEG file and as the eXIf chunk of a PNG file.
  const int from_jpeg = velmora::exporter::jpeg_orientation(data, size);
  const int from_png = velmora::exporter::tiff_orientation(data, size);
  if (from_jpeg < 0 || from_jpeg > 8 || from_png < 0 || from_png > 8) std::abort();
  return 0;
}
