// The contact sheets, read back from the written files by poppler's tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/error.hpp"
#include "export/jpeg_codec.hpp"
#include "export/pdf_export.hpp"
#include "export_fixture.hpp"
#include "long_names.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using exporter::Image;

constexpr double kPt = 2.834646;  // points a millimetre

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

exporter::RenderedPhoto photo(const std::string& prenom, const std::string& nom, std::uint32_t w,
                              std::uint32_t h) {
  exporter::RenderedPhoto p;
  p.eleve.prenom = prenom;
  p.eleve.nom = nom;
  p.jpeg = jpeg_of(pattern(w, h), 85);
  p.width = w;
  p.height = h;
  return p;
}

struct Word {
  double x_min, y_min, x_max, y_max;
  std::string text;
};

// pdftotext -bbox: the words of each page, top-left origin, in points.
std::vector<std::vector<Word>> words(const fs::path& pdf) {
  const std::string html = run("pdftotext -bbox " + quoted(pdf) + " -");
  std::vector<std::vector<Word>> pages;
  const std::regex re(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) {
    if ((*it)[1].length() == 0) {
      pages.emplace_back();
      continue;
    }
    pages.back().push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                            std::stod((*it)[4]), (*it)[5]});
  }
  return pages;
}

struct Placed {
  double x, y, w, h;  // lower-left corner and size, PDF points
};

// pdftocairo -svg: the stroked frames and the placed images of page 1, in
// PDF points from the lower-left corner.
struct Drawing {
  std::vector<Placed> frames;
  std::vector<Placed> images;
  std::string frame_style;
};

Drawing drawing(const fs::path& pdf) {
  const fs::path svg = pdf.parent_path() / "page.svg";
  run("pdftocairo -svg -f 1 -l 1 " + quoted(pdf) + " " + quoted(svg));
  std::ifstream f(svg);
  const std::string s((std::istreambuf_iterator<char>(f)), {});
  Drawing d;
  // Frames come in PDF coordinates under the page matrix cairo adds.
  const std::regex frame(
      R"re(<path style="(fill:none;stroke-width:[^"]*)" d="M ([\d.]+) ([\d.]+) L ([\d.]+) [\d.]+ L [\d.]+ ([\d.]+) [^"]*" transform="matrix\(([\d.]+),0,0,-([\d.]+),([\d.]+),([\d.]+)\)")re");
  double sx = 1, tx = 0, ty = 0;
  for (std::sregex_iterator it(s.begin(), s.end(), frame), end; it != end; ++it) {
    const double x0 = std::stod((*it)[2]), y0 = std::stod((*it)[3]), x1 = std::stod((*it)[4]),
                 y1 = std::stod((*it)[5]);
    d.frames.push_back({x0, y0, x1 - x0, y1 - y0});
    d.frame_style = (*it)[1];
    sx = std::stod((*it)[6]);
    tx = std::stod((*it)[8]);
    ty = std::stod((*it)[9]);
  }
  std::map<std::string, std::pair<double, double>> sizes;
  const std::regex image(R"re(<image id="(image\d+)" width="(\d+)" height="(\d+)")re");
  for (std::sregex_iterator it(s.begin(), s.end(), image), end; it != end; ++it)
    sizes[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3])};
  const std::regex use(
      R"re(<use xlink:href="#(image\d+)" transform="matrix\(([\d.]+),0,0,([\d.]+),([\d.]+),([\d.]+)\)")re");
  for (std::sregex_iterator it(s.begin(), s.end(), use), end; it != end; ++it) {
    const auto [w, h] = sizes[(*it)[1]];
    const double a = std::stod((*it)[2]), dd = std::stod((*it)[3]), e = std::stod((*it)[4]),
                 fy = std::stod((*it)[5]);
    // Back from cairo's page space to PDF points.
    const double x = (e - tx) / sx, top = (ty - fy) / sx;
    d.images.push_back({x, top - h * dd / sx, w * a / sx, h * dd / sx});
  }
  return d;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_bytes(path, bytes);
}

TEST(ContactSheet, OnePageLayout) {
  TempDir dir;
  std::vector<exporter::RenderedPhoto> photos;
  photos.push_back(photo("Marie", "Durand", 195, 292));
  photos.push_back(photo("Léo", "Bernard", 195, 130));
  for (int i = 2; i < 9; ++i) photos.push_back(photo("P", std::to_string(i), 100, 150));
  photos.push_back(photo("Un prénom très long", "Et un nom plus long encore", 100, 150));
  const auto pdf = exporter::render_classe_pdf("6ème A", photos);
  EXPECT_EQ(pdf.pages, 1u);
  write(dir / "a.pdf", pdf.bytes);

  const std::string info = run("pdfinfo " + quoted(dir / "a.pdf"));
  EXPECT_NE(info.find("Title:           6ème A\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos) << info;
  const std::string boxes = run("pdfinfo -box " + quoted(dir / "a.pdf"));
  for (const char* box : {"MediaBox", "CropBox", "TrimBox"})
    EXPECT_TRUE(std::regex_search(
        boxes, std::regex(std::string(box) + R"(:\s+0\.00\s+0\.00\s+841\.89\s+595\.28)")))
        << boxes;
  const std::string fonts = run("pdffonts " + quoted(dir / "a.pdf"));
  EXPECT_NE(
      fonts.find(
          "Helvetica-Bold                       Type 1            WinAnsi          no  no  no"),
      std::string::npos)
      << fonts;
  EXPECT_NE(
      fonts.find(
          "\nHelvetica                            Type 1            WinAnsi          no  no  no"),
      std::string::npos)
      << fonts;
  const std::string images = run("pdfimages -list " + quoted(dir / "a.pdf"));
  EXPECT_NE(images.find("image     195   292  rgb     3   8  jpeg"), std::string::npos) << images;
  EXPECT_NE(images.find("image     195   130  rgb     3   8  jpeg"), std::string::npos) << images;
  EXPECT_NE(images.find("   200   200 "), std::string::npos) << images;

  const auto page = words(dir / "a.pdf");
  ASSERT_EQ(page.size(), 1u);
  // Title at (12 mm, 198 mm): one word per blank, no page number.
  ASSERT_GE(page[0].size(), 2u);
  EXPECT_EQ(page[0][0].text, "6ème");
  EXPECT_NEAR(page[0][0].x_min, 12 * kPt, 0.01);
  EXPECT_EQ(page[0][1].text, "A");
  // Captions, centred under their frame at 46.025 mm below its top.
  auto caption_start = [](int col, const std::string& text) {
    const double width_mm = exporter::helvetica_width(text, 8) / 72 * 25.4;
    return std::max(12 + 34.75 * col, 12 + 34.75 * col + (29.75 - width_mm) * 0.5) * kPt;
  };
  const Word& marie = page[0][2];
  EXPECT_EQ(marie.text, "Marie");
  EXPECT_NEAR(marie.x_min, caption_start(0, "Marie Durand"), 0.02);
  // The baseline lies 22 + 46.025 mm below the top; pdftotext's box reaches
  // Helvetica's descender (0.207 em) below it.
  EXPECT_NEAR(marie.y_max, (22 + 46.025) * kPt + 0.207 * 8, 0.3);
  bool long_seen = false, ninth_seen = false;
  for (const Word& w : page[0]) {
    if (w.text == "Un") {  // wider than its frame: starts at the frame's left edge
      long_seen = true;
      EXPECT_NEAR(w.x_min, (12 + 34.75) * kPt, 0.02);
      EXPECT_NEAR(w.y_max, (22 + 55.625 + 46.025) * kPt + 0.207 * 8, 0.3);
    }
    if (w.text == "8") {  // the ninth photo: column 0 of row 1
      ninth_seen = true;
      EXPECT_NEAR(w.x_min, caption_start(0, "P 8") + exporter::helvetica_width("P ", 8), 0.02);
    }
  }
  EXPECT_TRUE(long_seen);
  EXPECT_TRUE(ninth_seen);

  const Drawing d = drawing(dir / "a.pdf");
  ASSERT_EQ(d.frames.size(), 10u);
  EXPECT_NE(d.frame_style.find("stroke-width:0.75;"), std::string::npos) << d.frame_style;
  EXPECT_NE(d.frame_style.find("stroke:rgb(59.99"), std::string::npos) << d.frame_style;
  // Frame k at column k mod 8, row k div 8: 29.75 x 50.625 mm.
  for (std::size_t k = 0; k < d.frames.size(); ++k) {
    const double left = 12 + 34.75 * (k % 8), top = 210 - (22 + 55.625 * (k / 8));
    EXPECT_NEAR(d.frames[k].x, left * kPt, 0.01) << k;
    EXPECT_NEAR(d.frames[k].y, (top - 50.625) * kPt, 0.01) << k;
    EXPECT_NEAR(d.frames[k].w, 29.75 * kPt, 0.01) << k;
    EXPECT_NEAR(d.frames[k].h, 50.625 * kPt, 0.01) << k;
  }
  ASSERT_EQ(d.images.size(), 10u);
  // 195 x 292: 0.015 mm wider than the box, so at its left edge, 0.0205 mm
  // above its bottom. 195 x 130: centred in the box's height.
  const double box_bottom = 188 - 2.5 - 37.125;
  EXPECT_NEAR(d.images[0].x, 14.5 * kPt, 0.01);
  EXPECT_NEAR(d.images[0].y, (box_bottom + 0.0205) * kPt, 0.01);
  EXPECT_NEAR(d.images[0].w, 195 * 0.36, 0.01);
  EXPECT_NEAR(d.images[0].h, 292 * 0.36, 0.01);
  EXPECT_NEAR(d.images[1].x, (14.5 + 34.75) * kPt, 0.01);
  EXPECT_NEAR(d.images[1].y, (box_bottom + 10.3075) * kPt, 0.01);
  // 100 x 150: centred both ways.
  EXPECT_NEAR(d.images[2].x, (14.5 + 2 * 34.75 + (24.75 - 12.7) / 2) * kPt, 0.01);
}

TEST(ContactSheet, PagesAndTitles) {
  TempDir dir;
  for (std::size_t n : {24u, 25u}) {
    std::vector<exporter::RenderedPhoto> photos;
    for (std::size_t i = 0; i < n; ++i)
      photos.push_back(photo("P", "N" + std::to_string(i), 20, 30));
    const auto pdf = exporter::render_classe_pdf("CM2", photos);
    write(dir / "a.pdf", pdf.bytes);
    const auto pages = words(dir / "a.pdf");
    ASSERT_EQ(pages.size(), n == 24 ? 1u : 2u);
    EXPECT_EQ(pdf.pages, pages.size());
    if (n == 24) {
      EXPECT_EQ(pages[0][0].text, "CM2");
      EXPECT_EQ(pages[0][1].text, "P");
    } else {
      for (std::size_t p = 0; p < 2; ++p) {
        ASSERT_GE(pages[p].size(), 4u);
        std::string title;
        for (int i = 0; i < 4; ++i) title += (i ? " " : "") + pages[p][i].text;
        EXPECT_EQ(title, "CM2 — page " + std::to_string(p + 1) + "/2");
      }
      EXPECT_EQ(pages[1].size(), 4u + 2u);  // the title, one caption of two words
    }
  }
}

// Format characters (direction marks, zero-width joiners and spaces, the
// byte order mark, the soft hyphen) show nothing: they are left out of the
// caption and its width, and of the title. What has no Latin form either
// is a "?".
TEST(ContactSheet, FormatCharactersAreDroppedAndWhatHasNoLatinFormBecomesAQuestionMark) {
  TempDir dir;
  struct Case {
    const char* prenom;
    const char* nom;
    const char* caption;
  };
  const Case cases[] = {
      {"Da\u200Fvid", "Lou", "David Lou"},                // right-to-left mark
      {"Zo\u200De", "Roy", "Zoe Roy"},                    // zero-width joiner
      {"\u200BEmma", "Roy\u200B", "Emma Roy"},            // zero-width space
      {"\uFEFFNoé", "Petit", "Noé Petit"},                // byte order mark
      {"Chris\u00ADtophe", "Mas", "Christophe Mas"},      // soft hyphen
      {"Ana", "\u202BDurand\u202C\u2060", "Ana Durand"},  // embedding, word joiner
      {"\u200FŁukasz", "Wiś\u200Dniewski", "Lukasz Wisniewski"},
      {"\U0001F600", "Lou", "? Lou"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const auto pdf =
        exporter::render_classe_pdf("\u202B6A\u200E", {photo(c.prenom, c.nom, 20, 30)});
    write(dir / "a.pdf", pdf.bytes);
    const auto page = words(dir / "a.pdf");
    ASSERT_EQ(page.size(), 1u);
    ASSERT_GE(page[0].size(), 2u);
    EXPECT_EQ(page[0][0].text, "6A");
    std::string caption;
    for (std::size_t i = 1; i < page[0].size(); ++i)
      caption += (i > 1 ? " " : "") + page[0][i].text;
    EXPECT_EQ(caption, c.caption);
    // Centred by the width of what it shows.
    const double width_mm = exporter::helvetica_width(c.caption, 8) / 72 * 25.4;
    EXPECT_NEAR(page[0][1].x_min, (12 + (29.75 - width_mm) * 0.5) * kPt, 0.02);
    EXPECT_NE(run("pdfinfo " + quoted(dir / "a.pdf")).find("Title:           6A\n"),
              std::string::npos);
  }
  // Characters Helvetica lacks count half an em; Ł is one of its glyphs.
  EXPECT_FLOAT_EQ(exporter::helvetica_width("中", 8), 4);
  EXPECT_FLOAT_EQ(exporter::helvetica_width("Σ", 8), 4);
  EXPECT_FLOAT_EQ(exporter::helvetica_width("Ł", 8), 556 * 8 / 1000.0f);
  EXPECT_FLOAT_EQ(exporter::helvetica_width(" ", 8), 278 * 8 / 1000.0f);
  EXPECT_FLOAT_EQ(exporter::helvetica_width("—", 8), 8);
}

TEST(ContactSheet, AnUndecodablePhotoFailsTheClass) {
  auto bad = photo("A", "B", 20, 30);
  bad.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  try {
    exporter::render_classe_pdf("6A", {photo("C", "D", 20, 30), bad});
    ADD_FAILURE() << "laid out";
  } catch (const velmora::Error& e) {
    EXPECT_EQ(e.outermost().rfind("Impossible de décoder l'image générée pour le PDF : ", 0), 0u)
        << e.outermost();
  }
}

using PdfRun = ExportTest;

TEST_F(PdfRun, ClassesSummaryAndFiles) {
  const auto a = add_classe(" 6A ");
  const auto b = add_classe("6/B");
  const auto c = add_classe("6:B");
  const auto empty = add_classe("5E");
  const auto failing = add_classe("4F");
  for (int i = 0; i < 25; ++i) pupil_with_photo(a, "N" + std::to_string(i), "P", pattern(40, 60));
  const auto broken = add_eleve(a, "Zz", "Bad");
  give_photo(broken, "eleves/x/bad.jpg", {1, 2});
  pupil_with_photo(b, "Portrait", "Grand", pattern(600, 900));
  pupil_with_photo(c, "Paysage", "Large", pattern(900, 600));
  add_eleve(empty, "Sans", "Photo");
  const auto f = add_eleve(failing, "Only", "Bad");
  give_photo(f, "eleves/x/only.png", {1, 2});
  // An absent pupil gets the placeholder.
  const auto absent = add_eleve(b, "Absent", "Paul");
  ok("mark_eleve_absent", {{"eleveId", absent}});

  const auto summary = ok("export_pdf_ecole", {{"destFolder", nullptr}});
  const std::string r = root + "/";
  EXPECT_EQ(summary["classesWritten"],
            json::array({" 6A  (25 photo(s), 2 page(s))", "6/B (2 photo(s), 1 page(s))",
                         "6:B (1 photo(s), 1 page(s))"}));
  EXPECT_EQ(summary["classesSkipped"], json::array({"4F : aucune photo", "5E : aucune photo"}));
  EXPECT_EQ(summary["errors"], json::array({"Bad Zz ( 6A ) : Format d'image non supporté : " + r +
                                            "eleves/x/bad.jpg"}));
  // 6/B and 6:B meet in one file name: the later class is numbered.
  EXPECT_EQ(files_below(fs::path(root) / "export" / "pdf"),
            (std::vector<std::string>{"6A.pdf", "6_B (2).pdf", "6_B.pdf"}));
  const fs::path sheet = fs::path(root) / "export" / "pdf" / "6_B (2).pdf";
  EXPECT_NE(run("pdfinfo " + quoted(sheet)).find("Title:           6:B"), std::string::npos);
  EXPECT_NE(run("pdfimages -list " + quoted(sheet)).find("image     195   130  rgb"),
            std::string::npos);

  // One class: the active one, into a chosen folder; a class that is gone.
  ok("set_classe_active", {{"classeId", b}});
  const auto one = ok("export_pdf_classe", {{"destFolder", (tmp / "ailleurs").string()}});
  EXPECT_EQ(one["classesWritten"], json::array({"6/B (2 photo(s), 1 page(s))"}));
  EXPECT_NE(run("pdfimages -list " + quoted(tmp / "ailleurs" / "pdf" / "6_B.pdf"))
                .find("image     195   292  rgb"),
            std::string::npos);
  state.handle->classe_active_id = 9999;
  EXPECT_EQ(err("export_pdf_classe", {{"destFolder", (tmp / "jamais").string()}}),
            "Classe introuvable");
  EXPECT_FALSE(fs::exists(tmp / "jamais"));
}

TEST_F(PdfRun, AClassWithALongNameGetsItsSheet) {
  const std::string upper(300, 'A');
  pupil_with_photo(add_classe(kLatin300), "Durand", "Marie", pattern(40, 60));
  pupil_with_photo(add_classe(upper), "Martin", "Zoé", pattern(40, 60));
  const auto summary = ok("export_pdf_ecole", {{"destFolder", nullptr}});
  EXPECT_EQ(summary["classesWritten"], json::array({upper + " (1 photo(s), 1 page(s))",
                                                    kLatin300 + " (1 photo(s), 1 page(s))"}));
  // The class folder's name, which leaves room for ".pdf"; the second name
  // that meets it once case is set aside gives up as many letters as " (2)"
  // takes, so it fits 255 bytes too.
  const fs::path folder = fs::path(root) / "export" / "pdf";
  const std::string first = std::string(251, 'A') + ".pdf";
  const std::string second = std::string(247, 'a') + " (2).pdf";
  EXPECT_EQ(files_below(folder), (std::vector<std::string>{first, second}));
  EXPECT_NE(run("pdftotext " + quoted(folder / second) + " -").find("Durand"), std::string::npos);
}

// Names in letters that WinAnsi lacks come out in their closest Latin
// letters; what WinAnsi holds stays as typed. The title of the document is
// PDFDocEncoding, which holds Ł.
TEST_F(PdfRun, NamesOutsideWinAnsiAreWrittenInLatinLetters) {
  const auto c = add_classe("Klasa Łódź");
  const std::pair<const char*, const char*> pupils[] = {
      {"Wiśniewski", "Łukasz"}, {"Παπαδόπουλος", "Γιώργος"}, {"Иванов", "Дмитрий"},
      {"Nguyễn", "Ánh"},        {"Yılmaz", "Çağrı"},         {"Œuvray-Šafář", "Chloe\u0301"},
      {"Ştefănescu", "Ioana"}};
  for (const auto& [nom, prenom] : pupils) pupil_with_photo(c, nom, prenom, pattern(40, 60));
  ok("export_pdf_ecole", {{"destFolder", nullptr}});
  const fs::path sheet = fs::path(root) / "export" / "pdf" / "Klasa Łódź.pdf";
  const std::string text = run("pdftotext " + quoted(sheet) + " -");
  for (const char* written :
       {"Klasa Lódz", "Lukasz Wisniewski", "Giorgos Papadopoulos", "Dmitrij Ivanov", "Ánh Nguyen",
        "Çagri Yilmaz", "Chloé Œuvray-Šafár", "Ioana Stefanescu"})
    EXPECT_NE(text.find(written), std::string::npos) << written << "\n" << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  EXPECT_NE(run("pdfinfo " + quoted(sheet)).find("Title:           Klasa Łódz\n"),
            std::string::npos);
  // Each caption is centred by the width of what it shows.
  const auto page = words(sheet);
  ASSERT_EQ(page.size(), 1u);
  int centred = 0;
  for (const Word& w : page[0]) {
    for (const char* caption : {"Lukasz Wisniewski", "Giorgos Papadopoulos", "Dmitrij Ivanov"}) {
      if (std::string(caption).rfind(w.text + " ", 0) != 0) continue;
      const int col = static_cast<int>((w.x_min / kPt - 12) / 34.75);
      const double width_mm = exporter::helvetica_width(caption, 8) / 72 * 25.4;
      EXPECT_NEAR(w.x_min, (12 + 34.75 * col + (29.75 - width_mm) * 0.5) * kPt, 0.02) << caption;
      ++centred;
    }
  }
  EXPECT_EQ(centred, 3);
}

// On FAT and exFAT drives "CE2_A.pdf" and "ce2_a.pdf" are one file: within
// a run no two classes get names that meet once case is set aside, while a
// later run replaces the sheets it wrote before.
TEST_F(PdfRun, ClassesWhoseFileNamesMeetAreNumbered) {
  struct Case {
    const char* classe;
    const char* file;
  };
  // In the order the classes are listed.
  const Case cases[] = {
      {"CE2/A", "CE2_A.pdf"},     {"CE2_A", "CE2_A (2).pdf"},       {"CLASSE É", "CLASSE É.pdf"},
      {"ce2_a", "ce2_a (3).pdf"}, {"classe é", "classe é (2).pdf"},
  };
  std::vector<std::int64_t> ids;
  std::vector<std::string> files;
  json written = json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ids.push_back(add_classe(cases[i].classe));
    pupil_with_photo(ids.back(), "Eleve" + std::to_string(i), "P", pattern(40, 60));
    files.push_back(cases[i].file);
    written.push_back(std::string(cases[i].classe) + " (1 photo(s), 1 page(s))");
  }
  std::sort(files.begin(), files.end());
  const fs::path folder = fs::path(root) / "export" / "pdf";
  // Each sheet holds its own class's pupils and no other's.
  auto sheet_of = [&](std::size_t i) {
    const std::string text = run("pdftotext " + quoted(folder / cases[i].file) + " -");
    for (std::size_t j = 0; j < std::size(cases); ++j)
      EXPECT_EQ(text.find("Eleve" + std::to_string(j)) != std::string::npos, i == j)
          << cases[i].file << " " << j << "\n"
          << text;
    return text;
  };
  EXPECT_EQ(ok("export_pdf_ecole", {{"destFolder", nullptr}})["classesWritten"], written);
  EXPECT_EQ(files_below(folder), files);
  for (std::size_t i = 0; i < std::size(cases); ++i) sheet_of(i);

  // Again, with one more pupil in "ce2_a": its sheet is replaced, and no
  // further numbered names appear.
  pupil_with_photo(ids[3], "Eleve3", "Q", pattern(40, 60));
  written[3] = "ce2_a (2 photo(s), 1 page(s))";
  EXPECT_EQ(ok("export_pdf_ecole", {{"destFolder", nullptr}})["classesWritten"], written);
  EXPECT_EQ(files_below(folder), files);
  for (std::size_t i = 0; i < std::size(cases); ++i) sheet_of(i);
  EXPECT_NE(sheet_of(3).find("Q Eleve3"), std::string::npos);
}

TEST_F(PdfRun, WriteFailureEndsTheRunAndKeepsEarlierFiles) {
  const auto a = add_classe("6A");
  const auto b = add_classe("6B");
  pupil_with_photo(a, "A", "P", pattern(40, 60));
  pupil_with_photo(b, "B", "P", pattern(40, 60));
  const fs::path dest = tmp / "d";
  fs::create_directories(dest / "pdf" / "6B.pdf");
  EXPECT_EQ(err("export_pdf_ecole", {{"destFolder", dest.string()}}), "Impossible d'écrire 6B.pdf");
  EXPECT_TRUE(fs::is_regular_file(dest / "pdf" / "6A.pdf"));
  // The message names the numbered file the class was writing.
  pupil_with_photo(add_classe("6b"), "C", "P", pattern(40, 60));
  fs::remove(dest / "pdf" / "6B.pdf");
  fs::create_directories(dest / "pdf" / "6b (2).pdf");
  EXPECT_EQ(err("export_pdf_ecole", {{"destFolder", dest.string()}}),
            "Impossible d'écrire 6b (2).pdf");
  EXPECT_TRUE(fs::is_regular_file(dest / "pdf" / "6B.pdf"));
  // No classes at all: the folder is made, the lists are empty.
  TempDir other;
  write_bytes(other / "x", {1});
  EXPECT_EQ(err("export_pdf_ecole", {{"destFolder", (other / "x").string()}}),
            "Impossible de créer " + (other / "x" / "pdf").string());
}

}  // namespace
}  // namespace velmora::testing
