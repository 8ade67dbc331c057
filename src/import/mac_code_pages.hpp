// The Mac code pages that glibc's iconv lacks (Greek, Romanian, Turkish,
// Croatian) or gets wrong (Icelandic), as tables of our own.
#pragma once

#include <cstdint>

namespace velmora::import::biff {

// The code points of bytes 0x80 to 0xFF (0 where the code page defines
// nothing), or nullptr when the code page has no table here.
const char16_t* mac_code_page_table(std::uint16_t code_page);

}  // namespace velmora::import::biff
