// The legacy Excel reader's two layers, open to tests and the fuzzer: the
// container (an OLE2 compound file, or a bare BIFF stream) and the BIFF5/7
// or BIFF8 workbook stream inside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/readers.hpp"

namespace velmora::import::biff {

// Reads the first worksheet of an .xls file held in memory. Throws
// velmora::Error with the same French messages as read_xls.
std::vector<Row> read_xls_bytes(std::string_view bytes);

// Reads the first worksheet of a workbook stream ("Workbook" or "Book").
// Throws "Impossible d'ouvrir le fichier Excel" when the workbook globals
// cannot be read or the workbook is encrypted, "Le fichier ne contient aucune
// feuille" and "Impossible de lire la première feuille".
std::vector<Row> read_workbook_stream(std::string_view stream);

// BIFF5 text in the workbook's Windows code page, as UTF-8. A code page
// that cannot be converted reads as Windows-1252; a byte the code page does
// not define becomes U+FFFD.
std::string decode_code_page(std::uint16_t code_page, std::string_view bytes);

// The iconv name of a Windows code page (the Mac pages read through tables
// of our own excepted).
std::string iconv_charset(std::uint16_t code_page);

}  // namespace velmora::import::biff
