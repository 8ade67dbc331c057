// The xlsx and ods readers over arbitrary input. The first byte picks what the
// rest is: an xlsx worksheet part, an xlsx shared-strings part, an ods
// content.xml, or a whole xlsx or ods package. Any failure must be a
// velmora::Error, and any table must be a rectangle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "import/memory_readers.hpp"

namespace {

void check_rectangle(const std::vector<velmora::import::Row>& rows) {
  for (const velmora::import::Row& row : rows) {
    if (row.size() != rows.front().size() || row.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::vector<std::string> kShared = {"Dupont", "", "Élève"};
  try {
    switch (data[0] % 5) {
      case 0:
        check_rectangle(velmora::import::parse_xlsx_sheet(input, kShared));
        break;
      case 1:
        velmora::import::parse_xlsx_shared_strings(input);
        break;
      case 2:
        check_rectangle(velmora::import::parse_ods_content(input));
        break;
      case 3:
        check_rectangle(velmora::import::read_xlsx_bytes(input));
        break;
      case 4:
        check_rectangle(velmora::import::read_ods_bytes(input));
        break;
    }
  } catch (const velmora::Error&) {
  }
  return 0;
}
