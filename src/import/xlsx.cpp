// Office Open XML workbooks (xlsx, xlsm): the package relationships lead to
// the workbook, the workbook's first <sheet> to its worksheet part, which is
// streamed cell by cell.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "import/memory_readers.hpp"
#include "import/readers.hpp"
#include "import/zip_xml.hpp"

namespace velmora::import {
namespace {

// Outer messages: everything in the first with_context block, the shared strings included, fails
// under kOpenFailed. A workbook without a <sheet> fails under kNoSheet. Locating or streaming that
// sheet fails under kSheetFailed.
constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier Excel";
constexpr char kNoSheet[] = "Le fichier ne contient aucune feuille";
constexpr char kSheetFailed[] = "Impossible de lire la première feuille";

// Transitional and strict documents use different namespace URIs for the same
// elements, so the readers below match local names only.

int hex_value(char c) {
  // -1 marks a non-hex character, which makes escape_at report no escape.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of an escape starting at s[i], if one is there.
std::optional<char32_t> escape_at(std::string_view s, std::size_t i) {
  // An escape is exactly seven characters: "_x", four hex digits, then "_". For example, "_x0041_"
  // gives 0x41. Four digits cap the value at 0xFFFF, one UTF-16 unit.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hex_value(s[i + k]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(h);
  }
  return v;
}

using text::append_utf8;

// Column letters and row digits ("B3") to zero-based (row, col).
std::pair<std::uint64_t, std::uint64_t> parse_cell_ref(std::string_view ref) {
  // Letters count in bijective base 26, with either case folded to lower by OR 0x20. "B3" gives
  // col 2, row 3, returned as (2, 1). "AA10" gives col 1*26+1 = 27, returned as (9, 26).
  std::size_t i = 0;
  std::uint64_t col = 0;
  // Ten letters already go far past any sheet; the bound keeps the sum exact.
  while (i < ref.size() && i < 10 &&
         ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    ++i;
  }
  std::optional<std::uint64_t> row;
  // Digits must follow at least one letter and run to the end of the ref. An eleventh letter stops
  // the loop on a non-digit, so it is refused. Row 0 is refused because rows count from 1, and i >
  // 0 keeps col - 1 from wrapping.
  if (i > 0 && i < ref.size() && ref[i] >= '0' && ref[i] <= '9') row = parse_u64(ref.substr(i));
  if (!row || *row == 0)
    throw velmora::Error("référence de cellule invalide : " + std::string(ref));
  return {*row - 1, col - 1};
}

// Joins a relationship target to the folder of the part that names it, and
// resolves "." and ".." segments.
std::string resolve_part(const std::string& base_dir, std::string_view target) {
  // A leading '/' anchors the target at the package root; otherwise base_dir, which ends in '/' or
  // is empty, is prefixed. With base "xl/", "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml" and "../docProps/app.xml" gives "docProps/app.xml".
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                : base_dir + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    // A ".." at the root has nothing to pop and is dropped. Empty segments from doubled slashes
    // are skipped.
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Keeps the trailing slash so resolve_part can prefix it as is: "xl/workbook.xml" gives "xl/", and
// a bare name gives "".
std::string folder_of(const std::string& part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty part gives "_rels/.rels", the
// package's own relationships.
std::string rels_part_of(const std::string& part) {
  std::size_t slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

// Keeps internal relationships only: a TargetMode of External points outside the package, and one
// without Id or Target cannot be looked up. Attributes are searched with an empty namespace, since
// unprefixed attributes have none.
class RelsHandler : public XmlHandler {
 public:
  std::vector<Relationship> rels;

  void start(XmlName name, const XmlAttributes& attrs) override {
    if (name.local != "Relationship") return;
    const char* mode = attrs.find("", "TargetMode");
    if (mode != nullptr && std::string_view(mode) == "External") return;
    const char* id = attrs.find("", "Id");
    const char* type = attrs.find("", "Type");
    const char* target = attrs.find("", "Target");
    if (id == nullptr || target == nullptr) return;
    rels.push_back({id, type != nullptr ? type : "", target});
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
};

// Compares only the type URI's last path segment, so transitional and strict URIs for the same
// relationship both match. The '/' check keeps "xsharedStrings" from matching "sharedStrings", and
// an empty type never matches.
bool type_is(const Relationship& r, std::string_view last_segment) {
  std::string_view t = r.type;
  return t.size() > last_segment.size() && t.ends_with(last_segment) &&
         t[t.size() - last_segment.size() - 1] == '/';
}

// The first <sheet> of the workbook, in workbook order.
class WorkbookHandler : public XmlHandler {
 public:
  bool found = false;
  std::string name;
  std::string rel_id;

  void start(XmlName n, const XmlAttributes& attrs) override {
    if (n.local == "sheets") in_sheets_ = true;
    if (!in_sheets_ || n.local != "sheet") return;
    found = true;
    if (const char* v = attrs.find("", "name")) name = v;
    // r:id, whatever the relationships namespace of this edition.
    if (const char* v = attrs.find_local("id")) rel_id = v;
    // Only the first sheet is read, so nothing after it is needed.
    finish_early();
  }
  void end(XmlName n) override {
    if (n.local == "sheets") in_sheets_ = false;
  }
  void text(std::string_view) override {}

 private:
  bool in_sheets_ = false;
};

// Rich text: the <t> runs of a string item, phonetic runs (<rPh>) left out.
class RichText {
 public:
  // phonetic_depth_ counts open <rPh> elements, so a <t> inside one, at any depth, is left out of
  // the value.
  void start(std::string_view local) {
    if (local == "rPh") ++phonetic_depth_;
    if (local == "t" && phonetic_depth_ == 0) {
      in_t_ = true;
      run_.clear();
    }
  }
  void end(std::string_view local) {
    if (local == "rPh" && phonetic_depth_ > 0) --phonetic_depth_;
    if (local == "t" && in_t_) {
      in_t_ = false;
      // Each run is decoded on its own, so an escape cannot span two runs.
      value_ += decode_xlsx_escapes(run_);
    }
  }
  void text(std::string_view data) {
    if (in_t_) run_.append(data);
  }
  void reset() {
    value_.clear();
    phonetic_depth_ = 0;
    in_t_ = false;
  }
  std::string& value() { return value_; }

 private:
  std::string value_;
  std::string run_;
  int phonetic_depth_ = 0;
  bool in_t_ = false;
};

// Each <si> appends exactly one string, even an empty one. A string's position in the vector is
// therefore the index that cells of type "s" hold.
class SharedStringsHandler : public XmlHandler {
 public:
  std::vector<std::string> strings;

  void start(XmlName n, const XmlAttributes&) override {
    if (n.local == "si") {
      in_si_ = true;
      item_.reset();
    } else if (in_si_) {
      item_.start(n.local);
    }
  }
  void end(XmlName n) override {
    if (n.local == "si" && in_si_) {
      in_si_ = false;
      strings.push_back(std::move(item_.value()));
    } else if (in_si_) {
      item_.end(n.local);
    }
  }
  void text(std::string_view data) override {
    if (in_si_) item_.text(data);
  }

 private:
  bool in_si_ = false;
  RichText item_;
};

// An error cell's stored text, as every reader gives it. The stored texts
// are those of the readers' list (#NULL!, #DIV/0!, #VALUE!, #REF!, #NAME?,
// #NUM!, #N/A) but for the one the legacy format calls #DATA!; a text of a
// newer kind is kept as stored.
std::string error_text(const std::string& stored) {
  return stored == "#GETTING_DATA" ? "#DATA!" : stored;
}

// Turns cells inside <sheetData> into SheetBuilder cells. A row without r follows the previous
// row, and the first row is 0. A cell without r takes the column after the previous cell of its
// row. Text comes only from <v> and an inline <is>, so text in <f> is never taken.
class SheetHandler : public XmlHandler {
 public:
  explicit SheetHandler(const std::vector<std::string>& shared) : shared_(shared) {}
  SheetBuilder builder;

  void start(XmlName n, const XmlAttributes& attrs) override {
    const std::string_view local = n.local;
    if (in_cell_) {
      if (in_inline_) {
        inline_.start(local);
      } else if (local == "v") {
        in_v_ = true;
        has_v_ = true;
      } else if (local == "is") {
        in_inline_ = true;
        has_inline_ = true;
      }
      return;
    }
    if (local == "sheetData") {
      in_data_ = true;
    } else if (in_data_ && local == "row") {
      if (const char* r = attrs.find("", "r")) {
        std::optional<std::uint64_t> v = parse_u64(r);
        // Row numbers count from 1; 0 or non-numeric text is an error rather than a guess.
        if (!v || *v == 0) throw velmora::Error("numéro de ligne invalide : " + std::string(r));
        row_ = *v - 1;
      } else {
        row_ = seen_row_ ? row_ + 1 : 0;
      }
      seen_row_ = true;
      next_col_ = 0;
    } else if (in_data_ && local == "c") {
      in_cell_ = true;
      if (const char* r = attrs.find("", "r")) {
        std::tie(cell_row_, cell_col_) = parse_cell_ref(r);
      } else {
        cell_row_ = seen_row_ ? row_ : 0;
        cell_col_ = next_col_;
      }
      // This also runs after a cell with its own ref, so "C5" followed by a cell without r puts
      // that cell in column index 3.
      next_col_ = cell_col_ + 1;
      const char* t = attrs.find("", "t");
      type_ = t != nullptr ? t : "n";
      v_.clear();
      // Per-cell state is reset at each <c>, so nothing leaks from the previous cell.
      inline_.reset();
      has_v_ = has_inline_ = in_v_ = in_inline_ = false;
    }
  }

  void end(XmlName n) override {
    const std::string_view local = n.local;
    if (in_cell_) {
      if (in_inline_) {
        if (local == "is") {
          in_inline_ = false;
        } else {
          inline_.end(local);
        }
      } else if (local == "v") {
        in_v_ = false;
      } else if (local == "c") {
        in_cell_ = false;
        // Empty text, as from a cell without <v>, is ignored by the builder.
        builder.set(cell_row_, cell_col_, cell_text());
      }
      return;
    }
    if (local == "sheetData") in_data_ = false;
  }

  void text(std::string_view data) override {
    if (in_v_) {
      v_.append(data);
    } else if (in_inline_) {
      inline_.text(data);
    }
  }

 private:
  // The first matching rule wins. In order: an inline string (or <is> without <v>), no value, a
  // shared-string index, a boolean, an error, literal text or a date, and finally anything else,
  // type "n" or unknown, read as a number.
  std::string cell_text() {
    if (type_ == "inlineStr" || (has_inline_ && !has_v_)) return std::move(inline_.value());
    if (!has_v_) return {};
    if (type_ == "s") {
      std::optional<std::uint64_t> index = parse_u64(v_);
      // An index that is not a number or lies past the table is an error. The string is copied
      // because other cells may use the same index.
      if (!index || *index >= shared_.size())
        throw velmora::Error("chaîne partagée inconnue : " + v_);
      return shared_[*index];
    }
    if (type_ == "b") {
      std::string_view v = trim_ascii(v_);
      if (v == "1" || v == "true") return "true";
      if (v == "0" || v == "false") return "false";
      return v_;
    }
    if (type_ == "e") return error_text(v_);
    if (type_ == "str" || type_ == "d") return v_;
    return number_text(v_);
  }

  // This is a reference, so the shared strings must outlive the handler.
  const std::vector<std::string>& shared_;
  bool in_data_ = false;
  bool seen_row_ = false;
  std::uint64_t row_ = 0;
  std::uint64_t next_col_ = 0;

  bool in_cell_ = false;
  std::uint64_t cell_row_ = 0;
  std::uint64_t cell_col_ = 0;
  std::string type_;
  std::string v_;
  bool has_v_ = false;
  bool in_v_ = false;
  RichText inline_;
  bool has_inline_ = false;
  bool in_inline_ = false;
};

std::vector<Relationship> read_rels(const ZipArchive& zip, const std::string& part) {
  RelsHandler handler;
  const std::string rels = rels_part_of(part);
  if (zip.has(rels)) zip.parse(rels, handler);
  return std::move(handler.rels);
}

std::vector<Row> read_workbook(const ZipArchive& zip) {
  struct Opened {
    bool has_sheet = false;
    std::string sheet_name;
    std::string sheet_part;
    std::vector<std::string> shared;
  };
  Opened opened = velmora::with_context(kOpenFailed, [&] {
    Opened o;
    std::string workbook = "xl/workbook.xml";
    // The package relationships name the workbook part. Without an officeDocument relationship,
    // the usual path is kept.
    for (const Relationship& r : read_rels(zip, "")) {
      if (type_is(r, "officeDocument")) {
        workbook = resolve_part("", r.target);
        break;
      }
    }
    WorkbookHandler book;
    zip.parse(workbook, book);
    const std::vector<Relationship> rels = read_rels(zip, workbook);
    const std::string dir = folder_of(workbook);

    std::string shared_part;
    for (const Relationship& r : rels) {
      // The last sharedStrings relationship wins. With none, the workbook folder's
      // sharedStrings.xml is used if it is present.
      if (type_is(r, "sharedStrings")) shared_part = resolve_part(dir, r.target);
    }
    if (shared_part.empty() && zip.has(dir + "sharedStrings.xml")) {
      shared_part = dir + "sharedStrings.xml";
    }
    // A part named but absent leaves the table empty, as if unnamed.
    if (!shared_part.empty() && zip.has(shared_part)) {
      SharedStringsHandler strings;
      zip.parse(shared_part, strings);
      o.shared = std::move(strings.strings);
    }

    o.has_sheet = book.found;
    // The sheet part is the relationship whose Id equals the sheet's r:id. If none is found it
    // stays empty, and the sheet step reports that with the sheet's name.
    for (const Relationship& r : rels) {
      if (book.found && r.id == book.rel_id) o.sheet_part = resolve_part(dir, r.target);
    }
    o.sheet_name = book.name;
    return o;
  });
  if (!opened.has_sheet) {
    // This throw is outside the kOpenFailed block, and kNoSheet goes over the cause as the outer
    // message.
    throw std::move(velmora::Error("le classeur ne déclare aucune feuille").context(kNoSheet));
  }
  return velmora::with_context(kSheetFailed, [&] {
    if (opened.sheet_part.empty())
      throw velmora::Error("aucune partie pour la feuille « " + opened.sheet_name + " »");
    SheetHandler sheet(opened.shared);
    zip.parse(opened.sheet_part, sheet);
    return sheet.builder.finish();
  });
}

}  // namespace

std::string decode_xlsx_escapes(std::string_view s) {
  // Text without "_x" holds no escape and is returned as is.
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<char32_t> unit = escape_at(s, i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    // A high surrogate followed at once by a low one forms one character, written as UTF-8. For
    // example, "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and consumes 14
    // characters.
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      std::optional<char32_t> low = escape_at(s, i + 7);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        i += 14;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      // A lone surrogate names no character: the text stays as written.
      out.append(s.substr(i, 7));
    } else {
      append_utf8(out, *unit);
    }
    // Scanning resumes after the escape, so "_x005F_x0041_" gives "_x0041_": an escaped underscore
    // is how a literal escape is written.
    i += 7;
  }
  return out;
}

// Parses one worksheet held in memory with the same handler read_workbook uses. shared must hold
// the workbook's strings for cells of type "s".
std::vector<Row> parse_xlsx_sheet(std::string_view xml, const std::vector<std::string>& shared) {
  SheetHandler sheet(shared);
  parse_xml(xml, sheet);
  return sheet.builder.finish();
}

std::vector<std::string> parse_xlsx_shared_strings(std::string_view xml) {
  SharedStringsHandler strings;
  parse_xml(xml, strings);
  return std::move(strings.strings);
}

// The archive reads bytes in place, so the bytes must outlive it; here they outlive the call. The
// optional lets the archive be built inside with_context, so only opening errors get kOpenFailed.
std::vector<Row> read_xlsx_bytes(std::string_view bytes) {
  std::optional<ZipArchive> zip;
  velmora::with_context(kOpenFailed, [&] { zip.emplace(ZipArchive::open_bytes(bytes)); });
  return read_workbook(*zip);
}

std::vector<Row> read_xlsx(const std::string& path) {
  std::optional<ZipArchive> zip;
  velmora::with_context(kOpenFailed, [&] { zip.emplace(ZipArchive::open_file(path)); });
  return read_workbook(*zip);
}

}  // namespace velmora::import
