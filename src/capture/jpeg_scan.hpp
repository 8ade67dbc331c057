// Whether bytes hold a whole JPEG image, told by walking its markers as the
// bytes go by, so a copy can be checked without reading the file twice.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::capture {

enum class JpegVerdict {
  not_jpeg,    // empty, another format, or a marker layout no JPEG has
  incomplete,  // a JPEG so far, but its image data is not closed yet
  complete,    // starts with SOI and its image data ends with EOI
};

// Segments are skipped by their length, so the markers of an EXIF
// thumbnail inside APP1 do not count; every scan of a progressive JPEG is
// walked; bytes after EOI, which some phones append, are allowed. Stray
// bytes between two segments, which some cameras and editors leave as
// padding, are passed over up to the next marker as libjpeg does, which
// decodes such files.
class JpegScan {
 public:
  void feed(std::string_view bytes);
  JpegVerdict verdict() const;
  // Whether the verdict is "not a JPEG" whatever bytes follow, so a reader
  // can stop: the first bytes of a large file of another kind decide.
  bool rejected() const { return state_ == State::bad; }
  // How many bytes were fed.
  std::size_t bytes_fed() const { return total_; }

 private:
  enum class State {
    soi_ff,     // the first byte, 0xFF
    soi_d8,     // the second byte, 0xD8
    marker_ff,  // between segments: 0xFF starts the next marker, other bytes are stray
    marker,     // the marker code, or more 0xFF fill bytes
    length_hi,  // the two bytes of a segment's length
    length_lo,
    skip,        // the rest of a segment
    entropy,     // the image data of a scan
    entropy_ff,  // a 0xFF inside the image data
    done,        // EOI after at least one scan
    bad,
  };
  void on_marker(unsigned char code);

  State state_ = State::soi_ff;
  std::size_t total_ = 0;
  std::size_t remaining_ = 0;
  unsigned length_ = 0;
  bool in_sos_ = false;  // the segment being read is a scan header
  bool scanned_ = false;
};

// The verdict on bytes held in memory.
JpegVerdict judge_jpeg(std::string_view bytes);

}  // namespace velmora::capture
