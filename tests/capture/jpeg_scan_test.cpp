// The scan's verdict against what libjpeg makes of the same bytes, through
// the export's decoder: a file the export decodes is a whole JPEG.
#include "capture/jpeg_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "capture_fixture.hpp"
#include "export/jpeg_codec.hpp"

namespace velmora::testing {
namespace {

using capture::JpegVerdict;

bool export_decodes(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  try {
    exporter::decode_jpeg(data, bytes.size(), exporter::read_jpeg_header(data, bytes.size()));
    return true;
  } catch (const velmora::Error&) {
    return false;
  }
}

// `jpeg` with `bytes` put before its first marker `code`.
std::string before_marker(std::string jpeg, unsigned char code, std::string_view bytes) {
  const std::size_t at = jpeg.find(std::string{'\xFF', static_cast<char>(code)}, 2);
  EXPECT_NE(at, std::string::npos) << "no marker " << int{code};
  return jpeg.insert(at, bytes);
}

TEST(JpegScan, StrayBytesBetweenSegmentsArePassedOverAsLibjpegDoes) {
  using namespace std::string_literals;
  // SOI, COM, APP0, DQT, SOF0, DHT, DHT, SOS, image data, EOI.
  const std::string jpeg = tagged_jpeg("t");
  constexpr unsigned char kApp0 = 0xE0, kDqt = 0xDB, kSof0 = 0xC0, kDht = 0xC4, kEoi = 0xD9,
                          kCom = 0xFE;
  const std::string app0_then_zeros = jpeg.substr(0, jpeg.find("\xFF\xDB")) + "\0\0\0\0"s;
  struct Case {
    const char* name;
    std::string bytes;
    JpegVerdict verdict;
  };
  const Case cases[] = {
      {"as written", jpeg, JpegVerdict::complete},
      {"four zeros after APP0", before_marker(jpeg, kDqt, "\0\0\0\0"s), JpegVerdict::complete},
      {"text between DQT and SOF", before_marker(jpeg, kSof0, "padding"), JpegVerdict::complete},
      {"fill bytes before a marker", before_marker(jpeg, kSof0, "\xFF\xFF\xFF"),
       JpegVerdict::complete},
      {"a stuffed zero between segments", before_marker(jpeg, kDht, "\xFF\x00"s),
       JpegVerdict::complete},
      {"zeros right after SOI", before_marker(jpeg, kCom, "\0\0"s), JpegVerdict::complete},
      {"zeros before EOI", before_marker(jpeg, kEoi, "\0\0\0\0"s), JpegVerdict::complete},
      {"stray bytes and fill bytes before APP0", before_marker(jpeg, kApp0, "ab\xFF\xFF"),
       JpegVerdict::complete},
      // SOI first, and every scan through to EOI, are still required.
      {"zeros before SOI", "\0\0"s + jpeg, JpegVerdict::not_jpeg},
      {"padding, then the end of the file", app0_then_zeros, JpegVerdict::incomplete},
      {"padding, then EOI with no scan", app0_then_zeros + "\xFF\xD9", JpegVerdict::not_jpeg},
      {"padding, then a second SOI", before_marker(jpeg, kDqt, "\0\0\xFF\xD8"s),
       JpegVerdict::not_jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capture::judge_jpeg(c.bytes), c.verdict);
    EXPECT_EQ(export_decodes(c.bytes), c.verdict == JpegVerdict::complete);
    // As a copy feeds it, a byte at a time.
    capture::JpegScan pieces;
    for (char byte : c.bytes) pieces.feed(std::string_view(&byte, 1));
    EXPECT_EQ(pieces.verdict(), c.verdict);
  }
}

}  // namespace
}  // namespace velmora::testing
