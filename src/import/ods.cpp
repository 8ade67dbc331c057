// OpenDocument spreadsheets: the first <table:table> of content.xml, streamed.
// Repeated rows and cells are kept as blocks, so a sheet that declares a
// billion empty rows costs nothing, and one whose repeats hold values costs
// what its used range costs.
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "import/memory_readers.hpp"
#include "import/readers.hpp"
#include "import/zip_xml.hpp"

namespace velmora::import {
namespace {

// Failures before the first table starts are reported with kOpenFailed. Failures inside it or
// after it are reported with kSheetFailed.
constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier Excel";
constexpr char kNoSheet[] = "Le fichier ne contient aucune feuille";
constexpr char kSheetFailed[] = "Impossible de lire la première feuille";

// Elements are matched on these namespace URIs through XmlName.ns, not on the prefixes a file
// happens to use.
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcext =
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// Spaces that <text:s> may add to one cell. The count is the writer's, and a
// damaged file must not make us allocate whatever it says.
constexpr std::uint64_t kMaxSpacesPerCell = 1 << 20;

// The sum sticks at the largest value instead of wrapping, so positions never go backwards. For
// example, 2^64-2 plus 5 gives 2^64-1, not 3.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? ~std::uint64_t{0} : sum;
}

// A repeat count; absent, zero or unreadable counts once.
std::uint64_t repeat_count(const XmlAttributes& attrs, std::string_view local) {
  // For example, "0" or "abc" count as 1, and "3" counts as 3.
  const char* v = attrs.find(kTable, local);
  if (v == nullptr) return 1;
  std::optional<std::uint64_t> n = parse_u64(v);
  return n && *n > 0 ? *n : 1;
}

std::string optional_attr(const XmlAttributes& attrs, std::string_view ns, std::string_view local,
                          bool* present = nullptr) {
  // This returns "" when the attribute is absent. present tells an absent attribute apart from an
  // empty one.
  const char* v = attrs.find(ns, local);
  if (present != nullptr) *present = v != nullptr;
  return v != nullptr ? v : "";
}

// depth_ counts open elements. Saved depths mark the first table (inside office:spreadsheet) and
// the current cell, paragraph and skipped subtree. A saved depth is nonzero only while that
// element is open. Each row takes its start from next_row_, and each cell from col_. The closing
// tag advances them by the repeat counts.
class ContentHandler : public XmlHandler {
 public:
  SheetBuilder builder;
  bool table_found() const { return table_depth_ != 0; }

  void start(XmlName n, const XmlAttributes& attrs) override {
    ++depth_;
    if (!table_found()) {
      if (n.ns == kOffice && n.local == "spreadsheet") in_spreadsheet_ = true;
      if (in_spreadsheet_ && n.ns == kTable && n.local == "table") table_depth_ = depth_;
      return;
    }
    // While a cell is open, every element goes to cell_start. A table nested inside a cell is
    // therefore never taken for rows.
    if (cell_depth_ != 0) {
      cell_start(n, attrs);
      return;
    }
    if (n.ns != kTable) return;
    if (n.local == "table-row") {
      in_row_ = true;
      row_ = next_row_;
      row_repeat_ = repeat_count(attrs, "number-rows-repeated");
      col_ = 0;
    } else if (in_row_ && (n.local == "table-cell" || n.local == "covered-table-cell")) {
      open_cell(attrs);
    }
  }

  void end(XmlName n) override {
    // depth is the value before the decrement, which is the depth at which the closing element
    // opened. That is what the saved depths are compared with.
    const int depth = depth_--;
    if (!table_found()) {
      if (n.ns == kOffice && n.local == "spreadsheet") in_spreadsheet_ = false;
      return;
    }
    if (cell_depth_ != 0) {
      if (depth == cell_depth_) {
        close_cell();
      } else {
        cell_end(depth);
      }
      return;
    }
    if (depth == table_depth_) {
      finish_early();
    } else if (n.ns == kTable && n.local == "table-row" && in_row_) {
      in_row_ = false;
      // For example, a row at 10 repeated 3 times makes the next row start at 13.
      next_row_ = saturating_add(row_, row_repeat_);
    }
  }

  void text(std::string_view data) override {
    // Text lying directly in the cell, outside any paragraph, is dropped.
    if (in_paragraph_ && skip_depth_ == 0) paragraphs_.append(data);
  }

 private:
  void open_cell(const XmlAttributes& attrs) {
    cell_depth_ = depth_;
    col_repeat_ = repeat_count(attrs, "number-columns-repeated");
    paragraphs_.clear();
    paragraph_count_ = 0;
    spaces_ = 0;
    fixed_text_.reset();

    const std::string type = optional_attr(attrs, kOffice, "value-type");
    bool present = false;
    std::string value;
    // This is checked first, so an error cell shows its paragraph text even when office:value-type
    // says float.
    if (optional_attr(attrs, kCalcext, "value-type") == "error") {
      // The paragraph holds the error text (#DIV/0!, ...).
    } else if (type == "float" || type == "percentage" || type == "currency") {
      value = optional_attr(attrs, kOffice, "value", &present);
      if (present) fixed_text_ = number_text(value);
    } else if (type == "date") {
      value = optional_attr(attrs, kOffice, "date-value", &present);
      if (present) fixed_text_ = value;
    } else if (type == "time") {
      value = optional_attr(attrs, kOffice, "time-value", &present);
      if (present) fixed_text_ = value;
    } else if (type == "boolean") {
      value = optional_attr(attrs, kOffice, "boolean-value", &present);
      if (present) {
        std::string_view v = trim_ascii(value);
        // "true"/"1" and "false"/"0" are normalised, ignoring surrounding ASCII space. Any other
        // value is kept as written.
        fixed_text_ = v == "true" || v == "1" ? "true" : v == "false" || v == "0" ? "false" : value;
      }
    } else if (type == "string") {
      value = optional_attr(attrs, kOffice, "string-value", &present);
      if (present) fixed_text_ = value;
    }
  }

  void close_cell() {
    // A typed value read from the attributes wins over the displayed paragraphs.
    std::string text = fixed_text_ ? std::move(*fixed_text_) : std::move(paragraphs_);
    // The same text fills every cell of the block, which is row_repeat_ rows by col_repeat_
    // columns.
    builder.set_repeated(row_, row_repeat_, col_, col_repeat_, std::move(text));
    // For example, a cell at column 2 repeated 4 times moves the next one to column 6.
    col_ = saturating_add(col_, col_repeat_);
    cell_depth_ = 0;
    in_paragraph_ = false;
    skip_depth_ = 0;
  }

  // Inside a cell: its paragraphs, joined by line feeds, hold its text;
  // comments, notes and drawings inside them do not.
  void cell_start(XmlName n, const XmlAttributes& attrs) {
    if (skip_depth_ != 0) return;
    if (!in_paragraph_) {
      // Only paragraphs that are direct children of the cell count. A paragraph nested in an
      // annotation or frame is not read.
      if (depth_ == cell_depth_ + 1 && n.ns == kText && (n.local == "p" || n.local == "h")) {
        in_paragraph_ = true;
        paragraph_depth_ = depth_;
        if (paragraph_count_++ > 0) paragraphs_ += '\n';
      }
      return;
    }
    // A non-text element or a note body opens a skipped subtree, and its text is ignored until it
    // closes. Spans and other text elements pass through.
    if (n.ns != kText || n.local == "note-body") {
      skip_depth_ = depth_;
    } else if (n.local == "s") {
      std::uint64_t count = 1;
      // A missing or unreadable c counts as one space.
      if (const char* c = attrs.find(kText, "c")) count = parse_u64(c).value_or(1);
      spaces_ = saturating_add(spaces_, count);
      // The limit applies to the cell's running total. This check runs before the append, so the
      // string never grows past it.
      if (spaces_ > kMaxSpacesPerCell) throw velmora::Error("trop d'espaces dans une cellule");
      paragraphs_.append(count, ' ');
    } else if (n.local == "tab") {
      paragraphs_ += '\t';
    } else if (n.local == "line-break") {
      paragraphs_ += '\n';
    }
  }

  void cell_end(int depth) {
    if (skip_depth_ != 0) {
      // Ends inside a skipped subtree are ignored, except the one that closes it.
      if (depth == skip_depth_) skip_depth_ = 0;
      return;
    }
    if (in_paragraph_ && depth == paragraph_depth_) in_paragraph_ = false;
  }

  int depth_ = 0;
  bool in_spreadsheet_ = false;
  int table_depth_ = 0;

  bool in_row_ = false;
  std::uint64_t next_row_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t row_repeat_ = 1;
  std::uint64_t col_ = 0;

  int cell_depth_ = 0;
  std::uint64_t col_repeat_ = 1;
  std::optional<std::string> fixed_text_;
  std::string paragraphs_;
  int paragraph_count_ = 0;
  bool in_paragraph_ = false;
  int paragraph_depth_ = 0;
  int skip_depth_ = 0;
  std::uint64_t spaces_ = 0;
};

// Failures before the first table starts are the workbook's; after, the
// sheet's.
template <typename Parse>
std::vector<Row> read_content(Parse&& parse) {
  // The handler lives outside the try block, so the catch clauses can still ask whether the table
  // had started.
  ContentHandler handler;
  try {
    parse(handler);
  } catch (velmora::Error& e) {
    throw std::move(e.context(handler.table_found() ? kSheetFailed : kOpenFailed));
  } catch (const std::exception& e) {
    // Exceptions that are not velmora ones keep their what() text as the cause.
    throw std::move(
        velmora::Error(e.what()).context(handler.table_found() ? kSheetFailed : kOpenFailed));
  }
  if (!handler.table_found()) {
    throw std::move(velmora::Error("content.xml ne contient aucune table").context(kNoSheet));
  }
  // Failures while building the final rows are the sheet's.
  return velmora::with_context(kSheetFailed, [&] { return handler.builder.finish(); });
}

std::vector<Row> read_archive(const ZipArchive& zip) {
  // Only content.xml is read from the package.
  return read_content([&](ContentHandler& h) { zip.parse("content.xml", h); });
}

}  // namespace

std::vector<Row> parse_ods_content(std::string_view xml) {
  return read_content([&](ContentHandler& h) { parse_xml(xml, h); });
}

std::vector<Row> read_ods_bytes(std::string_view bytes) {
  std::optional<ZipArchive> zip;
  // The archive is built inside the lambda so that its failures carry kOpenFailed. The optional
  // lets it outlive that call.
  velmora::with_context(kOpenFailed, [&] { zip.emplace(ZipArchive::open_bytes(bytes)); });
  return read_archive(*zip);
}

std::vector<Row> read_ods(const std::string& path) {
  std::optional<ZipArchive> zip;
  velmora::with_context(kOpenFailed, [&] { zip.emplace(ZipArchive::open_file(path)); });
  return read_archive(*zip);
}

}  // namespace velmora::import
