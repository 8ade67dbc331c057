// Failures of the store that must name their real cause instead of passing
// unnoticed or showing a stale one.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core_fixture.hpp"
#include "logging/logging.hpp"
#include "store/db.hpp"
#include "store/settings.hpp"
#include "store/shoot.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The whole chain of the Error `f` throws, outermost first.
std::vector<std::string> chain_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmora::Error& e) {
    return e.chain();
  }
  return {"<no error>"};
}

// SQLite calls this authorizer for each action. For a SQLITE_TRANSACTION action, the `what`
// argument names the operation, so only a ROLLBACK is denied and every other statement, BEGIN and
// COMMIT included, goes through.
int deny_rollback(void*, int action, const char* what, const char*, const char*, const char*) {
  return action == SQLITE_TRANSACTION && what != nullptr && std::strcmp(what, "ROLLBACK") == 0
             ? SQLITE_DENY
             : SQLITE_OK;
}

// The authorizer is installed after BEGIN and the insert, so only the rollback that the
// Transaction's destructor tries while the exception unwinds is refused.
TEST(Transaction, ARefusedRollbackStopsLaterWritesFromBeingLost) {
  TempDir dir;
  db::Connection conn = db::open_or_init(dir.path());
  try {
    db::Transaction tx(conn);
    conn.exec("INSERT INTO classe (nom) VALUES ('6A')");
    sqlite3_set_authorizer(conn.raw(), deny_rollback, nullptr);
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error&) {
  }
  // Still inside the transaction, a write would vanish with the connection.
  EXPECT_EQ(chain_of([&] { conn.exec("INSERT INTO classe (nom) VALUES ('5B')"); }),
            std::vector<std::string>{"une transaction n'a pas pu être annulée : not authorized"});
  // A size of 1 fits both a one-message Error and the "<no error>" marker, so this checks only
  // that no stale transaction message is chained in front.
  EXPECT_EQ(chain_of([&] { conn.prepare("SELECT 1"); }).size(), 1u);
}

// A nonzero return from a progress handler makes SQLite interrupt the running statement, so the
// call fails with "interrupted".
int interrupt(void*) { return 1; }

TEST(Migrations, AColumnCheckThatFailsIsAnErrorNotAMissingColumn) {
  TempDir dir;
  db::Connection conn = db::open_or_init(dir.path());
  conn.prepare("SELECT 1").run();  // the schema is loaded: preparing runs nothing
  // With the handler checked every single step, whatever query the helpers run to inspect the
  // table is interrupted, not treated as finding no column.
  sqlite3_progress_handler(conn.raw(), 1, interrupt, nullptr);
  const std::vector<std::string> interrupted = {"Impossible d'inspecter le schéma de eleve",
                                                "interrupted"};
  // Both helpers must raise the inspection failure with its cause, instead of skipping the drop or
  // going on to add the column.
  EXPECT_EQ(chain_of([&] { db::drop_column_if_exists(conn, "eleve", "sexe"); }), interrupted);
  EXPECT_EQ(chain_of([&] { db::add_column_if_missing(conn, "eleve", "sexe", "sexe TEXT"); }),
            interrupted);
}

class WriteFailures : public CoreTest {};

// /dev/full takes the open and refuses the write with "no space left".
TEST_F(WriteFailures, AFullDiskIsTheCauseOfAFailedWrite) {
  // The expected cause comes from the platform's errno text, so the test does not depend on its
  // wording.
  const std::string no_space = velmora::errno_text(ENOSPC);

  fs::create_directories(tmp / "config");
  fs::create_symlink("/dev/full", tmp / "config/settings.json");
  EXPECT_EQ(chain_of([&] { settings::save_settings(host, settings::AppSettings{}); }),
            (std::vector<std::string>{"Impossible d'écrire les réglages", no_space}));

  // The shoot is opened before the photo path is linked to /dev/full, so only the photo write can
  // fail here.
  fs::path root = tmp / "shoot";
  db::Connection conn = db::open_or_init(root);
  fs::create_directories(root / "eleves/absent");
  fs::create_symlink("/dev/full", root / "eleves/absent/default.png");
  EXPECT_EQ(chain_of([&] { shoot::ensure_default_absent_photo(conn, root.string()); }),
            (std::vector<std::string>{"Impossible d'écrire la photo par défaut", no_space}));
}

class CommandFailures : public CoreTest {
 protected:
  // The log's lines at level warn.
  std::vector<std::string> warnings() {
    std::ifstream in(tmp / "logs" / "Velmora.log");
    std::vector<std::string> lines;
    // Keeps any line containing "WARN", wherever it appears in the line.
    for (std::string line; std::getline(in, line);)
      if (line.find("WARN") != std::string::npos) lines.push_back(line);
    return lines;
  }
};

// The page gets the outer message; the log keeps why, once, in one line.
TEST_F(CommandFailures, AFailedCommandLeavesItsWholeCauseInTheLog) {
  logging::Options options;
  options.dir = tmp / "logs";
  options.to_stdout = false;
  // Logging goes to the file alone, so warnings() reads exactly what the commands logged.
  logging::init(options);
  create_shoot();
  std::int64_t classe = add_classe("6A");
  {
    // The handle's connection is shared with command dispatch, so it is used under the state
    // mutex.
    std::lock_guard<std::mutex> lock(state.mutex);
    // Every insert into eleve now aborts with this message, which must reach the log as
    // add_eleve's cause.
    state.handle->conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON eleve "
        "BEGIN SELECT RAISE(ABORT, 'refused by the trigger'); END");
  }
  EXPECT_EQ(err("add_eleve", {{"classeId", classe}, {"nom", "Roux"}, {"prenom", "Dan"}}),
            "Impossible d'ajouter l'élève");
  EXPECT_EQ(err("add_eleve", {{"nom", "Roux"}}),
            "invalid args `classeId` for command `add_eleve`: command add_eleve missing required "
            "key classeId");
  commands::Args none;
  // An unknown name makes dispatch_command return false, and it still leaves a warning behind.
  EXPECT_FALSE(commands::dispatch_command("no_such", none, ctx, [](commands::Reply) {}));

  std::vector<std::string> lines = warnings();
  // Three warnings for three failed calls: each cause is logged once, not again at each level.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("command `add_eleve` failed: Impossible d'ajouter l'élève: "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("refused by the trigger"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("command `add_eleve` failed: invalid args `classeId`"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("Command no_such not found"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace velmora::testing
