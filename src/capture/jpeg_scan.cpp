#include "capture/jpeg_scan.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::capture {
namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kTem = 0x01;

bool is_restart(unsigned char code) { return code >= 0xD0 && code <= 0xD7; }

// Moves `p` past the next 0xFF before `end`, or to `end` when there is none;
// whether there was one.
bool past_next_ff(const unsigned char*& p, const unsigned char* end) {
  const void* ff = std::memchr(p, kMarker, end - p);
  p = ff == nullptr ? end : static_cast<const unsigned char*>(ff) + 1;
  return ff != nullptr;
}

}  // namespace

void JpegScan::on_marker(unsigned char code) {
  if (code == kMarker) return;  // fill byte before a marker
  if (code == kEoi) {
    // An EOI with no image data before it closes nothing.
    state_ = scanned_ ? State::done : State::bad;
    return;
  }
  if (code == 0x00) {
    // 0xFF 0x00 is stuffing in image data; between segments libjpeg
    // discards it as stray bytes.
    state_ = State::marker_ff;
    return;
  }
  if (code == kSoi) {
    state_ = State::bad;
    return;
  }
  if (is_restart(code) || code == kTem) {
    state_ = State::marker_ff;  // markers without a length
    return;
  }
  in_sos_ = code == kSos;
  state_ = State::length_hi;
}

void JpegScan::feed(std::string_view bytes) {
  total_ += bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::soi_ff:
        state_ = *p++ == kMarker ? State::soi_d8 : State::bad;
        break;
      case State::soi_d8:
        state_ = *p++ == kSoi ? State::marker_ff : State::bad;
        break;
      case State::marker_ff:
        // Stray bytes up to the next 0xFF.
        if (past_next_ff(p, end)) state_ = State::marker;
        break;
      case State::marker:
        on_marker(*p++);
        break;
      case State::length_hi:
        length_ = unsigned{*p++} << 8;
        state_ = State::length_lo;
        break;
      case State::length_lo:
        length_ |= *p++;
        if (length_ < 2) {
          state_ = State::bad;
          break;
        }
        remaining_ = length_ - 2;
        state_ = State::skip;
        break;
      case State::skip: {
        const std::size_t n = std::min<std::size_t>(remaining_, end - p);
        p += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = in_sos_ ? State::entropy : State::marker_ff;
          if (in_sos_) scanned_ = true;
        }
        break;
      }
      case State::entropy:
        if (past_next_ff(p, end)) state_ = State::entropy_ff;
        break;
      case State::entropy_ff: {
        const unsigned char code = *p++;
        // A stuffed zero or a restart marker stays inside the image data.
        if (code == 0x00 || is_restart(code))
          state_ = State::entropy;
        else
          on_marker(code);
        break;
      }
      case State::done:
      case State::bad:
        return;
    }
  }
}

JpegVerdict JpegScan::verdict() const {
  if (state_ == State::done) return JpegVerdict::complete;
  if (state_ == State::bad || total_ == 0) return JpegVerdict::not_jpeg;
  return JpegVerdict::incomplete;
}

JpegVerdict judge_jpeg(std::string_view bytes) {
  JpegScan scan;
  scan.feed(bytes);
  return scan.verdict();
}

}  // namespace velmora::capture
