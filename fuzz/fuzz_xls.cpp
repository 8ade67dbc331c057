// Legacy Excel files from memory: the OLE2 container and the BIFF records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "import/biff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    velmora::import::biff::read_xls_bytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const velmora::Error&) {
    // A refused file is the expected outcome for most inputs.
  }
  return 0;
}
