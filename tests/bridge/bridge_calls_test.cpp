// The bridge's table: what each message does to the shell, the argument
// errors, and the bounds on what the page may send.
#include "bridge/bridge_calls.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora {

namespace {

using json = nlohmann::ordered_json;

// Records what the table asked of the shell, one line per request.
class FakeTarget : public shell::BridgeTarget {
 public:
  // One line per request the table made of the shell, in order. The tests read only `front()` and
  // check that the log holds at most one line, or none for a refused call, which proves that a
  // refused call reached nothing.
  std::vector<std::string> log;
  // Labels that `has_window` reports as open. "main" is the default caller, so calls without a
  // label resolve to it. Labels outside this set, such as "nope" or "gone", drive the
  // missing-window errors.
  std::set<std::string> windows = {"main", "settings-window"};

  // Logs the command with its arguments dumped, then replies ok with "42". A case expects "42"
  // only where the table passes the shell's own reply through.
  void invoke(const std::string& command, const commands::Args& args,
              shell::BridgeReply reply) override {
    log.push_back("invoke " + command + " " + args.json.dump());
    // Replies before returning, so `call` has its answer by the time `handle_bridge_call` returns.
    reply(true, "42");
  }
  // Emit takes no reply, so the "null" the cases expect for emit comes from the table itself.
  void emit(std::string_view event, const json& payload) override {
    log.push_back("emit " + std::string(event) + " " + payload.dump());
  }
  // A fixed root: path.resource answers "/res/camlibs" for "camlibs", and openResource is asked
  // for "/res/THIRD-PARTY-LICENSES.txt".
  std::filesystem::path resource_dir() override { return "/res"; }
  bool has_window(const std::string& label) override { return windows.count(label) != 0; }
  // Throws before logging, so the refused "main" case finds the log empty and gets this exact text
  // back as the error reply.
  void open_window(const shell::WindowOptions& o) override {
    if (windows.count(o.label) != 0)
      throw velmora::Error("a window with the label `" + o.label + "` already exists");
    // Width and height print as ints, so the case sending a height of 400.5 reads 600x400 here.
    log.push_back("open " + o.label + " " + o.url + " " + o.title + " " + std::to_string(o.width) +
                  "x" + std::to_string(o.height));
  }
  void act_on_window(const std::string& label, shell::WindowAction action) override {
    // The action prints as its enum value; the cases expect show as 0, hide as 1 and destroy as 5.
    log.push_back("act " + label + " " + std::to_string(static_cast<int>(action)));
  }
  void set_window_size(const std::string& label, int width, int height) override {
    log.push_back("size " + label + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  void set_intercept_close(const std::string& label, bool enabled) override {
    log.push_back("intercept " + label + " " + (enabled ? "on" : "off"));
  }
  // Each filter becomes a bracketed group of its name and extensions, so one filter "Tableurs"
  // with csv and xlsx logs as "[Tableurs csv xlsx]".
  void choose_file(const std::string& caller, const shell::FileDialog& d,
                   shell::BridgeReply reply) override {
    std::string line = "choose " + caller + " " + (d.directory ? "dir" : "file") + " " + d.title;
    for (const auto& f : d.filters) {
      line += " [" + f.name;
      for (const auto& e : f.extensions) line += " " + e;
      line += "]";
    }
    log.push_back(line);
    // Answers "null", which the cases expect back unchanged.
    reply(true, "null");
  }
  void confirm(const std::string& caller, const std::string& message, const std::string& title,
               shell::BridgeReply reply) override {
    log.push_back("confirm " + caller + " " + message + " / " + title);
    reply(true, "true");
  }
  void context_menu(const std::string& label, const std::vector<std::string>& items,
                    shell::BridgeReply reply) override {
    std::string line = "context " + label;
    for (const auto& i : items) line += " " + i;
    log.push_back(line);
    reply(true, "0");
  }
  // A separator logs as " -", and an entry logs as " id=text", with "@accelerator" appended only
  // when one is set.
  void set_menu_bar(const std::vector<shell::Submenu>& submenus) override {
    std::string line = "menu";
    for (const auto& s : submenus) {
      line += " " + s.label + ":";
      for (const auto& e : s.items)
        line += e.separator
                    ? " -"
                    : " " + e.id + "=" + e.text + (e.accelerator ? "@" + *e.accelerator : "");
    }
    log.push_back(line);
  }
  void open_resource(const std::filesystem::path& file, shell::BridgeReply reply) override {
    log.push_back("resource " + file.string());
    reply(true, "null");
  }
};

// The state of the single reply: `count` lets every test demand exactly one reply per message,
// whether it succeeds or is refused.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string text;
};

// The lambda fills `a` by reference. The fake replies synchronously, so `a` is complete when this
// returns. The caller defaults to "main", the label every case without its own label falls back
// to.
Answer call(FakeTarget& target, const std::string& text, const std::string& caller = "main") {
  Answer a;
  shell::handle_bridge_call(text, caller, target, [&](bool ok, const std::string& t) {
    ++a.count;
    a.ok = ok;
    a.text = t;
  });
  return a;
}

TEST(BridgeCalls, EachOperationReachesTheShellWithItsFields) {
  struct Case {
    const char* message;
    const char* request;  // what the shell was asked
    // The exact reply text handed back to the page.
    const char* reply;
  };
  // Some operations make no request at all (window.exists, log, path.resource), so their expected
  // request is "". window.interceptClose on "gone" succeeds although "gone" is not in `windows`.
  const Case cases[] = {
      {R"({"op":"invoke","cmd":"list_eleves","args":{"classeId":3}})",
       R"(invoke list_eleves {"classeId":3})", "42"},
      {R"({"op":"invoke","cmd":"get_settings"})", "invoke get_settings {}", "42"},
      {R"({"op":"emit","event":"x","payload":{"b":1,"a":2}})", R"(emit x {"b":1,"a":2})", "null"},
      {R"({"op":"emit","event":"x"})", "emit x null", "null"},
      {R"({"op":"window.create","label":"logs-window","url":"/#logs-window","title":"Logs","width":600,"height":400.5})",
       "open logs-window app://localhost/#logs-window Logs 600x400", "null"},
      {R"({"op":"window.create","label":"w"})", "open w app://localhost/#w Velmora 600x400",
       "null"},
      {R"({"op":"window.exists","label":"nope"})", "", "false"},
      {R"({"op":"window.exists"})", "", "true"},
      {R"({"op":"window.show","label":"settings-window"})", "act settings-window 0", "null"},
      {R"({"op":"window.hide"})", "act main 1", "null"},
      {R"({"op":"window.destroy","label":null})", "act main 5", "null"},
      {R"({"op":"window.setSize","width":800,"height":500})", "size main 800x500", "null"},
      {R"({"op":"window.interceptClose","enabled":true,"label":"gone"})", "intercept gone on",
       "null"},
      {R"({"op":"dialog.open","directory":true})", "choose main dir Choisir un dossier", "null"},
      {R"({"op":"dialog.open","directory":false,"title":"Liste","filters":[{"name":"Tableurs","extensions":["csv","xlsx"]}]})",
       "choose main file Liste [Tableurs csv xlsx]", "null"},
      {R"({"op":"dialog.confirm","message":"Supprimer ?","title":"Élève"})",
       "confirm main Supprimer ? / Élève", "true"},
      {R"({"op":"menu.context","items":["Ouvrir","Supprimer"]})", "context main Ouvrir Supprimer",
       "0"},
      {R"({"op":"menu.setAppMenu","submenus":[{"id":"f","label":"Fichier","items":[{"id":"open","text":"Ouvrir","accelerator":"CmdOrCtrl+O"},{"separator":true},{"id":"quit","text":"Quitter"}]}]})",
       "menu Fichier: open=Ouvrir@CmdOrCtrl+O - quit=Quitter", "null"},
      {R"({"op":"log","level":3,"message":"hello"})", "", "null"},
      {R"({"op":"openResource","name":"THIRD-PARTY-LICENSES.txt"})",
       "resource /res/THIRD-PARTY-LICENSES.txt", "null"},
      {R"({"op":"path.resource","name":"camlibs"})", "", R"("/res/camlibs")"},
  };
  // A fresh target for each case keeps one case's requests out of the next case's log.
  for (const Case& c : cases) {
    FakeTarget target;
    Answer a = call(target, c.message);
    EXPECT_EQ(a.count, 1) << c.message;
    EXPECT_TRUE(a.ok) << c.message << ": " << a.text;
    EXPECT_EQ(a.text, c.reply) << c.message;
    // An empty log reads as "", which matches the cases that expect no request.
    std::string asked = target.log.empty() ? "" : target.log.front();
    EXPECT_EQ(asked, c.request) << c.message;
    EXPECT_LE(target.log.size(), 1u) << c.message;
  }
}

// Every malformed or refused call gets exactly one failing reply, carrying the given text, and
// nothing reaches the shell.
TEST(BridgeCalls, RefusesUnreadableCallsOnceAndAsksNothingOfTheShell) {
  struct Case {
    const char* message;
    const char* text;
    // Only the menu.context case overrides the caller. It shows that the calling window's own
    // label is checked against the open windows.
    const char* caller = "main";
  };
  // Errors name the offending field by its path inside the message, down to
  // `submenus[0].items[0].text` or `filters[0].extensions`.
  const Case cases[] = {
      {"[1]", "the bridge call must be a JSON object"},
      {R"({"cmd":"x"})", "the field `op` is missing"},
      {R"({"op":7})", "the field `op` must be a string"},
      {R"({"op":"window.fly"})", "unknown bridge operation `window.fly`"},
      {R"({"op":"invoke","cmd":null})", "the field `cmd` must be a string"},
      {R"({"op":"emit","event":1})", "the field `event` must be a string"},
      {R"({"op":"window.create","label":"w","url":"https://example.org/"})",
       "the address `https://example.org/` is not part of the application"},
      {R"({"op":"window.create","label":"w","width":0})",
       "the field `width` must be a size in pixels"},
      {R"({"op":"window.create","label":"w","height":"big"})",
       "the field `height` must be a size in pixels"},
      {R"({"op":"window.create","label":"main"})", "a window with the label `main` already exists"},
      {R"({"op":"window.center","label":"nope"})", "there is no window with the label `nope`"},
      {R"({"op":"window.setSize","label":"nope","width":5,"height":5})",
       "there is no window with the label `nope`"},
      {R"({"op":"window.interceptClose","enabled":"yes"})",
       "the field `enabled` must be a boolean"},
      {R"({"op":"dialog.open","directory":"no"})", "the field `directory` must be a boolean"},
      {R"({"op":"dialog.open","directory":false,"filters":[{"name":"x","extensions":[1]}]})",
       "the field `filters[0].extensions` must be an array of texts"},
      {R"({"op":"dialog.open","directory":false,"filters":["csv"]})",
       "the field `filters[0]` must be an object"},
      {R"({"op":"menu.context","items":["a",2]})", "the field `items` must be an array of texts"},
      // The calling window has gone meanwhile.
      {R"({"op":"menu.context","items":["a"]})", "there is no window with the label `gone`",
       "gone"},
      {R"({"op":"menu.setAppMenu","submenus":{}})",
       "the field `submenus` must be an array of objects"},
      {R"({"op":"menu.setAppMenu","submenus":[{"label":"F","items":[{"id":"a"}]}]})",
       "the field `submenus[0].items[0].text` is missing"},
      {R"({"op":"log","level":6,"message":"x"})",
       "the field `level` must be an integer from 1 to 5"},
      {R"({"op":"log","level":2.5,"message":"x"})",
       "the field `level` must be an integer from 1 to 5"},
      {R"({"op":"openResource","name":"Velmora.log"})",
       "the resource `Velmora.log` cannot be opened"},
      {R"({"op":"path.resource","name":"../etc/passwd"})", "`../etc/passwd` is not a file name"},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    Answer a = call(target, c.message, c.caller);
    EXPECT_EQ(a.count, 1) << c.message;
    EXPECT_FALSE(a.ok) << c.message;
    EXPECT_EQ(a.text, c.text) << c.message;
    // GoogleTest evaluates the streamed message only when the check fails, so `front()` is reached
    // only on a non-empty log.
    EXPECT_TRUE(target.log.empty()) << c.message << " asked " << target.log.front();
  }
  FakeTarget target;
  // A truncated object. Only the prefix is compared, since the parser's own wording follows it.
  Answer a = call(target, "{\"op\":");
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.text.rfind("the bridge call is not valid JSON: ", 0), 0u) << a.text;
}

// Builds `levels` openers, a "0", then `levels` closers: nested("[", 2, "]") gives "[[0]]".
std::string nested(const std::string& open, int levels, const std::string& close) {
  std::string s;
  s.reserve((open.size() + close.size()) * levels + 8);
  for (int i = 0; i < levels; ++i) s += open;
  s += "0";
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// Depth and byte limits refuse a message with fixed texts, without the shell being asked anything.
TEST(BridgeCalls, BoundsNestingAndSizeBeforeAnythingCopiesTheMessage) {
  const std::string too_deep = "the bridge call nests deeper than 128 levels";
  struct Case {
    std::string message;
    const char* text;  // nullptr: accepted
  };
  // A depth of 100000 yields the same text as a depth of 128, for arrays and objects alike. The
  // message wrapper adds 35 bytes to the text, so the `kMaxCallBytes - 40` case is 5 bytes under
  // the limit. The 50,000,000-byte case is far above 4 MiB (4,194,304 bytes).
  const Case cases[] = {
      // The message object is level 0, so its arguments may nest 127 more.
      {R"({"op":"invoke","cmd":"c","args":)" + nested("[", 127, "]") + "}", nullptr},
      {R"({"op":"invoke","cmd":"c","args":)" + nested("[", 128, "]") + "}", too_deep.c_str()},
      {R"({"op":"invoke","cmd":"c","args":)" + nested("[", 100000, "]") + "}", too_deep.c_str()},
      {R"({"op":"emit","event":"e","payload":)" + nested(R"({"a":)", 100000, "}") + "}",
       too_deep.c_str()},
      {R"({"op":"log","level":3,"message":")" + std::string(shell::kMaxCallBytes - 40, 'x') + "\"}",
       nullptr},
      {R"({"op":"log","level":3,"message":")" + std::string(50'000'000, 'x') + "\"}",
       "the bridge call is larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    Answer a = call(target, c.message);
    EXPECT_EQ(a.count, 1) << c.message.substr(0, 60);
    // A null `text` marks an accepted case, which needs only an ok reply.
    if (c.text == nullptr) {
      EXPECT_TRUE(a.ok) << a.text;
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, c.text);
      EXPECT_TRUE(target.log.empty());
    }
  }
}

// Builds a setAppMenu message with `submenus` copies of one submenu, each holding `items` entries.
// Every label and entry text is `text_bytes` long, so one size reaches both bounds.
std::string menu_of(std::size_t submenus, std::size_t items, std::size_t text_bytes) {
  json entries = json::array();
  for (std::size_t i = 0; i < items; ++i)
    entries.push_back({{"id", "e" + std::to_string(i)}, {"text", std::string(text_bytes, 'x')}});
  json subs = json::array();
  for (std::size_t i = 0; i < submenus; ++i)
    subs.push_back({{"id", "s"}, {"label", std::string(text_bytes, 'y')}, {"items", entries}});
  return json{{"op", "menu.setAppMenu"}, {"submenus", subs}}.dump();
}

// Builds a menu.context message with `items` texts, each `text_bytes` long.
std::string context_of(std::size_t items, std::size_t text_bytes) {
  return json{{"op", "menu.context"},
              {"items", std::vector<std::string>(items, std::string(text_bytes, 'x'))}}
      .dump();
}

// Each bound is tried exactly at its limit and one past it. The expected texts fix the limits at
// 100 entries, 10 submenus and 200 bytes.
TEST(BridgeCalls, BoundsMenusJustUnderAndJustOver) {
  const std::size_t n = shell::kMaxMenuEntries;
  const std::size_t subs = shell::kMaxSubmenus;
  const std::size_t len = shell::kMaxMenuTextBytes;
  struct Case {
    std::string message;
    std::string text;  // empty: accepted
  };
  // `menu_of(1, 0, len + 1)` has no entries, so the only thing over a bound is the submenu label.
  const Case cases[] = {
      {context_of(n, len), ""},
      {context_of(n + 1, 1), "the field `items` holds more than 100 entries"},
      {context_of(1, len + 1), "the field `items` holds a text longer than 200 bytes"},
      {menu_of(subs, n, len), ""},
      {menu_of(subs + 1, 1, 1), "the field `submenus` holds more than 10 entries"},
      {menu_of(1, n + 1, 1), "the field `submenus[0].items` holds more than 100 entries"},
      {menu_of(1, 0, len + 1), "the field `submenus[0].label` is longer than 200 bytes"},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    Answer a = call(target, c.message);
    EXPECT_EQ(a.count, 1) << c.message.substr(0, 60);
    // A case succeeds exactly when it expects no error text.
    EXPECT_EQ(a.ok, c.text.empty()) << a.text;
    if (!c.text.empty()) {
      EXPECT_EQ(a.text, c.text);
      EXPECT_TRUE(target.log.empty());
    }
  }
  // An entry's text is bounded like a label.
  json sub = {{"label", "F"}, {"items", {{{"id", "a"}, {"text", std::string(len + 1, 'x')}}}}};
  FakeTarget target;
  // The entry text alone is 201 bytes; the label "F" and the id stay within bounds.
  Answer a = call(target, json{{"op", "menu.setAppMenu"}, {"submenus", {sub}}}.dump());
  EXPECT_EQ(a.text, "the field `submenus[0].items[0].text` is longer than 200 bytes");
}

TEST(BridgeCalls, ANulMakesAMessageInvalidJsonAndErrorTextsKeepTheirNuls) {
  FakeTarget target;
  std::string message = R"({"op":"log","level":3,"message":"x"})";
  // The text before the NUL is a complete valid message, yet the whole call is still refused.
  Answer a = call(target, message + std::string(1, '\0') + "garbage");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "the bridge call is not valid JSON: it holds a NUL character");
  // A leading NUL gets the same text as a trailing one.
  EXPECT_EQ(call(target, std::string(1, '\0') + message).text, a.text);
  // An escaped NUL is JSON like any other character.
  a = call(target, R"({"op":"invoke","cmd":"a\u0000b"})");
  // The explicit length 13 keeps the embedded NUL: "invoke a" is 8 bytes, then NUL, "b", a space
  // and "{}".
  EXPECT_EQ(target.log.front(), std::string("invoke a\0b {}", 13));

  // The 21-byte input holds a real NUL, which the output spells as six characters.
  EXPECT_EQ(shell::page_error_text(std::string("Command a\0b not found", 21)),
            "Command a\\u0000b not found");
  EXPECT_EQ(shell::page_error_text("plain"), "plain");
}

// An emit whose payload has `keys` keys, the message then holding
// `keys` + 4 values.
std::string emit_with_keys(std::size_t keys) {
  // Written as text: building it through ordered_json's operator[] is
  // itself quadratic.
  std::string payload = "{";
  // Keys count down, so keys = 3 gives {"k3":0,"k2":1,"k1":2}. Their order is the reverse of
  // sorted order, which shows whether the payload kept the key order it was sent in.
  for (std::size_t i = 0; i < keys; ++i)
    payload += (i == 0 ? "\"k" : ",\"k") + std::to_string(keys - i) + "\":" + std::to_string(i);
  // The doubled brace closes the payload and then the message.
  return R"({"op":"emit","event":"x","payload":)" + payload + "}}";
}

TEST(BridgeCalls, BoundsTheValuesOfAMessageAndKeepsKeyOrder) {
  // The message object, "emit", "x" and the payload object make 4 values, so the keys bring the
  // total exactly to `kMaxCallValues`.
  const std::size_t keys = shell::kMaxCallValues - 4;
  FakeTarget target;
  std::string under = emit_with_keys(keys);
  Answer a = call(target, under);
  ASSERT_TRUE(a.ok) << a.text;
  // The 10 bytes skipped are `"payload":`, and `pop_back` drops the message's closing brace. What
  // remains is the payload as sent, which the emit must reproduce byte for byte.
  std::string payload = under.substr(under.find("\"payload\":") + 10);
  payload.pop_back();
  EXPECT_EQ(target.log.front(), "emit x " + payload);

  FakeTarget over;
  // One more key makes the total 10001 values.
  a = call(over, emit_with_keys(keys + 1));
  EXPECT_EQ(a.text, "the bridge call holds more than 10000 values");
  EXPECT_TRUE(over.log.empty());
  // 10000 zeros plus the array, the message object, "invoke" and "c" make 10004 values, so an
  // array can cross the limit as well.
  std::string items = "[0";
  for (int i = 1; i < 10000; ++i) items += ",0";
  a = call(over, R"({"op":"invoke","cmd":"c","args":)" + items + "]}");
  EXPECT_EQ(a.text, "the bridge call holds more than 10000 values");
  EXPECT_TRUE(over.log.empty());

  FakeTarget repeated;
  // A repeated key keeps the position of its first occurrence and the value of its last, so "a"
  // comes first and holds {"c":3}.
  call(repeated, R"({"op":"emit","event":"x","payload":{"a":1,"b":[2],"a":{"c":3}}})");
  EXPECT_EQ(repeated.log.front(), R"(emit x {"a":{"c":3},"b":[2]})");
}

}  // namespace

}  // namespace velmora
