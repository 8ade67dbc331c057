// The CSV state machine over arbitrary bytes: rows or "Ligne CSV invalide",
// never a crash. Every row returned must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "error.hpp"
#include "import/memory_readers.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    for (const import::Row& row : import::read_csv_bytes(bytes)) {
      if (row.empty()) std::abort();
      for (const std::string& cell : row) {
        if (!text::is_valid_utf8(cell)) std::abort();
      }
    }
  } catch (const velmora::Error&) {
  }
  return 0;
}
