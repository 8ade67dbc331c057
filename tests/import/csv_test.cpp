/*
 * Tests the CSV reader on in-memory bytes and on files. It covers how records and fields split,
 * line endings, the byte order mark, quoting, UTF-8 checks and open failures. A large file, read
 * through the streaming reader, must give the same rows as the in-memory parse of its bytes.
 * Errors are compared by their outermost message through outermost_error, which also checks that a
 * cause sits beneath that message.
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

namespace velmora {

namespace {

using import::Row;
using Rows = std::vector<Row>;
using velmora::testing::TempDir;
using velmora::testing::write_file;

const std::filesystem::path kSheets = std::filesystem::path(VELMORA_CORPUS_DIR) / "sheets";

// Runs f and returns the outermost message of the velmora::Error it throws. A call that returns
// normally yields "(no error)", which matches no expected message, so the comparison fails with a
// readable value; other exception types pass straight through.
std::string outermost_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmora::Error& e) {
    EXPECT_GE(e.chain().size(), 2u) << "the cause should sit under the message";
    return e.outermost();
  }
  return "(no error)";
}

// One table entry: a label printed on failure, the raw input bytes, and the rows expected from
// them.
struct CsvCase {
  const char* what;
  std::string bytes;
  Rows rows;
};

// Each case is parsed on its own. CR, LF and CRLF each end a record, and a record with no
// characters yields no row, while "\"\"" yields one row with an empty field. A byte order mark is
// dropped only at the very start. A quote opens a quoted section only at the start of a field;
// elsewhere it is kept as text.
TEST(ReadCsv, RecordsAndFields) {
  const std::vector<CsvCase> cases = {
      {"plain", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"CRLF", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"CR only", "a\rb\r", {{"a"}, {"b"}}},
      {"mixed ends", "a\r\nb\nc\rd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"empty lines give no row", "\n\r\n\ra\n\n\r\nb\n\n", {{"a"}, {"b"}}},
      {"blank lines only", "\r\n\n\r", {}},
      {"empty file", "", {}},
      {"BOM skipped", "\xEF\xBB\xBFNom,Pr\xC3\xA9nom\n", {{"Nom", "Pr\xC3\xA9nom"}}},
      {"BOM only at the start",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {{"a"},
        {"\xEF\xBB\xBF"
         "b"}}},
      {"different lengths", "a\nb,c,d\n,\n", {{"a"}, {"b", "c", "d"}, {"", ""}}},
      {"trailing comma", "a,\n", {{"a", ""}}},
      {"no trimming", " a , b \n", {{" a ", " b "}}},
      {"semicolons are text", "a;b;c\n", {{"a;b;c"}}},
      {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
      {"quoted line breaks", "\"l1\nl2\r\nl3\rl4\",x\n", {{"l1\nl2\r\nl3\rl4", "x"}}},
      {"empty quoted field is a row", "\"\"\n", {{""}}},
      {"stray quote kept", "ab\"c,d\"\n", {{"ab\"c", "d\""}}},
      {"text after closing quote kept", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"quote after closing quote is plain", "\"a\"b\"c\n", {{"ab\"c"}}},
      {"unterminated quote runs to the end", "\"abc\ndef", {{"abc\ndef"}}},
      {"quote ends at the end of the file", "\"abc\"", {{"abc"}}},
  };
  for (const CsvCase& c : cases) {
    EXPECT_EQ(import::read_csv_bytes(c.bytes), c.rows) << c.what;
  }
}

// Each input has a bad byte sequence inside a plain field, inside quotes, or cut off at the very
// end. The call fails as a whole instead of returning the rows that came before it.
TEST(ReadCsv, InvalidUtf8FailsTheWholeFile) {
  for (std::string bytes : {std::string("ok\nb\xE9p\xE9,x\nok\n"), std::string("\"a\xC3\",b\n"),
                            std::string("ok\nend\xE2\x82")}) {
    EXPECT_EQ(outermost_error([&] { import::read_csv_bytes(bytes); }), "Ligne CSV invalide")
        << bytes;
  }
}

// A missing file and a directory both fail at opening. A file that opens but whose bytes are not
// valid UTF-8 fails at decoding instead, so the two messages tell the stages apart.
TEST(ReadCsv, FileErrors) {
  TempDir dir;
  EXPECT_EQ(outermost_error([&] { import::read_csv((dir / "absent.csv").string()); }),
            "Impossible d'ouvrir le fichier CSV");
  EXPECT_EQ(outermost_error([&] { import::read_csv(dir.path().string()); }),
            "Impossible d'ouvrir le fichier CSV");
  write_file(dir / "latin1.csv", "Nom\nJos\xE9\n");
  EXPECT_EQ(outermost_error([&] { import::read_csv((dir / "latin1.csv").string()); }),
            "Ligne CSV invalide");
}

// A file several read buffers long puts quotes, doubled quotes, CRLF pairs
// and multi-byte characters across every buffer boundary.
TEST(ReadCsv, LargeFileReadsLikeMemory) {
  // The byte order mark comes first, so the streaming reader must drop it exactly once. Every
  // seventh record (i = 0, 7, 14, ...) adds a blank line, which must add no row, so the count
  // stays 40000.
  std::string bytes = "\xEF\xBB\xBF";
  for (int i = 0; i < 40000; ++i) {
    bytes += std::to_string(i) + ",\"q\"\"uo,\r\nte\",\xC3\xA9l\xC3\xA8ve\r\n";
    if (i % 7 == 0) bytes += "\r\n";
  }
  TempDir dir;
  write_file(dir / "big.csv", bytes);
  const Rows rows = import::read_csv((dir / "big.csv").string());
  ASSERT_EQ(rows.size(), 40000u);
  EXPECT_EQ(rows, import::read_csv_bytes(bytes));
  // The last record, traced: the doubled quote becomes one quote, the CRLF inside quotes is kept,
  // and the two-byte characters come through whole.
  EXPECT_EQ(rows[39999], (Row{"39999", "q\"uo,\r\nte", "\xC3\xA9l\xC3\xA8ve"}));
}

// The Windows-1252 sheet is refused as invalid text; no other encoding is tried.
TEST(ReadCsv, CorpusFiles) {
  EXPECT_EQ(outermost_error([] {
              import::read_csv((kSheets / "phpspreadsheet__premiere.win1252.csv").string());
            }),
            "Ligne CSV invalide");

  // Split only at the commas.
  EXPECT_EQ(import::read_csv((kSheets / "phpspreadsheet__semicolon_separated.csv").string()),
            (Rows{{"This;Are;Headers"},
                  {"Cell A2;Number with comma;25", "5"},
                  {"Two colons and a comma;B|3;:", ":"}}));

  // Records in this sheet end with a CR alone, and the third record has a CR inside quotes that
  // stays in its field.
  const Rows mac = import::read_csv((kSheets / "csvkit__mac_newlines.csv").string());
  ASSERT_EQ(mac.size(), 3u);
  EXPECT_EQ(mac[0], (Row{"a", "b", "c"}));
  EXPECT_EQ(mac[2], (Row{"Once upon\ra time", "5", "6"}));

  const Rows bom = import::read_csv((kSheets / "csvkit__test_utf8_bom.csv").string());
  ASSERT_FALSE(bom.empty());
  EXPECT_EQ(bom[0][0], "foo");

  const Rows crlf = import::read_csv((kSheets / "csv-spectrum__newlines_crlf.csv").string());
  ASSERT_EQ(crlf.size(), 4u);
  EXPECT_EQ(crlf[3], (Row{"7", "8", "9"}));
}

}  // namespace

}  // namespace velmora
