/*
 * Streams XML parts of a zip package through expat to an XmlHandler, and supplies number and text
 * helpers the sheet readers share. ZipArchive opens a zip from a descriptor or from bytes in
 * memory. It finds parts by name, exact first and then ignoring case, and feeds each part's
 * decompressed bytes to an XmlParser in chunks. XmlParser turns expat callbacks into handler calls
 * with namespace and local name split, holds back exceptions until XML_Parse returns, and stops
 * once the handler reports done().
 */
#include "import/zip_xml.hpp"

#include <expat.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace velmora::import {
namespace {

// Separates namespace URI and local name in the names expat reports; a URI
// can hold no space.
constexpr char kNsSeparator = ' ';

// Decompressed bytes handed to expat at a time.
constexpr std::size_t kChunk = 64 * 1024;

// Builds a zip_error_t from the code zip_fdopen reports, copies its text, then frees it.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be digits. " 42\n" gives 42, while "4x", "-1", "" and anything past
// 2^64 - 1 give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  s = trim_ascii(s);
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

// Whether a decimal that from_chars found out of range is too small rather
// than too large: a negative exponent, or no exponent and no whole part.
bool underflows(std::string_view s) {
  // "1e-400" underflows through its exponent while "1e400" does not. Without an exponent, only a
  // zero whole part, as in 0.000…1 with hundreds of zeros, can be too small.
  const std::size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) return e + 1 < s.size() && s[e + 1] == '-';
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return s.substr(0, s.find('.')).find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::string number_text(std::string_view raw) {
  std::string_view s = trim_ascii(raw);
  // from_chars accepts no leading '+'.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text that is not entirely a number, such as "12 kg", is returned as stored, untrimmed.
  if (s.empty() || ptr != s.data() + s.size()) return std::string(raw);
  if (ec == std::errc::result_out_of_range && underflows(s)) {
    // Too small for a double: it reads as zero, and an exponent must not
    // reach the cell.
    return s.front() == '-' ? "-0" : "0";
  }
  // Overflow, and the "inf" and "nan" spellings that from_chars accepts, are also kept as stored.
  if (ec != std::errc() || !std::isfinite(v)) return std::string(raw);
  return text::format_double_plain(v);
}

// Expat reports a namespaced name as "URI local"; rfind takes the part after the last space. A
// name with no space has no namespace.
XmlName split_xml_name(const char* name) {
  std::string_view s(name);
  std::size_t sep = s.rfind(kNsSeparator);
  if (sep == std::string_view::npos) return {{}, s};
  return {s.substr(0, sep), s.substr(sep + 1)};
}

// attrs_ alternates names and values and ends at a null name; an unprefixed attribute matches an
// empty ns.
const char* XmlAttributes::find(std::string_view ns, std::string_view local) const {
  for (const char** a = attrs_; a[0] != nullptr; a += 2) {
    XmlName n = split_xml_name(a[0]);
    if (n.local == local && n.ns == ns) return a[1];
  }
  return nullptr;
}

const char* XmlAttributes::find_local(std::string_view local) const {
  for (const char** a = attrs_; a[0] != nullptr; a += 2) {
    if (split_xml_name(a[0]).local == local) return a[1];
  }
  return nullptr;
}

XmlParser::XmlParser(XmlHandler& handler)
    : parser_(XML_ParserCreateNS(nullptr, kNsSeparator)), handler_(handler) {
  if (parser_ == nullptr) throw velmora::Error("mémoire insuffisante pour l'analyseur XML");
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &XmlParser::on_start, &XmlParser::on_end);
  XML_SetCharacterDataHandler(parser_, &XmlParser::on_text);
  XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::on_doctype);
}

XmlParser::~XmlParser() { XML_ParserFree(parser_); }

// Only the first exception is kept. The stop is not resumable, so parsing ends here.
void XmlParser::fail(std::exception_ptr e) {
  if (!error_) error_ = e;
  XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::on_start(void* self, const char* name, const char** attrs) {
  auto* p = static_cast<XmlParser*>(self);
  // Exceptions must not unwind through expat's C frames, so they are stored here and rethrown by
  // feed().
  try {
    p->handler_.start(split_xml_name(name), XmlAttributes(attrs));
    if (p->handler_.done()) XML_StopParser(p->parser_, XML_FALSE);
  } catch (...) {
    p->fail(std::current_exception());
  }
}

void XmlParser::on_end(void* self, const char* name) {
  auto* p = static_cast<XmlParser*>(self);
  try {
    p->handler_.end(split_xml_name(name));
    if (p->handler_.done()) XML_StopParser(p->parser_, XML_FALSE);
  } catch (...) {
    p->fail(std::current_exception());
  }
}

void XmlParser::on_text(void* self, const char* data, int len) {
  auto* p = static_cast<XmlParser*>(self);
  try {
    p->handler_.text(std::string_view(data, static_cast<std::size_t>(len)));
  } catch (...) {
    p->fail(std::current_exception());
  }
}

// Any DOCTYPE stops the parse with an error, so nothing a document type declaration defines is
// ever processed.
void XmlParser::on_doctype(void* self, const char*, const char*, const char*, int) {
  auto* p = static_cast<XmlParser*>(self);
  p->fail(std::make_exception_ptr(velmora::Error("déclaration de type de document refusée")));
}

// XML_Parse takes an int length, so a larger buffer goes in pieces of at most INT_MAX bytes, and
// only the last piece of the last buffer is final. Returns false once the handler is done, and
// true when the buffer is used up.
bool XmlParser::feed(const char* data, std::size_t size, bool last) {
  while (true) {
    const int n = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    const bool final_piece = last && static_cast<std::size_t>(n) == size;
    const XML_Status status = XML_Parse(parser_, data, n, final_piece ? XML_TRUE : XML_FALSE);
    // The stored exception is checked first because it is the real cause; after a stop, expat
    // reports only an aborted status.
    if (error_) std::rethrow_exception(error_);
    if (handler_.done()) return false;
    if (status != XML_STATUS_OK) {
      throw velmora::Error("XML mal formé, ligne " +
                           std::to_string(XML_GetCurrentLineNumber(parser_)) + " : " +
                           XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    if (size == 0) return true;
  }
}

void parse_xml(std::string_view xml, XmlHandler& handler) {
  XmlParser parser(handler);
  parser.feed(xml.data(), xml.size(), true);
}

ZipArchive ZipArchive::open_file(const std::string& path) {
  files::RegularFile file(path);
  int code = 0;
  zip* archive = zip_fdopen(file.fd(), 0, &code);
  if (archive == nullptr) throw velmora::Error(zip_error_text(code));
  // libzip has closed our descriptor, keeping a copy of its own.
  file.release();
  return ZipArchive(archive);
}

ZipArchive ZipArchive::open_bytes(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the caller's bytes in place; they outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    velmora::Error e(zip_error_text(&error));
    zip_error_fini(&error);
    throw e;
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // zip_open_from_source leaves the source to the caller on failure; on success the archive owns
    // it.
    zip_source_free(source);
    velmora::Error e(zip_error_text(&error));
    zip_error_fini(&error);
    throw e;
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(other.archive_) {
  // A moved-from archive discards nothing in its destructor.
  other.archive_ = nullptr;
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::int64_t ZipArchive::locate(const std::string& name) const {
  // An exact name wins; otherwise case is ignored, for packages written with other casing.
  zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
  return index;
}

bool ZipArchive::has(const std::string& name) const { return locate(name) >= 0; }

void ZipArchive::parse(const std::string& name, XmlHandler& handler) const {
  const std::int64_t index = locate(name);
  if (index < 0) throw velmora::Error("partie absente de l'archive : " + name);
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    throw velmora::Error(name + " : " + zip_error_strerror(zip_get_error(archive_)));
  }
  struct Closer {
    zip_file_t* f;
    // Closes the entry even when the handler or the parser throws.
    ~Closer() { zip_fclose(f); }
  } closer{file};
  XmlParser parser(handler);
  std::vector<char> buffer(kChunk);
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) throw velmora::Error(name + " : " + zip_error_strerror(zip_file_get_error(file)));
    // A zero-length read feeds an empty final piece, so expat checks that the document ended. A
    // handler that is done ends the reading early.
    if (!parser.feed(buffer.data(), static_cast<std::size_t>(n), n == 0)) return;
    if (n == 0) return;
  }
}

}  // namespace velmora::import
