// Paths that name no regular file, where settings, pupil lists and photos
// are read: each is answered at once with its error, without waiting on a
// FIFO or reading a device that never ends or a file far too large.
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "export_fixture.hpp"
#include "peak_memory.hpp"
#include "store/students.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { fifo, dev_zero, folder, huge };

// FIFO without a writer, a device that never ends, a folder, and a sparse
// file of 1 GiB, which costs no disk but would cost 1 GiB read whole.
void make(Kind kind, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::dev_zero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::folder:
      fs::create_directory(path);
      break;
    case Kind::huge:
      std::ofstream(path).flush();
      fs::resize_file(path, std::uintmax_t{1} << 30);
      break;
  }
}

// Far below the 1 GiB a whole read of the large file or of /dev/zero takes.
constexpr std::uint64_t kFlat = 64u << 20;

using NonFilePaths = ExportTest;

TEST_F(NonFilePaths, SettingsImportAndExportAnswerAtOnceWithTheirError) {
  const fs::path shoot = root;
  const std::int64_t classe = add_classe("6A");
  const std::int64_t eleve = add_eleve(classe, "Martin", "Léa");
  // Keeps the class on the contact sheet, where the failed pupil is listed.
  pupil_with_photo(classe, "Petit", "Noé", pattern(40, 60));
  const std::string unsupported = " (attendu : .csv, .xlsx, .xls, .ods)";

  struct Case {
    Kind kind;
    std::string name;  // the photo's path in the shoot, the list's file name
    std::string settings, import, jpeg, pdf;
  };
  const std::string cannot_read = "Impossible de lire " + (shoot / "eleves/6A/").string();
  const std::string bad_format = "Format d'image non supporté : " + (shoot / "eleves/6A/").string();
  const Case cases[] = {
      {Kind::fifo, "pipe.csv", "Impossible de lire les réglages",
       "Impossible d'ouvrir le fichier CSV", cannot_read + "pipe.jpg", cannot_read + "pipe.jpg"},
      {Kind::dev_zero, "zero.xls", "Impossible de lire les réglages",
       "Impossible d'ouvrir le fichier Excel", cannot_read + "zero.jpg", cannot_read + "zero.jpg"},
      {Kind::folder, "dossier.xlsx", "Impossible de lire les réglages",
       "Impossible d'ouvrir le fichier Excel", cannot_read + "dossier.jpg",
       cannot_read + "dossier.jpg"},
      {Kind::huge, "film.mov", "Impossible de lire les réglages",
       "Format de fichier non supporté : .mov" + unsupported, bad_format + "film.mov",
       bad_format + "film.mov"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = c.name;
    // Settings: the file in the configuration folder.
    const fs::path settings = tmp / "config" / "settings.json";
    fs::remove_all(settings);
    make(c.kind, settings);
    EXPECT_LT(peak_memory_growth([&] { EXPECT_EQ(err("get_settings"), c.settings) << tag; }), kFlat)
        << tag;
    fs::remove_all(settings);

    // Import: the list named by the page.
    const fs::path list = tmp / "listes" / std::to_string(n) / c.name;
    make(c.kind, list);
    EXPECT_LT(peak_memory_growth([&] {
                EXPECT_EQ(err("preview_import", {{"filePath", list.string()}}), c.import) << tag;
              }),
              kFlat)
        << tag;

    // Export: the pupil's recorded photo.
    const std::string photo =
        "eleves/6A/" + fs::path(c.name).stem().string() + (c.kind == Kind::huge ? ".mov" : ".jpg");
    make(c.kind, shoot / photo);
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      students::assign_photo(state.handle->conn, eleve, photo, photo);
    }
    const fs::path dest = tmp / "export" / std::to_string(n);
    EXPECT_LT(peak_memory_growth([&] {
                const json jpeg =
                    ok("export_ecole",
                       {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
                EXPECT_EQ(jpeg["errors"], json::array({"Léa Martin : " + c.jpeg})) << tag;
                const json pdf = ok("export_pdf_ecole", {{"destFolder", dest.string()}});
                EXPECT_EQ(pdf["errors"], json::array({"Léa Martin (6A) : " + c.pdf})) << tag;
              }),
              kFlat)
        << tag;
    // Only the other pupil's files.
    EXPECT_EQ(files_below(dest),
              (std::vector<std::string>{"hd/6A/Petit.jpg", "ld/6A/Petit.jpg", "pdf/6A.pdf"}))
        << tag;
    ++n;
  }
}

}  // namespace
}  // namespace velmora::testing
