// Drives the core the way the shell does: by command name and JSON
// arguments through dispatch_command, against a fake host in a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.hpp"
#include "fake_host.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {

using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : host(tmp.path()), ctx{host, state, tethering, nullptr} {}

  // Calls `name` and returns the reply; fails the test when the call is
  // declined or answered more or less than once.
  commands::Reply call(const std::string& name, const json& args = json::object()) {
    commands::Args a;
    a.json = args;
    return dispatch(name, a);
  }

  commands::Reply dispatch(const std::string& name, const commands::Args& args) {
    int replies = 0;
    commands::Reply out;
    bool taken = commands::dispatch_command(name, args, ctx, [&](commands::Reply r) {
      ++replies;
      out = std::move(r);
    });
    EXPECT_TRUE(taken) << name;
    EXPECT_EQ(replies, 1) << name;
    return out;
  }

  // The result of a call that must succeed.
  ordered_json ok(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }

  // The error text of a call that must fail.
  std::string err(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  // Creates a shoot "École" under tmp/shoots and returns its folder.
  std::string create_shoot(const std::string& nom = "École") {
    std::filesystem::create_directories(tmp / "shoots");
    auto r = ok("create_shoot", {{"parentDir", (tmp / "shoots").string()}, {"ecoleNom", nom}});
    return r["folder"].get<std::string>();
  }

  // Inserts a class straight into the open shoot's database.
  std::int64_t add_classe(const std::string& nom) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.handle->conn.prepare("INSERT INTO classe (nom) VALUES (?1)").bind(1, nom).run();
    return state.handle->conn.last_insert_rowid();
  }

  std::int64_t add_eleve(std::int64_t classe, const std::string& nom, const std::string& prenom) {
    auto r = ok("add_eleve", {{"classeId", classe}, {"nom", nom}, {"prenom", prenom}});
    return r["id"].get<std::int64_t>();
  }

  // Runs SQL on the open shoot and returns the first column of the first
  // row as text (write CAST(... AS TEXT) for numbers).
  std::optional<std::string> scalar(const std::string& sql) {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto stmt = state.handle->conn.prepare(sql);
    if (!stmt.step()) return std::nullopt;
    return stmt.optional_text(0);
  }

  TempDir tmp;
  FakeHost host;
  shoot::ShootState state;
  TetheringState tethering;
  commands::Context ctx;
};

}  // namespace velmora::testing
