// Filing a camera photo under the current pupil: names, previews, earlier
// files, failures.
#include "capture/filing.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "capture/event.hpp"
#include "capture_fixture.hpp"
#include "logging/logging.hpp"
#include "long_names.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using capture::Step;

// Tests here expect marc (Dupont Marc, class "6e A") to be current once SetUp has opened the
// shoot.
class FilingTest : public CaptureTest {
 protected:
  void SetUp() override { open_shoot_with_pupil(); }

  // One shot of `name` with `content`, filed under the current pupil.
  // A JPEG name gets `content` as a whole JPEG's tag.
  void shoot_file(const std::string& name, const std::string& content = "photo") {
    // A name with no extension counts as non-JPEG. Only JPEG names are wrapped in `tagged_jpeg`,
    // so a RAW file holds exactly `content` (see "latin raw" below).
    auto extension = capture::split_name(name).extension;
    const bool is_jpeg = extension && capture::is_jpeg_extension(*extension);
    scripted.camera.files[name] = is_jpeg ? tagged_jpeg(content) : content;
    // The camera's embedded preview for this name. A RAW filing copies it under eleves/.previews.
    scripted.camera.previews[name] = "preview of " + name;
    scripted.camera.script = {Step::file_added(name)};
    // Cleared so that this run starts with no pending stop.
    tethering.stop_requested = false;
    run_camera();
  }

  // The outcome of the last shot sits just before the closing TetheringStopped. This returns null
  // JSON when fewer than two events exist.
  json last_outcome() {
    auto ev = events();
    return ev.size() >= 2 ? ev[ev.size() - 2] : json();
  }

  std::vector<std::string> eleves_files() { return files_below(shoot_path("eleves")); }

  // Runs raw SQL on the shoot's connection while holding the state mutex.
  void run_sql(const std::string& sql) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.handle->conn.exec(sql);
  }

  void file_sequences_keeping_each_pupils_files(const std::filesystem::path& parent);

  // After a filing whose earlier photo, tagged "earlier", could not go back
  // under its name: the one hidden copy that holds it, named in the error
  // and in the log (written under tmp/logs).
  fs::path stranded_copy() {
    // Hidden copies are found by the ".velmora-" marker anywhere in their relative path.
    std::vector<fs::path> copies;
    for (const auto& rel : eleves_files())
      if (rel.find(".velmora-") != std::string::npos) copies.push_back(shoot_path("eleves/" + rel));
    // Exactly one copy must hold the earlier photo. Otherwise the test fails and an empty path is
    // returned.
    if (copies.size() != 1u) {
      ADD_FAILURE() << "hidden copies: " << ::testing::PrintToString(eleves_files());
      return {};
    }
    // The error message ends with the copy's absolute path.
    EXPECT_EQ(last_outcome(),
              (json{{"type", "Error"},
                    {"message",
                     "Impossible d'enregistrer la photo de l'élève ; l'ancienne photo n'a pas pu "
                     "être remise en place et se trouve dans " +
                         copies[0].string()}}));
    EXPECT_EQ(read_file(copies[0]), tagged_jpeg("earlier"));
    // The log must name the same path.
    EXPECT_NE(read_file(tmp / "logs" / "Velmora.log").find(copies[0].string()), std::string::npos);
    return copies[0];
  }
};

// A JPEG serves as its own preview: the record holds the shoot-relative path twice, while the
// event holds the absolute path twice.
TEST_F(FilingTest, AJpegIsItsOwnPreview) {
  shoot_file("IMG_0001.JPG", "jpeg bytes");
  const std::string path = folder + "/eleves/6e A/Dupont_Marc.jpg";
  // The expected event is built through `to_json` first, then compared as raw text with marc's id.
  EXPECT_EQ(capture::to_json(capture::PhotoAssigned{last_outcome()["eleveId"].get<std::int64_t>(),
                                                    "Dupont", "Marc", path, path})
                .dump(),
            last_outcome().dump());
  EXPECT_EQ(last_outcome().dump(),
            "{\"type\":\"PhotoAssigned\",\"eleveId\":" + std::to_string(marc) +
                ",\"nom\":\"Dupont\",\"prenom\":\"Marc\",\"path\":\"" + path +
                "\",\"previewPath\":\"" + path + "\"}");
  auto p = pupil(marc);
  EXPECT_EQ(p["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
  EXPECT_EQ(p["previewPath"], p["photoPath"]);
  EXPECT_EQ(read_file(shoot_path("eleves/6e A/Dupont_Marc.jpg")), tagged_jpeg("jpeg bytes"));
  EXPECT_EQ(eleves_files(),
            (std::vector<std::string>{"6e A/Dupont_Marc.jpg", "absent/default.png"}));
}

// A RAW lands as ".cr2", with its extension lowercased, and its preview mirrors the class folder
// under eleves/.previews. A later JPEG becomes both photo and preview, and the .cr2 file and the
// old preview go away.
TEST_F(FilingTest, ARawPhotoGetsTheCameraPreviewAndAJpegLaterRemovesBoth) {
  shoot_file("IMG_0002.CR2", "raw bytes");
  auto p = pupil(marc);
  EXPECT_EQ(p["photoPath"], "eleves/6e A/Dupont_Marc.cr2");
  EXPECT_EQ(p["previewPath"], "eleves/.previews/6e A/Dupont_Marc.jpg");
  EXPECT_EQ(read_file(shoot_path("eleves/.previews/6e A/Dupont_Marc.jpg")),
            "preview of IMG_0002.CR2");
  EXPECT_EQ(last_outcome()["previewPath"], folder + "/eleves/.previews/6e A/Dupont_Marc.jpg");

  shoot_file("IMG_0003.JPG");
  EXPECT_EQ(pupil(marc)["previewPath"], "eleves/6e A/Dupont_Marc.jpg");
  EXPECT_EQ(eleves_files(),
            (std::vector<std::string>{"6e A/Dupont_Marc.jpg", "absent/default.png"}));
}

// Filing a photo clears the absent flag, but the shared default.png stays on disk.
TEST_F(FilingTest, AnAbsentPupilKeepsTheSharedImageOnDisk) {
  ok("mark_eleve_absent", {{"eleveId", marc}});
  shoot_file("IMG_0004.JPG");
  auto p = pupil(marc);
  EXPECT_EQ(p["isAbsent"], false);
  EXPECT_EQ(p["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
  EXPECT_TRUE(std::filesystem::exists(shoot_path("eleves/absent/default.png")));
}

// The class " 6e:B " becomes folder "6e_B" (trimmed, with ':' replaced by '_'). The pupil '
// Du/pont ' 'Ma?rc ' becomes "Du_pont_Ma_rc". The event still carries the names as typed.
TEST_F(FilingTest, NamesAreCleanedForFilesAndKeptForTheEvent) {
  auto classe2 = add_classe(" 6e:B ");
  run_sql("INSERT INTO eleve (classe_id, nom, prenom) VALUES (" + std::to_string(classe2) +
          ", ' Du/pont ', 'Ma?rc ')");
  // The new pupil's id is read back as text and parsed.
  auto id = *scalar("SELECT CAST(MAX(id) AS TEXT) FROM eleve");
  ok("set_classe_active", {{"classeId", classe2}});
  ok("set_eleve_courant", {{"eleveId", std::stoll(id)}});
  shoot_file("IMG_0005.jpeg");
  EXPECT_EQ(last_outcome()["nom"], " Du/pont ");
  EXPECT_EQ(last_outcome()["prenom"], "Ma?rc ");
  EXPECT_EQ(last_outcome()["path"], folder + "/eleves/6e_B/Du_pont_Ma_rc.jpeg");
}

// "dupont marc" and "Dupont Marc " clean to the same name as marc. A pupil whose name is already
// taken is filed as "<name>_<id>".
TEST_F(FilingTest, PupilsWithEqualCleanedNamesKeepTheirOwnPhotos) {
  shoot_file("IMG_0006.JPG", "marc alone");
  EXPECT_EQ(pupil(marc)["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
  // A second Dupont Marc, and one whose name cleans to the same text.
  auto twin = add_eleve(classe, "dupont", "marc");
  auto other = add_eleve(classe, "Dupont", "Marc ");
  make_current(twin);
  shoot_file("IMG_0007.JPG", "twin");
  make_current(other);
  shoot_file("IMG_0008.JPG", "other");
  make_current(marc);
  shoot_file("IMG_0009.JPG", "marc again");

  // The twin keeps its own spelling with the id appended. Marc's re-shoot also moves to the id
  // form.
  const std::string twin_path = "eleves/6e A/dupont_marc_" + std::to_string(twin) + ".jpg";
  EXPECT_EQ(pupil(twin)["photoPath"], twin_path);
  const std::string marc_path = "eleves/6e A/Dupont_Marc_" + std::to_string(marc) + ".jpg";
  EXPECT_EQ(pupil(marc)["photoPath"], marc_path);
  EXPECT_EQ(read_file(shoot_path(twin_path)), tagged_jpeg("twin"));
  EXPECT_EQ(read_file(shoot_path(pupil(other)["photoPath"].get<std::string>())),
            tagged_jpeg("other"));
  EXPECT_EQ(read_file(shoot_path(marc_path)), tagged_jpeg("marc again"));
  // Marc's first file went once his record named the new one.
  EXPECT_FALSE(std::filesystem::exists(shoot_path("eleves/6e A/Dupont_Marc.jpg")));
}

// Folder and file names are cut to 251 bytes, so the name plus a dot and a three-letter extension
// fills 255. The "_Marc" part of the latin name is lost entirely.
TEST_F(FilingTest, LongNamesAreCutToFitOneFileName) {
  // A class of 300 letters; the camera's extensions "cr2" (with its "jpg"
  // preview) and "jpeg".
  classe = add_classe(std::string(300, 'C'));
  const auto latin = add_eleve(classe, kLatin300, "Marc");
  const auto greek = add_eleve(classe, kGreek130, "Νίκος");
  make_current(latin);
  shoot_file("IMG_0050.CR2", "latin raw");
  make_current(greek);
  shoot_file("IMG_0051.JPEG", "greek");

  const std::string dir = std::string(251, 'C') + "/";
  // 251 + ".cr2" is 255 bytes, and the .jpg preview uses the same base.
  const std::string latin_base = std::string(251, 'a');
  EXPECT_EQ(pupil(latin)["photoPath"], "eleves/" + dir + latin_base + ".cr2");
  EXPECT_EQ(pupil(latin)["previewPath"], "eleves/.previews/" + dir + latin_base + ".jpg");
  EXPECT_EQ(read_file(shoot_path("eleves/" + dir + latin_base + ".cr2")), "latin raw");
  EXPECT_EQ(read_file(shoot_path("eleves/.previews/" + dir + latin_base + ".jpg")),
            "preview of IMG_0050.CR2");
  // 125 letters, 250 bytes: a 126th would take "{base}.jpeg" past 255.
  const std::string greek_path = "eleves/" + dir + repeated("α", 125) + ".jpeg";
  EXPECT_EQ(last_outcome()["path"], folder + "/" + greek_path);
  EXPECT_EQ(pupil(greek)["photoPath"], greek_path);
  EXPECT_EQ(read_file(shoot_path(greek_path)), tagged_jpeg("greek"));
}

// Names cut to the same 251 letters would clash, so the "_id" suffix falls inside the 251 bytes.
TEST_F(FilingTest, LongNamesThatMeetAfterTheCutKeepTheirOwnPhotos) {
  // Two names that differ only past the cut, and one name in two classes
  // whose names differ only past the cut, so share one folder.
  const auto first = add_eleve(classe, kLatin300 + "1", "Marc");
  const auto second = add_eleve(classe, kLatin300 + "2", "Marc");
  const auto in_one = add_eleve(add_classe(kLatin300 + "1"), "Dupont", "Marc");
  const auto in_two = add_eleve(add_classe(kLatin300 + "2"), "Dupont", "Marc");
  const std::pair<std::int64_t, std::string> shots[] = {
      {first, "first"}, {second, "second"}, {in_one, "in one"}, {in_two, "in two"}};
  for (const auto& [id, tag] : shots) {
    make_current(id);
    shoot_file("IMG_0052.JPG", tag);
  }

  // Reads photo_path straight from the database, giving "" when it is NULL.
  auto photo_path = [&](std::int64_t id) {
    return scalar("SELECT photo_path FROM eleve WHERE id = " + std::to_string(id)).value_or("");
  };
  // "_{id}" takes the place of the name's last letters.
  auto cut_with_id = [](std::int64_t id) {
    // For example, id 12 gives "_12", so the name is 248 'a' + "_12" + ".jpg", which is 255 bytes.
    const std::string suffix = "_" + std::to_string(id);
    return std::string(251 - suffix.size(), 'a') + suffix + ".jpg";
  };
  EXPECT_EQ(photo_path(first), "eleves/6e A/" + cut_with_id(first));
  EXPECT_EQ(photo_path(second), "eleves/6e A/" + cut_with_id(second));
  // Both classes cut to the same 251-letter folder, so both pupils there receive id suffixes.
  const std::string dir = "eleves/" + std::string(251, 'a') + "/";
  EXPECT_EQ(photo_path(in_one), dir + "Dupont_Marc_" + std::to_string(in_one) + ".jpg");
  EXPECT_EQ(photo_path(in_two), dir + "Dupont_Marc_" + std::to_string(in_two) + ".jpg");
  for (const auto& [id, tag] : shots)
    EXPECT_EQ(read_file(shoot_path(photo_path(id))), tagged_jpeg(tag)) << tag;
}

TEST_F(FilingTest, APupilDeletedDuringTheDownloadIsStillReported) {
  auto next = add_eleve(classe, "Zola", "Emile");
  (void)next;
  // The pupil is deleted mid-download. The filing still reports marc and leaves the file in place.
  scripted.camera.during_download = [&] { ok("delete_eleve", {{"eleveId", marc}}); };
  shoot_file("IMG_0010.JPG");
  EXPECT_EQ(last_outcome()["type"], "PhotoAssigned");
  EXPECT_EQ(last_outcome()["eleveId"], marc);
  EXPECT_TRUE(std::filesystem::exists(shoot_path("eleves/6e A/Dupont_Marc.jpg")));
}

TEST_F(FilingTest, NoCurrentPupilLeavesTheShotOnTheCamera) {
  // The current pupil is cleared both in the database and in the in-memory handle.
  run_sql("UPDATE shoot_state SET eleve_courant_id = NULL");
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.handle->eleve_courant_id.reset();
  }
  shoot_file("IMG_0011.JPG");
  EXPECT_EQ(last_outcome(),
            (json{{"type", "PhotoSkipped"},
                  {"reason", "Aucun élève sélectionné : choisis une classe avant de shooter."}}));
  // A skipped shot is never downloaded, and no file is written.
  EXPECT_TRUE(scripted.camera.downloads.empty());
  EXPECT_EQ(eleves_files(), std::vector<std::string>{"absent/default.png"});
}

// Every failure leaves the pupil's earlier photo named and whole, and no
// temporary file behind.
TEST_F(FilingTest, AFailedFilingKeepsTheEarlierPhoto) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string message;
  };
  // When set, links fail with EIO, so the earlier photo cannot be set aside.
  std::optional<LinkRefusal> link_failure;
  const Case cases[] = {
      {"download cut off", "IMG_0012.JPG", [&] { scripted.camera.fail_after_bytes = 3; },
       [&] { scripted.camera.fail_after_bytes.reset(); },
       "Échec du téléchargement du fichier depuis l'appareil"},
      {"no preview from the camera", "IMG_0013.CR2",
       [&] { scripted.camera.previews.erase("IMG_0013.CR2"); }, [] {},
       "Impossible de récupérer l'aperçu intégré du fichier"},
      {"class folder taken by a file", "IMG_0014.JPG",
       [&] {
         // A plain file takes the class folder's name, so the folder cannot be created. The undo
         // step restores the folder.
         std::filesystem::rename(shoot_path("eleves/6e A"), shoot_path("eleves/keep"));
         write_file(shoot_path("eleves/6e A"), "x");
       },
       [&] {
         std::filesystem::remove(shoot_path("eleves/6e A"));
         std::filesystem::rename(shoot_path("eleves/keep"), shoot_path("eleves/6e A"));
       },
       "Impossible de créer le dossier " + folder + "/eleves/6e A"},
      {"earlier photo cannot be set aside", "IMG_0016.JPG", [&] { link_failure.emplace(EIO); },
       [&] { link_failure.reset(); },
       "Impossible de mettre de côté l'ancien fichier " + folder + "/eleves/6e A/Dupont_Marc.jpg"},
  };
  // One earlier photo serves every case, because each case must leave it untouched.
  shoot_file("IMG_0001.JPG", "earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's file is a whole JPEG, so only the arranged fault makes it fail.
    scripted.camera.files[c.file] = tagged_jpeg("new photo");
    scripted.camera.script = {Step::file_added(c.file)};
    c.arrange();
    tethering.stop_requested = false;
    run_camera();
    // The fault is undone before checking, so the next case starts clean.
    c.undo();
    EXPECT_EQ(last_outcome(), (json{{"type", "Error"}, {"message", c.message}}));
    EXPECT_EQ(pupil(marc)["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
    EXPECT_EQ(read_file(shoot_path("eleves/6e A/Dupont_Marc.jpg")), tagged_jpeg("earlier"));
    EXPECT_EQ(eleves_files(),
              (std::vector<std::string>{"6e A/Dupont_Marc.jpg", "absent/default.png"}));
  }
}

// The database refuses the record (a trigger stands for a full disk): the
// pupil keeps exactly the files the record names, byte for byte, and no new
// file stays under any pupil's name.
TEST_F(FilingTest, AFailedRecordingPutsTheEarlierFilesBack) {
  struct Case {
    const char* what;
    const char* earlier;  // the shot filed first
    std::function<void()> file_again;
  };
  const Case cases[] = {
      {"a JPEG over a JPEG of the same name", "IMG_0020.JPG",
       [&] { shoot_file("IMG_0021.JPG", "new"); }},
      {"a RAW over a RAW: photo and preview", "IMG_0022.CR2",
       [&] { shoot_file("IMG_0023.CR2", "new raw"); }},
      {"a JPEG over a RAW", "IMG_0024.CR2", [&] { shoot_file("IMG_0025.JPG", "new"); }},
      {"a watched folder's JPEG over a JPEG", "IMG_0026.JPG", [&] { drop_file("new"); }},
  };
  // With hard links, and on a drive that refuses them.
  for (int link_error : {0, EPERM}) {
    // With EPERM, links are refused and the earlier files are moved aside instead of linked.
    LinkRefusal refusal(link_error);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (link_error ? ", links refused" : ""));
      // Each case first files its own earlier shot, then snapshots the record and every file's
      // bytes.
      shoot_file(c.earlier, "earlier");
      const json before = pupil(marc);
      std::map<std::string, std::string> files;
      for (const auto& rel : eleves_files()) files[rel] = read_file(shoot_path("eleves/" + rel));
      // The trigger aborts any change to photo_path, the way a full disk would.
      run_sql(
          "CREATE TRIGGER refuse BEFORE UPDATE OF photo_path ON eleve "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
      c.file_again();
      // Dropped right after, so the next case's earlier shot can be recorded.
      run_sql("DROP TRIGGER refuse");
      EXPECT_EQ(
          last_outcome(),
          (json{{"type", "Error"}, {"message", "Impossible d'enregistrer la photo de l'élève"}}));
      EXPECT_EQ(pupil(marc), before);
      std::map<std::string, std::string> after;
      for (const auto& rel : eleves_files()) after[rel] = read_file(shoot_path("eleves/" + rel));
      EXPECT_EQ(after, files);
    }
  }
}

// The record is refused and the earlier photo cannot be put back either (a
// folder has taken its name meanwhile): the error says where that photo
// is, the log too, and it stays there, whole, when the shoot is opened
// again.
TEST_F(FilingTest, AnEarlierPhotoThatCannotBePutBackIsNamedInTheError) {
  logging::Options options;
  options.dir = tmp / "logs";
  options.to_stdout = false;
  // Logging goes to tmp/logs without stdout, so `stranded_copy` can search Velmora.log.
  logging::init(options);
  int shoot = 0;
  for (int link_error : {0, EPERM}) {
    SCOPED_TRACE(link_error ? "links refused" : "with links");
    LinkRefusal refusal(link_error);
    // A fresh shoot per link mode, which overwrites the fixture's folder, class and pupil.
    folder = create_shoot("École " + std::to_string(++shoot));
    classe = add_classe("6e A");
    marc = add_eleve(classe, "Dupont", "Marc");
    make_current(marc);
    shoot_file("IMG_0060.JPG", "earlier");
    // Static, because a capture-less lambda is needed to serve as the SQLite function pointer and
    // can reach only static or global names.
    static fs::path name;
    name = shoot_path("eleves/6e A/Dupont_Marc.jpg");
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      // Frees the earlier photo's name and puts a folder there, then returns NULL to SQL.
      auto occupy = [](sqlite3_context* context, int, sqlite3_value**) {
        fs::remove(name);
        fs::create_directories(name / "inside");
        sqlite3_result_null(context);
      };
      ASSERT_EQ(sqlite3_create_function(state.handle->conn.raw(), "occupy_name", 0, SQLITE_UTF8,
                                        nullptr, occupy, nullptr, nullptr),
                SQLITE_OK);
    }
    // The trigger first occupies the name, then aborts, so the record fails and the earlier photo
    // cannot be put back.
    run_sql(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF photo_path ON main.eleve BEGIN "
        "SELECT occupy_name(); SELECT RAISE(ABORT, 'database or disk is full'); END");
    shoot_file("IMG_0061.JPG", "new");

    const fs::path copy = stranded_copy();
    // Reopening the shoot leaves the stranded copy in place, still whole.
    ok("open_shoot", {{"folder", folder}});
    EXPECT_EQ(read_file(copy), tagged_jpeg("earlier"));
  }
}

// The new photo cannot take its name (a folder stands there by then), and
// the earlier one cannot go back under it either: the error says where the
// earlier photo stays, for camera and folder filing alike.
TEST_F(FilingTest, AnEarlierPhotoThatCannotGoBackAfterAFailedPlacingIsNamedInTheError) {
  logging::Options options;
  options.dir = tmp / "logs";
  options.to_stdout = false;
  logging::init(options);
  const std::pair<const char*, std::function<void(const std::string&)>> ways[] = {
      {"camera", [&](const std::string& tag) { shoot_file("IMG_" + tag + ".JPG", tag); }},
      {"watched folder", [&](const std::string& tag) { drop_file(tag); }},
  };
  int shoot = 0;
  for (const auto& [what, file] : ways) {
    SCOPED_TRACE(what);
    folder = create_shoot("École " + std::to_string(++shoot));
    classe = add_classe("6e A");
    marc = add_eleve(classe, "Dupont", "Marc");
    make_current(marc);
    file("earlier");
    // Once the earlier photo has its second name, a folder takes the name.
    const files::LinkCall link = files::replace_link_call(+[](const char* from, const char* to) {
      const int linked = ::link(from, to);
      if (linked == 0) {
        // Once the earlier photo has its second name, its first name is removed and a folder is
        // created there.
        fs::remove(from);
        fs::create_directories(fs::path(from) / "inside");
      }
      return linked;
    });
    file("new");
    files::replace_link_call(link);

    stranded_copy();
  }
}

// A drive without hard links (FAT, exFAT): the earlier photo is moved aside
// instead of linked, and a re-shoot still replaces it.
TEST_F(FilingTest, AReshootReplacesThePhotoWithOrWithoutHardLinks) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> file;
    std::vector<std::string> files;
  };
  const std::vector<std::string> jpeg{"6e A/Dupont_Marc.jpg", "absent/default.png"};
  const Case cases[] = {
      {"camera JPEG", [&](const std::string& tag) { shoot_file("IMG_" + tag + ".JPG", tag); },
       jpeg},
      {"camera RAW",
       [&](const std::string& tag) { shoot_file("IMG_" + tag + ".CR2", tag); },
       {".previews/6e A/Dupont_Marc.jpg", "6e A/Dupont_Marc.cr2", "absent/default.png"}},
      {"watched folder", [&](const std::string& tag) { drop_file(tag); }, jpeg},
  };
  // No link error at all, then four errno values that refuse links.
  for (int link_error : {0, EPERM, EOPNOTSUPP, EMLINK, ENOSYS}) {
    LinkRefusal refusal(link_error);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", link error " + std::to_string(link_error));
      c.file("first");
      c.file("second");
      EXPECT_EQ(last_outcome()["type"], "PhotoAssigned");
      for (const char* key : {"photoPath", "previewPath"}) {
        // For a JPEG, photo and preview are one file, so both keys read the same bytes.
        const std::string bytes = read_file(shoot_path(pupil(marc)[key].get<std::string>()));
        EXPECT_NE(bytes.find("second"), std::string::npos) << key;
      }
      // A RAW keeps its preview under .previews, while JPEG filings leave only the photo.
      EXPECT_EQ(eleves_files(), c.files);
    }
  }
}

// A photo's file name comes from the pupil's name when it is filed: after a
// rename, an addition, or between classes whose names clean to one folder,
// another pupil may come to that name, or a spelling that a memory card takes
// for it (letter case aside, accented capitals included). Whatever happens,
// every pupil's recorded files keep the bytes filed for it, and no two pupils
// record one file as such a card sees names. Each shoot is made in `parent`.
void FilingTest::file_sequences_keeping_each_pupils_files(const std::filesystem::path& parent) {
  struct Scene {
    // Labels map to class and pupil ids so steps can refer to pupils by name.
    std::map<std::string, std::int64_t> classes;
    std::map<std::string, std::int64_t> pupils;
  };
  struct Case {
    const char* what;
    std::function<void(Scene&)> steps;
    // When null, the last filing must succeed.
    const char* error = nullptr;  // the start of the last filing's failure
  };
  Scene scene;
  bool by_camera = true;
  // The bytes each pupil's recorded files held when it was last filed.
  std::map<std::int64_t, std::map<std::string, std::string>> filed;
  auto add = [&](const std::string& label, const std::string& classe, const std::string& nom,
                 const std::string& prenom) {
    // Each class is created on first use only.
    if (!scene.classes.count(classe)) scene.classes[classe] = add_classe(classe);
    scene.pupils[label] = add_eleve(scene.classes[classe], nom, prenom);
  };
  auto rename = [&](const std::string& label, const std::string& nom, const std::string& prenom) {
    ok("update_eleve", {{"eleveId", scene.pupils[label]}, {"nom", nom}, {"prenom", prenom}});
  };
  auto file = [&](const std::string& label, const std::string& camera_name) {
    const auto id = scene.pupils[label];
    // The pupil's class is made active before the pupil is selected. The class id is read as text
    // and parsed.
    ok("set_classe_active",
       {{"classeId", std::stoll(*scalar("SELECT CAST(classe_id AS TEXT) FROM eleve WHERE id = " +
                                        std::to_string(id)))}});
    ok("set_eleve_courant", {{"eleveId", id}});
    const std::string tag = label + " " + camera_name;
    // A watched-folder filing ignores `camera_name`.
    by_camera ? shoot_file(camera_name, tag) : drop_file(tag);
    if (last_outcome()["type"] == "PhotoAssigned") {
      // What the shot must have left under the recorded names.
      const bool raw = by_camera && !camera_name.ends_with(".JPG");
      const std::string photo = raw ? tag : tagged_jpeg(tag);
      filed[id].clear();
      filed[id][*scalar("SELECT preview_path FROM eleve WHERE id = " + std::to_string(id))] =
          raw ? "preview of " + camera_name : photo;
      // For a JPEG, preview_path equals photo_path, so this overwrites the same key with the same
      // bytes.
      filed[id][*scalar("SELECT photo_path FROM eleve WHERE id = " + std::to_string(id))] = photo;
    }
    // After every filing, whether it succeeded or not.
    std::map<std::string, std::int64_t> owner;  // folded path → pupil
    for (const auto& [pupil_id, files] : filed) {
      for (const auto& [rel, bytes] : files) {
        EXPECT_EQ(read_file(shoot_path(rel)), bytes) << rel << " after " << tag;
        // Paths are keyed by their folded form, so two spellings a card would treat as one file
        // still clash.
        auto [at, fresh] = owner.emplace(text::fold_file_name(rel), pupil_id);
        EXPECT_TRUE(fresh || at->second == pupil_id) << rel << " recorded by two pupils";
      }
    }
  };
  const Case cases[] = {
      {"renamed, then a pupil with the former name added",
       [&](Scene&) {
         add("paul", "CE2", "Durand", "Paul");
         file("paul", "IMG_1.JPG");
         rename("paul", "Durand", "Pauline");
         add("new", "CE2", "Durand", "Paul");
         file("new", "IMG_2.JPG");
         file("paul", "IMG_3.JPG");
       }},
      {"another pupil renamed to that name, in another case",
       [&](Scene&) {
         add("paul", "CE2", "Durand", "Paul");
         add("luc", "CE2", "Martin", "Luc");
         file("paul", "IMG_1.JPG");
         rename("paul", "Durand", "Pauline");
         // Luc's new name differs from Paul's former name only in letter case.
         rename("luc", "DURAND", "paul");
         file("luc", "IMG_2.JPG");
       }},
      {"classes whose names clean to one folder",
       [&](Scene&) {
         add("paul", "CE2/A", "Durand", "Paul");
         file("paul", "IMG_1.JPG");
         rename("paul", "Durand", "Pauline");
         add("new", "CE2_A", "Durand", "Paul");
         file("new", "IMG_2.JPG");
       }},
      {"a RAW whose preview another pupil records",
       [&](Scene&) {
         add("paul", "CE2", "Durand", "Paul");
         file("paul", "IMG_1.CR2");
         rename("paul", "Durand", "Pauline");
         add("new", "CE2", "Durand", "Paul");
         file("new", "IMG_2.NEF");
       }},
      {"a first name given an accented capital, then shot again",
       [&](Scene&) {
         add("elodie", "CM1", "Martin", "élodie");
         file("elodie", "IMG_1.JPG");
         // Only the first letter changes, to its accented capital.
         rename("elodie", "Martin", "Élodie");
         file("elodie", "IMG_2.JPG");
       }},
      {"homonyms that differ in accented capitals",
       [&](Scene&) {
         add("jean", "CM1", "Lefèvre", "Jean");
         add("JEAN", "CM1", "LEFÈVRE", "JEAN");
         file("jean", "IMG_1.JPG");
         file("JEAN", "IMG_2.JPG");
         file("jean", "IMG_3.CR2");
       }},
      {"another pupil renamed to that name in accented capitals",
       [&](Scene&) {
         add("elise", "CM1", "Durand", "élise");
         add("luc", "CM1", "Martin", "Luc");
         file("elise", "IMG_1.JPG");
         rename("elise", "Durand", "Elisa");
         rename("luc", "DURAND", "ÉLISE");
         file("luc", "IMG_2.JPG");
       }},
      {"classes whose folders differ in accented capitals",
       [&](Scene&) {
         add("first", "CLASSE É", "Durand", "Paul");
         add("second", "classe é", "Durand", "Paul");
         file("first", "IMG_1.JPG");
         file("second", "IMG_2.JPG");
         file("first", "IMG_3.JPG");
       }},
      {"a first name typed with a line break",
       [&](Scene&) {
         add("marie", "CM1", "Dupont", "Marie\nClaire");
         file("marie", "IMG_1.JPG");
       }},
      {"the kept-apart name recorded too",
       [&](Scene& s) {
         add("paul", "CE2", "Durand", "Paul");
         file("paul", "IMG_1.JPG");
         rename("paul", "Durand", "Pauline");
         add("new", "CE2", "Durand", "Paul");
         // "Paul_<new's id>" cleans to exactly the kept-apart name that "new" would be given. Once
         // odd takes it, new's filing fails with the error below.
         add("odd", "CE2", "Durand", "Paul_" + std::to_string(s.pupils["new"]));
         file("odd", "IMG_2.JPG");
         file("new", "IMG_3.JPG");
       },
       "Impossible de classer la photo : ce nom de fichier est déjà celui d'un autre élève : "
       "eleves/CE2/Durand_Paul_"},
  };
  int shoot = 0;
  for (bool camera : {true, false}) {
    by_camera = camera;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (camera ? ", camera" : ", watched folder"));
      // Each case gets its own shoot under `parent`, first by camera, then by watched folder.
      folder = ok("create_shoot", {{"parentDir", parent.string()},
                                   {"ecoleNom", "École " + std::to_string(++shoot)}})["folder"];
      scene = {};
      filed.clear();
      c.steps(scene);
      if (c.error != nullptr)
        EXPECT_EQ(last_outcome().value("message", "").rfind(c.error, 0), 0u)
            << last_outcome().dump();
      else
        EXPECT_EQ(last_outcome()["type"], "PhotoAssigned") << last_outcome().dump();
    }
  }
}

TEST_F(FilingTest, APupilNeverTakesTheFileAnotherPupilRecords) {
  file_sequences_keeping_each_pupils_files(tmp.path());
}

// The same on a real exFAT drive, where two spellings of one name reach one
// file.
TEST_F(FilingTest, APupilNeverTakesTheFileAnotherPupilRecordsOnExfat) {
  const auto card = tmp / "card";
  on_drive(
      kExfatDrive, card, [&] { file_sequences_keeping_each_pupils_files(card); }, 64);
}

TEST_F(FilingTest, ACameraJpegThatIsNotWholeReplacesNothing) {
  shoot_file("IMG_0030.JPG", "earlier");
  const std::string whole = tagged_jpeg("cut short");
  // The same JPEG missing its last byte, then bytes that are not a JPEG at all.
  for (const std::string& bytes : {whole.substr(0, whole.size() - 1), std::string("text")}) {
    scripted.camera.files["IMG_0031.JPG"] = bytes;
    scripted.camera.script = {Step::file_added("IMG_0031.JPG")};
    tethering.stop_requested = false;
    run_camera();
    EXPECT_EQ(last_outcome(),
              (json{{"type", "Error"},
                    {"message", "Échec du téléchargement du fichier depuis l'appareil"}}));
    EXPECT_EQ(read_file(shoot_path("eleves/6e A/Dupont_Marc.jpg")), tagged_jpeg("earlier"));
    EXPECT_EQ(eleves_files(),
              (std::vector<std::string>{"6e A/Dupont_Marc.jpg", "absent/default.png"}));
  }
}

TEST_F(FilingTest, ANulInANameNeverCutsTheFileName) {
  // The explicit lengths (15 and 16) keep the NUL and everything after it in the name.
  auto evil = add_eleve(classe, std::string("nul\0/../../evil", 15), "z");
  auto twin = add_eleve(classe, std::string("nul\0/../../other", 16), "z");
  make_current(evil);
  shoot_file("IMG_0040.JPG", "evil");
  make_current(twin);
  shoot_file("IMG_0041.JPG", "other");
  // The NUL and each '/' become '_', and ".." stays as text:
  // "nul"+"_"+"_"+".."+"_"+".."+"_"+"evil", then "_z".
  const std::string evil_path = "eleves/6e A/nul__.._.._evil_z.jpg";
  EXPECT_EQ(pupil(evil)["photoPath"], evil_path);
  EXPECT_EQ(read_file(shoot_path(evil_path)), tagged_jpeg("evil"));
  EXPECT_EQ(last_outcome()["path"], folder + "/eleves/6e A/nul__.._.._other_z.jpg");
  EXPECT_EQ(read_file(shoot_path("eleves/6e A/nul__.._.._other_z.jpg")), tagged_jpeg("other"));
  // The stored name still holds the NUL.
  EXPECT_EQ(pupil(evil)["nom"], std::string("nul\0/../../evil", 15));
}

TEST_F(FilingTest, ARecordedPathOutsideThePhotoTreeIsNeverRemoved) {
  write_file(tmp / "outside.jpg", "not ours");
  // Both recorded paths lie outside the shoot's photo tree. Only outside.jpg is checked for being
  // left alone.
  run_sql("UPDATE eleve SET photo_path = '../../outside.jpg', preview_path = '/etc/hostname'");
  shoot_file("IMG_0015.JPG");
  EXPECT_EQ(last_outcome()["type"], "PhotoAssigned");
  EXPECT_EQ(read_file(tmp / "outside.jpg"), "not ours");
}

TEST(FilingNames, SplitAndLossyText) {
  struct Case {
    const char* name;
    const char* stem;
    std::optional<std::string> extension;
  };
  // The name splits at its last dot. A leading dot alone gives no extension, and a trailing dot
  // gives an empty extension, which differs from none.
  const Case cases[] = {
      {"IMG_1.CR2", "IMG_1", "CR2"},        {"IMG_1", "IMG_1", std::nullopt},
      {".hidden", ".hidden", std::nullopt}, {"a.b.", "a.b", ""},
      {"x.tar.JPEG", "x.tar", "JPEG"},
  };
  for (const auto& c : cases) {
    auto parts = capture::split_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
  EXPECT_EQ(text::to_utf8_lossy("caf\xC3\xA9"), "café");
  // The invalid byte 0xFF becomes U+FFFD (EF BF BD), while the bytes around it are kept.
  EXPECT_EQ(text::to_utf8_lossy("a\xFF"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A cut sequence is one replacement character, not one per byte.
  EXPECT_EQ(text::to_utf8_lossy("\xE2\x82"
                                "x"),
            "\xEF\xBF\xBD"
            "x");
}

}  // namespace
}  // namespace velmora::testing
