// The call and reply rules of the command table.
#include <nlohmann/json.hpp>

#include "core_fixture.hpp"

namespace velmora::testing {
namespace {

using CommandsTest = CoreTest;

// Each name is a near miss of list_classes: a different case, a shorter word, a leading or
// trailing space, or the empty name. Every one must make dispatch_command return false without
// ever calling the reply callback. not_found_text is checked on its own, since a declined call
// produces no reply here.
TEST_F(CommandsTest, UnknownNamesAreDeclined) {
  for (const char* name : {"List_classes", "list", " list_classes", "list_classes ", ""}) {
    commands::Args args;
    bool answered = false;
    EXPECT_FALSE(commands::dispatch_command(name, args, ctx, [&](commands::Reply) {
      answered = true;
    })) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(commands::not_found_text("List_classes"), "Command List_classes not found");
}

// Each case pins the whole reply: "invalid args `key` for command `name`: " followed by the
// decoder's reason. A value of the wrong JSON kind is an "invalid type", so 12.0 fails for i64
// even though it is whole. A number of the right kind but out of range is an "invalid value". For
// example, 18446744073709551615 is 2^64−1, above the i64 maximum of 9223372036854775807. Likewise
// 2147483648 is one past the i32 maximum, and 4294967296 is one past the u32 maximum.
TEST_F(CommandsTest, ArgumentDecodingReasons) {
  struct Case {
    const char* command;
    json args;
    const char* reply;
  };
  // Settings may also come as a positional array. One element fails on length. Six elements fail
  // as "expected fewer elements". Four elements with 600.0 fail on the type of that element first.
  // Keys are case sensitive, so AutoAdvanceDelaySecs leaves autoAdvanceDelaySecs missing. An array
  // given where named arguments belong reports the first required key as missing.
  const Case cases[] = {
      {"list_eleves",
       {{"classeId", true}},
       "invalid args `classeId` for command `list_eleves`: invalid type: boolean `true`, expected "
       "i64"},
      {"list_eleves",
       {{"classeId", "12"}},
       "invalid args `classeId` for command `list_eleves`: invalid type: string \"12\", expected "
       "i64"},
      {"list_eleves",
       {{"classeId", 12.0}},
       "invalid args `classeId` for command `list_eleves`: invalid type: floating point `12.0`, "
       "expected i64"},
      {"list_eleves",
       {{"classeId", nullptr}},
       "invalid args `classeId` for command `list_eleves`: invalid type: null, expected i64"},
      {"list_eleves",
       {{"classeId", 18446744073709551615ull}},
       "invalid args `classeId` for command `list_eleves`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"list_eleves", json::array({1}),
       "invalid args `classeId` for command `list_eleves`: command list_eleves missing required "
       "key classeId"},
      {"set_eleve_brightness",
       {{"eleveId", 1}, {"brightness", 2147483648ll}},
       "invalid args `brightness` for command `set_eleve_brightness`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"set_eleve_brightness",
       {{"eleveId", 1}, {"brightness", 2.5}},
       "invalid args `brightness` for command `set_eleve_brightness`: invalid type: floating point "
       "`2.5`, expected i32"},
      {"update_eleve",
       {{"prenom", "x"}},
       "invalid args `eleveId` for command `update_eleve`: command update_eleve missing required "
       "key eleveId"},
      {"open_shoot",
       {{"folder", nullptr}},
       "invalid args `folder` for command `open_shoot`: invalid type: null, expected a string"},
      {"add_eleve",
       {{"classeId", 1}, {"nom", "a"}, {"prenom", "b"}, {"dateNaissance", 3}},
       "invalid args `dateNaissance` for command `add_eleve`: invalid type: integer `3`, expected "
       "a string"},
      {"add_eleve",
       {{"classeId", 1}, {"nom", json::array()}, {"prenom", "b"}},
       "invalid args `nom` for command `add_eleve`: invalid type: sequence, expected a string"},
      {"save_settings",
       {{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
       "AppSettings"},
      {"save_settings",
       {{"settings", {{"autoAdvanceDelaySecs", 1}}}},
       "invalid args `settings` for command `save_settings`: missing field `autoAdvanceEnabled`"},
      {"save_settings",
       {{"settings",
         {{"autoAdvanceEnabled", true}, {"autoAdvanceDelaySecs", 1}, {"exportLdMaxWidth", -1}}}},
       "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected "
       "u32"},
      // Several bad fields: the first one as the page wrote them.
      {"save_settings",
       {{"settings", {{"autoAdvanceEnabled", nullptr}, {"autoAdvanceDelaySecs", nullptr}}}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected a "
       "boolean"},
      {"save_settings",
       {{"settings", json::array({true})}},
       "invalid args `settings` for command `save_settings`: invalid length 1, expected struct "
       "AppSettings with 5 elements"},
      {"save_settings",
       {{"settings", json::array({true, 1, 1, 100, 100, 1})}},
       "invalid args `settings` for command `save_settings`: invalid length 6, expected fewer "
       "elements in array"},
      {"save_settings",
       {{"settings", json::array({true, 1, 1, 600.0})}},
       "invalid args `settings` for command `save_settings`: invalid type: floating point `600.0`, "
       "expected u32"},
      {"save_settings",
       {{"settings", {{"autoAdvanceEnabled", true}, {"AutoAdvanceDelaySecs", 1}}}},
       "invalid args `settings` for command `save_settings`: missing field `autoAdvanceDelaySecs`"},
      {"save_settings",
       {{"settings", {{"autoAdvanceEnabled", "true"}, {"autoAdvanceDelaySecs", 1}}}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"true\", "
       "expected a boolean"},
      {"save_settings",
       {{"settings", {{"autoAdvanceEnabled", true}, {"autoAdvanceDelaySecs", nullptr}}}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected f64"},
      {"save_settings",
       {{"settings", "x"}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected "
       "struct AppSettings"},
      {"save_settings",
       {{"settings",
         {{"autoAdvanceEnabled", true},
          {"autoAdvanceDelaySecs", 1},
          {"exportLdMaxHeight", 4294967296ll}}}},
       "invalid args `settings` for command `save_settings`: invalid value: integer `4294967296`, "
       "expected u32"},
  };
  // err fails the test if the call succeeds, and the dumped arguments identify which case broke.
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.reply) << c.args.dump();
}

// A bytes payload cannot supply named keys. A command that reads arguments therefore fails on its
// first required key, with a message naming the bytes payload.
TEST_F(CommandsTest, BytesPayloadFailsArgumentsButIsIgnoredWithoutThem) {
  commands::Args bytes;
  bytes.is_bytes = true;
  auto r = dispatch("add_eleve", bytes);
  EXPECT_EQ(r.value,
            "invalid args `classeId` for command `add_eleve`: command add_eleve expected a "
            "value for key classeId but the IPC call used a bytes payload");
  // Commands without arguments ignore the payload, whatever it is.
  EXPECT_EQ(dispatch("list_classes", bytes).value, "Aucun shoot ouvert.");
  EXPECT_TRUE(dispatch("get_settings", bytes).ok);
}

// With well-formed arguments and no shoot open, every command listed here fails with the same
// text. Decoding comes before the shoot check, so the malformed call at the end gets the argument
// failure instead.
TEST_F(CommandsTest, ShootCommandsNeedAnOpenShootAfterTheirArgumentsAreRead) {
  // Each argument set is complete and well typed. This includes the nested mapping of
  // commit_import, so only the missing shoot can cause the failure.
  const std::pair<const char*, json> calls[] = {
      {"list_classes", json::object()},
      {"list_eleves", {{"classeId", 1}}},
      {"add_eleve", {{"classeId", 1}, {"nom", "a"}, {"prenom", "b"}}},
      {"update_eleve", {{"eleveId", 1}, {"nom", "a"}, {"prenom", "b"}}},
      {"mark_eleve_absent", {{"eleveId", 1}}},
      {"clear_eleve_photo", {{"eleveId", 1}}},
      {"set_eleve_brightness", {{"eleveId", 1}, {"brightness", 0}}},
      {"delete_eleve", {{"eleveId", 1}}},
      {"set_classe_active", {{"classeId", 1}}},
      {"set_eleve_courant", {{"eleveId", 1}}},
      {"eleve_courant_next", json::object()},
      {"eleve_courant_previous", json::object()},
      {"commit_import",
       {{"filePath", "x.csv"},
        {"mapping", {{"nom", 0}, {"prenom", 1}, {"classe", 2}, {"skipFirstRow", true}}}}},
  };
  // err also checks that the reply is not ok and turns a non-string error into its dump.
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), "Aucun shoot ouvert.") << name;
  // A call both malformed and made with no shoot open gets the argument failure.
  EXPECT_EQ(err("list_eleves", json::object()),
            "invalid args `classeId` for command `list_eleves`: command list_eleves missing "
            "required key classeId");
}

// An optional text given as "" is stored and returned as "", not folded into null. Null given
// explicitly, or a key left out such as numeroIne, comes back as JSON null.
TEST_F(CommandsTest, OptionalTextsKeepTheEmptyText) {
  create_shoot();
  auto c = add_classe("CM1");
  // add_classe writes the row directly under state.mutex and returns its rowid, which is used here
  // as classeId.
  auto a = ok("add_eleve", {{"classeId", c}, {"nom", "A"}, {"prenom", "B"}, {"dateNaissance", ""}});
  EXPECT_EQ(a["dateNaissance"], "");
  auto b =
      ok("add_eleve", {{"classeId", c}, {"nom", "A"}, {"prenom", "B"}, {"dateNaissance", nullptr}});
  // Null in the request and an absent key both produce null in the returned eleve.
  EXPECT_TRUE(b["dateNaissance"].is_null());
  EXPECT_TRUE(b["numeroIne"].is_null());
}

}  // namespace
}  // namespace velmora::testing
