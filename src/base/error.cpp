#include "base/error.hpp"

#include <cstring>

namespace velmora {

std::string Error::full() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

const char* Error::what() const noexcept {
  if (what_.empty()) {
    try {
      what_ = full();
    } catch (...) {
      return chain_.front().c_str();
    }
  }
  return what_.c_str();
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s;
}

}  // namespace velmora
