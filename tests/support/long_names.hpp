// Names too long for one file name as they stand: a file name holds at most
// 255 bytes, and 300 Latin letters or 130 Greek ones (260 bytes) pass it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::testing {

inline std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

inline const std::string kLatin300(300, 'a');
inline const std::string kGreek130 = repeated("α", 130);

}  // namespace velmora::testing
