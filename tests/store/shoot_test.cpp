// Creating and opening shoots, the database schema and its migrations.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core_fixture.hpp"
#include "logging/logging.hpp"
#include "long_names.hpp"
#include "store/db.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using ShootTest = CoreTest;

// Runs SQL on a database file outside the application.
void sql(const fs::path& file, const std::string& statements) {
  // ASSERT_EQ in a void helper returns from the helper, not from the test, when the open fails.
  // sqlite3_open creates the file if it is missing, which the migration tests rely on to build old
  // schemas.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  char* msg = nullptr;
  int rc = sqlite3_exec(raw, statements.c_str(), nullptr, nullptr, &msg);
  // The message is streamed only if SQLite set one; sqlite3_free accepts the null left when it did
  // not.
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(raw);
}

std::vector<std::string> columns(db::Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  auto stmt = conn.prepare("PRAGMA table_info(" + table + ")");
  while (stmt.step()) out.push_back(stmt.text(1));
  return out;
}

// The stored school name keeps the '/' and loses only the outer spaces, while the folder name
// replaces '/' with '_'. Creating writes the database, the export folder and the default absent
// image, and it grants the asset scope for exactly the new folder.
TEST_F(ShootTest, CreateTrimsTheNameAndSanitizesTheFolder) {
  fs::create_directories(tmp / "p");
  auto r = ok("create_shoot", {{"parentDir", (tmp / "p").string()}, {"ecoleNom", "  École A/B  "}});
  EXPECT_EQ(
      r.dump(),
      ordered_json({{"nom", "École A/B"}, {"folder", (tmp / "p" / "École A_B").string()}}).dump());
  fs::path folder = tmp / "p" / "École A_B";
  EXPECT_TRUE(fs::is_regular_file(folder / "shoot.db"));
  EXPECT_TRUE(fs::is_directory(folder / "export"));
  EXPECT_EQ(read_file(folder / "eleves/absent/default.png"),
            std::string(shoot::default_absent_png()));
  EXPECT_EQ(host.scopes(), std::vector<std::string>{folder.string()});
  EXPECT_EQ(scalar("SELECT nom FROM ecole"), "École A/B");
  EXPECT_EQ(scalar("SELECT default_absent_photo_path FROM shoot_state"),
            "eleves/absent/default.png");
  // A new shoot has no active class, though it does record the default absent image path.
  EXPECT_EQ(scalar("SELECT classe_active_id FROM shoot_state"), std::nullopt);

  // The same name maps to the same folder, so a second create is refused and the existing folder's
  // path is named.
  EXPECT_EQ(err("create_shoot", {{"parentDir", (tmp / "p").string()}, {"ecoleNom", "École A/B"}}),
            "Un dossier existe déjà à cet emplacement : " + folder.string());
  // Tabs and the no-break space count as spaces when trimming, so this name is empty.
  EXPECT_EQ(err("create_shoot", {{"parentDir", (tmp / "p").string()}, {"ecoleNom", " \t\u00a0"}}),
            "Le nom de l'école ne peut pas être vide.");
}

TEST_F(ShootTest, OpenReadsSchoolAndStateAndKeepsPreviousShootOnFailure) {
  // Sets up a current pupil in the open shoot, then opens the same folder again to check what is
  // read back.
  std::string folder = create_shoot("Jules Ferry");
  auto c = add_classe("CP");
  auto e = add_eleve(c, "Durand", "Léa");
  ok("set_eleve_courant", {{"eleveId", e}});

  auto r = ok("open_shoot", {{"folder", folder}});
  EXPECT_EQ(r.dump(), ordered_json({{"nom", "Jules Ferry"}, {"folder", folder}}).dump());
  {
    // The state is read directly, under the same mutex the commands take.
    std::lock_guard<std::mutex> lock(state.mutex);
    // No class was ever made active, so the reopened state reads it as null while the current
    // pupil id comes back.
    EXPECT_EQ(state.handle->classe_active_id, std::nullopt);
    EXPECT_EQ(state.handle->eleve_courant_id, e);
  }

  fs::create_directories(tmp / "empty");
  // A folder without shoot.db is refused before anything is written into it, as the is_empty check
  // that follows proves.
  EXPECT_EQ(err("open_shoot", {{"folder", (tmp / "empty").string()}}),
            "Ce dossier ne contient pas de shoot.db : " + (tmp / "empty").string());
  EXPECT_TRUE(fs::is_empty(tmp / "empty"));
  // The previous shoot is still open.
  EXPECT_EQ(ok("list_classes")[0]["nom"], "CP");
}

TEST_F(ShootTest, OpenWithoutSchoolRowOrStateRow) {
  fs::create_directories(tmp / "noschool");
  // A zero-byte file opens as an empty database, gets its schema, and is then refused for lacking
  // a school row. The eleves and export folders are already made by then, as the checks below
  // show.
  write_file(tmp / "noschool/shoot.db", "");
  EXPECT_EQ(err("open_shoot", {{"folder", (tmp / "noschool").string()}}),
            "shoot.db ne contient aucune école enregistrée.");
  EXPECT_TRUE(fs::is_directory(tmp / "noschool/eleves"));
  EXPECT_TRUE(fs::is_directory(tmp / "noschool/export"));

  // No state row: opens with nothing active; the image is written but its
  // path cannot be recorded, so marking absent is refused.
  std::string folder = create_shoot();
  // Removes the state row behind the application's back; opening still succeeds with no active
  // class or pupil.
  sql(fs::path(folder) / "shoot.db", "DELETE FROM shoot_state;");
  ok("open_shoot", {{"folder", folder}});
  auto c = add_classe("CP");
  auto e = add_eleve(c, "A", "B");
  // Without a state row the default absent path has nowhere to be stored, so marking a pupil
  // absent is refused.
  EXPECT_EQ(err("mark_eleve_absent", {{"eleveId", e}}),
            "Aucune photo par défaut n'est configurée pour les élèves absents.");
}

// Opening restores the default absent image only when no path is recorded; here a path is
// recorded, so the missing file stays missing.
TEST_F(ShootTest, DefaultImageIsNotRestoredWhileItsPathIsRecorded) {
  std::string folder = create_shoot();
  fs::remove(fs::path(folder) / "eleves/absent/default.png");
  ok("open_shoot", {{"folder", folder}});
  EXPECT_FALSE(fs::exists(fs::path(folder) / "eleves/absent/default.png"));
}

TEST_F(ShootTest, NotADatabaseFailsTheSchema) {
  fs::create_directories(tmp / "bad");
  // 4096 bytes of 'x' are not an SQLite database, so opening fails at schema setup, not at the
  // school check.
  write_file(tmp / "bad/shoot.db", std::string(4096, 'x'));
  EXPECT_EQ(err("open_shoot", {{"folder", (tmp / "bad").string()}}),
            "Impossible d'initialiser le schéma de shoot.db");
}

TEST_F(ShootTest, PathsWithANulByteNameNothing) {
  std::string folder = create_shoot();
  // The NUL falls inside the folder name, so the echoed path in the error must carry the full
  // string, NUL included.
  std::string with_nul = folder + std::string("\0", 1) + "/x";
  EXPECT_EQ(err("open_shoot", {{"folder", with_nul}}),
            "Ce dossier ne contient pas de shoot.db : " + with_nul);
  EXPECT_EQ(err("create_shoot", {{"parentDir", with_nul}, {"ecoleNom", "Y"}}),
            "Impossible de créer le dossier du shoot");
  // Creating under the NUL path must fail without a folder "Y" appearing under the part before the
  // NUL.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "Y"));
}

// Opening a shoot clears the hidden temporary files that runs of ours left
// in its folders, whatever process id their names carry, and nothing else:
// not a file that a filing, of this process or another, is writing.
TEST_F(ShootTest, OpeningRemovesTemporaryFilesNoFilingHolds) {
  const fs::path shoot = create_shoot();
  const pid_t child = ::fork();
  // _exit leaves the child without running the parent's exit handlers or test teardown.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Reaped at once, so `dead` is the id of a process that has finished.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // The test runner's parent is alive for the whole test, so `running` names a live process; its
  // file is still expected to go.
  const std::string running = std::to_string(::getppid());
  // A leftover carrying this process's own id also goes when no StagedFile holds it.
  const std::string mine = std::to_string(::getpid());
  const std::vector<std::string> leftovers = {".velmora-" + dead + "-0.part",
                                              "eleves/6e A/.velmora-" + dead + "-12.part",
                                              "eleves/.previews/6e A/.velmora-" + dead + "-3.part",
                                              "export/hd/.velmora-" + dead + "-4.part",
                                              "eleves/6e A/.velmora-" + running + "-1.part",
                                              "eleves/6e A/.velmora-" + mine + "-7.part"};
  const std::vector<std::string> kept = {
      "eleves/6e A/Dupont_Marc.jpg",
      "eleves/6e A/velmora-" + dead + "-1.part",
      "eleves/6e A/.velmora-" + dead + "-x.part",
      "eleves/6e A/.velmora-" + dead + "-1.partial",
      "eleves/6e A/.velmora--1.part",
  };
  for (const auto& rel : leftovers) write_file(shoot / rel, "left");
  for (const auto& rel : kept) write_file(shoot / rel, "kept");
  fs::create_directories(shoot / "export" / (".velmora-" + dead + "-5.part"));
  write_file(tmp / "shoots" / (".velmora-" + dead + "-6.part"), "beside the shoot");
  // This process's own file, in the middle of its write.
  files::StagedFile ours(shoot / "eleves" / "6e A", files::Flush::none);
  ours.write_all("half");

  ok("open_shoot", {{"folder", shoot.string()}});

  for (const auto& rel : leftovers) EXPECT_FALSE(fs::exists(shoot / rel)) << rel;
  for (const auto& rel : kept) EXPECT_EQ(read_file(shoot / rel), "kept") << rel;
  EXPECT_TRUE(fs::is_directory(shoot / "export" / (".velmora-" + dead + "-5.part")));
  EXPECT_TRUE(fs::exists(tmp / "shoots" / (".velmora-" + dead + "-6.part")));
  // Writing on and committing after the open proves the open left the half-written file in place.
  ours.write_all(" and the rest");
  ours.commit(shoot / "eleves" / "6e A" / "ours.jpg");
  EXPECT_EQ(read_file(shoot / "eleves" / "6e A" / "ours.jpg"), "half and the rest");
}

// A photo set aside whose name a folder now holds may be the pupil's only
// one: opening leaves it where it is and the log says where.
TEST_F(ShootTest, OpeningKeepsAPhotoSetAsideWhoseNameHoldsNoFile) {
  logging::Options options;
  // Logs go to a file under the temp folder and not to stdout, so the warning can be read back
  // from Velmora.log.
  options.dir = tmp / "logs";
  options.to_stdout = false;
  logging::init(options);
  const fs::path shoot = create_shoot();
  const fs::path copy = shoot / "eleves/6e A" /
                        (".velmora-" + std::to_string(::getpid()) + "-3.aside") / "Dupont_Marc.jpg";
  write_file(copy, "only photo");
  // A non-empty folder holds the photo's original name, which is what blocks moving the copy back.
  fs::create_directories(shoot / "eleves/6e A/Dupont_Marc.jpg/inside");

  ok("open_shoot", {{"folder", shoot.string()}});

  EXPECT_EQ(read_file(copy), "only photo");
  std::ifstream in(tmp / "logs" / "Velmora.log");
  std::vector<std::string> warnings;
  for (std::string line; std::getline(in, line);)
    if (line.find("WARN") != std::string::npos) warnings.push_back(line);
  // Exactly one warning: the blocked restore, and nothing else from the open.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Ancienne photo conservée dans " + copy.string() +
                             ", faute de pouvoir la remettre sous " +
                             (shoot / "eleves/6e A/Dupont_Marc.jpg").string()),
            std::string::npos)
      << warnings[0];
}

TEST_F(ShootTest, RefusedAssetScopeReturnsTheShellText) {
  // allow_asset_scope throws this text, and create_shoot returns it unchanged.
  host.refuse_scope_with = "scope refusé";
  fs::create_directories(tmp / "p");
  EXPECT_EQ(err("create_shoot", {{"parentDir", (tmp / "p").string()}, {"ecoleNom", "X"}}),
            "scope refusé");
}

// An old schema, with ordre columns and no absence, sex or brightness columns, is upgraded in
// place. The ordre columns are dropped, the new eleve columns are appended with 0, 0 and NULL, the
// state table gains its default path column, ids 7 and 42 stay as they were, and the index is
// rebuilt on classe_id alone.
TEST(Migrations, OlderDatabaseIsUpgradedWithRowsAndIdsKept) {
  TempDir tmp;
  sql(tmp / "shoot.db", R"(
    CREATE TABLE ecole (id INTEGER PRIMARY KEY CHECK (id = 1), nom TEXT NOT NULL,
                        created_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE TABLE classe (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT NOT NULL UNIQUE, ordre INTEGER);
    CREATE TABLE eleve (id INTEGER PRIMARY KEY AUTOINCREMENT, classe_id INTEGER NOT NULL REFERENCES classe(id),
                        nom TEXT NOT NULL, prenom TEXT NOT NULL, date_naissance TEXT, numero_ine TEXT,
                        photo_path TEXT, preview_path TEXT, photo_assigned_at TEXT, ordre INTEGER);
    CREATE INDEX idx_eleve_classe ON eleve(classe_id, ordre);
    CREATE TABLE shoot_state (id INTEGER PRIMARY KEY CHECK (id = 1),
                              classe_active_id INTEGER REFERENCES classe(id),
                              eleve_courant_id INTEGER REFERENCES eleve(id));
    INSERT INTO ecole (id, nom) VALUES (1, 'Vieille école');
    INSERT INTO classe (id, nom, ordre) VALUES (7, 'CE2', 1);
    INSERT INTO eleve (id, classe_id, nom, prenom, ordre) VALUES (42, 7, 'Martin', 'Paul', 3);
    INSERT INTO shoot_state (id, classe_active_id, eleve_courant_id) VALUES (1, 7, 42);
  )");
  db::Connection conn = db::open_or_init(tmp.path());
  EXPECT_EQ(columns(conn, "classe"), (std::vector<std::string>{"id", "nom"}));
  EXPECT_EQ(columns(conn, "eleve"),
            (std::vector<std::string>{
                "id", "classe_id", "nom", "prenom", "date_naissance", "numero_ine", "photo_path",
                "preview_path", "photo_assigned_at", "is_absent", "sexe", "photo_brightness"}));
  EXPECT_EQ(columns(conn, "shoot_state").back(), "default_absent_photo_path");
  auto row = conn.prepare("SELECT id, classe_id, is_absent, photo_brightness, sexe FROM eleve");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.int64(0), 42);
  EXPECT_EQ(row.int64(1), 7);
  EXPECT_EQ(row.int64(2), 0);
  EXPECT_EQ(row.int64(3), 0);
  EXPECT_TRUE(row.is_null(4));
  auto idx = conn.prepare("SELECT name FROM pragma_index_info('idx_eleve_classe')");
  std::vector<std::string> idx_cols;
  while (idx.step()) idx_cols.push_back(idx.text(0));
  EXPECT_EQ(idx_cols, std::vector<std::string>{"classe_id"});

  // The pupil the state row names cannot go, nor can the row name a ghost.
  EXPECT_THROW(conn.exec("DELETE FROM eleve WHERE id = 42"), Error);
  EXPECT_THROW(conn.exec("UPDATE shoot_state SET classe_active_id = 999"), Error);
}

// idx_classe_ordre covers classe.ordre, and the open fails when it drops that column. Steps done
// before the failure stay in the file, while idx_eleve_classe, removed before the failing step, is
// not recreated.
TEST(Migrations, AFailedColumnDropKeepsTheEarlierStepsAndLeavesTheIndexOut) {
  TempDir tmp;
  sql(tmp / "shoot.db", R"(
    CREATE TABLE classe (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT NOT NULL UNIQUE, ordre INTEGER);
    CREATE INDEX idx_classe_ordre ON classe(ordre);
    CREATE TABLE eleve (id INTEGER PRIMARY KEY AUTOINCREMENT, classe_id INTEGER NOT NULL REFERENCES classe(id),
                        nom TEXT NOT NULL, prenom TEXT NOT NULL);
    CREATE INDEX idx_eleve_classe ON eleve(classe_id);
  )");
  try {
    db::open_or_init(tmp.path());
    FAIL();
  } catch (const Error& e) {
    // outermost() is the highest-level message of the error, here the one naming the column that
    // could not be dropped.
    EXPECT_EQ(e.outermost(), "Impossible de supprimer la colonne classe.ordre");
  }
  // The file is opened straight through SQLite, not through open_or_init, so it is inspected as
  // the failed run left it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "shoot.db").c_str(), &raw), SQLITE_OK);
  db::Connection conn(raw);
  EXPECT_EQ(columns(conn, "eleve").back(), "photo_brightness");
  EXPECT_EQ(columns(conn, "shoot_state").back(), "default_absent_photo_path");
  auto idx = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_eleve_classe'");
  ASSERT_TRUE(idx.step());
  EXPECT_EQ(idx.int64(0), 0);
}

TEST(SanitizeFileComponent, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Élève d'Été  ", "Élève d'Été"}, {"a:b?c", "a_b_c"}, {"..", "__"}, {".", "_"},
      {"\"*/:<>?\\|", "_________"},       {"...", "..."},     {" \t ", ""}, {"a.b", "a.b"},
  };
  // A name of only blanks comes out empty.
  for (const auto& [in, out] : cases) EXPECT_EQ(text::sanitize_file_component(in), out) << in;
  // A NUL would cut the name short where the system reads it; FAT and exFAT
  // refuse every control character, such as a line break typed in a cell.
  const std::pair<std::string, const char*> controls[] = {
      {std::string("nul\0/..\0", 8), "nul__.._"},
      {"Marie\nClaire", "Marie_Claire"},
      {"a\tb\rc\x01\x1F\x7F", "a_b_c___"},
      {"a\n\nb", "a__b"},
      {" Élise\x1B ", "Élise_"},
  };
  for (const auto& [in, out] : controls) EXPECT_EQ(text::sanitize_file_component(in), out) << in;
}

// Two names meet where the drives of memory cards see one file: letter case
// aside, accented letters included.
TEST(FoldFileName, NamesThatOneCaseInsensitiveDriveTakesForOne) {
  const std::pair<const char*, const char*> same[] = {
      {"Martin_élodie.jpg", "Martin_Élodie.jpg"},
      {"Lefèvre_Jean", "LEFÈVRE_JEAN"},
      {"CE2_A", "ce2_a"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"Straſse", "STRASSE"},
      {"ÇA", "ça"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(text::fold_file_name(a), text::fold_file_name(b)) << a;
  const std::pair<const char*, const char*> apart[] = {
      {"Élodie", "Elodie"},
      {"Jean", "Jean "},
      {"ß", "ss"},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(text::fold_file_name(a), text::fold_file_name(b)) << a;
  EXPECT_EQ(text::fold_file_name("a\xFF"), "a\xFF");
}

// The limit is 255 bytes minus `reserved`, and cuts fall only between characters. With Greek
// letters of 2 bytes each, 127 take 254 bytes; reserving 4 or 5 leaves 251 or 250 bytes, so 125
// letters either way. With 252 'a' a 4-byte emoji would reach 256, so it is dropped whole.
TEST(FitFileComponent, CutsBetweenCharactersToLeaveTheRoomAsked) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string component;
    std::size_t reserved;
    std::string expected;
  };
  // A cut leaving "." or ".." becomes underscores: 255 - 253 leaves 2 bytes, "..". Reserving 255
  // or more leaves nothing.
  const Case cases[] = {
      {kLatin300, 0, std::string(255, 'a')},
      // "_12" and ".jpg" follow.
      {kLatin300, 7, std::string(248, 'a')},
      // 127 letters take 254 bytes; a 128th would pass 255.
      {kGreek130, 0, repeated("α", 127)},
      {kGreek130, 4, repeated("α", 125)},
      {kGreek130, 5, repeated("α", 125)},
      {std::string(255, 'a'), 0, std::string(255, 'a')},
      {std::string(255, 'a'), 1, std::string(254, 'a')},
      {std::string(251, 'a') + emoji, 0, std::string(251, 'a') + emoji},
      {std::string(252, 'a') + emoji, 0, std::string(252, 'a')},
      {std::string(250, 'a') + emoji + "b", 2, std::string(250, 'a')},
      // An invalid byte is cut as a character of its own, never with the
      // next one; a lead byte without its continuation likewise.
      {std::string(254, 'a') + "\xFF\xFF", 0, std::string(254, 'a') + "\xFF"},
      {std::string(253, 'a') + "\xE2\x82z", 0, std::string(253, 'a') + "\xE2\x82"},
      {std::string(254, 'a') + "\xC3", 0, std::string(254, 'a') + "\xC3"},
      // A cut that would name the folder itself or its parent.
      {"..." + kLatin300, 253, "__"},
      {kLatin300, 255, ""},
      {kLatin300, 1000, ""},
  };
  // On failure the message gives sizes rather than the long strings themselves.
  for (const Case& c : cases)
    EXPECT_EQ(text::fit_file_component(c.component, c.reserved), c.expected)
        << c.component.size() << " bytes, " << c.reserved << " reserved";
}

// A thread stands in for the capture loop: it polls stop_requested every 5 ms and then clears
// running. open_shoot must raise the request and wait for running to clear, and it leaves the
// request raised afterwards.
TEST_F(ShootTest, OpeningStopsARunningCaptureAndLeavesTheStopRequest) {
  std::string folder = create_shoot();
  tethering.running = true;
  std::thread loop([&] {
    while (!tethering.stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tethering.running = false;
  });
  ok("open_shoot", {{"folder", folder}});
  // Joined before the checks, so running is read only after the loop has ended.
  loop.join();
  EXPECT_FALSE(tethering.running);
  EXPECT_TRUE(tethering.stop_requested);
}

// Nothing clears running here, so after 120 ms the stop throws its retry message and leaves
// stop_requested raised.
TEST(StopRunningCapture, GivesUpAfterTheDeadline) {
  TetheringState t;
  t.running = true;
  try {
    shoot::stop_running_capture(t, std::chrono::milliseconds(120));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.outermost(),
              "Impossible d'arrêter l'écoute en cours à temps pour changer de shoot. Réessaie.");
  }
  EXPECT_TRUE(t.stop_requested);
}

}  // namespace
}  // namespace velmora::testing
