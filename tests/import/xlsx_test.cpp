/*
 * Tests the XLSX importer by building small zip packages in a temporary folder, reading them with
 * import::read_xlsx and comparing the grid of strings it returns. The helpers build each package
 * part: package relationships, workbook, workbook relationships, worksheet and optional shared
 * strings. A test can then replace or drop just the part it is about. Other tests call
 * parse_xlsx_sheet or decode_xlsx_escapes directly on XML or text, or read workbooks from the
 * corpus folder. Failure tests compare only the outermost error message and require at least one
 * cause chained beneath it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "import/memory_readers.hpp"
#include "import/readers.hpp"
#include "temp_dir.hpp"
#include "zip_fixture.hpp"

namespace velmora {

namespace {

using import::Row;
using Rows = std::vector<Row>;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
using velmora::testing::write_zip;
using velmora::testing::ZipEntries;

// VELMORA_CORPUS_DIR is a preprocessor macro and must be defined when this file is compiled.
const std::filesystem::path kSheets = std::filesystem::path(VELMORA_CORPUS_DIR) / "sheets";

constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used both as the namespace of the r: prefix and, by rels, as the prefix of every relationship
// Type value.
constexpr char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Each triple is id, type suffix and target; the suffix is appended to kRelNs after a slash, so
// {"rId1", "worksheet", "x"} yields Type=".../relationships/worksheet". An empty list gives an
// empty Relationships element.
std::string rels(const std::vector<std::array<std::string, 3>>& list) {
  std::string out =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : list) {
    out += "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" +
           target + "\"/>";
  }
  return out + "</Relationships>";
}

// The dimension is always A1 whatever the rows hold, and the expected results still span several
// cells, so the reader must place cells from the rows themselves rather than from this ref.
std::string worksheet(const std::string& sheet_data) {
  return std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMain +
         "\"><dimension ref=\"A1\"/><sheetData>" + sheet_data +
         "</sheetData><mergeCells count=\"0\"/></worksheet>";
}

// Items are inserted unchecked, so an unclosed item makes the whole part malformed XML.
std::string shared_strings(const std::string& items) {
  return std::string("<sst xmlns=\"") + kMain + "\">" + items + "</sst>";
}

// A one-sheet package in the usual layout.
ZipEntries package(const std::string& sheet_data, const std::string& shared = "") {
  // Tests index these entries by position: 0 package relationships, 1 workbook, 2 workbook
  // relationships, 3 worksheet, then 4 shared strings when present. rId2 always declares a
  // shared-strings part, and packages without one still read, so the reader tolerates a declared
  // but absent part.
  ZipEntries entries = {
      {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRelNs +
                              "\"><sheets><sheet name=\"Feuil1\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                           {"rId2", "sharedStrings", "sharedStrings.xml"}})},
      {"xl/worksheets/sheet1.xml", worksheet(sheet_data)},
  };
  // Appended last, so pop_back removes it when present and removes the worksheet otherwise.
  if (!shared.empty()) entries.push_back({"xl/sharedStrings.xml", shared_strings(shared)});
  return entries;
}

class ReadXlsx : public ::testing::Test {
 protected:
  // ZIP_TRUNCATE in write_zip means a second read with the same name replaces the earlier package.
  // The name parameter lets a test try another extension.
  Rows read(const ZipEntries& entries, const std::string& name = "book.xlsx") {
    const std::string path = (dir_ / name).string();
    write_zip(path, entries);
    return import::read_xlsx(path);
  }
  // The outermost message, checking that the cause sits under it.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const velmora::Error& e) {
      EXPECT_GE(e.chain().size(), 2u) << e.full();
      return e.outermost();
    }
    return "(no error)";
  }
  std::string read_error(const ZipEntries& entries) {
    return error_of([&] { read(entries); });
  }
  TempDir dir_;
};

TEST_F(ReadXlsx, CellKinds) {
  // The t="s" cells below point at these items by index 0, 1 and 2. In the third item,
  // _x000D__x000A_ becomes CR LF and _x005F_ escapes the underscore, so the following _x0041_
  // stays literal. The surrogate pair joins into one four-byte UTF-8 character, while the lone
  // _xD800_ is kept as written.
  const std::string shared =
      "<si><t>Dupont</t></si>"
      // Rich runs joined, the phonetic reading left out.
      "<si><r><rPr><b/></rPr><t>Jean</t></r><r><t xml:space=\"preserve\">-Paul </t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>ジャン</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t>a_x000D__x000A_b _x005F_x0041_ _xD83D__xDE00_ _xD800_</t></si>";
  // Formula cells give their cached value. Styled numbers stay raw serials, and t="b" values 1 and
  // 0 become true and false. The styled B4 with no value reads as empty.
  const Rows rows =
      read(package("<row r=\"1\">"
                   "<c r=\"A1\" t=\"s\"><v>0</v></c>"
                   "<c r=\"B1\" t=\"s\"><v>1</v></c>"
                   "<c r=\"C1\" t=\"s\"><v>2</v></c>"
                   "<c r=\"D1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
                   "<c r=\"E1\" t=\"str\"><f>A1&amp;\"\"</f><v>formule</v></c>"
                   "</row><row r=\"2\">"
                   "<c r=\"A2\"><v>12</v></c>"
                   "<c r=\"B2\"><v>2.5</v></c>"
                   "<c r=\"C2\"><v>0.1</v></c>"
                   "<c r=\"D2\"><v>1E6</v></c>"
                   "<c r=\"E2\" t=\"n\"><v>-3.0000000000000004</v></c>"
                   "</row><row r=\"3\">"
                   "<c r=\"A3\" s=\"1\"><v>43831</v></c>"  // a date: its serial
                   "<c r=\"B3\" s=\"2\"><v>43831.75</v></c>"
                   "<c r=\"C3\" t=\"b\"><v>1</v></c>"
                   "<c r=\"D3\" t=\"b\"><f>FALSE()</f><v>0</v></c>"
                   "<c r=\"E3\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                   "</row><row r=\"4\">"
                   "<c r=\"A4\"><f>A2*2</f><v>24</v></c>"
                   "<c r=\"B4\" s=\"3\"/>"  // formatting only: no value
                   "<c r=\"C4\" t=\"e\"><v>#N/A</v></c>"
                   "</row>",
                   shared));
  // Row 4 has only three cells, so it is padded with empty strings to the five columns of the
  // widest row.
  const Rows want = {
      {"Dupont", "Jean-Paul ", "a\r\nb _x0041_ \xF0\x9F\x98\x80 _xD800_", "inline", "formule"},
      {"12", "2.5", "0.1", "1000000", "-3.0000000000000004"},
      {"43831", "43831.75", "true", "false", "#DIV/0!"},
      {"24", "", "#N/A", "", ""},
  };
  EXPECT_EQ(rows, want);
}

// Every stored error text passes through unchanged except "#GETTING_DATA", which reads as
// "#DATA!".
TEST(XlsxErrors, StoredErrorTextsReadAsTheListGivesThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#NULL!", "#NULL!"}, {"#DIV/0!", "#DIV/0!"},      {"#VALUE!", "#VALUE!"},
      {"#REF!", "#REF!"},   {"#NAME?", "#NAME?"},        {"#NUM!", "#NUM!"},
      {"#N/A", "#N/A"},     {"#GETTING_DATA", "#DATA!"}, {"#SPILL!", "#SPILL!"},
  };
  std::string data;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string r = std::to_string(i + 1);
    data +=
        "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"e\"><v>" + cases[i].first + "</v></c></row>";
  }
  // The empty shared-strings list is enough because no cell here has t="s".
  const Rows rows = import::parse_xlsx_sheet(worksheet(data), {});
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows[i], Row{cases[i].second}) << cases[i].first;
}

// Stored numbers come back as the shortest text that reads as the same
// double, whole values without a fraction, and never with an exponent.
TEST(XlsxNumbers, ShortestPlainText) {
  // Large integers come back as the shortest digits that round-trip, padded with zeros. For
  // example, 9223372036854775807 is held as the double 9223372036854775808, whose shortest form is
  // 9223372036854776, widened back to 19 digits. Underflow keeps the sign, and surrounding spaces
  // and a leading plus are dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12", "12"},
      {"2.5", "2.5"},
      {"0.1", "0.1"},
      {"1E6", "1000000"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"-0", "-0"},
      {"-1.5E-3", "-0.0015"},
      {"9223372036854775807", "9223372036854776000"},
      {"12345678901234567890", "12345678901234567000"},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0')},
      {" +4 ", "4"},
      // Below the smallest double: zero, not the stored exponent.
      {"1e-400", "0"},
      {"-2.5E-999", "-0"},
      // Not a number: kept as stored.
      {"n/a", "n/a"},
  };
  std::string data;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    data += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) + "\"><v>" +
            cases[i].first + "</v></c></row>";
  }
  const Rows rows = import::parse_xlsx_sheet(worksheet(data), {});
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i], Row{cases[i].second}) << cases[i].first;
  }
}

// Trace of the first case: the unnumbered rows give rows 1 and 2, and r="5" jumps ahead, leaving
// rows 3 and 4 empty. The unnumbered cell after C5 lands in D5, and the last row becomes row 6,
// where <c/> fills A6. The widest column, D, sets four columns for every row.
TEST_F(ReadXlsx, CellsPlacedByPosition) {
  // No r attributes: rows follow each other, cells too; a row or cell with
  // one moves the position, and the used range starts at its first value.
  EXPECT_EQ(read(package("<row><c><v>1</v></c><c><v>2</v></c></row>"
                         "<row><c><v>3</v></c></row>"
                         "<row r=\"5\"><c r=\"C5\"><v>4</v></c><c><v>5</v></c></row>"
                         "<row><c/><c><v>6</v></c></row>")),
            (Rows{{"1", "2", "", ""},
                  {"3", "", "", ""},
                  {"", "", "", ""},
                  {"", "", "", ""},
                  {"", "", "4", "5"},
                  {"", "6", "", ""}}));
  // The output starts at C3, the first used row and column, so E4 ends up in the third column of
  // the second row.
  EXPECT_EQ(read(package("<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>"
                         "<row r=\"4\"><c r=\"E4\"><v>2</v></c></row>")),
            (Rows{{"1", "", ""}, {"", "", "2"}}));
  // A styled cell without a value counts as unused, so a sheet holding only that reads as no rows
  // at all.
  EXPECT_EQ(read(package("<row r=\"1\"><c r=\"A1\" s=\"1\"/></row>")), Rows{});
}

// "/book/classeur.xml" and "/parts/./b.xml" are absolute from the package root, with "." dropped.
// "../parts/a.xml" resolves against the book folder. The x: prefix shows that elements are matched
// by namespace URI, not by prefix.
TEST_F(ReadXlsx, FirstSheetInWorkbookOrder) {
  // The workbook is found through the package relationships and lists the
  // second part first; the part order in the zip says nothing.
  const ZipEntries entries = {
      {"_rels/.rels", rels({{"rId7", "officeDocument", "/book/classeur.xml"}})},
      {"book/classeur.xml",
       std::string("<x:workbook xmlns:x=\"") + kMain + "\" xmlns:r=\"" + kRelNs +
           "\"><x:sheets><x:sheet name=\"Élèves\" sheetId=\"2\" r:id=\"rB\"/>"
           "<x:sheet name=\"Autre\" sheetId=\"1\" r:id=\"rA\"/></x:sheets></x:workbook>"},
      {"book/_rels/classeur.xml.rels",
       rels({{"rA", "worksheet", "../parts/a.xml"}, {"rB", "worksheet", "/parts/./b.xml"}})},
      {"parts/a.xml",
       worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>")},
      {"parts/b.xml",
       worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>b</t></is></c></row>")},
  };
  // The .xlsm extension is read like .xlsx, and the first sheet listed, rB, is chosen over sheetId
  // 1.
  EXPECT_EQ(read(entries, "book.xlsm"), (Rows{{"b"}}));
}

TEST_F(ReadXlsx, Failures) {
  const std::string open = "Impossible d'ouvrir le fichier Excel";
  const std::string no_sheet = "Le fichier ne contient aucune feuille";
  const std::string sheet = "Impossible de lire la première feuille";

  // A missing file, a plain text file, an encrypted container and a truncated zip all fail at the
  // opening step.
  EXPECT_EQ(error_of([&] { import::read_xlsx((dir_ / "absent.xlsx").string()); }), open);
  write_file(dir_ / "text.xlsx", "Nom,Prénom\n");
  EXPECT_EQ(error_of([&] { import::read_xlsx((dir_ / "text.xlsx").string()); }), open);
  // Encrypted with a password: an OLE container, not a zip.
  EXPECT_EQ(
      error_of([&] { import::read_xlsx((kSheets / "calamine__pass_protected.xlsx").string()); }),
      open);
  // Cut in the middle: the central directory is gone.
  const std::string whole = read_file(kSheets / "readxl__types.xlsx");
  write_file(dir_ / "cut.xlsx", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(error_of([&] { import::read_xlsx((dir_ / "cut.xlsx").string()); }), open);

  ZipEntries no_workbook = package("");
  // Erasing index 1 removes the workbook part; this too is reported as an opening failure, not as
  // a sheet failure.
  no_workbook.erase(no_workbook.begin() + 1);
  EXPECT_EQ(read_error(no_workbook), open);

  // The unclosed shared-string item makes the part malformed, and that failure is reported with
  // the opening message.
  ZipEntries bad_shared = package("", "<si><t>x</t>");
  EXPECT_EQ(read_error(bad_shared), open);

  ZipEntries empty_book = package("");
  empty_book[1].second = std::string("<workbook xmlns=\"") + kMain + "\"><sheets/></workbook>";
  EXPECT_EQ(read_error(empty_book), no_sheet);

  ZipEntries no_part = package("");
  // With no shared strings, the last entry is the worksheet, so the workbook names a sheet whose
  // part is missing.
  no_part.pop_back();
  EXPECT_EQ(read_error(no_part), sheet);

  // A missing </c>, a reference with the digits before the letters, and a shared index of 3
  // against a one-item list all fail at the sheet step.
  EXPECT_EQ(read_error(package("<row><c><v>1</v></row>")), sheet);
  EXPECT_EQ(read_error(package("<row><c r=\"1A\"><v>1</v></c></row>")), sheet);
  EXPECT_EQ(read_error(package("<row><c t=\"s\"><v>3</v></c></row>", "<si><t>x</t></si>")), sheet);
  // A rectangle from A1 to the last cell of a sheet cannot be laid out.
  EXPECT_EQ(read_error(package("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                               "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>")),
            sheet);
}

// Entity expansion is refused before it starts: no hang, no memory blow-up.
TEST_F(ReadXlsx, DocumentTypeRefused) {
  // Entity a is 10 characters, and each of the next eleven entities repeats the one before it ten
  // times. The last one, l, would therefore expand to 10^12 characters.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + std::string(1, static_cast<char>('a' + i - 1)) + ";";
    bomb += "\">";
  }
  bomb += "]><worksheet xmlns=\"" + std::string(kMain) +
          "\"><sheetData><row><c t=\"inlineStr\"><is><t>&l;</t></is></c></row></sheetData>"
          "</worksheet>";
  ZipEntries entries = package("");
  // The worksheet part sits at index 3 of the package entries.
  entries[3].second = bomb;
  EXPECT_EQ(read_error(entries), "Impossible de lire la première feuille");
}

TEST(XlsxEscapes, Decoding) {
  // Lowercase hex is accepted. Escapes with three digits, non-hex digits or no closing underscore
  // stay literal, as does a low surrogate with no high surrogate before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"_x0041_", "A"},
      {"_x00e9_t_x00E9_", "\xC3\xA9t\xC3\xA9"},
      {"_x005F_x0041_", "_x0041_"},
      {"_x004_ _xZZZZ_ _x0041", "_x004_ _xZZZZ_ _x0041"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xDE00_", "_xDE00_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(import::decode_xlsx_escapes(in), out) << in;
}

TEST(ReadXlsxCorpus, RealWorkbooks) {
  // Data starting at B3 comes back from (0, 0).
  EXPECT_EQ(
      import::read_xlsx((kSheets / "readxl__geometry.xlsx").string()),
      (Rows{{"var1", "var2", "var3"}, {"aa", "bb", "cc"}, {"dd", "ee", "ff"}, {"gg", "hh", "ii"}}));
  // Dates as day numbers, booleans, an empty column and an empty row kept.
  const Rows types = import::read_xlsx((kSheets / "readxl__types.xlsx").string());
  ASSERT_EQ(types.size(), 6u);
  // The first column of this row is empty, and row 3 is entirely empty, yet both are kept in
  // place.
  EXPECT_EQ(types[1], (Row{"", "true", "41331", "1", "hello"}));
  EXPECT_EQ(types[3], (Row{"", "", "", "", ""}));
  // Rich-text runs in shared strings.
  const Rows rich = import::read_xlsx((kSheets / "sheetjs__rich_text_stress.xlsx").string());
  ASSERT_GE(rich.size(), 2u);
  EXPECT_EQ(rich[1], (Row{"bold", "this text is bold, sure enough"}));
  // A macro workbook reads like any other.
  const Rows xlsm = import::read_xlsx((kSheets / "openpyxl__vba+comments.xlsm").string());
  // Only the row count is checked; the macro parts must not stop the sheet from being read.
  EXPECT_EQ(xlsm.size(), 8u);
}

// The in-memory entry reads the same as the file reader.
TEST(ReadXlsxBytes, SameAsFile) {
  const std::filesystem::path path = kSheets / "sheetjs__ErrorTypes.xlsx";
  // The same bytes go through both entry points, so any difference lies between the byte reader
  // and the file reader.
  EXPECT_EQ(import::read_xlsx_bytes(read_file(path)), import::read_xlsx(path.string()));
}

}  // namespace

}  // namespace velmora
