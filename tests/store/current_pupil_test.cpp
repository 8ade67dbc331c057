// The active class and the current pupil.
#include "core_fixture.hpp"

namespace velmora::testing {
namespace {

// Each test starts with a new shoot and a class CP with three pupils created in order. The fields
// a, b and c hold the ids add_eleve returned for them.
class CurrentPupilTest : public CoreTest {
 protected:
  void SetUp() override {
    folder = create_shoot();
    cp = add_classe("CP");
    a = add_eleve(cp, "Alpha", "a");
    b = add_eleve(cp, "Bravo", "b");
    c = add_eleve(cp, "Charlie", "c");
  }
  // This is the in-memory current pupil, read under the state mutex like every other access to the
  // handle.
  std::optional<std::int64_t> current() {
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.handle->eleve_courant_id;
  }
  std::optional<std::string> stored_current() {
    // The CAST lets the test compare against std::to_string of an id; the tests expect nullopt
    // when no pupil is stored.
    return scalar("SELECT CAST(eleve_courant_id AS TEXT) FROM shoot_state");
  }
  std::string folder;
  std::int64_t cp = 0, a = 0, b = 0, c = 0;
};

TEST_F(CurrentPupilTest, NavigationClampsAndStartsFromTheFirstPupil) {
  EXPECT_EQ(err("eleve_courant_next"), "Aucune classe active : impossible de naviguer entre les élèves.");
  EXPECT_EQ(stored_current(), std::nullopt);

  // Activating CP makes its first pupil, Alpha, current.
  EXPECT_EQ(ok("set_classe_active", {{"classeId", cp}})["id"], a);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the in-memory value is cleared, to test navigation from no current pupil.
    state.handle->eleve_courant_id.reset();
  }
  // No current pupil: +1 lands on the second pupil, -1 on the first.
  EXPECT_EQ(ok("eleve_courant_next")["id"], b);
  EXPECT_EQ(ok("eleve_courant_next")["id"], c);
  // Next stops at the last pupil instead of wrapping, and previous likewise stays on the first.
  EXPECT_EQ(ok("eleve_courant_next")["id"], c);
  EXPECT_EQ(stored_current(), std::to_string(c));
  EXPECT_EQ(ok("eleve_courant_previous")["id"], b);
  EXPECT_EQ(ok("eleve_courant_previous")["id"], a);
  EXPECT_EQ(ok("eleve_courant_previous")["id"], a);

  // A current pupil of another class: the step starts from the first pupil.
  auto ce1 = add_classe("CE1");
  auto other = add_eleve(ce1, "Zulu", "z");
  // A pupil of another class can be made current; the next step then counts from the first pupil
  // of the active class.
  EXPECT_TRUE(ok("set_eleve_courant", {{"eleveId", other}}).is_null());
  EXPECT_EQ(ok("eleve_courant_next")["id"], b);
}

TEST_F(CurrentPupilTest, SetClasseActiveEntersAtTheFirstPupilWithoutPhoto) {
  ok("mark_eleve_absent", {{"eleveId", a}});
  ok("set_eleve_courant", {{"eleveId", c}});
  // Alpha is marked absent, so activation skips it and lands on Bravo, ignoring the current
  // Charlie. With every pupil marked, it falls back to the first pupil.
  EXPECT_EQ(ok("set_classe_active", {{"classeId", cp}})["id"], b);
  ok("mark_eleve_absent", {{"eleveId", b}});
  ok("mark_eleve_absent", {{"eleveId", c}});
  EXPECT_EQ(ok("set_classe_active", {{"classeId", cp}})["id"], a);

  auto empty = add_classe("Vide");
  // A class without pupils becomes active with no current pupil, and navigating then returns null.
  EXPECT_TRUE(ok("set_classe_active", {{"classeId", empty}}).is_null());
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_TRUE(ok("eleve_courant_next").is_null());

  EXPECT_EQ(err("set_classe_active", {{"classeId", 9999}}), "Impossible d'enregistrer l'état du shoot");
  EXPECT_EQ(err("set_eleve_courant", {{"eleveId", 9999}}), "Impossible d'enregistrer l'état du shoot");
  std::lock_guard<std::mutex> lock(state.mutex);
  // The failed calls left the empty class active.
  EXPECT_EQ(state.handle->classe_active_id, empty);
}

TEST_F(CurrentPupilTest, DeletingTheCurrentPupilMovesToItsSuccessor) {
  auto d = add_eleve(cp, "Delta", "d");
  ok("set_classe_active", {{"classeId", cp}});
  ok("set_eleve_courant", {{"eleveId", b}});
  // Deleting the current pupil moves to the next one. Deleting the last pupil moves to the one
  // before it, and deleting the only pupil left clears the current pupil both in memory and in
  // shoot_state.
  EXPECT_EQ(ok("delete_eleve", {{"eleveId", b}})["id"], c);
  EXPECT_EQ(current(), c);
  // Not the current one: null, current unchanged.
  EXPECT_TRUE(ok("delete_eleve", {{"eleveId", a}}).is_null());
  EXPECT_EQ(current(), c);
  ok("set_eleve_courant", {{"eleveId", d}});
  EXPECT_EQ(ok("delete_eleve", {{"eleveId", d}})["id"], c);  // last: the one before
  EXPECT_TRUE(ok("delete_eleve", {{"eleveId", c}}).is_null());  // only one left
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_EQ(stored_current(), std::nullopt);
  EXPECT_EQ(err("delete_eleve", {{"eleveId", 9999}}), "Élève introuvable");
}

TEST_F(CurrentPupilTest, MemoryFollowsOnlyWritesThatSucceeded) {
  ok("set_classe_active", {{"classeId", cp}});
  EXPECT_EQ(err("set_classe_active", {{"classeId", 9999}}), "Impossible d'enregistrer l'état du shoot");
  // The failed activation left memory on Alpha.
  EXPECT_EQ(current(), a);

  // The state row is written before the delete; when the delete then fails,
  // memory keeps the pupil and the row already names its successor.
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The trigger makes every delete from eleve abort, so delete_eleve fails after the state row
    // is written.
    state.handle->conn.exec(
        "CREATE TRIGGER no_delete BEFORE DELETE ON eleve BEGIN SELECT RAISE(ABORT, 'non'); END");
  }
  EXPECT_EQ(err("delete_eleve", {{"eleveId", a}}), "Impossible de supprimer l'élève");
  EXPECT_EQ(current(), a);
  EXPECT_EQ(stored_current(), std::to_string(b));
  // All three pupils are still there, so the delete left nothing half done in the eleve table.
  EXPECT_EQ(scalar("SELECT CAST(COUNT(*) AS TEXT) FROM eleve"), "3");
}

TEST_F(CurrentPupilTest, ReopeningResumesWhereWorkStopped) {
  ok("set_classe_active", {{"classeId", cp}});
  ok("eleve_courant_next");
  // Opening the same folder again reloads the active class and the current pupil from the stored
  // state.
  ok("open_shoot", {{"folder", folder}});
  std::lock_guard<std::mutex> lock(state.mutex);
  EXPECT_EQ(state.handle->classe_active_id, cp);
  EXPECT_EQ(state.handle->eleve_courant_id, b);
}

}  // namespace
}  // namespace velmora::testing
