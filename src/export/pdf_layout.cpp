// The contact sheet of one class, drawn with libharu.
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <hpdf_objects.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/text.hpp"
#include "export/jpeg_codec.hpp"
#include "export/pdf_export.hpp"

namespace velmora::exporter {
namespace {

// --- Geometry, in millimetres from the lower-left corner -----------------

constexpr float kPointsPerMm = 2.834646f;
constexpr float kPageWidth = 297.0f;
constexpr float kPageHeight = 210.0f;
constexpr int kColumns = 8;
constexpr int kRows = 3;
constexpr std::size_t kPerPage = kColumns * kRows;
constexpr float kFrameWidth = 29.75f;
constexpr float kFrameHeight = 50.625f;
constexpr float kLeftMargin = 12.0f;
constexpr float kTopMargin = 22.0f;
constexpr float kGap = 5.0f;
constexpr float kImageInset = 2.5f;
constexpr float kBoxWidth = 24.75f;
constexpr float kBoxHeight = 37.125f;
constexpr float kPhotoDpi = 200.0f;
constexpr float kCaptionGap = 1.5f + 4.9f;  // from the box bottom down to the baseline
constexpr float kTitleX = 12.0f;
constexpr float kTitleY = 198.0f;
constexpr float kTitleSize = 14.0f;
constexpr float kCaptionSize = 8.0f;
constexpr float kFrameGrey = 0.6f;
constexpr float kFrameLineWidth = 0.75f;  // points
constexpr int kPhotoQuality = 85;

float pt(float mm) { return mm * kPointsPerMm; }

// --- Text encodings ----------------------------------------------------------

struct Mapped {
  std::uint8_t code;
  char32_t cp;
};

// Windows-1252 above 0x7F where it differs from Latin-1.
constexpr Mapped kWinAnsiHigh[] = {
    {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
    {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152},
    {0x8E, 0x017D}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153}, {0x9E, 0x017E}, {0x9F, 0x0178}};

// PDFDocEncoding, used by the document information, where it differs from
// Latin-1.
constexpr Mapped kPdfDocHigh[] = {
    {0x80, 0x2022}, {0x81, 0x2020}, {0x82, 0x2021}, {0x83, 0x2026}, {0x84, 0x2014}, {0x85, 0x2013},
    {0x86, 0x0192}, {0x87, 0x2044}, {0x88, 0x2039}, {0x89, 0x203A}, {0x8A, 0x2212}, {0x8B, 0x2030},
    {0x8C, 0x201E}, {0x8D, 0x201C}, {0x8E, 0x201D}, {0x8F, 0x2018}, {0x90, 0x2019}, {0x91, 0x201A},
    {0x92, 0x2122}, {0x93, 0xFB01}, {0x94, 0xFB02}, {0x95, 0x0141}, {0x96, 0x0152}, {0x97, 0x0160},
    {0x98, 0x0178}, {0x99, 0x017D}, {0x9A, 0x0131}, {0x9B, 0x0142}, {0x9C, 0x0153}, {0x9D, 0x017E},
    {0xA0, 0x20AC}};

struct Encoding {
  const Mapped* high;
  std::size_t high_count;
  char32_t latin1_from;  // Latin-1 holds from here to 0xFF
};
constexpr Encoding kWinAnsi{kWinAnsiHigh, std::size(kWinAnsiHigh), 0xA0};
constexpr Encoding kPdfDoc{kPdfDocHigh, std::size(kPdfDocHigh), 0xA1};

std::optional<char> byte_of(char32_t c, const Encoding& enc) {
  if ((c >= 0x01 && c < 0x80) || (c >= enc.latin1_from && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < enc.high_count; ++i)
    if (enc.high[i].cp == c) return static_cast<char>(enc.high[i].code);
  return std::nullopt;
}

bool can_write(char32_t c, const Encoding& enc) { return byte_of(c, enc).has_value(); }

// Pupils' names come in Polish, Romanian, Turkish, Vietnamese, Greek or
// Cyrillic letters, which the standard fonts' single-byte encodings lack;
// their closest Latin letters read far better than "?". Creating the
// transliterator compiles ICU's rules (about 150 ms the first time in a
// process, cached by ICU after that), and one may not be used by two threads
// at once: one per thread, made when a name first needs it, so sheets whose
// names the encoding holds never pay for it. Null when ICU cannot make it.
icu::Transliterator* to_latin() {
  thread_local const std::unique_ptr<icu::Transliterator> latin = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    return U_SUCCESS(status) ? std::move(t) : nullptr;
  }();
  return latin.get();
}

// Format characters (direction marks, zero-width joiners and spaces, the
// byte order mark, the soft hyphen) steer how text is shown and show nothing
// themselves; pasted names carry them unseen. Written, they would print as
// "?" (or a hyphen) in the middle of a name.
bool is_format(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

// `utf8` as the encoding writes it, still UTF-8: format characters are left
// out, each run of characters the encoding lacks is replaced by its closest
// Latin letters, everything else is kept as it is, and a character that has
// no Latin form either becomes "?", so any name still gives a valid file.
std::string as_written(const std::string& utf8, const Encoding& enc) {
  std::u32string cps = text::code_points(utf8);
  std::erase_if(cps, is_format);
  std::string shown;
  for (char32_t c : cps) text::append_utf8(shown, c);
  if (std::all_of(cps.begin(), cps.end(), [&](char32_t c) { return can_write(c, enc); }))
    return shown;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(shown);
  // A letter typed with a separate combining accent is one the encoding may
  // hold whole (e and U+0301 make é).
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(in, status);
    if (U_SUCCESS(status)) in = composed;
  }
  icu::Transliterator* latin = to_latin();
  icu::UnicodeString out;
  auto writable = [&](int32_t i) { return can_write(static_cast<char32_t>(in.char32At(i)), enc); };
  for (int32_t i = 0; i < in.length();) {
    int32_t end = i;
    const bool keep = writable(i);
    while (end < in.length() && writable(end) == keep) end = in.moveIndex32(end, 1);
    icu::UnicodeString run(in, i, end - i);
    if (!keep && latin != nullptr) latin->transliterate(run);
    out.append(run);
    i = end;
  }
  std::string transliterated;
  out.toUTF8String(transliterated);
  std::string written;
  for (char32_t c : text::code_points(transliterated))
    text::append_utf8(written, can_write(c, enc) ? c : U'?');
  return written;
}

// The bytes of `utf8` as written in the encoding.
std::string encode(const std::string& utf8, const Encoding& enc) {
  std::string out;
  for (char32_t c : text::code_points(as_written(utf8, enc))) out += byte_of(c, enc).value_or('?');
  return out;
}

// --- Helvetica metrics ------------------------------------------------------------

// libharu's own width lookup answers a character Helvetica lacks with the
// width of a space; the glyph table under it tells the two apart.
struct Metrics {
  std::map<char32_t, int> widths;
  int units_per_em = 1000;
};

const Metrics& helvetica_metrics() {
  static const Metrics metrics = [] {
    Metrics m;
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    if (pdf == nullptr) return m;
    HPDF_FontDef def = HPDF_GetFontDef(pdf, "Helvetica");
    if (def != nullptr && def->attr != nullptr) {
      auto* attr = static_cast<HPDF_Type1FontDefAttr>(def->attr);
      for (HPDF_UINT i = 0; i < attr->widths_count; ++i)
        if (attr->widths[i].unicode != 0)
          m.widths.emplace(attr->widths[i].unicode, attr->widths[i].width);
    }
    HPDF_Free(pdf);
    return m;
  }();
  return metrics;
}

// --- libharu errors ----------------------------------------------------------------

struct Errors {
  HPDF_STATUS first = HPDF_OK;
  HPDF_STATUS detail = 0;
};

void on_error(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* e = static_cast<Errors*>(data);
  if (e->first == HPDF_OK) {
    e->first = error;
    e->detail = detail;
  }
}

struct DocFree {
  void operator()(HPDF_Doc d) const { HPDF_Free(d); }
};

[[noreturn]] void writer_failed(const Errors& e, const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s (libharu error 0x%04X, detail %u)", what,
                static_cast<unsigned>(e.first), static_cast<unsigned>(e.detail));
  throw std::runtime_error(buf);
}

void set_boxes(HPDF_Doc pdf, HPDF_Page page) {
  HPDF_Page_SetWidth(page, pt(kPageWidth));
  HPDF_Page_SetHeight(page, pt(kPageHeight));
  const HPDF_Box box{0, 0, pt(kPageWidth), pt(kPageHeight)};
  // libharu sets only the media box; the crop and trim boxes name the same
  // sheet.
  for (const char* key : {"CropBox", "TrimBox"})
    HPDF_Dict_Add(page, key, HPDF_Box_Array_New(pdf->mmgr, box));
}

void show_text(HPDF_Page page, HPDF_Font font, float size, float x_mm, float y_mm,
               const std::string& utf8) {
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, font, size);
  HPDF_Page_SetRGBFill(page, 0, 0, 0);
  HPDF_Page_MoveTextPos(page, pt(x_mm), pt(y_mm));
  HPDF_Page_ShowText(page, encode(utf8, kWinAnsi).c_str());
  HPDF_Page_EndText(page);
}

// The photo decoded again and re-encoded as the image the page shows.
std::vector<std::uint8_t> photo_for_page(const RenderedPhoto& photo) {
  try {
    const JpegHeader header = read_jpeg_header(photo.jpeg.data(), photo.jpeg.size());
    return encode_jpeg(decode_jpeg(photo.jpeg.data(), photo.jpeg.size(), header), kPhotoQuality);
  } catch (const Error& e) {
    throw Error("Impossible de décoder l'image générée pour le PDF : " + e.outermost());
  }
}

}  // namespace

float helvetica_width(const std::string& caption, float size) {
  const Metrics& m = helvetica_metrics();
  const std::u32string cps = text::code_points(caption);
  if (m.widths.empty()) return static_cast<float>(cps.size()) * size * 0.5f;
  const int units = m.units_per_em == 0 ? 1 : m.units_per_em;
  const float fallback = units * 0.5f;
  float sum = 0;
  for (char32_t c : cps) {
    auto it = m.widths.find(c);
    sum += it == m.widths.end() || it->second == 0 ? fallback : static_cast<float>(it->second);
  }
  return sum / static_cast<float>(units) * size;
}

ClassePdf render_classe_pdf(const std::string& classe, const std::vector<RenderedPhoto>& photos) {
  Errors errors;
  std::unique_ptr<_HPDF_Doc_Rec, DocFree> doc(HPDF_New(on_error, &errors));
  if (!doc) throw std::runtime_error("libharu could not start a document");
  HPDF_Doc pdf = doc.get();
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, encode(classe, kPdfDoc).c_str());
  HPDF_Font bold = HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding");
  HPDF_Font regular = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
  if (bold == nullptr || regular == nullptr) writer_failed(errors, "Helvetica is not available");

  const std::size_t pages = (photos.size() + kPerPage - 1) / kPerPage;
  for (std::size_t p = 0; p < pages; ++p) {
    HPDF_Page page = HPDF_AddPage(pdf);
    if (page == nullptr) writer_failed(errors, "cannot add a page");
    set_boxes(pdf, page);
    const std::string title =
        pages == 1 ? classe
                   : classe + " — page " + std::to_string(p + 1) + "/" + std::to_string(pages);
    show_text(page, bold, kTitleSize, kTitleX, kTitleY, title);
    HPDF_Page_SetRGBStroke(page, kFrameGrey, kFrameGrey, kFrameGrey);
    HPDF_Page_SetLineWidth(page, kFrameLineWidth);

    for (std::size_t k = 0; k < kPerPage && p * kPerPage + k < photos.size(); ++k) {
      const RenderedPhoto& photo = photos[p * kPerPage + k];
      const std::vector<std::uint8_t> jpeg = photo_for_page(photo);
      HPDF_Image image =
          HPDF_LoadJpegImageFromMem(pdf, jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
      if (image == nullptr)
        throw Error("Impossible de décoder l'image générée pour le PDF : libharu error " +
                    std::to_string(errors.first));

      const int col = static_cast<int>(k % kColumns), row = static_cast<int>(k / kColumns);
      const float frame_left = kLeftMargin + (kFrameWidth + kGap) * static_cast<float>(col);
      const float frame_top =
          kPageHeight - (kTopMargin + (kFrameHeight + kGap) * static_cast<float>(row));
      const float frame_bottom = frame_top - kFrameHeight;
      HPDF_Page_Rectangle(page, pt(frame_left), pt(frame_bottom), pt(kFrameWidth),
                          pt(kFrameHeight));
      HPDF_Page_Stroke(page);

      const float box_left = frame_left + kImageInset;
      const float box_bottom = frame_top - kImageInset - kBoxHeight;
      const float w = static_cast<float>(photo.width) * 25.4f / kPhotoDpi;
      const float h = static_cast<float>(photo.height) * 25.4f / kPhotoDpi;
      const float x = box_left + std::max(0.0f, kBoxWidth - w) * 0.5f;
      const float y = box_bottom + std::max(0.0f, kBoxHeight - h) * 0.5f;
      HPDF_Page_DrawImage(page, image, pt(x), pt(y), pt(w), pt(h));

      const std::string caption = as_written(photo.eleve.prenom + " " + photo.eleve.nom, kWinAnsi);
      const float width_mm = helvetica_width(caption, kCaptionSize) / 72.0f * 25.4f;
      float start = frame_left + (kFrameWidth - width_mm) * 0.5f;
      if (!(start >= frame_left)) start = frame_left;
      show_text(page, regular, kCaptionSize, start, box_bottom - kCaptionGap, caption);
    }
  }

  // Warnings of the writer are of no consequence here; only the bytes are.
  errors = {};
  if (HPDF_SaveToStream(pdf) != HPDF_OK) writer_failed(errors, "cannot save the document");
  HPDF_ResetStream(pdf);
  ClassePdf out;
  out.pages = pages;
  out.bytes.resize(HPDF_GetStreamSize(pdf));
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.bytes.size());
  if (HPDF_ReadFromStream(pdf, out.bytes.data(), &size) != HPDF_OK && size != out.bytes.size())
    writer_failed(errors, "cannot read the saved document");
  out.bytes.resize(size);
  return out;
}

}  // namespace velmora::exporter