// The JPEG export: names, the HD quality search, the LD box, the summary and
// the command frame around it.
#include "export/jpeg_export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "base/text.hpp"
#include "export/jpeg_codec.hpp"
#include "export/jpeg_export_steps.hpp"
#include "export/name_table.hpp"
#include "export_fixture.hpp"
#include "long_names.hpp"
#include "store/settings.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using exporter::Image;

// Builds a pupil with no INE, class "6A" and no birth date unless these are given.
students::Eleve eleve(std::string nom, std::string prenom, std::optional<std::string> ine = {},
                      std::string classe = "6A", std::optional<std::string> date = {}) {
  students::Eleve e;
  e.nom = std::move(nom);
  e.prenom = std::move(prenom);
  e.numero_ine = std::move(ine);
  e.classe_nom = std::move(classe);
  e.date_naissance = std::move(date);
  return e;
}

TEST(ExportNames, TemplatesAndIdentifiers) {
  struct Case {
    const char* name_template;
    students::Eleve e;
    const char* expected;
  };
  // An INE is trimmed, and a blank one falls back to Nom_Prenom. A "/" becomes "_", a missing date
  // drops its token, surrounding spaces are trimmed, tokens are case-sensitive ("[nom]" stays as
  // it is) and ".." becomes "__".
  const Case cases[] = {
      {"[Nom] - [Prenom]", eleve("Durand", "Marie"), "Durand - Marie"},
      {"[Identifiant]_[Nom]_[Prenom]", eleve("Durand", "Marie", "1234567890A"),
       "1234567890A_Durand_Marie"},
      {"[Identifiant]", eleve("Durand", "Marie", " 12 "), "12"},
      {"[Identifiant]", eleve("Durand", "Marie", "   "), "Durand_Marie"},
      {"[Classe]/[Nom]", eleve("Durand", "Marie", {}, "CM1/CM2"), "CM1_CM2_Durand"},
      {"[Nom][Date_Naissance]", eleve("A", "B", {}, "6A", "2014-05-01"), "A2014-05-01"},
      {"[Nom][Date_Naissance]", eleve("A", "B"), "A"},
      {"  [Nom]  ", eleve("A", "B"), "A"},
      {"photo", eleve("A", "B"), "photo"},
      {"", eleve("A", "B"), ""},
      {"[nom] [Prenom]", eleve("A", "B"), "[nom] B"},
      // Each token is replaced over the text the previous one produced.
      {"[Nom]", eleve("[Prenom]", "Zoé"), "Zoé"},
      {"[Nom]", eleve("..", "B"), "__"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exporter::base_name(c.name_template, c.e), c.expected) << c.name_template;
  EXPECT_EQ(students::class_folder(" CM1/CM2 "), "CM1_CM2");
  // The second member is true when the identifier had to fall back to the name.
  EXPECT_TRUE(exporter::identifiant(eleve("D", "M", " ")).second);
  EXPECT_FALSE(exporter::identifiant(eleve("D", "M", "x")).second);
}

TEST(ExportNames, UniquePerClassFolderIgnoringCase) {
  // One table for the whole run. Names are compared after case folding, accented letters included,
  // within a folder whose name is folded the same way; the extension is appended to every result.
  exporter::NameTable t(".jpg");
  EXPECT_EQ(t.take("6A", "Durand Marie"), "Durand Marie.jpg");
  EXPECT_EQ(t.take("6A", "DURAND Marie"), "DURAND Marie (2).jpg");
  EXPECT_EQ(t.take("6A", "durand marie"), "durand marie (3).jpg");
  EXPECT_EQ(t.take("6B", "Durand Marie"), "Durand Marie.jpg");
  EXPECT_EQ(t.take("6A", "Élise"), "Élise.jpg");
  EXPECT_EQ(t.take("6A", "ÉLISE"), "ÉLISE (2).jpg");
  EXPECT_EQ(t.take("6A", ""), ".jpg");
  // An empty base gives just the extension, then " (2)" before it for the second one.
  EXPECT_EQ(t.take("6A", ""), " (2).jpg");
  // A name that looks like a suffixed one is taken in its turn.
  EXPECT_EQ(t.take("6C", "X (2)"), "X (2).jpg");
  EXPECT_EQ(t.take("6C", "X"), "X.jpg");
  // "x" folds to "x", which is taken, and "x (2)" is also taken, so the counter moves on to 3.
  EXPECT_EQ(t.take("6C", "x"), "x (3).jpg");
  // Folders that differ only in case are one folder.
  EXPECT_EQ(t.take("6a", "Durand Marie"), "Durand Marie (4).jpg");
  EXPECT_EQ(t.take("ÉCOLE", "Zoé"), "Zoé.jpg");
  EXPECT_EQ(t.take("école", "ZOÉ"), "ZOÉ (2).jpg");
}

struct Encoding {
  int quality;
  std::uint32_t width, height;
  bool operator==(const Encoding&) const = default;
};

// Runs the search with an encoder whose output is `size(image, quality)`
// bytes long, and returns the encodings it was asked for.
std::vector<Encoding> search(std::uint32_t w, std::uint32_t h, std::uint64_t cap,
                             std::function<std::size_t(const Image&, int)> size) {
  std::vector<Encoding> calls;
  Image img{w, h, exporter::ColorType::Grey8, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  const auto bytes = exporter::encode_under_cap(img, cap, [&](const Image& i, int q) {
    calls.push_back({q, i.width, i.height});
    return std::vector<std::uint8_t>(size(i, q));
  });
  EXPECT_EQ(bytes.size(),
            size(Image{calls.back().width, calls.back().height, exporter::ColorType::Rgb8, {}},
                 calls.back().quality));
  return calls;
}

TEST(HdSearch, FifteenEncodingsWhenNothingFits) {
  // Qualities 90 to 40 in steps of 10 at full size (6), then the image shrinks to 80% at 800 x 400
  // and tries 80 to 40 (5), then 640 x 320 from 80 down to 50 (4): the search stops after 15
  // encodings.
  const auto calls = search(1000, 500, 10, [](const Image&, int) { return 11; });
  const std::vector<Encoding> expected = {
      {90, 1000, 500}, {80, 1000, 500}, {70, 1000, 500}, {60, 1000, 500}, {50, 1000, 500},
      {40, 1000, 500}, {80, 800, 400},  {70, 800, 400},  {60, 800, 400},  {50, 800, 400},
      {40, 800, 400},  {80, 640, 320},  {70, 640, 320},  {60, 640, 320},  {50, 640, 320}};
  EXPECT_EQ(calls, expected);
}

TEST(HdSearch, StopsAtTheFirstFitOrAtASmallImage) {
  // Fits at 70.
  EXPECT_EQ(search(400, 400, 100, [](const Image&, int q) { return q > 70 ? 101u : 100u; }).size(),
            3u);
  // Fits at once.
  EXPECT_EQ(search(400, 400, 100, [](const Image&, int) { return 5u; }).size(), 1u);
  // 150 x 150 stays above the cap: kept at 40 without a reduction.
  const auto small = search(150, 150, 0, [](const Image&, int) { return 1u; });
  ASSERT_EQ(small.size(), 6u);
  EXPECT_EQ(small.back(), (Encoding{40, 150, 150}));
  // One side of 200: no reduction either; 201 x 201 is reduced once, to 160.
  EXPECT_EQ(search(1000, 200, 0, [](const Image&, int) { return 1u; }).size(), 6u);
  // 201 * 0.8 = 160.8, which gives 160. Since 160 is under 200, the search stops after 6 + 5 = 11
  // calls.
  const auto once = search(201, 201, 0, [](const Image&, int) { return 1u; });
  ASSERT_EQ(once.size(), 11u);
  EXPECT_EQ(once.back(), (Encoding{40, 160, 160}));
  // Fits after the first reduction.
  const auto reduced =
      search(1000, 1000, 100, [](const Image& i, int) { return i.width < 1000 ? 1u : 200u; });
  EXPECT_EQ(reduced.back(), (Encoding{80, 800, 800}));
}

TEST(ExportLimits, FromSettings) {
  struct Case {
    double mb;
    std::uint64_t bytes;
  };
  // One MB is 1024 * 1024 bytes. Negative and NaN values give 0, a huge value saturates at the
  // uint64 maximum, and 0.0000001 MB is about 0.1 byte, which becomes 0.
  const Case cases[] = {{5, 5242880},
                        {0.5, 524288},
                        {50, 52428800},
                        {2.5, 2621440},
                        {-1, 0},
                        {std::nan(""), 0},
                        {1e30, std::numeric_limits<std::uint64_t>::max()},
                        {0.0000001, 0}};
  for (const Case& c : cases) {
    settings::AppSettings s;
    s.export_hd_max_size_mb = c.mb;
    s.export_ld_max_width = 321;
    s.export_ld_max_height = 654;
    const auto l = exporter::limits_from(s);
    EXPECT_EQ(l.hd_max_bytes, c.bytes) << c.mb;
    EXPECT_EQ(l.ld_max_width, 321u);
    EXPECT_EQ(l.ld_max_height, 654u);
  }
}

// Reads the whole file, parses its header and decodes it at full size.
Image read_jpeg(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  const auto h = exporter::read_jpeg_header(b.data(), b.size());
  return exporter::decode_jpeg(b.data(), b.size(), h);
}

using ExportRun = ExportTest;

TEST_F(ExportRun, ClassInBothQualities) {
  save_ld_box(150, 200);
  const auto c = add_classe("CM1/CM2");
  ok("set_classe_active", {{"classeId", c}});
  pupil_with_photo(c, "Durand", "Marie", pattern(300, 400));
  const auto b = pupil_with_photo(c, "Bernard", "Léo", pattern(400, 300));
  set_ine(b, "INE1");
  pupil_with_photo(c, "Martin", "Zoé", pattern(100, 140));
  // A pupil with no photo is neither exported nor an error; the absent pupil is still exported,
  // which makes 4.
  add_eleve(c, "Petit", "Sans photo");
  const auto absent = add_eleve(c, "Absent", "Paul");
  ok("mark_eleve_absent", {{"eleveId", absent}});

  const fs::path dest = tmp / "sortie" / "neuve";
  auto summary =
      ok("export_classe",
         {{"template", "[Nom]_[Prenom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  // The fallbacks are the pupils with no INE (Bernard has INE1), written "Prénom Nom" and ordered
  // by name; Petit, who has no photo, is left out.
  EXPECT_EQ(
      summary.dump(),
      R"({"totalExported":4,"identifiantFallbacks":["Paul Absent","Marie Durand","Zoé Martin"],"errors":[]})");
  const std::vector<std::string> names = {"CM1_CM2/Absent_Paul.jpg", "CM1_CM2/Bernard_Léo.jpg",
                                          "CM1_CM2/Durand_Marie.jpg", "CM1_CM2/Martin_Zoé.jpg"};
  // files_below lists paths relative to the folder, in sorted order; "CM1/CM2" became the folder
  // "CM1_CM2".
  EXPECT_EQ(files_below(dest / "hd"), names);
  EXPECT_EQ(files_below(dest / "ld"), names);
  struct Size {
    const char* file;
    std::uint32_t hd_w, hd_h, ld_w, ld_h;
  };
  // The LD box 150 x 200: 400 x 300 becomes 150 x 112.5, rounded up.
  for (const Size& s :
       {Size{"Durand_Marie.jpg", 300, 400, 150, 200}, Size{"Bernard_Léo.jpg", 400, 300, 150, 113},
        Size{"Martin_Zoé.jpg", 100, 140, 100, 140}}) {
    const Image hd = read_jpeg(dest / "hd" / "CM1_CM2" / s.file);
    const Image ld = read_jpeg(dest / "ld" / "CM1_CM2" / s.file);
    EXPECT_EQ(hd.width, s.hd_w) << s.file;
    EXPECT_EQ(hd.height, s.hd_h) << s.file;
    EXPECT_EQ(ld.width, s.ld_w) << s.file;
    EXPECT_EQ(ld.height, s.ld_h) << s.file;
  }
  // The null destination is the shoot's export folder; one quality only.
  summary = ok("export_classe", {{"template", "x"}, {"quality", "ld"}, {"destFolder", nullptr}});
  EXPECT_EQ(summary["totalExported"], 4);
  EXPECT_EQ(files_below(fs::path(root) / "export" / "ld"),
            (std::vector<std::string>{"CM1_CM2/x (2).jpg", "CM1_CM2/x (3).jpg", "CM1_CM2/x (4).jpg",
                                      "CM1_CM2/x.jpg"}));
  EXPECT_FALSE(fs::exists(fs::path(root) / "export" / "hd"));
}

TEST_F(ExportRun, LongNamesAreCutAndThoseThatMeetAreNumbered) {
  // A class of 300 letters; two names that differ only past the cut, told
  // apart by the size of their photos; 130 Greek letters.
  const auto c = add_classe(kLatin300);
  ok("set_classe_active", {{"classeId", c}});
  pupil_with_photo(c, kLatin300 + "1", "Marc", pattern(40, 30));
  pupil_with_photo(c, kLatin300 + "2", "Marc", pattern(30, 40));
  pupil_with_photo(c, kGreek130, "Νίκος", pattern(20, 20));
  const fs::path dest = tmp / "sortie";
  const auto summary =
      ok("export_classe",
         {{"template", "[Nom]_[Prenom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  EXPECT_EQ(summary["totalExported"], 3) << summary.dump();

  // With " (2)" the name gives up as many letters; each file name, ".jpg"
  // included, takes at most 255 bytes.
  const std::string dir = std::string(251, 'a') + "/";
  // Each file name takes at most 255 bytes: 251 letters plus ".jpg", or 247 plus " (2)" plus
  // ".jpg". An α takes 2 bytes in UTF-8, so 125 of them plus ".jpg" makes 254, and a 126th would
  // pass 255; the cut falls on whole letters.
  const std::vector<std::string> names = {dir + std::string(247, 'a') + " (2).jpg",
                                          dir + std::string(251, 'a') + ".jpg",
                                          dir + repeated("α", 125) + ".jpg"};
  EXPECT_EQ(files_below(dest / "hd"), names);
  EXPECT_EQ(files_below(dest / "ld"), names);
  std::set<std::uint32_t> widths;
  for (const std::string& name : names) {
    const Image hd = read_jpeg(dest / "hd" / name);
    EXPECT_EQ(read_jpeg(dest / "ld" / name).width, hd.width) << name;
    widths.insert(hd.width);
  }
  // The three widths show that the two Marc pupils and the Greek name each got a file of their
  // own.
  EXPECT_EQ(widths, (std::set<std::uint32_t>{20, 30, 40}));
}

// On FAT and exFAT drives "CE2_A" and "ce2_a" are one folder: pupils of one
// name in class folders that differ only in case get names of their own,
// each file still in its class's folder.
TEST_F(ExportRun, ClassFoldersThatDifferOnlyInCaseShareTheirNames) {
  struct Case {
    const char* classe;
    std::uint32_t width;  // tells the pupils' photos apart
  };
  // The width marks which class each exported file came from.
  const Case cases[] = {{"CE2_A", 40}, {"ce2_a", 41}, {"ÉCOLE", 42}, {"école", 43}};
  for (const Case& c : cases)
    pupil_with_photo(add_classe(c.classe), "Durand", "Marie", pattern(c.width, 30));
  const fs::path dest = tmp / "d";
  const auto summary =
      ok("export_ecole",
         {{"template", "[Nom]_[Prenom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  EXPECT_EQ(summary["totalExported"], 4) << summary.dump();
  for (const char* quality : {"hd", "ld"}) {
    std::set<std::string> folded;
    for (const Case& c : cases) {
      const std::vector<std::string> files = files_below(dest / quality / c.classe);
      ASSERT_EQ(files.size(), 1u) << quality << " " << c.classe;
      EXPECT_EQ(read_jpeg(dest / quality / c.classe / files[0]).width, c.width) << files[0];
      // After folding, all four "class/file" paths are distinct, so none would collide on a drive
      // that ignores case.
      folded.insert(text::fold_file_name(std::string(c.classe) + "/" + files[0]));
    }
    EXPECT_EQ(folded.size(), std::size(cases)) << quality;
  }
}

// A NUL from an imported list: the pupil is imported, and the exported
// file keeps its whole name and its extension.
TEST_F(ExportRun, ANulInANameNeverCutsTheFileName) {
  // The length argument keeps the bytes past the NUL; a C-string constructor would stop at "nul".
  const std::string nom("nul\0/../../evil", 15);
  write_file(tmp / "liste.csv", "Nom,Prénom,Classe\n" + nom + ",z,CM1\n");
  ok("commit_import", {{"filePath", (tmp / "liste.csv").string()},
                       {"mapping",
                        {{"nom", 0},
                         {"prenom", 1},
                         {"classe", 2},
                         {"dateNaissance", nullptr},
                         {"ine", nullptr},
                         {"sexe", nullptr},
                         {"skipFirstRow", true}}}});
  const auto c = ok("list_classes")[0]["id"].get<std::int64_t>();
  ok("set_classe_active", {{"classeId", c}});
  const auto pupils = ok("list_eleves", {{"classeId", c}});
  ASSERT_EQ(pupils.size(), 1u);
  EXPECT_EQ(pupils[0]["nom"], nom);
  give_photo(pupils[0]["id"], "eleves/CM1/photo.jpg", jpeg_of(pattern(40, 30), 90));
  const fs::path dest = tmp / "sortie";
  auto summary =
      ok("export_classe",
         {{"template", "[Nom]_[Prenom]"}, {"quality", "hd"}, {"destFolder", dest.string()}});
  EXPECT_EQ(summary["totalExported"], 1) << summary.dump();
  // The NUL and each "/" become "_", while the ".." pieces stay inside the longer name:
  // "nul__.._.._evil", then "_z" for the first name.
  EXPECT_EQ(files_below(dest / "hd"), std::vector<std::string>{"CM1/nul__.._.._evil_z.jpg"});
}

TEST_F(ExportRun, HdFilesStayUnderTheCapAndBrightnessApplies) {
  // The HD cap is 0.5 MB, that is 524288 bytes.
  save_ld_box(600, 800, 0.5);
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  const auto id = pupil_with_photo(c, "Bruit", "Grand", noise(900, 700));
  pupil_with_photo(
      c, "Gris", "Clair",
      Image{64, 64, exporter::ColorType::Grey8, std::vector<std::uint8_t>(64 * 64, 100)});
  // id + 1 is the Gris pupil added just after, since ids here follow one another; 100 + 50 = 150
  // on a grey image yields RGB.
  ok("set_eleve_brightness", {{"eleveId", id + 1}, {"brightness", 50}});
  ok("export_classe",
     {{"template", "[Nom]"}, {"quality", "hd"}, {"destFolder", (tmp / "d").string()}});
  // Noise at 900 x 700 takes more than 512 KiB at quality 90: the search
  // goes on until it fits.
  EXPECT_LE(fs::file_size(tmp / "d" / "hd" / "6A" / "Bruit.jpg"), 524288u);
  const Image grey = read_jpeg(tmp / "d" / "hd" / "6A" / "Gris.jpg");
  EXPECT_EQ(grey.type, exporter::ColorType::Rgb8);
  EXPECT_NEAR(px(grey, 10, 10, 0), 150, 2);
}

TEST_F(ExportRun, FailuresAreLinesInListOrder) {
  const auto a = add_classe("6A");
  const auto b = add_classe("5B");
  pupil_with_photo(a, "Zed", "Ana", pattern(40, 40));
  const auto broken = add_eleve(a, "Alpha", "Bob");
  // Three bytes that are not a JPEG, a photo whose file is then deleted, and a .txt extension:
  // three separate failure causes.
  give_photo(broken, "eleves/6A/bob.jpg", {1, 2, 3});
  const auto gone = add_eleve(b, "Beta", "Cy");
  give_photo(gone, "eleves/5B/cy.jpg", {});
  fs::remove(fs::path(root) / "eleves/5B/cy.jpg");
  const auto txt = add_eleve(b, "Gamma", "Di");
  give_photo(txt, "eleves/5B/di.txt", {1});
  // A class folder that cannot be made: a file stands where it goes.
  const auto c = add_classe("4C");
  pupil_with_photo(c, "Delta", "Ed", pattern(40, 40));
  const fs::path dest = tmp / "d";
  write_bytes(dest / "hd" / "4C", {1});

  const auto summary =
      ok("export_ecole", {{"template", "[Nom]"}, {"quality", "hd"}, {"destFolder", dest.string()}});
  const std::string r = root + "/";
  EXPECT_EQ(summary["totalExported"], 1);
  EXPECT_EQ(summary["identifiantFallbacks"], json::array({"Ana Zed"}));
  // Errors come class by class in name order (4C, 5B, 6A) and by pupil name within a class, each
  // written "Prénom Nom : text"; a pupil that fails is still not counted as exported.
  EXPECT_EQ(summary["errors"],
            json::array({"Ed Delta : Impossible de créer " + (dest / "hd" / "4C").string(),
                         "Cy Beta : Impossible de lire " + r + "eleves/5B/cy.jpg",
                         "Di Gamma : Format d'image non supporté : " + r + "eleves/5B/di.txt",
                         "Bob Alpha : Format d'image non supporté : " + r + "eleves/6A/bob.jpg"}));
}

TEST_F(ExportRun, AFileThatCannotBeWrittenKeepsTheEarlierOne) {
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  const auto id = pupil_with_photo(c, "Durand", "Marie", pattern(40, 40));
  ok("set_eleve_courant", {{"eleveId", id}});
  const fs::path dest = tmp / "d";
  // A folder in the file's place: the rename fails, nothing is left behind.
  write_bytes(dest / "hd" / "6A" / "Durand.jpg" / "x", {1});
  auto summary = ok("export_eleve",
                    {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  EXPECT_EQ(summary["errors"], json::array({"Marie Durand : Impossible d'écrire " +
                                            (dest / "hd" / "6A" / "Durand.jpg").string()}));
  EXPECT_EQ(summary["totalExported"], 0);
  EXPECT_EQ(files_below(dest / "hd"), std::vector<std::string>{"6A/Durand.jpg/x"});
  EXPECT_FALSE(fs::exists(dest / "ld"));
}

TEST_F(ExportRun, FrameTexts) {
  const std::vector<std::string> jpeg = {"export_eleve", "export_classe", "export_ecole"};
  const json jpeg_args = {{"template", "[Nom]"}, {"quality", "hd"}, {"destFolder", nullptr}};
  // The scope comes from the open shoot's memory.
  EXPECT_EQ(err("export_eleve", jpeg_args), "Aucun élève sélectionné dans la fenêtre principale.");
  EXPECT_EQ(err("export_classe", jpeg_args), "Aucune classe active dans la fenêtre principale.");
  EXPECT_EQ(err("export_pdf_classe", {{"destFolder", nullptr}}),
            "Aucune classe active dans la fenêtre principale.");
  EXPECT_EQ(ok("export_ecole", jpeg_args).dump(),
            R"({"totalExported":0,"identifiantFallbacks":[],"errors":[]})");
  // Quality names are case-sensitive, so "HD" is refused with the list of accepted values.
  EXPECT_EQ(
      err("export_eleve", {{"template", "x"}, {"quality", "HD"}, {"destFolder", nullptr}}),
      "invalid args `quality` for command `export_eleve`: unknown variant `HD`, expected one of "
      "`hd`, `ld`, `both`");
  EXPECT_EQ(err("export_classe", {{"quality", "hd"}}),
            "invalid args `template` for command `export_classe`: command export_classe missing "
            "required key template");
  EXPECT_EQ(
      err("export_ecole", {{"template", "x"}, {"quality", 1}}),
      "invalid args `quality` for command `export_ecole`: invalid type: integer `1`, expected "
      "string or map");
  EXPECT_EQ(err("export_pdf_ecole", {{"destFolder", 3}}),
            "invalid args `destFolder` for command `export_pdf_ecole`: invalid type: integer `3`, "
            "expected a string");
  // A pupil that the current pupil names but that is gone.
  state.handle->eleve_courant_id = 999;
  EXPECT_EQ(err("export_eleve", jpeg_args), "Élève introuvable");
  // The settings are read for the JPEG commands only, and again every time.
  write_bytes(host.config_dir() / "settings.json", {'{'});
  EXPECT_EQ(err("export_ecole", jpeg_args), "Fichier de réglages invalide");
  EXPECT_TRUE(call("export_pdf_ecole", {{"destFolder", nullptr}}).ok);
  fs::remove(host.config_dir() / "settings.json");
  EXPECT_TRUE(call("export_ecole", jpeg_args).ok);
}

// An empty or relative folder would be taken from wherever the program was
// started: refused, and nothing is written there.
TEST_F(ExportRun, AnEmptyOrRelativeDestinationIsRefused) {
  const auto c = add_classe("6A");
  const auto e = pupil_with_photo(c, "Martin", "Léa", pattern(40, 60));
  ok("set_classe_active", {{"classeId", c}});
  ok("set_eleve_courant", {{"eleveId", e}});
  TempDir started_in;
  fs::create_directory(started_in / "here");
  const fs::path before = fs::current_path();
  fs::current_path(started_in / "here");
  // Each of these forms is relative, "~" included, since it is not expanded; the working folder is
  // moved so that a write would land inside started_in.
  for (const char* dest : {"", "export", "./export", "../export", "~/export"}) {
    for (const char* name : {"export_eleve", "export_classe", "export_ecole"})
      EXPECT_EQ(err(name, {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest}}),
                "Le dossier d'export doit être un chemin absolu.")
          << name << " " << dest;
    for (const char* name : {"export_pdf_classe", "export_pdf_ecole"})
      EXPECT_EQ(err(name, {{"destFolder", dest}}),
                "Le dossier d'export doit être un chemin absolu.")
          << name << " " << dest;
  }
  fs::current_path(before);
  // "../export" included.
  EXPECT_EQ(files_below(started_in.path()), std::vector<std::string>{});
  EXPECT_EQ(files_below(fs::path(root) / "export"), std::vector<std::string>{});
}

// A CoreTest without the SetUp that creates a shoot.
class NoShootTest : public CoreTest {};

TEST_F(NoShootTest, EveryExportNeedsAShoot) {
  const json jpeg_args = {{"template", "[Nom]"}, {"quality", "ld"}, {"destFolder", nullptr}};
  for (const char* name : {"export_eleve", "export_classe", "export_ecole"})
    EXPECT_EQ(err(name, jpeg_args), "Aucun shoot ouvert.") << name;
  for (const char* name : {"export_pdf_classe", "export_pdf_ecole"})
    EXPECT_EQ(err(name, {{"destFolder", nullptr}}), "Aucun shoot ouvert.") << name;
}

// A fault that is not one of the core's errors: told in English, naming the
// task, and the shoot stays open.
class FaultyHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  // Throws an exception that is not a velmora::Error, to reach the task's catch-all path.
  std::filesystem::path config_dir() override { throw std::logic_error("config folder exploded"); }
};

TEST(ExportTask, InternalFaultIsToldInEnglish) {
  TempDir tmp;
  FaultyHost host(tmp.path());
  shoot::ShootState state;
  TetheringState tethering;
  commands::Context ctx{host, state, tethering, nullptr};
  commands::Args args;
  args.json = {{"template", "x"}, {"quality", "hd"}, {"destFolder", nullptr}};
  commands::Reply reply;
  // The reply arrives through the callback; an unexpected exception becomes "task <name> failed:
  // <what>" with ok false.
  commands::dispatch_command("export_ecole", args, ctx,
                             [&](commands::Reply r) { reply = std::move(r); });
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "task export_ecole failed: config folder exploded");
}

TEST(ExportRunFault, AWorkerFaultEndsTheRun) {
  // The encoder is where a worker does most of its work; a fault there is
  // not a pupil's failure line.
  const Image img = pattern(32, 32);
  // With a cap of 0 any encoding is too large, but the first call already throws; encode_under_cap
  // must let the logic_error through rather than turning it into a result.
  EXPECT_THROW(exporter::encode_under_cap(img, 0,
                                          [](const Image&, int) -> std::vector<std::uint8_t> {
                                            throw std::logic_error("boom");
                                          }),
               std::logic_error);
}

}  // namespace
}  // namespace velmora::testing
