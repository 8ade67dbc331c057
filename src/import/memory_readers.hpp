// The readers over bytes already in memory, and their inner steps, for the
// fuzz targets and the tests. The file readers of readers.hpp are built on
// them and throw the same errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/readers.hpp"

namespace velmora::import {

std::vector<Row> read_csv_bytes(std::string_view bytes);
std::vector<Row> read_xlsx_bytes(std::string_view bytes);
std::vector<Row> read_ods_bytes(std::string_view bytes);

// One worksheet part of an xlsx package, with the workbook's shared strings;
// and the shared strings part itself. They throw velmora::Error with the
// cause only, no reader message.
std::vector<Row> parse_xlsx_sheet(std::string_view xml, const std::vector<std::string>& shared);
std::vector<std::string> parse_xlsx_shared_strings(std::string_view xml);

// The first table of an ods content.xml; throws like read_ods.
std::vector<Row> parse_ods_content(std::string_view xml);

// Decodes the _xHHHH_ escapes that xlsx writers put in text for characters
// XML cannot carry.
std::string decode_xlsx_escapes(std::string_view s);

}  // namespace velmora::import
