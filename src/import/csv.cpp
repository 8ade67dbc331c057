// CSV per RFC 4180, read as a byte-level state machine over buffered chunks.
// Records end at LF, CR or CRLF; a stray quote in an unquoted field, and text
// after a closing quote, stay in the field.

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "import/memory_readers.hpp"
#include "import/readers.hpp"

namespace velmora::import {
namespace {

// kOpenFailed wraps failures from opening the file. kBadLine wraps everything that goes wrong
// while the chunks are read and parsed.
constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier CSV";
constexpr char kBadLine[] = "Ligne CSV invalide";

// Call feed for each chunk in order, then call finish once. The state persists across calls, so a
// field or quoted section cut by a chunk boundary simply continues. finish moves rows_ out, so the
// parser cannot be reused.
class CsvParser {
 public:
  void feed(std::string_view data) {
    // Until three bytes have arrived, they are only stored in head_ and nothing is parsed. A file
    // shorter than three bytes is parsed by finish.
    if (!bom_checked_) {
      // The mark is looked for in the first three bytes of the file, which
      // may come in more than one chunk.
      while (!data.empty() && head_.size() < 3) {
        head_ += data.front();
        data.remove_prefix(1);
      }
      if (head_.size() < 3) return;
      check_bom();
    }
    consume(data);
  }

  // A record still open at end of input is closed here. "a,b" ends in kUnquoted and gives
  // {"a","b"}. "a," ends in kFieldStart and gives {"a",""}. An unclosed quote keeps its text as
  // the last field.
  std::vector<Row> finish() {
    if (!bom_checked_) check_bom();
    switch (state_) {
      case State::kRecordStart:
        break;
      case State::kFieldStart:
      case State::kUnquoted:
      case State::kQuoted:
      case State::kQuoteInQuoted:
        end_record();
        break;
    }
    return std::move(rows_);
  }

 private:
  enum class State { kRecordStart, kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

  void check_bom() {
    bom_checked_ = true;
    // head_ is moved out and emptied. rest points into the local copy, which lives until consume
    // returns.
    std::string head = std::move(head_);
    std::string_view rest = head;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    consume(rest);
  }

  static bool is_line_end(char c) { return c == '\n' || c == '\r'; }

  void end_field() {
    record_.push_back(std::move(field_));
    // This puts the moved-from string back into a known empty state.
    field_.clear();
  }

  void end_record() {
    end_field();
    // Rows are counted from 1, not lines. Skipped blank lines are not counted, and neither are
    // line ends inside quotes.
    ++record_number_;
    for (const std::string& f : record_) {
      if (!text::is_valid_utf8(f)) {
        throw std::move(velmora::Error("l'enregistrement " + std::to_string(record_number_) +
                                       " n'est pas en UTF-8 valide")
                            .context(kBadLine));
      }
    }
    const std::size_t width = record_.size();
    rows_.push_back(std::move(record_));
    record_.clear();
    // Reserving the last row's width saves regrowth when every row has the same width.
    record_.reserve(width);
    state_ = State::kRecordStart;
  }

  void consume(std::string_view data) {
    const char* p = data.data();
    const char* const end = p + data.size();
    while (p < end) {
      const char c = *p;
      switch (state_) {
        case State::kRecordStart:
          // Line ends here are empty lines, or the LF of a CRLF: no row.
          if (is_line_end(c)) {
            ++p;
            break;
          }
          // A row begins on any other byte. A line holding only "" therefore gives a row with one
          // empty field.
          state_ = State::kFieldStart;
          [[fallthrough]];
        case State::kFieldStart:
          ++p;
          if (c == '"') {
            state_ = State::kQuoted;
          } else if (c == ',') {
            end_field();
          } else if (is_line_end(c)) {
            // A line end straight after a comma ends the record with a trailing empty field:
            // "a,\n" gives {"a",""}.
            end_record();
          } else {
            field_ += c;
            state_ = State::kUnquoted;
          }
          break;
        case State::kUnquoted: {
          const char* q = p;
          while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
          field_.append(p, q);
          p = q;
          if (p == end) break;
          if (*p++ == ',') {
            end_field();
            state_ = State::kFieldStart;
          } else {
            end_record();
          }
          break;
        }
        case State::kQuoted: {
          const char* q = p;
          while (q < end && *q != '"') ++q;
          field_.append(p, q);
          p = q;
          if (p == end) break;
          ++p;
          state_ = State::kQuoteInQuoted;
          break;
        }
        case State::kQuoteInQuoted:
          ++p;
          // A doubled quote is a literal quote: "a""b" gives a"b. Any other byte after a closing
          // quote continues the field unquoted: "ab"c gives abc.
          if (c == '"') {
            field_ += '"';
            state_ = State::kQuoted;
          } else if (c == ',') {
            end_field();
            state_ = State::kFieldStart;
          } else if (is_line_end(c)) {
            end_record();
          } else {
            field_ += c;
            state_ = State::kUnquoted;
          }
          break;
      }
    }
  }

  State state_ = State::kRecordStart;
  bool bom_checked_ = false;
  // Holds up to the first three bytes until check_bom runs.
  std::string head_;
  std::string field_;
  Row record_;
  std::vector<Row> rows_;
  std::uint64_t record_number_ = 0;
};

}  // namespace

std::vector<Row> read_csv_bytes(std::string_view bytes) {
  CsvParser parser;
  // The whole input goes through as one chunk.
  parser.feed(bytes);
  return parser.finish();
}

std::vector<Row> read_csv(const std::string& path) {
  std::optional<files::RegularFile> file;
  velmora::with_context(kOpenFailed, [&] { file.emplace(path); });
  CsvParser parser;
  // The file is read in 256 KiB chunks. A read of zero bytes ends the loop.
  std::vector<char> buffer(256 * 1024);
  velmora::with_context(kBadLine, [&] {
    while (std::size_t n = file->read_some(buffer.data(), buffer.size()))
      parser.feed(std::string_view(buffer.data(), n));
  });
  // finish is outside the kBadLine wrapper, so an invalid last record without a final line end
  // carries only the context end_record gives it.
  return parser.finish();
}

}  // namespace velmora::import
