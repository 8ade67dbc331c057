// The import layer over the readers: choosing a reader by extension, the
// preview, the mapping argument and the one-transaction import.
#include "import/import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "store/db.hpp"
#include "temp_dir.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Returns the outermost message of the velmora::Error thrown by f, or "<no error>" when f returns.
// Unlike the CSV helper, it does not check the cause chain.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmora::Error& e) {
    return e.outermost();
  }
  return "<no error>";
}

// Returns the DecodeError text for json_text, or "<decoded>" when the mapping is accepted. Only
// DecodeError is caught, so input that is not JSON at all would throw out of the test.
std::string decode_error(const std::string& json_text) {
  try {
    import::decode_column_mapping(nlohmann::ordered_json::parse(json_text));
  } catch (const json_read::DecodeError& e) {
    return e.what();
  }
  return "<decoded>";
}

// The suffix that ends every unsupported-format message, listing the accepted extensions.
const std::string kUnsupported = " (attendu : .csv, .xlsx, .xls, .ods)";

// None of these files exist, so each read fails, and the outermost text shows which reader was
// chosen. The extension is compared without regard to case and shown lowered, accented letters
// included. Only the part after the last dot counts, so "liste.csv.bak" gives .bak. A name with no
// dot, ending in a dot, or made only of a dot and an extension reports an empty extension, and a
// dot in a folder name is not taken.
TEST(ReadAllRows, PicksTheReaderByExtension) {
  TempDir dir;
  // Missing files: the message tells which reader was chosen.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"liste.csv", "Impossible d'ouvrir le fichier CSV"},
      {"LISTE.CSV", "Impossible d'ouvrir le fichier CSV"},
      {"liste.Xlsx", "Impossible d'ouvrir le fichier Excel"},
      {"liste.XLSM", "Impossible d'ouvrir le fichier Excel"},
      {"liste.XLS", "Impossible d'ouvrir le fichier Excel"},
      {"liste.ods", "Impossible d'ouvrir le fichier Excel"},
      {"archive.tar.ODS", "Impossible d'ouvrir le fichier Excel"},
      {"liste.txt", "Format de fichier non supporté : .txt" + kUnsupported},
      {"liste.TXT", "Format de fichier non supporté : .txt" + kUnsupported},
      {"liste.ÉLÈVES", "Format de fichier non supporté : .élèves" + kUnsupported},
      {"liste", "Format de fichier non supporté : ." + kUnsupported},
      {"liste.", "Format de fichier non supporté : ." + kUnsupported},
      {".csv", "Format de fichier non supporté : ." + kUnsupported},
      {"liste.csv.bak", "Format de fichier non supporté : .bak" + kUnsupported},
      {"liste.\xff\xfe", "Format de fichier non supporté : ." + kUnsupported},
      {"dossier.csv/liste", "Format de fichier non supporté : ." + kUnsupported},
  };
  // ADD_FAILURE, not FAIL, lets the loop go on to the remaining names after a file that was read
  // by mistake.
  for (const auto& [name, message] : cases) {
    std::string path = (dir / name).string();
    try {
      import::read_all_rows(path);
      ADD_FAILURE() << name << " was read";
    } catch (const velmora::Error& e) {
      EXPECT_EQ(e.outermost(), message) << name;
      // The page sees the sentence; the log also gets why.
      EXPECT_GE(e.chain().size(), 2u) << e.full();
    }
  }
}

TEST(ReadAllRows, PathWithNulOpensNothing) {
  TempDir dir;
  write_file(dir / "liste.txt", "Dupont,Anne\n");
  const std::string named = (dir / "liste.txt").string() + std::string(1, '\0');
  EXPECT_EQ(error_of([&] { import::read_all_rows(named + ".csv"); }),
            "Impossible d'ouvrir le fichier CSV");
  EXPECT_EQ(error_of([&] { import::read_all_rows(named + ".xlsx"); }),
            "Impossible d'ouvrir le fichier Excel");
}

// Each path has a supported extension but is a FIFO, a symlink to /dev/zero or a directory.
// Reaching the catch at all shows that the FIFO did not block the read and the device was not read
// without end.
TEST(ReadAllRows, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  const std::string csv = "Impossible d'ouvrir le fichier CSV";
  const std::string excel = "Impossible d'ouvrir le fichier Excel";
  const std::string not_regular = "ce n'est pas un fichier ordinaire";
  // A FIFO without a writer blocks a plain open; a device never ends.
  struct Case {
    std::string name;
    std::string message;
    std::string cause;
  };
  // Each cause is the second link of the chain: the not-regular text for a FIFO or a device, and
  // the system text for EISDIR for a directory.
  const std::vector<Case> cases = {
      {"pipe.csv", csv, not_regular},
      {"pipe.xls", excel, not_regular},
      {"pipe.xlsx", excel, not_regular},
      {"pipe.ods", excel, not_regular},
      {"zero.csv", csv, not_regular},
      {"zero.xls", excel, not_regular},
      {"zero.xlsx", excel, not_regular},
      {"folder.csv", csv, velmora::errno_text(EISDIR)},
      {"folder.xls", excel, velmora::errno_text(EISDIR)},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    // rfind(prefix, 0) == 0 tests whether the name starts with that prefix.
    if (c.name.rfind("pipe", 0) == 0) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.name;
    } else if (c.name.rfind("zero", 0) == 0) {
      fs::create_symlink("/dev/zero", path);
    } else {
      fs::create_directory(path);
    }
    try {
      import::read_all_rows(path.string());
      ADD_FAILURE() << c.name << " was read";
    } catch (const velmora::Error& e) {
      // ASSERT rather than EXPECT, because the two checks below index both entries; the chain must
      // have exactly the message and one cause.
      ASSERT_EQ(e.chain().size(), 2u) << e.full();
      EXPECT_EQ(e.chain()[0], c.message) << c.name;
      EXPECT_EQ(e.chain()[1], c.cause) << c.name;
    }
  }
}

// The upper-case extension leads to a real parse, not just the choice of reader shown by the error
// path above.
TEST(ReadAllRows, ReadsUpperCaseExtensionLikeLowerCase) {
  TempDir dir;
  write_file(dir / "LISTE.CSV", "Nom,Prénom\nDupont,Anne\n");
  auto rows = import::read_all_rows((dir / "LISTE.CSV").string());
  EXPECT_EQ(rows, (std::vector<import::Row>{{"Nom", "Prénom"}, {"Dupont", "Anne"}}));
}

// The reply keeps every row as read, uneven lengths and the quoted line break included, with no
// header handling. dump() without an indent gives the compact text compared here.
TEST(PreviewImport, RepliesWithEveryRow) {
  TempDir dir;
  write_file(dir / "l.csv", "a,b,c\n1\n\"x\ny\",2\n");
  auto reply = import::preview_import((dir / "l.csv").string());
  EXPECT_EQ(reply.dump(), R"({"rows":[["a","b","c"],["1"],["x\ny","2"]]})");
}

// An empty file and a file of blank lines both give no rows and the same message. l.pdf is never
// written, yet its format is what is reported, so the extension is checked before any open.
TEST(PreviewImport, FileWithoutRowIsEmpty) {
  TempDir dir;
  write_file(dir / "empty.csv", "");
  write_file(dir / "blank.csv", "\n\r\n\n");
  for (const char* name : {"empty.csv", "blank.csv"}) {
    std::string path = (dir / name).string();
    EXPECT_EQ(error_of([&] { import::preview_import(path); }), "Le fichier est vide.") << name;
  }
  EXPECT_EQ(error_of([&] { import::preview_import((dir / "l.pdf").string()); }),
            "Format de fichier non supporté : .pdf" + kUnsupported);
}

// The object form reads keys by name, ignores the unknown key "autre", and leaves both a null key
// and an absent key unmapped. The array form reads seven values by position: nom, prenom, classe,
// dateNaissance, ine, sexe, skipFirstRow. So [2,1,0,null,3,5,false] gives ine 3 and sexe 5.
TEST(ColumnMapping, DecodesObjectAndArray) {
  auto m = import::decode_column_mapping(nlohmann::ordered_json::parse(
      R"({"nom":0,"prenom":1,"classe":4,"dateNaissance":null,"ine":7,"skipFirstRow":true,"autre":"x"})"));
  EXPECT_EQ(std::tie(m.nom, m.prenom, m.classe, m.skip_first_row),
            std::make_tuple(0u, 1u, 4u, true));
  EXPECT_EQ(m.date_naissance, std::nullopt);
  EXPECT_EQ(m.ine, std::optional<std::uint64_t>(7));
  EXPECT_EQ(m.sexe, std::nullopt);

  auto a = import::decode_column_mapping(nlohmann::ordered_json::parse("[2,1,0,null,3,5,false]"));
  EXPECT_EQ(std::tie(a.nom, a.prenom, a.classe, a.skip_first_row),
            std::make_tuple(2u, 1u, 0u, false));
  EXPECT_EQ(a.date_naissance, std::nullopt);
  EXPECT_EQ(a.ine, std::optional<std::uint64_t>(3));
  EXPECT_EQ(a.sexe, std::optional<std::uint64_t>(5));
}

// Key names are matched by exact case, so "Nom" is not nom. An index must be a non-negative
// integer, and even a whole float such as 2.0 is refused. skipFirstRow must be a real boolean, not
// 1. The array must have exactly seven entries, and a top-level value that is neither an object
// nor an array is refused by its type.
TEST(ColumnMapping, RefusesWithTheReadersReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "missing field `nom`"},
      {R"({"nom":0,"classe":2,"skipFirstRow":true})", "missing field `prenom`"},
      {R"({"nom":0,"prenom":1,"skipFirstRow":true})", "missing field `classe`"},
      {R"({"nom":0,"prenom":1,"classe":2})", "missing field `skipFirstRow`"},
      {R"({"Nom":0,"prenom":1,"classe":2,"skipFirstRow":true})", "missing field `nom`"},
      {R"({"nom":1.5,"prenom":1,"classe":2,"skipFirstRow":true})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"nom":2.0,"prenom":1,"classe":2,"skipFirstRow":true})",
       "invalid type: floating point `2.0`, expected usize"},
      {R"({"nom":-1,"prenom":1,"classe":2,"skipFirstRow":true})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"nom":"0","prenom":1,"classe":2,"skipFirstRow":true})",
       "invalid type: string \"0\", expected usize"},
      {R"({"nom":null,"prenom":1,"classe":2,"skipFirstRow":true})",
       "invalid type: null, expected usize"},
      {R"({"nom":0,"prenom":1,"classe":2,"sexe":true,"skipFirstRow":true})",
       "invalid type: boolean `true`, expected usize"},
      {R"({"nom":0,"prenom":1,"classe":2,"skipFirstRow":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"nom":0,"prenom":1,"classe":2,"skipFirstRow":null})",
       "invalid type: null, expected a boolean"},
      // Values are read before missing keys are looked for.
      {R"({"sexe":"x"})", "invalid type: string \"x\", expected usize"},
      {"[0,1,2]", "invalid length 3, expected struct ColumnMapping with 7 elements"},
      {"[]", "invalid length 0, expected struct ColumnMapping with 7 elements"},
      {"[0,1,2,null,null,null]", "invalid length 6, expected struct ColumnMapping with 7 elements"},
      {"[0,1.5]", "invalid type: floating point `1.5`, expected usize"},
      {"[0,1,2,null,null,null,false,9]", "invalid length 8, expected fewer elements in array"},
      {"[0,1,2,null,null,null,\"oui\"]", "invalid type: string \"oui\", expected a boolean"},
      {"null", "invalid type: null, expected struct ColumnMapping"},
      {"\"nom\"", "invalid type: string \"nom\", expected struct ColumnMapping"},
      {"3", "invalid type: integer `3`, expected struct ColumnMapping"},
  };
  for (const auto& [input, reason] : cases) EXPECT_EQ(decode_error(input), reason) << input;
}

// A shoot database in a temporary folder, and helpers to look into it.
class CommitImport : public ::testing::Test {
 protected:
  // open_or_init receives the folder and sets up the shoot database there; a test below opens the
  // same file as shoot.db.
  CommitImport() : conn_(db::open_or_init(dir_.path())) {}

  std::string file(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  // Maps the six columns to indexes 0 to 5; skip_first_row decides whether the first row is
  // treated as a header.
  static import::ColumnMapping mapping(bool skip_first_row = true) {
    import::ColumnMapping m;
    m.nom = 0;
    m.prenom = 1;
    m.classe = 2;
    m.date_naissance = 3;
    m.ine = 4;
    m.sexe = 5;
    m.skip_first_row = skip_first_row;
    return m;
  }

  // Each pupil as "classe|nom|prenom|date|ine|sexe", NULL shown as "-".
  std::vector<std::string> eleves() {
    // Columns 6 to 8 are read only to check the defaults each new pupil gets: not absent, no photo
    // path, brightness 0. ORDER BY e.id gives insertion order.
    auto stmt = conn_.prepare(
        "SELECT c.nom, e.nom, e.prenom, e.date_naissance, e.numero_ine, e.sexe, e.is_absent, "
        "e.photo_path, e.photo_brightness FROM eleve e JOIN classe c ON c.id = e.classe_id "
        "ORDER BY e.id");
    std::vector<std::string> out;
    while (stmt.step()) {
      std::string line;
      // Only the first six columns make up the line. NULL shows as "-", so a missing value and an
      // empty string, which shows as nothing, stay apart.
      for (int i = 0; i < 6; ++i) {
        if (i > 0) line += "|";
        line += stmt.is_null(i) ? "-" : stmt.text(i);
      }
      // Each imported pupil must get these defaults.
      EXPECT_EQ(stmt.int64(6), 0);
      EXPECT_TRUE(stmt.is_null(7));
      EXPECT_EQ(stmt.int64(8), 0);
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> classes() {
    auto stmt = conn_.prepare("SELECT nom FROM classe ORDER BY id");
    std::vector<std::string> out;
    while (stmt.step()) out.push_back(stmt.text(0));
    return out;
  }

  // Declared before conn_: members are built in declaration order, so the folder exists when the
  // connection opens it, and the connection closes before the folder is removed.
  TempDir dir_;
  db::Connection conn_;
};

// Fields are trimmed of spaces, tabs, no-break spaces and ideographic spaces. An optional column
// left empty becomes NULL, but nom and prenom stay "". Sexe f and "  M " become F and M, while
// Fille becomes NULL, and a date such as 45123 is kept as text. A row is skipped when its classe
// is missing or blank, or when nom and prenom are both empty. A row with an extra column is kept.
TEST_F(CommitImport, ImportsUsableRowsTrimmedAndNormalised) {
  const std::string nbsp = "\xC2\xA0";
  std::string path = file("liste.csv",
                          "Nom,Prénom,Classe,Naissance,INE,Sexe\n"
                          " Dupont ,Anne,6A,2012-03-04,123AB,f\n" +
                              nbsp + "Martin" + nbsp + ",\tLéo ,  6A" + nbsp + ",,,  M \n" +
                              "Durand,Zoé,\u30006a\u3000,45123, ,Fille\n"
                              "Petit,,6B\n"
                              ",Jules,6B,,,F\n"
                              "Sans,Classe, \n"
                              ", ,6A,2012-01-01\n"
                              "Court,Trop\n"
                              "Moreau,Lina,6B,2011-12-12,999,m,extra\n");
  import::ImportResult r = import::commit_import(conn_, path, mapping());
  // Six of the nine data rows are kept; the count of classes is 3 because the case of a class name
  // is kept, so 6A and 6a are separate.
  EXPECT_EQ(r.total_eleves, 6u);
  EXPECT_EQ(r.total_classes, 3u);
  EXPECT_EQ(import::to_json(r).dump(), R"({"totalEleves":6,"totalClasses":3})");
  EXPECT_EQ(eleves(), (std::vector<std::string>{
                          "6A|Dupont|Anne|2012-03-04|123AB|F",
                          "6A|Martin|Léo|-|-|M",
                          "6a|Durand|Zoé|45123|-|-",
                          "6B|Petit||-|-|-",
                          "6B||Jules|-|-|F",
                          "6B|Moreau|Lina|2011-12-12|999|M",
                      }));
  EXPECT_EQ(classes(), (std::vector<std::string>{"6A", "6a", "6B"}));
}

TEST_F(CommitImport, UnmappedOptionalColumnsStayNull) {
  std::string path = file("l.csv", "Dupont,Anne,6A,2012-03-04,123,F\n");
  import::ColumnMapping m;
  m.nom = 0;
  m.prenom = 1;
  m.classe = 2;
  import::commit_import(conn_, path, m);
  EXPECT_EQ(eleves(), (std::vector<std::string>{"6A|Dupont|Anne|-|-|-"}));
}

// total_classes counts the distinct classes the file uses, not the ones created. CM1 already
// exists, is reused by both imports, and still counts as one. Importing the same file twice adds
// its pupils twice, because nothing is matched against earlier pupils.
TEST_F(CommitImport, ReusesExistingClassesAndImportsTwice) {
  conn_.exec("INSERT INTO classe (nom) VALUES ('CM2'), ('CM1')");
  std::string path = file("l.csv", "A,a,CM1\nB,b,CM1\nC,c,CM1\n");
  import::ImportResult first = import::commit_import(conn_, path, mapping(false));
  EXPECT_EQ(first.total_eleves, 3u);
  EXPECT_EQ(first.total_classes, 1u);
  import::ImportResult second = import::commit_import(conn_, path, mapping(false));
  EXPECT_EQ(second.total_eleves, 3u);
  EXPECT_EQ(second.total_classes, 1u);
  EXPECT_EQ(classes(), (std::vector<std::string>{"CM2", "CM1"}));
  EXPECT_EQ(eleves().size(), 6u);
  for (const std::string& e : eleves()) EXPECT_EQ(e.substr(0, 4), "CM1|");
}

// With skip_first_row set, the only row is the header, so nothing is imported. Without it, the
// header itself becomes a pupil in a class named "Classe".
TEST_F(CommitImport, HeaderOnlyFile) {
  std::string path = file("h.csv", "Nom,Prénom,Classe\n");
  EXPECT_EQ(import::to_json(import::commit_import(conn_, path, mapping(true))).dump(),
            R"({"totalEleves":0,"totalClasses":0})");
  EXPECT_TRUE(eleves().empty());
  import::ImportResult r = import::commit_import(conn_, path, mapping(false));
  EXPECT_EQ(r.total_eleves, 1u);
  EXPECT_EQ(eleves(), (std::vector<std::string>{"Classe|Nom|Prénom|-|-|-"}));
}

// Both refusals come before any write, so no class is created.
TEST_F(CommitImport, RefusesFilesWithoutRowsOrUnreadable) {
  std::string empty = file("vide.csv", "\n\n");
  EXPECT_EQ(error_of([&] { import::commit_import(conn_, empty, mapping(true)); }),
            "Le fichier est vide.");
  std::string txt = file("liste.txt", "Dupont,Anne,6A\n");
  EXPECT_EQ(error_of([&] { import::commit_import(conn_, txt, mapping(false)); }),
            "Format de fichier non supporté : .txt" + kUnsupported);
  EXPECT_TRUE(classes().empty());
}

// The trigger refuses only the fourth row, after three new classes and pupils were already
// inserted. Afterwards, the tables must hold exactly what was there before, and the trigger's text
// is the outermost error.
TEST_F(CommitImport, FailureOnLastRowKeepsNothingOfTheFile) {
  conn_.exec("INSERT INTO classe (nom) VALUES ('6A')");
  conn_.exec("INSERT INTO eleve (classe_id, nom, prenom) VALUES (1, 'Ancien', 'Élève')");
  conn_.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON eleve WHEN NEW.nom = 'Dernier' "
      "BEGIN SELECT RAISE(ABORT, 'élève refusé'); END");
  std::string path = file("l.csv", "A,a,6A\nB,b,5B\nC,c,4C\nDernier,d,3D\n");
  EXPECT_EQ(error_of([&] { import::commit_import(conn_, path, mapping(false)); }), "élève refusé");
  EXPECT_EQ(classes(), (std::vector<std::string>{"6A"}));
  EXPECT_EQ(eleves(), (std::vector<std::string>{"6A|Ancien|Élève|-|-|-"}));
  // The connection is usable again: the transaction did not leak.
  conn_.exec("DROP TRIGGER refuse");
  // With the trigger gone, all four rows go in, three of them into new classes.
  EXPECT_EQ(import::commit_import(conn_, path, mapping(false)).total_eleves, 4u);
}

// The trigger stores a classe_id of 9999, which no class has. Each insert succeeds, and only
// COMMIT fails; the failed commit must still leave no class and no pupil behind.
TEST_F(CommitImport, CommitFailureRollsBack) {
  // A deferred foreign key is only checked at COMMIT.
  conn_.exec(
      "CREATE TABLE audit (classe_id INTEGER REFERENCES classe(id) DEFERRABLE INITIALLY "
      "DEFERRED);"
      "CREATE TRIGGER audit_last AFTER INSERT ON eleve WHEN NEW.nom = 'Dernier' "
      "BEGIN INSERT INTO audit VALUES (9999); END");
  std::string path = file("l.csv", "A,a,6A\nDernier,d,6B\n");
  EXPECT_EQ(error_of([&] { import::commit_import(conn_, path, mapping(false)); }),
            "Impossible de valider l'import");
  EXPECT_TRUE(classes().empty());
  EXPECT_TRUE(eleves().empty());
  // BEGIN would fail here if the import had left its transaction open.
  conn_.exec("BEGIN; COMMIT");  // no transaction left open
}

// The import must wait for the other connection's lock to be released and then succeed. 'Autre',
// committed by the other connection, comes first in id order, followed by the file's classes.
TEST_F(CommitImport, WaitsForAnotherWriterThenImportsEverything) {
  std::string path = file("l.csv", "A,a,6A\nB,b,5B\n");
  // Another process holds the write lock for a moment: the import reads
  // the classes first, and a read transaction cannot wait to upgrade.
  db::Connection other = db::Connection::open(dir_ / "shoot.db");
  // exec leaves this transaction open on other, holding the write lock until the thread commits.
  other.exec("BEGIN IMMEDIATE; INSERT INTO classe (nom) VALUES ('Autre')");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  std::string failure;
  std::optional<import::ImportResult> result;
  // The failure text is captured rather than asserted here, so the thread is joined first. A
  // std::thread destroyed while still joinable calls std::terminate, which an early return from
  // ASSERT would cause.
  try {
    result = import::commit_import(conn_, path, mapping(false));
  } catch (const velmora::Error& e) {
    failure = e.full();
  }
  writer.join();
  ASSERT_TRUE(result.has_value()) << failure;
  EXPECT_EQ(result->total_eleves, 2u);
  EXPECT_EQ(classes(), (std::vector<std::string>{"Autre", "6A", "5B"}));
}

// The test's own open transaction makes the import's BEGIN fail. The rollback that follows is the
// test's, and the check after it shows the import wrote nothing.
TEST_F(CommitImport, TransactionThatCannotBegin) {
  std::string path = file("l.csv", "A,a,6A\n");
  conn_.exec("BEGIN");
  EXPECT_EQ(error_of([&] { import::commit_import(conn_, path, mapping(false)); }),
            "Impossible de démarrer la transaction d'import");
  conn_.exec("ROLLBACK");
  EXPECT_TRUE(classes().empty());
}

}  // namespace

}  // namespace velmora
