// Pupils and classes through the command table.
#include "store/students.hpp"

#include <nlohmann/json.hpp>

#include "core_fixture.hpp"

namespace velmora::testing {
namespace {

// Each test starts with a new shoot holding one class, CM1, whose id is kept in cm1.
class StudentsTest : public CoreTest {
 protected:
  void SetUp() override {
    create_shoot();
    cm1 = add_classe("CM1");
  }
  std::int64_t cm1 = 0;
};

// The reply has every key in this order, with nulls for a pupil with no photo and 0 brightness.
// nom and sexe are trimmed, and sexe is upper-cased, while dateNaissance is kept with its spaces.
TEST_F(StudentsTest, EleveReplyHasEveryKeyInOrder) {
  auto e = ok("add_eleve", {{"classeId", cm1},
                            {"nom", "  Durand "},
                            {"prenom", "Léa"},
                            {"dateNaissance", " 01/02/2015 "},
                            {"numeroIne", "123"},
                            {"sexe", " f "}});
  ordered_json expected = {{"id", e["id"]},
                           {"classeId", cm1},
                           {"classeNom", "CM1"},
                           {"nom", "Durand"},
                           {"prenom", "Léa"},
                           {"dateNaissance", " 01/02/2015 "},
                           {"numeroIne", "123"},
                           {"sexe", "F"},
                           {"photoPath", nullptr},
                           {"previewPath", nullptr},
                           {"isAbsent", false},
                           {"photoBrightness", 0},
                           {"photoAssignedAt", nullptr}};
  EXPECT_EQ(e.dump(), expected.dump());
}

// Name and sex checks run before anything is written. A class that does not exist fails only at
// the insert, with a generic message, and the zero count shows none of these refusals left a row
// behind.
TEST_F(StudentsTest, AddAndUpdateRefuseBadInputAndWriteNothing) {
  EXPECT_EQ(err("add_eleve", {{"classeId", cm1}, {"nom", "  "}, {"prenom", "Léa"}}),
            "Le nom et le prénom sont obligatoires.");
  EXPECT_EQ(
      err("add_eleve", {{"classeId", cm1}, {"nom", "A"}, {"prenom", "B"}, {"sexe", " Fille "}}),
      "Sexe invalide : \"Fille\" (attendu : M ou F)");
  EXPECT_EQ(err("add_eleve", {{"classeId", 999}, {"nom", "A"}, {"prenom", "B"}}),
            "Impossible d'ajouter l'élève");
  EXPECT_EQ(scalar("SELECT CAST(COUNT(*) AS TEXT) FROM eleve"), "0");

  EXPECT_EQ(err("update_eleve", {{"eleveId", 999}, {"nom", "A"}, {"prenom", "B"}}),
            "Élève introuvable");
  // The name check comes before the pupil is looked for.
  EXPECT_EQ(err("update_eleve", {{"eleveId", 999}, {"nom", ""}, {"prenom", "B"}}),
            "Le nom et le prénom sont obligatoires.");

  // An empty sexe is accepted. On update, a null numeroIne clears the value and "m" is stored as
  // "M".
  auto id = ok(
      "add_eleve",
      {{"classeId", cm1}, {"nom", "A"}, {"prenom", "B"}, {"numeroIne", "X"}, {"sexe", ""}})["id"];
  auto u =
      ok("update_eleve",
         {{"eleveId", id}, {"nom", "C"}, {"prenom", "D"}, {"numeroIne", nullptr}, {"sexe", "m"}});
  EXPECT_TRUE(u["numeroIne"].is_null());
  EXPECT_EQ(u["sexe"], "M");
  EXPECT_EQ(u["nom"], "C");
}

// Pupils sort by nom, then prenom, ignoring ASCII case only, so the two Duponts are ordered by
// first name and "Émile" comes after them. Classes sort by raw bytes: "A" < "CM1" < "b" < "Élan".
TEST_F(StudentsTest, PupilOrderIsNocaseAndClassOrderIsBytewise) {
  add_eleve(cm1, "Émile", "Zoé");
  add_eleve(cm1, "dupont", "Marc");
  add_eleve(cm1, "Dupont", "Anne");
  auto list = ok("list_eleves", {{"classeId", cm1}});
  std::vector<std::string> names;
  for (auto& e : list)
    names.push_back(e["nom"].get<std::string>() + " " + e["prenom"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Dupont Anne", "dupont Marc", "Émile Zoé"}));

  add_classe("b");
  add_classe("A");
  add_classe("Élan");
  std::vector<std::string> classes;
  for (auto& c : ok("list_classes")) classes.push_back(c["nom"]);
  EXPECT_EQ(classes, (std::vector<std::string>{"A", "CM1", "b", "Élan"}));
  // An unknown class id lists as an empty array, not an error.
  EXPECT_EQ(ok("list_eleves", {{"classeId", 12345}}), ordered_json::array());
}

TEST_F(StudentsTest, PhotoStatesAbsenceBrightnessAndCounts) {
  auto a = add_eleve(cm1, "A", "a");
  auto b = add_eleve(cm1, "B", "b");
  add_eleve(cm1, "C", "c");
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // assign_photo is called directly on the connection, under the state mutex the commands also
    // take.
    students::assign_photo(state.handle->conn, a, "eleves/CM1/A a.jpg", "eleves/CM1/A a.jpg");
    // An id that matches no pupil changes no row and raises no error.
    students::assign_photo(state.handle->conn, 9999, "x", "x");  // no such pupil: no error
  }
  // -100 and 100 are both accepted; 101 is refused.
  EXPECT_EQ(ok("set_eleve_brightness", {{"eleveId", a}, {"brightness", 100}})["photoBrightness"],
            100);
  EXPECT_EQ(ok("set_eleve_brightness", {{"eleveId", a}, {"brightness", -100}})["photoBrightness"],
            -100);
  EXPECT_EQ(err("set_eleve_brightness", {{"eleveId", a}, {"brightness", 101}}),
            "La luminosité doit être comprise entre -100 et 100.");
  EXPECT_EQ(err("set_eleve_brightness", {{"eleveId", 9999}, {"brightness", 1}}),
            "Élève introuvable");

  // Marking absent points both paths at the shoot's default image and stamps the assignment time.
  auto absent = ok("mark_eleve_absent", {{"eleveId", b}});
  EXPECT_EQ(absent["isAbsent"], true);
  EXPECT_EQ(absent["photoPath"], "eleves/absent/default.png");
  EXPECT_EQ(absent["previewPath"], "eleves/absent/default.png");
  EXPECT_TRUE(absent["photoAssignedAt"].is_string());

  // The absent pupil counts as having a photo, so 2 of the 3 pupils have one: A with a real photo,
  // B absent.
  auto c = ok("list_classes")[0];
  EXPECT_EQ(c.dump(),
            ordered_json({{"id", cm1}, {"nom", "CM1"}, {"totalEleves", 3}, {"elevesAvecPhoto", 2}})
                .dump());

  // Marking a photographed pupil absent replaces the photo path with the default image.
  auto photographed_then_absent = ok("mark_eleve_absent", {{"eleveId", a}});
  EXPECT_EQ(photographed_then_absent["photoPath"], "eleves/absent/default.png");
  // Clearing nulls the paths and the timestamp and ends the absence, but it keeps the brightness
  // at -100. A second clear returns the same row.
  auto cleared = ok("clear_eleve_photo", {{"eleveId", a}});
  EXPECT_TRUE(cleared["photoPath"].is_null());
  EXPECT_TRUE(cleared["previewPath"].is_null());
  EXPECT_TRUE(cleared["photoAssignedAt"].is_null());
  EXPECT_EQ(cleared["isAbsent"], false);
  EXPECT_EQ(cleared["photoBrightness"], -100);
  EXPECT_EQ(ok("clear_eleve_photo", {{"eleveId", a}}), cleared);
  EXPECT_EQ(err("mark_eleve_absent", {{"eleveId", 9999}}), "Élève introuvable");

  // A real photo ends an absence.
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // A real photo assigned to an absent pupil sets isAbsent back to false.
    students::assign_photo(state.handle->conn, b, "eleves/CM1/B b.cr2",
                           "eleves/.previews/CM1/B b.jpg");
  }
  // Index 1 is B, since the list is sorted A, B, C by name.
  auto back = ok("list_eleves", {{"classeId", cm1}})[1];
  EXPECT_EQ(back["isAbsent"], false);
  EXPECT_EQ(back["previewPath"], "eleves/.previews/CM1/B b.jpg");
}

TEST_F(StudentsTest, ARowThatCannotBeReadFailsTheList) {
  add_eleve(cm1, "A", "a");
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Puts a brightness of 5000000000, too large for 32 bits, into every pupil row, and then a
    // blob into every class name.
    state.handle->conn.exec("UPDATE eleve SET photo_brightness = 5000000000");
    state.handle->conn.exec("UPDATE classe SET nom = x'00'");
  }
  // A row that cannot be read fails the whole list with a generic message rather than skipping
  // that row.
  EXPECT_EQ(err("list_eleves", {{"classeId", cm1}}),
            "Impossible de lister les élèves de la classe");
  EXPECT_EQ(err("list_classes"), "Impossible de lister les classes");
}

// When the statement cannot be prepared, SQLite's own message is returned as it is; it shows the
// query aliases, e for pupils and c for classes.
TEST_F(StudentsTest, AListThatCannotBePreparedGivesTheDatabaseMessage) {
  auto sql = [&](const char* statement) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.handle->conn.exec(statement);
  };
  sql("ALTER TABLE eleve RENAME COLUMN sexe TO genre");
  EXPECT_EQ(err("list_eleves", {{"classeId", cm1}}), "no such column: e.sexe");
  sql("ALTER TABLE classe RENAME COLUMN nom TO libelle");
  EXPECT_EQ(err("list_classes"), "no such column: c.nom");
}

}  // namespace
}  // namespace velmora::testing
