// Zip packages and streaming XML for the xlsx and ods readers.
//
// A part is decompressed in fixed-size chunks and fed to expat as it comes,
// so a sheet of any length is read with flat memory; no tree of the XML is
// ever built.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;
typedef struct XML_ParserStruct* XML_Parser;

namespace velmora::import {

// An element or attribute name split into its namespace URI (empty when it
// has none) and its local name.
struct XmlName {
  std::string_view ns;
  std::string_view local;
};

// The attributes of a start tag, as expat gives them.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** attrs) : attrs_(attrs) {}
  // The value of the attribute with that namespace and local name, or null.
  const char* find(std::string_view ns, std::string_view local) const;
  // The value of the first attribute with that local name in any namespace.
  const char* find_local(std::string_view local) const;

 private:
  const char** attrs_;
};

XmlName split_xml_name(const char* name);

// Cell texts shared by the readers.
std::string_view trim_ascii(std::string_view s);
// A whole unsigned decimal, spaces around it allowed.
std::optional<std::uint64_t> parse_u64(std::string_view s);
// A stored number as its shortest round-trip text; a text that is no finite
// number is kept as stored.
std::string number_text(std::string_view raw);

// What a reader does with the parts of a document. Handlers may throw; the
// exception is carried across expat and rethrown by XmlParser.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(XmlName name, const XmlAttributes& attrs) = 0;
  virtual void end(XmlName name) = 0;
  virtual void text(std::string_view data) = 0;
  // Once true, parsing ends quietly after the current event.
  bool done() const { return done_; }

 protected:
  void finish_early() { done_ = true; }

 private:
  bool done_ = false;
};

// Namespace-aware expat parser that refuses document type declarations, so
// no entity can be defined or expanded.
class XmlParser {
 public:
  explicit XmlParser(XmlHandler& handler);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Returns false once the handler has finished early: the rest of the
  // document need not be read. Throws on malformed XML.
  bool feed(const char* data, std::size_t size, bool last);

 private:
  static void on_start(void* self, const char* name, const char** attrs);
  static void on_end(void* self, const char* name);
  static void on_text(void* self, const char* data, int len);
  static void on_doctype(void* self, const char*, const char*, const char*, int);
  void fail(std::exception_ptr e);

  XML_Parser parser_;
  XmlHandler& handler_;
  std::exception_ptr error_;
};

// Parses a whole document held in memory.
void parse_xml(std::string_view xml, XmlHandler& handler);

// A zip archive opened read-only, from a file or from bytes in memory.
class ZipArchive {
 public:
  // Both throw velmora::Error with libzip's description.
  static ZipArchive open_file(const std::string& path);
  static ZipArchive open_bytes(std::string_view bytes);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  // Entry names compare exactly first, then without regard to case, since
  // some writers change the case of part names.
  bool has(const std::string& name) const;
  // Streams the entry through `handler`; throws velmora::Error when the entry
  // is missing, unreadable (encrypted, damaged) or not well-formed XML.
  void parse(const std::string& name, XmlHandler& handler) const;

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::int64_t locate(const std::string& name) const;

  zip* archive_;
};

}  // namespace velmora::import
