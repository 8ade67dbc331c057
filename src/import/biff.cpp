// BIFF5/7 and BIFF8 workbook streams: just enough of the record format to
// find the first worksheet and turn its cells into text. Every length and
// offset comes from the file, so each read is checked against what is there.

#include "import/biff.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "import/mac_code_pages.hpp"

namespace velmora::import::biff {
namespace {

constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier Excel";
constexpr char kNoSheet[] = "Le fichier ne contient aucune feuille";
constexpr char kSheetFailed[] = "Impossible de lire la première feuille";

enum RecordId : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilepass = 0x002F,
  kContinue = 0x003C,
  kCodepage = 0x0042,
  kBoundsheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};

// Reads little-endian fields from one record's body.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  std::size_t left() const { return data_.size() - pos_; }

  std::string_view take(std::size_t n) {
    if (n > left()) throw Error("enregistrement trop court");
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(take(2))); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(take(4))); }
  std::uint64_t u64() { return le(take(8)); }
  double f64() {
    std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  static std::uint64_t le(std::string_view b) {
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

struct Record {
  std::uint16_t id;
  std::string_view data;
};

// Walks the records of a stream from a given offset. Each record moves the
// position forward by at least its four-byte header, so a walk always ends.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t pos) : stream_(stream), pos_(pos) {
    if (pos > stream.size()) throw Error("position d'enregistrement hors du flux");
  }

  bool at_end() const { return pos_ == stream_.size(); }

  std::optional<std::uint16_t> peek_id() const {
    if (stream_.size() - pos_ < 4) return std::nullopt;
    return Cursor(stream_.substr(pos_, 2)).u16();
  }

  Record next() {
    if (stream_.size() - pos_ < 4) throw Error("en-tête d'enregistrement tronqué");
    Cursor header(stream_.substr(pos_, 4));
    const std::uint16_t id = header.u16();
    const std::uint16_t length = header.u16();
    if (length > stream_.size() - pos_ - 4) throw Error("enregistrement tronqué");
    Record r{id, stream_.substr(pos_ + 4, length)};
    pos_ += 4 + length;
    return r;
  }

  // A record and the CONTINUE records that carry the rest of it.
  std::vector<std::string_view> next_with_continues(std::string_view first) {
    std::vector<std::string_view> parts{first};
    while (peek_id() == kContinue) parts.push_back(next().data);
    return parts;
  }

 private:
  std::string_view stream_;
  std::size_t pos_;
};

using text::append_utf8;

// A lone surrogate cannot be written in UTF-8; it becomes U+FFFD.
std::string utf16_to_utf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append_utf8(out, u);
  }
  return out;
}

// The body of a record split over CONTINUE records. Plain fields flow over
// the boundaries, but a run of characters cut by one starts again, in the
// next part, with a byte that gives its width anew.
class ContinuedReader {
 public:
  explicit ContinuedReader(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

  bool at_end() {
    skip_finished_parts();
    return part_ == parts_.size();
  }

  std::uint8_t u8() {
    skip_finished_parts();
    if (part_ == parts_.size()) throw Error("données de chaîne tronquées");
    return static_cast<std::uint8_t>(parts_[part_][pos_++]);
  }
  std::uint16_t u16() {
    std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::uint32_t u32() {
    std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
  }

  void skip(std::uint64_t n) {
    while (n > 0) {
      skip_finished_parts();
      if (part_ == parts_.size()) throw Error("données de chaîne tronquées");
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - pos_));
      pos_ += step;
      n -= step;
    }
  }

  // `count` characters, one byte each (Latin-1) or two (UTF-16LE).
  void chars(std::uint32_t count, bool wide, std::u16string& out) {
    while (count > 0) {
      if (pos_ == parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) throw Error("chaîne tronquée");
        ++part_;
        pos_ = 0;
        if (parts_[part_].empty()) throw Error("chaîne tronquée");
        wide = (static_cast<std::uint8_t>(parts_[part_][pos_++]) & 0x01) != 0;
        continue;
      }
      std::string_view p = parts_[part_];
      const std::size_t width = wide ? 2 : 1;
      const std::size_t n = std::min<std::size_t>(count, (p.size() - pos_) / width);
      if (n == 0) throw Error("caractère coupé entre deux enregistrements");
      for (std::size_t k = 0; k < n; ++k, pos_ += width) {
        char16_t c = static_cast<unsigned char>(p[pos_]);
        if (wide) c = static_cast<char16_t>(c | (static_cast<unsigned char>(p[pos_ + 1]) << 8));
        out += c;
      }
      count -= static_cast<std::uint32_t>(n);
    }
  }

 private:
  void skip_finished_parts() {
    while (part_ < parts_.size() && pos_ == parts_[part_].size()) {
      ++part_;
      pos_ = 0;
    }
  }

  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t pos_ = 0;
};

// A BIFF8 string with a 16-bit (or, in a sheet name, 8-bit) character count:
// option flags, then rich-text runs and East Asian phonetic data that are
// skipped.
std::string read_unicode_string(ContinuedReader& r, bool count16) {
  const std::uint32_t count = count16 ? r.u16() : r.u8();
  const std::uint8_t flags = r.u8();
  const std::uint32_t runs = (flags & 0x08) ? r.u16() : 0;
  const std::uint32_t phonetic = (flags & 0x04) ? r.u32() : 0;
  std::u16string units;
  units.reserve(count);
  r.chars(count, (flags & 0x01) != 0, units);
  r.skip(4ull * runs);
  r.skip(phonetic);
  return utf16_to_utf8(units);
}

std::string read_unicode_string(std::string_view data, bool count16) {
  ContinuedReader r({data});
  return read_unicode_string(r, count16);
}

// BIFF5 text is 8-bit in the workbook's code page. A byte the code page does
// not define becomes U+FFFD rather than losing the whole list.
class CodePage {
 public:
  explicit CodePage(std::uint16_t code_page) : table_(mac_code_page_table(code_page)) {
    if (table_ != nullptr) return;
    cd_ = iconv_open("UTF-8", iconv_charset(code_page).c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "CP1252");
  }
  ~CodePage() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  std::string decode(std::string_view bytes) {
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(bytes);
    if (table_ != nullptr) return from_table(bytes);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return latin1(bytes);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    std::string buf(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
      char* o = buf.data();
      std::size_t o_left = buf.size();
      const std::size_t rc = iconv(cd_, &in, &in_left, &o, &o_left);
      out.append(buf.data(), buf.size() - o_left);
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      append_utf8(out, 0xFFFD);
      if (errno == EINVAL) break;  // an unfinished multi-byte character at the end
      ++in;
      --in_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  std::string from_table(std::string_view bytes) const {
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      const char32_t cp = b < 0x80 ? b : table_[b - 0x80];
      append_utf8(out, cp != 0 ? cp : 0xFFFD);
    }
    return out;
  }

  static std::string latin1(std::string_view bytes) {
    std::string out;
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }

  const char16_t* table_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

struct Globals {
  bool biff8 = true;
  std::uint16_t code_page = 1252;
  std::optional<std::size_t> first_sheet;  // stream offset of its BOF
  std::vector<std::string> sst;
};

void read_sst(std::vector<std::string_view> parts, std::vector<std::string>& sst) {
  ContinuedReader r(std::move(parts));
  r.u32();  // total references, unused
  const std::uint32_t unique = r.u32();
  // The declared count is not trusted for sizing: a string takes at least
  // three bytes, so the data bounds the table.
  while (sst.size() < unique && !r.at_end()) sst.push_back(read_unicode_string(r, true));
}

Globals read_globals(std::string_view stream) {
  Globals g;
  RecordReader records(stream, 0);
  const Record bof = records.next();
  if (bof.id != kBof) throw Error("ce n'est pas un classeur BIFF5 ou BIFF8");
  const std::uint16_t version = Cursor(bof.data).u16();
  if (version == 0x0600) {
    g.biff8 = true;
  } else if (version == 0x0500) {
    g.biff8 = false;
  } else {
    throw Error("version BIFF non prise en charge");
  }
  for (;;) {
    if (records.at_end()) throw Error("classeur tronqué : fin des données globales absente");
    const Record r = records.next();
    switch (r.id) {
      case kEof:
        return g;
      case kFilepass:
        throw Error("le classeur est protégé par un mot de passe");
      case kCodepage:
        g.code_page = Cursor(r.data).u16();
        break;
      case kBoundsheet: {
        Cursor c(r.data);
        const std::uint32_t offset = c.u32();
        c.u8();  // visibility: hidden sheets are read like the others
        const std::uint8_t type = c.u8();
        // Charts, macro sheets and VBA modules hold no pupil list.
        if (type == 0 && !g.first_sheet) g.first_sheet = offset;
        break;
      }
      case kSst:
        if (g.biff8) read_sst(records.next_with_continues(r.data), g.sst);
        break;
      default:
        break;
    }
  }
}

const char* error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#DATA!";
    default:
      throw Error("code d'erreur de cellule inconnu");
  }
}

double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x01) ? v / 100 : v;
}

class SheetReader {
 public:
  SheetReader(std::string_view stream, Globals& g)
      : stream_(stream), g_(g), code_page_(g.code_page) {}

  std::vector<Row> read(std::size_t offset) {
    RecordReader records(stream_, offset);
    if (records.next().id != kBof) throw Error("début de feuille introuvable");
    int nested = 0;  // depth inside a chart embedded in the sheet
    for (;;) {
      if (records.at_end()) throw Error("feuille tronquée : fin de feuille absente");
      const Record r = records.next();
      if (nested > 0) {
        if (r.id == kBof) ++nested;
        if (r.id == kEof) --nested;
        continue;
      }
      switch (r.id) {
        case kEof:
          return builder_.finish();
        case kBof:
          nested = 1;
          break;
        case kString:
          string_result(records.next_with_continues(r.data));
          break;
        default:
          cell(r);
          break;
      }
    }
  }

 private:
  struct Pos {
    std::uint16_t row;
    std::uint16_t col;
  };

  void cell(const Record& r) {
    Cursor c(r.data);
    switch (r.id) {
      case kLabelSst: {
        const Pos p = pos(c);
        const std::uint32_t index = c.u32();
        if (index >= g_.sst.size()) throw Error("index de chaîne partagée hors de la table");
        set(p, g_.sst[index]);
        break;
      }
      case kLabel:
      case kRString: {
        const Pos p = pos(c);
        set(p, text_at(r.data.substr(6)));
        break;
      }
      case kNumber: {
        const Pos p = pos(c);
        set(p, text::format_double_plain(c.f64()));
        break;
      }
      case kRk: {
        const Pos p = pos(c);
        set(p, text::format_double_plain(rk_value(c.u32())));
        break;
      }
      case kMulRk: {
        const std::uint16_t row = c.u16();
        const std::uint16_t first_col = c.u16();
        // (xf, rk) pairs, then the last column; the pairs' count is what
        // the record holds, whatever the last column says.
        const std::size_t count = c.left() >= 2 ? (c.left() - 2) / 6 : 0;
        for (std::size_t i = 0; i < count; ++i) {
          c.u16();
          pending_string_.reset();
          builder_.set(row, checked_col(first_col + i),
                       text::format_double_plain(rk_value(c.u32())));
        }
        break;
      }
      case kBoolErr: {
        const Pos p = pos(c);
        const std::uint8_t value = c.u8();
        const std::uint8_t is_error = c.u8();
        set(p, is_error ? error_text(value) : (value ? "true" : "false"));
        break;
      }
      case kFormula:
        formula(c);
        break;
      default:
        break;
    }
  }

  void formula(Cursor& c) {
    const Pos p = pos(c);
    const std::string_view raw = c.take(8);
    Cursor result(raw);
    const std::uint8_t kind = result.u8();
    result.u8();
    const std::uint8_t value = result.u8();
    result.take(3);
    const std::uint16_t marker = result.u16();
    if (marker != 0xFFFF) {
      set(p, text::format_double_plain(Cursor(raw).f64()));
      return;
    }
    switch (kind) {
      case 0:  // text, in the STRING record that follows
        pending_string_ = p;
        break;
      case 1:
        set(p, value ? "true" : "false");
        break;
      case 2:
        set(p, error_text(value));
        break;
      default:  // 3: the empty text
        break;
    }
  }

  void string_result(std::vector<std::string_view> parts) {
    if (!pending_string_) return;  // a STRING with no formula before it
    const Pos p = *pending_string_;
    pending_string_.reset();
    if (g_.biff8) {
      ContinuedReader r(std::move(parts));
      set(p, read_unicode_string(r, true));
    } else {
      set(p, text_at(parts.front()));
    }
  }

  // The string of a LABEL, RSTRING or BIFF5 STRING record body.
  std::string text_at(std::string_view data) {
    if (g_.biff8) return read_unicode_string(data, true);
    Cursor c(data);
    const std::uint16_t length = c.u16();
    return code_page_.decode(c.take(length));
  }

  Pos pos(Cursor& c) {
    const std::uint16_t row = c.u16();
    const std::uint16_t col = checked_col(c.u16());
    c.u16();  // format index
    return {row, col};
  }

  // A .xls sheet has 256 columns. A cell beyond them only comes from a
  // damaged record, and would stretch the used range to millions of cells.
  static std::uint16_t checked_col(std::size_t col) {
    if (col >= 256) throw Error("colonne au-delà de la dernière colonne d'une feuille .xls");
    return static_cast<std::uint16_t>(col);
  }

  void set(Pos p, std::string text) {
    // Any other cell between a text formula and its STRING record cuts the link.
    pending_string_.reset();
    builder_.set(p.row, p.col, std::move(text));
  }

  std::string_view stream_;
  Globals& g_;
  CodePage code_page_;
  SheetBuilder builder_;
  std::optional<Pos> pending_string_;
};

}  // namespace

namespace {

struct NamedCodePage {
  std::uint16_t code_page;
  const char* charset;
};

// The code pages whose iconv name is not "CP" and their number. The Mac
// pages of mac_code_pages.hpp are not here.
constexpr NamedCodePage kNamedCodePages[] = {
    // Excel writes these for its default; 8-bit text cannot be UTF-16.
    {367, "CP1252"},
    {1200, "CP1252"},
    {32769, "CP1252"},
    {32768, "MACINTOSH"},
    {37, "IBM037"},
    {256, "IBM256"},
    {277, "IBM277"},
    {500, "IBM500"},
    {708, "ISO-8859-6"},
    {870, "IBM870"},
    {874, "WINDOWS-874"},
    {848, "IBM848"},
    {875, "IBM875"},
    {943, "IBM943"},
    {1026, "IBM1026"},
    {1047, "IBM1047"},
    {1140, "IBM1140"},
    {1141, "IBM1141"},
    {1142, "IBM1142"},
    {1143, "IBM1143"},
    {1144, "IBM1144"},
    {1145, "IBM1145"},
    {1146, "IBM1146"},
    {1147, "IBM1147"},
    {1148, "IBM1148"},
    {1149, "IBM1149"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10001, "SHIFT_JIS"},
    {10002, "BIG5"},
    {10003, "EUC-KR"},
    {10007, "MAC-CYRILLIC"},
    {10008, "EUC-CN"},
    {10017, "MACUKRAINIAN"},
    {10029, "MAC-CENTRALEUROPE"},
    {20127, "ASCII"},
    {20273, "IBM273"},
    {20277, "IBM277"},
    {20278, "IBM278"},
    {20280, "IBM280"},
    {20284, "IBM284"},
    {20285, "IBM285"},
    {20290, "IBM290"},
    {20297, "IBM297"},
    {20420, "IBM420"},
    {20423, "IBM423"},
    {20424, "IBM424"},
    {20866, "KOI8-R"},
    {20871, "IBM871"},
    {20880, "IBM880"},
    {20905, "IBM905"},
    {20932, "EUC-JP"},
    {20936, "GB2312"},
    {20949, "EUC-KR"},
    {21025, "IBM1025"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"},
    {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},
    {51932, "EUC-JP"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {51950, "EUC-TW"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

}  // namespace

std::string iconv_charset(std::uint16_t code_page) {
  for (const NamedCodePage& named : kNamedCodePages) {
    if (named.code_page == code_page) return named.charset;
  }
  // iconv knows the DOS and Windows pages by their number.
  return "CP" + std::to_string(code_page);
}

std::string decode_code_page(std::uint16_t code_page, std::string_view bytes) {
  return CodePage(code_page).decode(bytes);
}

std::vector<Row> read_workbook_stream(std::string_view stream) {
  Globals g = velmora::with_context(kOpenFailed, [&] { return read_globals(stream); });
  if (!g.first_sheet)
    throw Error("le classeur ne déclare aucune feuille de calcul").context(kNoSheet);
  return velmora::with_context(kSheetFailed,
                               [&] { return SheetReader(stream, g).read(*g.first_sheet); });
}

}  // namespace velmora::import::biff
