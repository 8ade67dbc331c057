// Whether a watched or downloaded file is a whole JPEG comes from its own
// bytes: whatever they are, read at once or in pieces of any size as a copy
// reads them, the verdict is the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "capture/jpeg_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const velmora::capture::JpegVerdict whole = velmora::capture::judge_jpeg(bytes);
  // Piece sizes from 1 to 7 bytes, chosen by the data's last byte.
  const std::size_t step = size == 0 ? 1 : data[size - 1] % 7 + 1;
  velmora::capture::JpegScan pieces;
  for (std::size_t at = 0; at < size; at += step) pieces.feed(bytes.substr(at, step));
  if (pieces.verdict() != whole) std::abort();
  return 0;
}
