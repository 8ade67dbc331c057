/*
 * Tests the legacy binary workbook reader in three ways: corpus files against JSON references,
 * hand-assembled record streams fed to biff::read_workbook_stream, and damaged or random input
 * that must fail with one of three reader messages. Streams are built from little-endian helpers.
 * rec frames a body with its id and 16-bit length. workbook lays out the globals, one sheet-list
 * record per sheet pointing at the byte offset of that sheet's substream, and then the substreams.
 * The code-page tests check decode_code_page and iconv_charset against the iconv available at run
 * time. failure_of requires an error chain of at least two links and returns its outermost
 * message.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "import/biff.hpp"
#include "import/readers.hpp"
#include "temp_dir.hpp"

namespace velmora {

namespace import {
namespace {

using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// These are the only outermost messages the hostile tests accept from a reader.
constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier Excel";
constexpr char kNoSheet[] = "Le fichier ne contient aucune feuille";
constexpr char kSheetFailed[] = "Impossible de lire la première feuille";

std::string corpus(const std::string& rel) { return std::string(VELMORA_CORPUS_DIR) + "/" + rel; }

// The outermost message of what `f` throws, with the cause checked to be
// underneath; "" when it does not throw.
template <typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const velmora::Error& e) {
    EXPECT_GE(e.chain().size(), 2u) << e.full();
    return e.outermost();
  }
  return "";
}

// --- Corpus files against their references ---------------------------------

class XlsCorpus : public ::testing::TestWithParam<std::string> {};

// The parameter names both the sheet and expected/<name>.json. When "ok" is true, the rows are
// converted to JSON and compared structurally with "rows". Otherwise the outermost message must
// equal "error", and a read that does not throw gives "", which never matches.
TEST_P(XlsCorpus, ReadsToReference) {
  const std::string name = GetParam();
  const nlohmann::json expected =
      nlohmann::json::parse(read_file(corpus("expected/" + name + ".json")));
  const std::string path = corpus("sheets/" + name);
  if (expected["ok"].get<bool>()) {
    std::vector<Row> rows = read_xls(path);
    EXPECT_EQ(nlohmann::json(rows), expected["rows"]);
  } else {
    EXPECT_EQ(failure_of([&] { read_xls(path); }), expected["error"].get<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, XlsCorpus,
                         ::testing::Values("readxl__types.xls",  // booleans, dates, empty row
                                           "libxls__test2.xls",  // SST, sparse cells, accents
                                           "xlrd__formula_test_sjmachin.xls",  // cached results
                                           "sheetjs__biff5_merge_cells.xls",   // BIFF5, CP1252
                                           "sheetjs__CRLFR9.XLS",              // CR LF in cells
                                           "sheetjs__password_2002_40_xor.xls"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so each
                           // other character becomes '_'; for example, "a.b-c.xls" becomes
                           // "a_b_c_xls".
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// --- Hand-made workbook streams ----------------------------------------------

std::string u16le(std::uint16_t v) {
  // The low byte is written first, whatever the host's byte order.
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32le(std::uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }
std::string f64le(double d) {
  std::uint64_t bits;
  // memcpy takes the double's bit pattern without aliasing a pointer. The low 32 bits are then
  // written first, giving the 8 bytes in little-endian order.
  std::memcpy(&bits, &d, sizeof bits);
  return u32le(static_cast<std::uint32_t>(bits)) + u32le(static_cast<std::uint32_t>(bits >> 32));
}
std::string rec(std::uint16_t id, const std::string& body) {
  // The length field is 16 bits, so a body must stay under 65536 bytes to be framed correctly.
  return u16le(id) + u16le(static_cast<std::uint16_t>(body.size())) + body;
}
std::string cell_head(std::uint16_t row, std::uint16_t col) {
  return u16le(row) + u16le(col) + u16le(0);
}
// A compressed (Latin-1) BIFF8 string with a 16-bit count.
std::string xlstr(const std::string& s) {
  // The count is s.size() in bytes and the flag byte is zero, so s must hold single-byte
  // characters only.
  return u16le(static_cast<std::uint16_t>(s.size())) + '\0' + s;
}

// Globals (BOF, the given records, BOUNDSHEETs, EOF) followed by one
// substream per sheet; each BOUNDSHEET points at its sheet.
struct Sheet {
  // This byte goes into the sheet's list record, and only type 0 sheets are read as worksheets.
  std::uint8_t type = 0;  // 0 worksheet, 2 chart
  std::string records;    // between the sheet's BOF and EOF
};
std::string workbook(const std::string& globals, const std::vector<Sheet>& sheets,
                     std::uint16_t version = 0x0600) {
  const std::string bof = rec(0x0809, u16le(version) + u16le(0x0005) + std::string(12, '\0'));
  // The stream's start record and each sheet's start record differ only in their second 16-bit
  // field.
  const std::string sheet_bof = rec(0x0809, u16le(version) + u16le(0x0010) + std::string(12, '\0'));
  const std::string eof = rec(0x000A, "");
  auto boundsheet = [&](std::uint32_t offset, std::uint8_t type) {
    // For version 0x0600 the one-character name "S" gets a zero flag byte after its length; other
    // versions store only the length and the character.
    std::string name = version == 0x0600 ? std::string("\x01\x00S", 3) : std::string("\x01S", 2);
    return rec(0x0085, u32le(offset) + '\0' + static_cast<char>(type) + name);
  };
  // Every list record has the same size, so the first sheet starts after the start record, the
  // globals, the EOF and all list records. With no globals and one version-0x0600 sheet, that is
  // 20 + 0 + 4 + 13 = 37.
  std::size_t offset =
      bof.size() + globals.size() + eof.size() + sheets.size() * boundsheet(0, 0).size();
  std::string out = bof + globals;
  for (const Sheet& s : sheets) {
    out += boundsheet(static_cast<std::uint32_t>(offset), s.type);
    // Each following sheet starts after the previous substream's start record, its records and its
    // EOF.
    offset += sheet_bof.size() + s.records.size() + eof.size();
  }
  out += eof;
  for (const Sheet& s : sheets) out += sheet_bof + s.records + eof;
  return out;
}

TEST(XlsRecords, CellKindsAndSharedStringsOverContinue) {
  // Three shared strings; the third is cut by a CONTINUE whose flag byte
  // switches the rest of its characters to UTF-16 ("é" then "t").
  const std::string sst_head = u32le(3) + u32le(3) + xlstr("Nom") +
                               // rich-text string: 1 run of 4 bytes, skipped
                               u16le(5) + '\x08' + u16le(1) + "Alice" + u32le(0) + u16le(4) + '\0' +
                               "Cl";
  // The SST record ends after "Cl", 2 of the 4 characters declared, so the other 2 must come from
  // this CONTINUE.
  const std::string cont = std::string("\x01", 1) + u16le(0x00E9) + u16le('t');
  const std::string globals = rec(0x00FC, sst_head) + rec(0x003C, cont);

  // The cells sit in rows 2 to 5 and columns 2 to 4, yet the result is 4×3, because output is cut
  // to the span of cells that hold values. 123 with both low flags set gives "1.23". In the MULRK,
  // the second value is the upper 32 bits of the double 1.5 with its flag bits clear.
  const std::string cells =
      rec(0x00FD, cell_head(2, 2) + u32le(0)) +                   // C3 "Nom"
      rec(0x00FD, cell_head(2, 3) + u32le(1)) +                   // D3 "Alice"
      rec(0x00FD, cell_head(2, 4) + u32le(2)) +                   // E3 "Clét"
      rec(0x0203, cell_head(3, 2) + f64le(41331.5)) +             // date-time serial
      rec(0x027E, cell_head(3, 3) + u32le((123u << 2) | 0x03)) +  // integer / 100
      rec(0x027E, cell_head(3, 4) + u32le(static_cast<std::uint32_t>(-7) << 2 | 0x02)) +
      rec(0x00BD, u16le(4) + u16le(2) + u16le(0) + u32le(12 << 2 | 2) + u16le(0) +
                      u32le(0x3FF80000) + u16le(3)) +   // 12, 1.5
      rec(0x0205, cell_head(4, 4) + '\x01' + '\x00') +  // true
      rec(0x0205, cell_head(5, 2) + '\x2A' + '\x01') +  // #N/A
      // A text formula: its value comes in the STRING record after SHRFMLA.
      rec(0x0006, cell_head(5, 3) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + u16le(0) + u32le(0) +
                      u16le(0)) +
      rec(0x04BC, std::string(8, '\0')) + rec(0x0207, xlstr("abc\r\ndef")) +
      rec(0x0006, cell_head(5, 4) + std::string("\x02\0\x07\0\0\0\xFF\xFF", 8) + u16le(0) +
                      u32le(0) + u16le(0)) +  // #DIV/0!
      // A chart embedded in the sheet: its cells are not the sheet's.
      rec(0x0809, u16le(0x0600) + u16le(0x0020) + std::string(12, '\0')) +
      rec(0x0203, cell_head(40, 40) + f64le(1)) + rec(0x000A, "");

  // A chart sheet comes first in workbook order; the first worksheet is read.
  const std::string stream = workbook(globals, {{2, rec(0x0203, cell_head(0, 0) + f64le(9))},
                                                {0, cells},
                                                {0, rec(0x0203, cell_head(0, 0) + f64le(8))}});
  std::vector<Row> expected = {
      {"Nom", "Alice", "Clét"},
      {"41331.5", "1.23", "-7"},
      {"12", "1.5", "true"},
      {"#N/A", "abc\r\ndef", "#DIV/0!"},
  };
  EXPECT_EQ(biff::read_workbook_stream(stream), expected);

  // The same bytes with no OLE2 container around them, as a file.
  TempDir dir;
  // read_xls also accepts a file holding the bare stream with no container and gives the same
  // rows.
  write_file(dir / "bare.xls", stream);
  EXPECT_EQ(read_xls((dir / "bare.xls").string()), expected);
}

TEST(XlsRecords, Biff5TextUsesTheCodePage) {
  // The BIFF5 label carries a 16-bit byte count and raw bytes, decoded through the code page that
  // the globals declare.
  auto label = [](std::uint16_t col, const std::string& bytes) {
    return rec(0x0204, cell_head(0, col) + u16le(static_cast<std::uint16_t>(bytes.size())) + bytes);
  };
  // "Ёж" in CP1251, then a byte CP1252 leaves undefined.
  const std::string cyrillic =
      workbook(rec(0x0042, u16le(1251)), {{0, label(0, "\xA8\xE6")}}, 0x0500);
  EXPECT_EQ(biff::read_workbook_stream(cyrillic), (std::vector<Row>{{"Ёж"}}));
  const std::string western = workbook(
      rec(0x0042, u16le(1252)), {{0, label(0, "\x85 \xE9l\xE8ve") + label(1, "a\x81")}}, 0x0500);
  // The byte that code page leaves undefined becomes U+FFFD instead of failing the read.
  EXPECT_EQ(biff::read_workbook_stream(western), (std::vector<Row>{{"… élève", "a\uFFFD"}}));
  // Mac Central European, which iconv knows by another name than its number.
  const std::string central =
      workbook(rec(0x0042, u16le(10029)), {{0, label(0, "\xFC\x97\x64\x90")}}, 0x0500);
  EXPECT_EQ(biff::read_workbook_stream(central), (std::vector<Row>{{"Łódź"}}));
}

TEST(CodePages, DecodeEachLanguagesLetters) {
  struct Case {
    std::uint16_t code_page;
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {10029, "\xFC\x97\x64\x90 \xC5ov\x87k", "Łódź Ňovák"},
      {10079, "\xDE\x97r\xDDur \xA0r \xDC\x97ra", "Þórður Ýr Ðóra"},
      {10081, "A\xDB\x61\x8Dl\xDD \xDEi\xDFli \xDC\xDB\x64\x65", "Ağaçlı Şişli İğde"},
      {10082, "\xA9i\xB9i\xE6 \xD0uro \xC8\x61ki\xE6", "Šišić Đuro Čakić"},
      {10010, "\xAFtefan \xDE\x61ra", "Ștefan Țara"},
      {10006, "\xB6\xEC\xDB\xEE\xE8", "Ελένη"},
      {10007, "\xDD\xE6", "Ёж"},
      {10017, "\xBA\xE6\xE0\xEA \xA2\xE0\xED\xED\xE0", "Їжак Ґанна"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {874, "\xE4\xB7\xC2", "ไทย"},
      {932, "\x93\xFA\x96{", "日本"},
      {65001, "Zo\xC3\xAB", "Zoë"},
      {1250, "\xA3\xF3\x64\x9F", "Łódź"},
      // A code page nothing converts reads as Windows-1252.
      {720, "\xE9", "é"},
  };
  // The code page is streamed into the failure message so a failing case is easy to identify.
  for (const Case& c : cases)
    EXPECT_EQ(biff::decode_code_page(c.code_page, c.bytes), c.text) << c.code_page;
}

// Every code page iconv converts under a name of its number is converted,
// and every name of the table is one iconv knows.
TEST(CodePages, MapEveryCodePageIconvConverts) {
  auto converts = [](const std::string& name) {
    // This checks only whether iconv_open accepts the name for conversion to UTF-8; the descriptor
    // is closed straight away.
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
  };
  int mapped = 0;
  // This scans all 65535 nonzero pages. A page mapped to a name other than "CP<n>" must open. A
  // page left as "CP<n>" is checked only when iconv knows the number under a CP, IBM or WINDOWS-
  // prefix, and then "CP<n>" itself must open.
  for (std::uint32_t n = 1; n <= 0xFFFF; ++n) {
    const auto page = static_cast<std::uint16_t>(n);
    const std::string number = std::to_string(n);
    const std::string charset = biff::iconv_charset(page);
    const bool known =
        converts("CP" + number) || converts("IBM" + number) || converts("WINDOWS-" + number);
    if (charset != "CP" + number) {
      EXPECT_TRUE(converts(charset)) << n << " -> " << charset;
    } else if (known) {
      EXPECT_TRUE(converts(charset)) << n << " is known to iconv under another name";
    }
    if (converts(charset)) ++mapped;
  }
  // Requiring more than 100 converting pages keeps the loop from passing vacuously when iconv
  // converts almost nothing.
  EXPECT_GT(mapped, 100);
}

TEST(XlsRecords, SheetWithoutValuesGivesNoRow) {
  // A worksheet with no records gives an empty result, not one empty row.
  EXPECT_TRUE(biff::read_workbook_stream(workbook("", {{0, ""}})).empty());
}

// --- Damaged and hostile input ------------------------------------------------

std::string without_last_record(const std::string& stream) {
  // The EOF record is 4 bytes, an id and a zero length, so this cuts exactly that record.
  return stream.substr(0, stream.size() - 4);  // the EOF record has no body
}

TEST(XlsHostile, FailsWithTheReadersMessages) {
  const std::string one_string_sst = rec(0x00FC, u32le(1) + u32le(1) + xlstr("x"));
  struct Case {
    const char* what;
    std::string stream;
    const char* message;
  };
  // Failures before any sheet is read give the open message: a bad start, a record longer than the
  // stream, encryption, or an SST string overrun. The string count of 0xFFFFFFFF is not trusted at
  // opening; only the cell that indexes past the one string present fails, and it fails the sheet.
  // Column 256 and a MULRK that runs from 255 to 256 both count as past the last column.
  const std::vector<Case> cases = {
      {"not a BOF", "\x09\x08garbage", kOpenFailed},
      {"record longer than the stream", rec(0x0809, std::string(16, '\0')).substr(0, 10),
       kOpenFailed},
      {"encrypted", workbook(rec(0x002F, std::string(6, '\0')), {{0, ""}}), kOpenFailed},
      {"SST character count past its data",
       workbook(rec(0x00FC, u32le(1) + u32le(1) + u16le(60000) + '\0' + "abc"), {{0, ""}}),
       kOpenFailed},
      {"SST claims more strings than it holds",
       workbook(rec(0x00FC, u32le(0xFFFFFFFF) + u32le(0xFFFFFFFF) + xlstr("x")),
                {{0, rec(0x00FD, cell_head(0, 0) + u32le(3))}}),
       kSheetFailed},
      {"shared string index past the table",
       workbook(one_string_sst, {{0, rec(0x00FD, cell_head(0, 0) + u32le(0xFFFFFFFF))}}),
       kSheetFailed},
      {"no worksheet, only a chart", workbook("", {{2, ""}}), kNoSheet},
      {"sheet offset outside the stream",
       rec(0x0809, u16le(0x0600) + std::string(14, '\0')) +
           rec(0x0085, u32le(0x7FFFFFFF) + '\0' + '\0' + std::string("\x01\x00S", 3)) +
           rec(0x000A, ""),
       kSheetFailed},
      {"sheet without its end", without_last_record(workbook("", {{0, ""}})), kSheetFailed},
      {"cell record too short", workbook("", {{0, rec(0x0203, cell_head(0, 0))}}), kSheetFailed},
      {"cell beyond the last column",
       workbook("", {{0, rec(0x0203, cell_head(0, 256) + f64le(1))}}), kSheetFailed},
      {"MULRK running past the last column",
       workbook("", {{0, rec(0x00BD, u16le(0) + u16le(255) + std::string(12, '\0') + u16le(256))}}),
       kSheetFailed},
      {"unknown error code", workbook("", {{0, rec(0x0205, cell_head(0, 0) + '\x63' + '\x01')}}),
       kSheetFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { biff::read_workbook_stream(c.stream); }), c.message) << c.what;
  }
}

TEST(XlsHostile, DamagedFilesFailToOpen) {
  TempDir dir;
  const std::string good = read_file(corpus("sheets/libxls__test2.xls"));
  // The fixed seed makes the noise identical on every run, so a failure can be reproduced.
  std::mt19937 rng(42);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // Half of a real file, its first 512 bytes, random noise and an empty file must all fail like an
  // absent file.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"truncated.xls", good.substr(0, good.size() / 2)},
      {"header-only.xls", good.substr(0, 512)},
      {"noise.xls", noise},
      {"empty.xls", ""},
  };
  for (const auto& [name, bytes] : files) {
    write_file(dir / name, bytes);
    EXPECT_EQ(failure_of([&] { read_xls((dir / name).string()); }), kOpenFailed) << name;
  }
  EXPECT_EQ(failure_of([&] { read_xls((dir / "missing.xls").string()); }), kOpenFailed);
}

// Every prefix and many single-byte corruptions of real files either read or
// fail with one of the three messages; the sanitizers catch any over-read.
TEST(XlsHostile, CorruptedBytesNeverEscapeTheMessages) {
  // A successful read passes. Any other velmora::Error message fails the test, and an exception of
  // another type escapes and fails it as well.
  auto check = [](const std::string& bytes) {
    try {
      biff::read_xls_bytes(bytes);
    } catch (const velmora::Error& e) {
      const std::string& m = e.outermost();
      ASSERT_TRUE(m == kOpenFailed || m == kNoSheet || m == kSheetFailed) << m;
    }
  };
  for (const char* name :
       {"sheets/xlrd__formula_test_sjmachin.xls", "sheets/sheetjs__biff5_merge_cells.xls"}) {
    const std::string good = read_file(corpus(name));
    std::mt19937 rng(7);
    // Each of the 300 copies overwrites 4 randomly placed bytes. Seed 7 makes the run
    // reproducible.
    for (int i = 0; i < 300; ++i) {
      std::string bad = good;
      for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
      check(bad);
    }
  }
  const std::string stream = workbook(rec(0x00FC, u32le(1) + u32le(1) + xlstr("Nom")),
                                      {{0, rec(0x00FD, cell_head(0, 0) + u32le(0))}});
  // Every strict prefix, from the empty string up to one byte short of the whole stream, must read
  // or fail with one of the three messages.
  for (std::size_t n = 0; n < stream.size(); ++n) check(stream.substr(0, n));
}

}  // namespace
}  // namespace import

}  // namespace velmora
