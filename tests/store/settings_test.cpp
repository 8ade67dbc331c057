// The settings file: its read form, its written form and the two commands.
#include "store/settings.hpp"

#include <nlohmann/json.hpp>

#include "core_fixture.hpp"

namespace velmora::testing {
namespace {

// Every test here works on one file under the fixture's temp folder; ConfigFolderErrors shows that
// the host's config folder is tmp/config.
class SettingsTest : public CoreTest {
 protected:
  std::filesystem::path file() { return tmp / "config/settings.json"; }
};

// A valid settings object whose skipped key holds `innermost` inside enough
// arrays to make `levels` levels of nesting, the object itself counting as one
// and `innermost` as another.
std::string nested(int levels, const std::string& innermost) {
  // Needs levels >= 2, since the object and innermost already count as two. For example,
  // nested(128, "{\"k\": 1}") puts 126 '[' and 126 ']' around it: 1 object + 126 arrays + 1 inner
  // object = 128. nested(129, "[]") gives 127 brackets plus the inner array, which is 129.
  return R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1, "x": )" +
         std::string(levels - 2, '[') + innermost + std::string(levels - 2, ']') + "}";
}

// Reading with no file gives the defaults in a fixed key order, with delays and sizes dumped as
// doubles (5.0) and pixel sizes as integers.
TEST_F(SettingsTest, DefaultsWithoutAFileAndNoFileCreated) {
  EXPECT_EQ(
      ok("get_settings").dump(),
      R"({"autoAdvanceEnabled":true,"autoAdvanceDelaySecs":5.0,"exportHdMaxSizeMb":5.0,"exportLdMaxWidth":600,"exportLdMaxHeight":800})");
  // The read alone must not write the defaults out.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, ReadForm) {
  struct Case {
    std::string text;
    // The test tells the two kinds of expected reply apart by r.ok at run time, not by the field.
    const char* reply;  // the reply's JSON, or the error text
  };
  // Every rejected form below, whether shape, type, key or depth, yields this one text, unlike the
  // read failures checked after the loop.
  const char* invalid = "Fichier de réglages invalide";
  // Both an object and a positional array are accepted. [true, 9, 1, 100] fills enabled, delay, HD
  // size and LD width in that order and leaves the height at 800. Unknown keys are skipped even
  // when their values hold duplicate keys, but a repeated top-level key, even an unknown one, is
  // refused. Keys are case-sensitive, both auto-advance keys are required, a float is refused
  // where an integer is expected, and so are overflowing numbers, extra array items and trailing
  // text.
  const Case cases[] = {
      {R"({"autoAdvanceEnabled": false, "autoAdvanceDelaySecs": 2})",
       R"({"autoAdvanceEnabled":false,"autoAdvanceDelaySecs":2.0,"exportHdMaxSizeMb":5.0,"exportLdMaxWidth":600,"exportLdMaxHeight":800})"},
      {" \r\n\t[true, 9, 1, 100]\n",
       R"({"autoAdvanceEnabled":true,"autoAdvanceDelaySecs":9.0,"exportHdMaxSizeMb":1.0,"exportLdMaxWidth":100,"exportLdMaxHeight":800})"},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1, "other": {"x": [null], "x": 2}})",
       R"({"autoAdvanceEnabled":true,"autoAdvanceDelaySecs":1.0,"exportHdMaxSizeMb":5.0,"exportLdMaxWidth":600,"exportLdMaxHeight":800})"},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1, "other": 1, "other": 1})",
       invalid},
      // 128 levels, the settings object included, are still read; 129 are not.
      {nested(128, R"({"k": 1})"),
       R"({"autoAdvanceEnabled":true,"autoAdvanceDelaySecs":1.0,"exportHdMaxSizeMb":5.0,"exportLdMaxWidth":600,"exportLdMaxHeight":800})"},
      {nested(129, "[]"), invalid},
      {nested(129, "{}"), invalid},
      {R"({"autoAdvanceEnabled": true})", invalid},
      {"", invalid},
      {"\xEF\xBB\xBF{\"autoAdvanceEnabled\": true, \"autoAdvanceDelaySecs\": 1}", invalid},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1} x)", invalid},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1, "exportLdMaxWidth": 600.0})",
       invalid},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1, "autoAdvanceDelaySecs": 2})",
       invalid},
      {R"({"AutoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1})", invalid},
      {R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 1e400})", invalid},
      {R"({"autoAdvanceEnabled": 1, "autoAdvanceDelaySecs": 1})", invalid},
      {"[true, 1, 1, 100, 100, 1]", invalid},
      {"\"text\"", invalid},
      {nested(200, "[]"), invalid},
  };
  // One file path is overwritten for each case, so no case sees what an earlier one left.
  for (const auto& c : cases) {
    write_file(file(), c.text);
    auto r = call("get_settings");
    if (r.ok)
      EXPECT_EQ(r.value.dump(), c.reply) << c.text;
    else
      EXPECT_EQ(r.value.get<std::string>(), c.reply) << c.text;
  }
  // A string value whose raw byte cannot be read fails earlier than validation, with the
  // read-error text instead of the invalid-settings one.
  write_file(file(), "{\"autoAdvanceEnabled\": true, \"autoAdvanceDelaySecs\": \"\xE9\"}");
  EXPECT_EQ(err("get_settings"), "Impossible de lire les réglages");
  std::filesystem::remove(file());
  // A folder now sits where the file should be, so opening it fails as a read error too.
  std::filesystem::create_directories(file());
  EXPECT_EQ(err("get_settings"), "Impossible de lire les réglages");
}

// Each limit is inclusive and checked in a fixed order: delay, then HD size, then both LD
// dimensions. The first failing check picks the message, and a refused save writes nothing.
TEST_F(SettingsTest, SaveValidatesInOrderAndWritesTheExactForm) {
  auto save = [&](json s) { return call("save_settings", {{"settings", s}}); };
  // Builds a full object in key order, with autoAdvanceEnabled false so that the written file can
  // be told apart from the defaults.
  auto settings = [](double delay, double hd, int w, int h) {
    return json{{"autoAdvanceEnabled", false},
                {"autoAdvanceDelaySecs", delay},
                {"exportHdMaxSizeMb", hd},
                {"exportLdMaxWidth", w},
                {"exportLdMaxHeight", h}};
  };
  // The lowest and highest value of every range are both accepted; this second save is the last
  // good file checked further down.
  EXPECT_TRUE(save(settings(0, 0.5, 100, 100)).ok);
  EXPECT_TRUE(save(settings(5, 50, 4000, 4000)).ok);
  EXPECT_EQ(save(settings(5.01, 5, 600, 800)).value,
            "Le délai d'avance automatique doit être compris entre 0 et 5 secondes.");
  // Delay 7 and width 50 are both out of range; the delay message shows the delay is checked
  // first.
  EXPECT_EQ(save(settings(7, 5, 50, 800)).value,
            "Le délai d'avance automatique doit être compris entre 0 et 5 secondes.");
  EXPECT_EQ(save(settings(1, 0.49, 600, 800)).value,
            "La taille maximale HD doit être comprise entre 0,5 et 50 Mo.");
  EXPECT_EQ(save(settings(1, 5, 99, 800)).value,
            "Les dimensions LD doivent être comprises entre 100 et 4000 px.");
  EXPECT_EQ(save(settings(1, 5, 600, 5000)).value,
            "Les dimensions LD doivent être comprises entre 100 et 4000 px.");
  EXPECT_EQ(save(settings(1, 5, 4001, 800)).value,
            "Les dimensions LD doivent être comprises entre 100 et 4000 px.");
  // Refused saves left the last good file alone.
  EXPECT_EQ(read_file(file()),
            "{\n  \"autoAdvanceEnabled\": false,\n  \"autoAdvanceDelaySecs\": 5.0,\n  "
            "\"exportHdMaxSizeMb\": 50.0,\n  \"exportLdMaxWidth\": 4000,\n  \"exportLdMaxHeight\": "
            "4000\n}");

  // The written form uses two-space indentation and the fixed key order, and it writes doubles
  // with a fraction (3.0, 12.75) and pixel sizes as bare integers.
  EXPECT_TRUE(save(settings(3, 12.75, 600, 800)).ok);
  EXPECT_EQ(read_file(file()),
            "{\n  \"autoAdvanceEnabled\": false,\n  \"autoAdvanceDelaySecs\": 3.0,\n  "
            "\"exportHdMaxSizeMb\": 12.75,\n  \"exportLdMaxWidth\": 600,\n  \"exportLdMaxHeight\": "
            "800\n}");
  // Saving also takes the positional array form, here with only two items. A successful save
  // replies with null.
  EXPECT_TRUE(ok("save_settings", {{"settings", json::array({true, 2.5})}}).is_null());
  EXPECT_EQ(ok("get_settings")["autoAdvanceDelaySecs"], 2.5);
}

// The range limits apply only on save: a read returns an out-of-range delay as it is, so sending
// that read straight back is refused.
TEST_F(SettingsTest, HandEditedOutOfRangeValuesAreReadButNotSavedBack) {
  write_file(file(), R"({"autoAdvanceEnabled": true, "autoAdvanceDelaySecs": 9})");
  auto s = ok("get_settings");
  EXPECT_EQ(s["autoAdvanceDelaySecs"], 9.0);
  // The reply is an ordered_json; dumping and parsing it again turns it into the plain json the
  // argument list is built from.
  EXPECT_EQ(err("save_settings", {{"settings", json::parse(s.dump())}}),
            "Le délai d'avance automatique doit être compris entre 0 et 5 secondes.");
}

TEST_F(SettingsTest, ConfigFolderErrors) {
  // config_dir throws this text, and get_settings hands it back unchanged as its error.
  host.refuse_config_with = "pas de dossier de configuration";
  EXPECT_EQ(err("get_settings"), "pas de dossier de configuration");
  host.refuse_config_with.clear();
  // A regular file now holds the config path, so the save cannot create the folder it writes into.
  write_file(tmp / "config", "a file where the folder should be");
  EXPECT_EQ(err("save_settings",
                {{"settings", {{"autoAdvanceEnabled", true}, {"autoAdvanceDelaySecs", 1}}}}),
            "Impossible de créer le dossier de configuration");
}

}  // namespace
}  // namespace velmora::testing
