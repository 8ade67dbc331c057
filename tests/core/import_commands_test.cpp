// preview_import and commit_import as the page calls them.
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"

namespace velmora::testing {
namespace {

class ImportCommands : public CoreTest {
 protected:
  // Writes the bytes under tmp/listes and returns the path to pass as filePath.
  std::string list(const std::string& name, const std::string& bytes) {
    write_file(tmp / "listes" / name, bytes);
    return (tmp / "listes" / name).string();
  }

  static json mapping() {
    return {{"nom", 0}, {"prenom", 1}, {"classe", 2}, {"sexe", 3}, {"skipFirstRow", true}};
  }
};

TEST_F(ImportCommands, PreviewWorksWithoutShoot) {
  std::string path = list("l.csv", "Nom,Prénom,Classe\nDupont,Anne,6A\n");
  // The preview returns every row, the header included, because no mapping is applied.
  EXPECT_EQ(ok("preview_import", {{"filePath", path}}).dump(),
            R"({"rows":[["Nom","Prénom","Classe"],["Dupont","Anne","6A"]]})");
  EXPECT_EQ(err("preview_import", {{"filePath", list("vide.csv", "")}}), "Le fichier est vide.");
  EXPECT_EQ(err("preview_import", {{"filePath", (tmp / "absent.csv").string()}}),
            "Impossible d'ouvrir le fichier CSV");
  // The extension is refused whatever the file holds.
  EXPECT_EQ(err("preview_import", {{"filePath", list("l.txt", "a")}}),
            "Format de fichier non supporté : .txt (attendu : .csv, .xlsx, .xls, .ods)");
  EXPECT_EQ(err("preview_import", json::object()),
            "invalid args `filePath` for command `preview_import`: command preview_import "
            "missing required key filePath");
}

// None of these calls has a shoot open. Only the last gets past argument parsing, which shows the
// arguments are checked first.
TEST_F(ImportCommands, MappingIsReadBeforeTheShootIsLookedFor) {
  std::string path = list("l.csv", "Dupont,Anne,6A\n");
  const std::string frame = "invalid args `mapping` for command `commit_import`: ";
  EXPECT_EQ(err("commit_import", {{"filePath", path}, {"mapping", {{"prenom", 1}}}}),
            frame + "missing field `nom`");
  // An array mapping is read by position and must have exactly seven elements.
  EXPECT_EQ(err("commit_import", {{"filePath", path}, {"mapping", json::array({0, 1, 2})}}),
            frame + "invalid length 3, expected struct ColumnMapping with 7 elements");
  EXPECT_EQ(err("commit_import", {{"filePath", path}, {"mapping", nullptr}}),
            frame + "invalid type: null, expected struct ColumnMapping");
  EXPECT_EQ(err("commit_import", {{"filePath", path}}),
            frame + "command commit_import missing required key mapping");
  EXPECT_EQ(err("commit_import", {{"mapping", mapping()}}),
            "invalid args `filePath` for command `commit_import`: command commit_import missing "
            "required key filePath");
  EXPECT_EQ(err("commit_import", {{"filePath", path}, {"mapping", mapping()}}),
            "Aucun shoot ouvert.");
}

TEST_F(ImportCommands, CommitFillsTheOpenShoot) {
  create_shoot();
  std::int64_t existing = add_classe("6A");
  std::int64_t pupil = add_eleve(existing, "Ancien", "Élève");
  ok("set_classe_active", {{"classeId", existing}});
  // The active class and current pupil ids are joined into one string, so a single comparison
  // shows whether the import moved either of them.
  auto state_row = [&] {
    return scalar(
        "SELECT CAST(classe_active_id AS TEXT) || '/' || "
        "CAST(eleve_courant_id AS TEXT) FROM shoot_state");
  };
  auto before = state_row();

  std::string path = list("l.csv",
                          "Nom,Prénom,Classe,Sexe\nDupont,Anne,6A,f\nMartin,Léo,5B,Garçon\n"
                          ",,6A\n");
  EXPECT_EQ(ok("commit_import", {{"filePath", path}, {"mapping", mapping()}}).dump(),
            R"({"totalEleves":2,"totalClasses":2})");
  // The existing 6A keeps id 1 and gains Dupont. 5B is created with id 2, and the list is ordered
  // by name.
  EXPECT_EQ(ok("list_classes").dump(),
            R"([{"id":2,"nom":"5B","totalEleves":1,"elevesAvecPhoto":0},)"
            R"({"id":1,"nom":"6A","totalEleves":2,"elevesAvecPhoto":0}])");
  EXPECT_EQ(scalar("SELECT group_concat(nom || ':' || coalesce(sexe, '-'), ',') FROM eleve"),
            "Ancien:-,Dupont:F,Martin:-");
  EXPECT_EQ(state_row(), before);
  EXPECT_EQ(before, std::to_string(existing) + "/" + std::to_string(pupil));

  // A file that cannot be read changes nothing and answers the reader's text.
  std::string bad = list("latin1.csv", "Dupont,Ren\xe9,6A\n");
  // Seven positional values, with nulls for three columns. The reader refuses the file's bytes and
  // its message is the reply.
  EXPECT_EQ(
      err("commit_import", {{"filePath", bad},
                            {"mapping", json::array({0, 1, 2, nullptr, nullptr, nullptr, false})}}),
      "Ligne CSV invalide");
  // Still three pupils: nothing from the unreadable file was added.
  EXPECT_EQ(scalar("SELECT CAST(COUNT(*) AS TEXT) FROM eleve"), "3");
}

}  // namespace
}  // namespace velmora::testing
