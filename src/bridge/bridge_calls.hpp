// The page's calls to the shell, without GTK: the bounds a message must
// keep, the reader of its fields, and the table from operation names to
// what the shell does. The GTK application implements BridgeTarget; tests
// use a fake one and need no display.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace velmora::shell {

// The largest message the page may send. Its real calls (settings, an
// import's column mapping, log entries) stay below a few kilobytes; the
// bound keeps one call from holding the main loop for seconds.
inline constexpr std::size_t kMaxCallBytes = std::size_t{4} << 20;
// The deepest nesting of a message. Copying and writing JSON recurse once
// per level, so a deeper message could exhaust the main thread's stack;
// the page's calls nest a handful of levels.
inline constexpr int kMaxCallDepth = 128;

// The bounds below keep every message under kMaxCallBytes cheap for the
// main thread, whatever it holds (aim: well under 50 ms).
//
// Values in one message, keys' values and array items alike, containers
// included. Each costs an allocation to build, copy and free, so a 4 MiB
// message of two million small values held the main loop for a second;
// the page's largest calls (settings, an import's mapping, the menu bar)
// hold a few hundred.
inline constexpr std::size_t kMaxCallValues = 10000;
// Entries of one menu: the context menu's items, or one submenu's items.
// GTK builds every entry on the main thread; the page's menus hold a few
// dozen, and a menu taller than the screen is of no use anyway.
inline constexpr std::size_t kMaxMenuEntries = 100;
// Submenus of the menu bar; the page's has three, and more would not fit
// across the window.
inline constexpr std::size_t kMaxSubmenus = 10;
// One menu text: a label wider than the screen is of no use, and GTK lays
// it out whole.
inline constexpr std::size_t kMaxMenuTextBytes = 200;

// Answers one bridge call: a JSON text, or a failure text. Callable from
// any thread; only the first answer counts.
using BridgeReply = std::function<void(bool ok, const std::string& json_or_text)>;

struct WindowOptions {
  std::string label;
  std::string url;  // already an app:// address
  std::string title;
  int width = 600;
  int height = 400;
};

enum class WindowAction { show, hide, focus, center, close, destroy };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  bool directory = false;
  std::string title;
  std::vector<FileFilter> filters;  // files only
};

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;
};

struct Submenu {
  std::string label;
  std::vector<MenuEntry> items;
};

// What the page's calls may ask of the shell, once their fields are read.
// Window labels name windows that exist unless said otherwise. A method
// that fails throws velmora::Error; one that takes `reply` answers it,
// maybe later.
class BridgeTarget {
 public:
  virtual ~BridgeTarget() = default;

  virtual void invoke(const std::string& command, const commands::Args& args,
                      BridgeReply reply) = 0;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual std::filesystem::path resource_dir() = 0;

  virtual bool has_window(const std::string& label) = 0;
  // Throws when the label is taken.
  virtual void open_window(const WindowOptions& options) = 0;
  virtual void act_on_window(const std::string& label, WindowAction action) = 0;
  virtual void set_window_size(const std::string& label, int width, int height) = 0;
  // The label may name no window: the setting then applies to nothing.
  virtual void set_intercept_close(const std::string& label, bool enabled) = 0;

  // `caller` is the parent of the dialog; it may be gone already.
  virtual void choose_file(const std::string& caller, const FileDialog& dialog,
                           BridgeReply reply) = 0;
  virtual void confirm(const std::string& caller, const std::string& message,
                       const std::string& title, BridgeReply reply) = 0;
  virtual void context_menu(const std::string& label, const std::vector<std::string>& items,
                            BridgeReply reply) = 0;
  virtual void set_menu_bar(const std::vector<Submenu>& submenus) = 0;
  virtual void open_resource(const std::filesystem::path& file, BridgeReply reply) = 0;
};

// The text of a failure as the page receives it. WebKit reads the text of
// a refused call up to its first NUL, which a call may have put in a
// command's name; each NUL is written as the JSON escape instead, so the
// whole text arrives.
std::string page_error_text(std::string_view text);

// Reads one message sent by the window `caller` and runs it, answering
// `reply` exactly once: a message over the bounds, unreadable or unknown
// is answered with an English text before anything else touches it.
void handle_bridge_call(std::string_view text, const std::string& caller, BridgeTarget& target,
                        const BridgeReply& reply);

}  // namespace velmora::shell
