/*
 * Tests the ODS reader by building spreadsheet packages in a temporary directory and comparing the
 * rows it returns, or the outermost message of the error it throws, with expected values. The
 * helpers nest: text_cell and raw XML make rows, table wraps them in a named table, content wraps
 * tables in a document body that declares the namespaces used, and package pairs that body with a
 * mimetype entry. ReadOds::read writes the zip and reads it back, and error_of also requires each
 * error to carry a cause beneath its outermost message. The corpus tests read real sheets and
 * check that the file, bytes and content entry points agree.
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

// VELMORA_CORPUS_DIR must be defined when compiling, or this line does not build.
const std::filesystem::path kSheets = std::filesystem::path(VELMORA_CORPUS_DIR) / "sheets";

std::string content(const std::string& tables) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
         "office:version=\"1.3\"><office:automatic-styles/><office:body><office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

// The declared 1024 columns do not widen the result: CellKinds gets rows of six cells, because
// only cells that hold values set the width.
std::string table(const std::string& rows, const std::string& name = "Feuille1") {
  return "<table:table table:name=\"" + name +
         "\"><table:table-column table:number-columns-repeated=\"1024\"/>" + rows +
         "</table:table>";
}

// This package holds only the mimetype and content.xml, and that is enough for every read in these
// tests.
ZipEntries package(const std::string& content_xml) {
  return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
          {"content.xml", content_xml}};
}

// attrs is pasted directly after the value-type attribute, so it must begin with a space.
std::string text_cell(const std::string& text, const std::string& attrs = "") {
  return "<table:table-cell office:value-type=\"string\"" + attrs + "><text:p>" + text +
         "</text:p></table:table-cell>";
}

class ReadOds : public ::testing::Test {
 protected:
  // Each call overwrites the same classe.ods in this fixture's directory, so a later read in the
  // same test sees only the latest content.
  Rows read(const std::string& content_xml) {
    const std::string path = (dir_ / "classe.ods").string();
    write_zip(path, package(content_xml));
    return import::read_ods(path);
  }
  // This returns "(no error)" when f does not throw, so an EXPECT_EQ against a message then fails
  // and shows that text. Exceptions that are not velmora::Error pass through uncaught.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const velmora::Error& e) {
      EXPECT_GE(e.chain().size(), 2u) << e.full();
      return e.outermost();
    }
    return "(no error)";
  }
  std::string read_error(const std::string& content_xml) {
    return error_of([&] { read(content_xml); });
  }
  TempDir dir_;
};

// Typed cells give their stored attribute, not the displayed text: 12 shown as "12,00" reads as
// "12", -1E3 reads as "-1000", the date and time stay raw, and the boolean is "false", not "FAUX".
// A string-value overrides the paragraph text, an untyped cell gives its text, and an error
// formula gives its displayed "#DIV/0!".
TEST_F(ReadOds, CellKinds) {
  const Rows rows = read(content(table(
      "<table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"12\"><text:p>12,00</text:p>"
      "</table:table-cell>"
      "<table:table-cell office:value-type=\"percentage\" office:value=\"0.125\"/>"
      "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" "
      "office:value=\"-1E3\"><text:p>-1 000,00 €</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2014-11-11\">"
      "<text:p>11/11/14</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT11H12M12S\">"
      "<text:p>11:12</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\">"
      "<text:p>FAUX</text:p></table:table-cell>"
      "</table:table-row><table:table-row>" +
      text_cell("shown", " office:string-value=\"stored\"") +
      // Paragraphs joined by line feeds; spaces, tabs and line breaks as
      // marked; the comment is no part of the text.
      "<table:table-cell office:value-type=\"string\">"
      "<office:annotation><dc:creator>x</dc:creator><text:p>note</text:p></office:annotation>"
      "<text:p>a<text:s text:c=\"3\"/>b<text:s/><text:span>c</text:span></text:p>"
      "<text:p>d<text:tab/>e<text:line-break/>f</text:p><text:p/></table:table-cell>"
      "<table:table-cell><text:p>sans type</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" "
      "office:value=\"0\" calcext:value-type=\"error\"><text:p>#DIV/0!</text:p>"
      "</table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"0.1\" "
      "table:formula=\"of:=1/10\"><text:p>0,1</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p/></table:table-cell>"
      "</table:table-row>")));
  // Second cell traced: text:s with c=3 gives three spaces and a bare one gives one, the span is
  // inlined, and tab and line-break become \t and \n. A \n separates paragraphs, so the trailing
  // empty text:p adds the final "\n".
  EXPECT_EQ(rows, (Rows{{"12", "0.125", "-1000", "2014-11-11", "PT11H12M12S", "false"},
                        {"stored", "a   b c\nd\te\nf\n", "sans type", "#DIV/0!", "0.1", ""}}));
}

TEST_F(ReadOds, RepeatsAndCoveredCells) {
  // These are two rows of 1024 empty cells. They are kept between values but dropped before the
  // first value and after the last.
  const std::string empty_row =
      "<table:table-row table:number-rows-repeated=\"2\">"
      "<table:table-cell table:number-columns-repeated=\"1024\"/>"
      "</table:table-row>";
  const Rows rows = read(content(
      table("<table:table-header-rows>" + empty_row +
            "</table:table-header-rows>"
            "<table:table-row table:number-rows-repeated=\"2\">"
            "<table:table-cell/>" +
            text_cell("x", " table:number-columns-repeated=\"2\"") +
            "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
            "<table:table-row-group><table:table-row>"
            "<table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
            "<text:p>fusion</text:p></table:table-cell><table:covered-table-cell/>" +
            text_cell("y") + "</table:table-row></table:table-row-group>" + empty_row +
            "<table:table-row>" + text_cell("z", " table:number-columns-repeated=\"2\"") +
            "</table:table-row>"
            "<table:table-row table:number-rows-repeated=\"1048000\">"
            "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>")));
  // The empty header rows vanish because the output starts at the first row with a value. The next
  // row is repeated twice, and so is its "x". The spanned cell gives "fusion" and the covered cell
  // gives "". The two empty rows between values stay. "x", "x" and "y" set the width at 3, and the
  // 16000 trailing cells and 1048000 trailing rows add nothing.
  EXPECT_EQ(rows, (Rows{{"", "x", "x"},
                        {"", "x", "x"},
                        {"fusion", "", "y"},
                        {"", "", ""},
                        {"", "", ""},
                        {"z", "z", ""}}));
}

// Counts as large as a writer may declare: empty repeats, before or after
// the values, cost nothing; values repeated beyond any sheet fail quickly.
TEST_F(ReadOds, EnormousRepeats) {
  // 10^18 is beyond any 32-bit count but still fits a signed 64-bit integer.
  const std::string huge = "1000000000000000000";
  const std::string empty_rows = "<table:table-row table:number-rows-repeated=\"" + huge +
                                 "\"><table:table-cell table:number-columns-repeated=\"" + huge +
                                 "\"/></table:table-row>";
  // Only the two values remain, starting in the first column, so leading empty rows and leading
  // empty columns are trimmed however large their counts.
  EXPECT_EQ(read(content(table(empty_rows + empty_rows +
                               "<table:table-row>"
                               "<table:table-cell table:number-columns-repeated=\"" +
                               huge + "\"/>" + text_cell("loin") + text_cell("après") +
                               "<table:table-cell table:number-columns-repeated=\"" + huge +
                               "\"/></table:table-row>" + empty_rows + empty_rows))),
            (Rows{{"loin", "après"}}));

  // A row that holds a value and is repeated 10^18 times, or a valued cell repeated 10^18 times,
  // must fail with the sheet message rather than be expanded.
  EXPECT_EQ(read_error(content(table("<table:table-row table:number-rows-repeated=\"" + huge +
                                     "\">" + text_cell("a") + "</table:table-row>"))),
            "Impossible de lire la première feuille");
  EXPECT_EQ(
      read_error(content(table("<table:table-row>" +
                               text_cell("a", " table:number-columns-repeated=\"" + huge + "\"") +
                               "</table:table-row>"))),
      "Impossible de lire la première feuille");
  // Past the last addressable row the position stays there.
  std::string rows;
  // Forty blocks of 10^18 rows add up to 4×10^19, above the unsigned 64-bit maximum of about
  // 1.8×10^19. The row position has to saturate rather than wrap, and "fin", the only value, still
  // comes out as the single row.
  for (int i = 0; i < 40; ++i) rows += empty_rows;
  EXPECT_EQ(
      read(content(table(rows + "<table:table-row>" + text_cell("fin") + "</table:table-row>"))),
      (Rows{{"fin"}}));
}

// Only the first table is read even when another follows. A table whose only cell is empty gives
// no rows at all, not one empty row.
TEST_F(ReadOds, FirstTableOnly) {
  EXPECT_EQ(read(content(
                table("<table:table-row>" + text_cell("un") + "</table:table-row>", "Première") +
                table("<table:table-row>" + text_cell("deux") + "</table:table-row>", "Seconde"))),
            (Rows{{"un"}}));
  EXPECT_EQ(read(content(table("<table:table-row><table:table-cell/></table:table-row>"))), Rows{});
}

TEST_F(ReadOds, Failures) {
  // These opening failures all share one message: an absent file, bytes that are not a zip, a zip
  // of another spreadsheet format, and a truncated archive.
  const std::string open = "Impossible d'ouvrir le fichier Excel";
  EXPECT_EQ(error_of([&] { import::read_ods((dir_ / "absent.ods").string()); }), open);
  write_file(dir_ / "faux.ods", "pas un zip");
  EXPECT_EQ(error_of([&] { import::read_ods((dir_ / "faux.ods").string()); }), open);
  EXPECT_EQ(error_of([&] { import::read_ods((kSheets / "readxl__types.xlsx").string()); }), open);
  const std::string whole = read_file(kSheets / "calamine__merged_cells.ods");
  // Dropping the last 200 bytes removes the end of the archive, where the zip format keeps its
  // central directory.
  write_file(dir_ / "coupe.ods", whole.substr(0, whole.size() - 200));
  EXPECT_EQ(error_of([&] { import::read_ods((dir_ / "coupe.ods").string()); }), open);

  // A content.xml that is not well-formed XML fails at opening, while a well-formed body with no
  // table gives the no-sheet message. A mismatched end tag fails while reading the sheet.
  EXPECT_EQ(read_error("<office:document-content"), open);
  EXPECT_EQ(read_error(content("")), "Le fichier ne contient aucune feuille");
  EXPECT_EQ(read_error(content(table("<table:table-row>" + text_cell("a") + "</table:row>"))),
            "Impossible de lire la première feuille");
  // A space count of 99999999 is rejected with the sheet message instead of producing that many
  // spaces.
  EXPECT_EQ(
      read_error(content(table("<table:table-row>" + text_cell("<text:s text:c=\"99999999\"/>") +
                               "</table:table-row>"))),
      "Impossible de lire la première feuille");
}

// Real files: leading and trailing runs of spaces are kept, a line break stays inside its cell,
// dates and times stay raw, and empty rows between repeated rows are kept.
TEST(ReadOdsCorpus, RealSheets) {
  const Rows data = import::read_ods((kSheets / "phpspreadsheet__data.ods").string());
  ASSERT_EQ(data.size(), 12u);
  EXPECT_EQ(data[7][0], "This has    4 spaces before and 2 after  ");
  EXPECT_EQ(data[10][0], "test with new \nLines");

  const Rows formats = import::read_ods((kSheets / "pyexcel-ods3__ods_formats.ods").string());
  ASSERT_GE(formats.size(), 2u);
  EXPECT_EQ(formats[1][0], "2014-11-11");
  EXPECT_EQ(formats[1][1], "PT11H12M12S");

  EXPECT_EQ(import::read_ods((kSheets / "calamine__number_rows_repeated.ods").string()),
            (Rows{{"A", "B"},
                  {"C", "D"},
                  {"C", "D"},
                  {"", ""},
                  {"", ""},
                  {"C", "D"},
                  {"", ""},
                  {"C", "D"}}));
}

// The same 1002 rows come from the path and from the file's bytes. parse_ods_content takes a bare
// content.xml string with no zip around it.
TEST(ReadOdsBytes, SameAsFile) {
  const std::filesystem::path path = kSheets / "spreadsheet-ods__data2.ods";
  const Rows rows = import::read_ods(path.string());
  EXPECT_EQ(rows.size(), 1002u);
  EXPECT_EQ(import::read_ods_bytes(read_file(path)), rows);
  EXPECT_EQ(import::parse_ods_content(
                content(table("<table:table-row>" + text_cell("m") + "</table:table-row>"))),
            (Rows{{"m"}}));
}

}  // namespace

}  // namespace velmora
