// The CSV state machine over arbitrary bytes: rows or "Ligne CSV invalide",
// never a crash. Every row returned must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"
#include "import/memory_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    for (const velmora::import::Row& row : velmora::import::read_csv_bytes(bytes)) {
      if (row.empty()) std::abort();
      for (const std::string& cell : row) {
        if (!velmora::text::is_valid_utf8(cell)) std::abort();
      }
    }
  } catch (const velmora::Error&) {
  }
  return 0;
}
