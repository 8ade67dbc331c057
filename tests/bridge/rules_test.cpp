// Accelerators, content types and the bridge's small rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bridge/accelerator.hpp"
#include "bridge/blocking_pool.hpp"
#include "bridge/mime.hpp"
#include "bridge/protocol.hpp"

namespace velmora {

namespace {

// Every Ctrl spelling becomes <Control>, and modifiers come out in the order Shift, Control, Alt
// whatever order they are given in. Letters are lowercased, punctuation gets its key name, and
// matching ignores case, as "ctrl+shift+pageup" shows.
TEST(Accelerator, TranslatesThePagesTexts) {
  struct Case {
    const char* text;
    const char* gtk;
  };
  const Case cases[] = {
      {"CmdOrCtrl+O", "<Control>o"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+I", "<Control>i"},
      {"CmdOrCtrl+E", "<Control>e"},
      {"CmdOrCtrl+P", "<Control>p"},
      {"Shift+CmdOrCtrl+S", "<Shift><Control>s"},
      {"Alt+F4", "<Alt>F4"},
      {"CommandOrControl+Plus", "<Control>plus"},
      {"Ctrl++", "<Control>plus"},
      {"F11", "F11"},
      {"ctrl+shift+pageup", "<Shift><Control>Page_Up"},
      // Editing keys are bound only with a modifier that the page's fields
      // do not use.
      {"CmdOrCtrl+Alt+C", "<Control><Alt>c"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = shell::to_gtk_accelerator(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.gtk) << c.text;
  }
}

// Clipboard, select-all and undo/redo keys are refused with Ctrl, even with Shift added. Empty or
// dangling texts, unknown modifiers, unknown keys and F25 all yield no value.
TEST(Accelerator, RefusesEditingShortcutsAndUnreadableTexts) {
  for (const char* text :
       {"CmdOrCtrl+C", "CmdOrCtrl+V", "CmdOrCtrl+X", "CmdOrCtrl+A", "CmdOrCtrl+Z", "Ctrl+Shift+Z",
        "CmdOrCtrl+Y", "", "CmdOrCtrl+", "Hyper+O", "CmdOrCtrl+Foo", "F25", "+"}) {
    EXPECT_FALSE(shell::to_gtk_accelerator(text).has_value()) << text;
  }
}

// Extensions match in any case. A name with no extension, a dot only in a directory name, or a
// trailing dot falls back to octet-stream.
TEST(MimeType, ByExtension) {
  EXPECT_EQ(shell::mime_type_for("/main-ABC.js"), "text/javascript");
  EXPECT_EQ(shell::mime_type_for("chunk.MJS"), "text/javascript");
  EXPECT_EQ(shell::mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(shell::mime_type_for("styles-X.css"), "text/css");
  EXPECT_EQ(shell::mime_type_for("media/inter-latin.woff2"), "font/woff2");
  EXPECT_EQ(shell::mime_type_for("/a/Photo.JPG"), "image/jpeg");
  EXPECT_EQ(shell::mime_type_for("favicon.ico"), "image/x-icon");
  EXPECT_EQ(shell::mime_type_for("shoot.db"), "application/octet-stream");
  EXPECT_EQ(shell::mime_type_for("a.b/noext"), "application/octet-stream");
  EXPECT_EQ(shell::mime_type_for("trailingdot."), "application/octet-stream");
}

TEST(WindowUrl, StaysInsideTheBundle) {
  EXPECT_EQ(shell::window_url("/#settings-window"), "app://localhost/#settings-window");
  EXPECT_EQ(shell::window_url("index.html#logs-window"), "app://localhost/index.html#logs-window");
  EXPECT_EQ(shell::window_url("app://localhost/index.html#x"), "app://localhost/index.html#x");
  EXPECT_EQ(shell::window_url("#main"), "app://localhost/#main");
  for (const char* url :
       {"https://example.org/", "file:///etc/passwd", "//example.org/x", "javascript:alert(1)",
        "app://localhost.example.org/", "asset://localhost/x"}) {
    EXPECT_FALSE(shell::window_url(url).has_value()) << url;
  }
}

// The payload is dumped to JSON text, and that text is then written as a JS string literal, so
// every quote and backslash is escaped twice. The call is guarded by a check that the dispatcher
// exists, and "z" stays before "a".
TEST(DispatchScript, CarriesThePayloadAsJsonTextInKeyOrder) {
  nlohmann::ordered_json payload = {{"z", 1}, {"a", "l'élève \"x\"\n</script>"}};
  std::string script = shell::dispatch_script("capture-event", payload);
  EXPECT_EQ(script,
            "window.__velmoraDispatch&&window.__velmoraDispatch(\"capture-event\","
            "\"{\\\"z\\\":1,\\\"a\\\":\\\"l'élève \\\\\\\"x\\\\\\\"\\\\n</script>\\\"}\");");
}

// Whatever the label holds, it stays one JSON string literal: the injected quote is escaped, and
// the invalid byte \xff becomes U+FFFD (EF BF BD).
TEST(WindowLabelScript, HandsTheLabelOverAsOneJsonString) {
  struct Case {
    const char* label;
    const char* literal;
  };
  for (const Case& c :
       {Case{"main", "\"main\""}, Case{"x\"});alert(1);//", "\"x\\\"});alert(1);//\""},
        Case{"a\n</script>\xff", "\"a\\n</script>\xEF\xBF\xBD\""}}) {
    EXPECT_EQ(
        shell::window_label_script(c.label),
        std::string("Object.defineProperty(window,'__velmoraLabel',{value:") + c.literal + "});")
        << c.label;
  }
}

// An invalid byte that would make a plain dump throw is replaced by U+FFFD.
TEST(JsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
  nlohmann::ordered_json v = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(shell::to_json_text(v),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(ResourceName, OnlyPlainFileNames) {
  EXPECT_TRUE(shell::is_plain_resource_name("THIRD-PARTY-LICENSES.txt"));
  for (const char* name : {"", ".", "..", "../etc/passwd", "a/b", "a\\b"}) {
    EXPECT_FALSE(shell::is_plain_resource_name(name)) << name;
  }
}

// The percent-encoding in the path is kept as sent. A missing or unreadable path gives "/".
TEST(UrlPath, DropsHostQueryAndFragment) {
  EXPECT_EQ(shell::url_path("asset://localhost/%2Fa%2Fb.jpg?t=2024-01-01%2010%3A00"),
            "/%2Fa%2Fb.jpg");
  EXPECT_EQ(shell::url_path("app://localhost/index.html#settings-window"), "/index.html");
  EXPECT_EQ(shell::url_path("app://localhost"), "/");
  EXPECT_EQ(shell::url_path("app://localhost?x=/y"), "/");
  EXPECT_EQ(shell::url_path("nonsense"), "/");
}

// A scale of 0 is treated as 1, and a value beyond int range is capped at INT_MAX.
TEST(LogicalSize, DividesByTheScaleFactor) {
  EXPECT_EQ(shell::logical_from_physical(2176, 2), 1088);
  EXPECT_EQ(shell::logical_from_physical(1161, 1), 1161);
  EXPECT_EQ(shell::logical_from_physical(1161, 0), 1161);
  EXPECT_EQ(shell::logical_from_physical(4294967295u, 1), INT_MAX);
}

// Four jobs go to three threads. If the throwing first job ended its thread, the three waiting
// jobs could not all run at once, and the wait at the end would time out.
TEST(BlockingPool, RunsJobsConcurrentlyAndSurvivesAThrowingJob) {
  shell::BlockingPool pool(3);
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> threads;
  pool.submit([] { throw std::runtime_error("boom"); });
  // Three jobs that wait for each other only finish when they run at once.
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      std::unique_lock<std::mutex> lock(mu);
      ++arrived;
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      // The 10-second bound keeps a pool that never runs the jobs together from hanging the test.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; });
    });
  }
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; }));
  // Three distinct thread ids show that the jobs ran side by side.
  EXPECT_EQ(threads.size(), 3u);
}

}  // namespace

}  // namespace velmora
