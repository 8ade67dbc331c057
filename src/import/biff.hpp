// The legacy Excel reader's two layers, open to tests and the fuzzer: the
// container (an OLE2 compound file, or a bare BIFF stream) and the BIFF5/7
// or BIFF8 workbook stream inside it.
#pragma once

#include <string_view>
#include <vector>

#include "import/readers.hpp"

namespace import::biff {

// Reads the first worksheet of an .xls file held in memory. Throws
// velmora::Error with the same French messages as read_xls.
std::vector<Row> read_xls_bytes(std::string_view bytes);

// Reads the first worksheet of a workbook stream ("Workbook" or "Book").
// Throws "Impossible d'ouvrir le fichier Excel" when the workbook globals
// cannot be read or the workbook is encrypted, "Le fichier ne contient aucune
// feuille" and "Impossible de lire la première feuille".
std::vector<Row> read_workbook_stream(std::string_view stream);

}  // namespace import::biff
