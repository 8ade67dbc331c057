/*
 * Takes one bridge call from the page as JSON text and checks it against size, nesting and
 * value-count bounds while parsing it. It then dispatches on the call's "op" field through the
 * kOperations table. Each operation reads its fields through CallReader, which turns a missing or
 * mistyped field into an error naming the field's path, and hands the work to the BridgeTarget.
 * Operations either reply at once or pass the reply callback on to the target to answer later. Any
 * exception thrown on the way becomes a failed reply carrying its text.
 */
#include "bridge/bridge_calls.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "bridge/protocol.hpp"
#include "logging/logging.hpp"

namespace velmora::shell {

using json = nlohmann::ordered_json;

namespace {

// The JSON text sent back by an operation that returns nothing.
const std::string kNull = "null";
// The largest size_t, so check_count never fails when no maximum is given.
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Reads the fields of one object of a message; a field that cannot be read
// fails the whole call with the field's path in the text.
class CallReader {
 public:
  // Holds a reference to the object, so a reader must not outlive the message it reads; `path` is
  // the prefix put before field names in error texts.
  CallReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  std::string text(const char* key) const { return read_text(key, require(key)); }

  // An absent or null field gives the fallback, but a present value of another type still fails.
  std::string text_or(const char* key, std::string fallback) const {
    const json* v = find(key);
    return v == nullptr ? fallback : read_text(key, *v);
  }

  std::optional<std::string> optional_text(const char* key) const {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    return read_text(key, *v);
  }

  bool flag(const char* key) const { return read_flag(key, require(key)); }

  bool flag_or(const char* key, bool fallback) const {
    const json* v = find(key);
    return v == nullptr ? fallback : read_flag(key, *v);
  }

  // A window size in logical pixels.
  int pixels_or(const char* key, int fallback) const {
    const json* v = find(key);
    if (v == nullptr) return fallback;
    // Any JSON number from 1 to 100000 passes and its fraction is dropped: 640.7 gives 640, while
    // 0.5 fails.
    if (!v->is_number() || *v < 1 || *v > 100000) fail(key, "must be a size in pixels");
    return static_cast<int>(v->get<double>());
  }

  // Only integer JSON numbers pass: 3 passes for the range 1 to 5, but 3.0 is read as a float and
  // fails.
  int integer(const char* key, int lo, int hi) const {
    const json& v = require(key);
    if (!v.is_number_integer() || v < lo || v > hi)
      fail(key, "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<int>();
  }

  // Any JSON value; null when absent.
  json value_or_null(const char* key) const {
    const json* v = find(key);
    return v == nullptr ? json() : *v;
  }

  std::vector<std::string> texts(const char* key, std::size_t max_items = kUnbounded) const {
    std::vector<std::string> out;
    const json& list = require(key);
    if (!list.is_array()) fail(key, "must be an array of texts");
    // The count is checked before any element is read.
    check_count(key, list, max_items);
    for (const json& v : list) {
      if (!v.is_string()) fail(key, "must be an array of texts");
      out.push_back(v.get<std::string>());
    }
    return out;
  }

  // A text shown in a menu.
  std::string menu_text(const char* key) const {
    std::string t = text(key);
    if (t.size() > kMaxMenuTextBytes)
      fail(key, "is longer than " + std::to_string(kMaxMenuTextBytes) + " bytes");
    return t;
  }

  // Reads each object of the array `key` with `read`, which gets a reader
  // of its own.
  template <typename T, typename F>
  std::vector<T> objects(const char* key, F&& read, std::size_t max_items = kUnbounded) const {
    std::vector<T> out;
    const json& list = require(key);
    if (!list.is_array()) fail(key, "must be an array of objects");
    check_count(key, list, max_items);
    std::size_t index = 0;
    for (const json& v : list) {
      // Paths nest, so the third item of the first submenu gets the prefix "submenus[0].items[2]."
      // and a bad field there reads as `submenus[0].items[2].text`.
      std::string path = path_ + key + "[" + std::to_string(index++) + "]";
      if (!v.is_object()) throw velmora::Error("the field `" + path + "` must be an object");
      // The element's reader lives only for the call to `read`, while the element itself lives in
      // the message.
      out.push_back(read(CallReader(v, path + ".")));
    }
    return out;
  }

  template <typename T, typename F>
  std::vector<T> objects_or_none(const char* key, F&& read) const {
    // No maximum is passed here, so any number of entries is read.
    if (find(key) == nullptr) return {};
    return objects<T>(key, std::forward<F>(read));
  }

 private:
  // Absent and null read alike: the page's serialiser drops undefined
  // fields and keeps null ones.
  const json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }

  void check_count(const char* key, const json& list, std::size_t max_items) const {
    if (list.size() > max_items)
      fail(key, "holds more than " + std::to_string(max_items) + " entries");
  }

  // Unlike find(), this treats a null value as present, so a required field sent as null fails on
  // its type (for example "must be a string") rather than as missing.
  const json& require(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end()) fail(key, "is missing");
    return *it;
  }

  std::string read_text(const char* key, const json& v) const {
    if (!v.is_string()) fail(key, "must be a string");
    return v.get<std::string>();
  }

  bool read_flag(const char* key, const json& v) const {
    if (!v.is_boolean()) fail(key, "must be a boolean");
    return v.get<bool>();
  }

  // Every field failure ends here, with a text such as "the field `submenus[0].label` must be a
  // string".
  [[noreturn]] void fail(const char* key, const std::string& what) const {
    throw velmora::Error("the field `" + path_ + key + "` " + what);
  }

  const json& object_;
  std::string path_;
};

// One call on its way through the table.
struct Call {
  // All members are references borrowed for the length of one dispatch.
  const CallReader& fields;
  const std::string& caller;
  BridgeTarget& target;
  const BridgeReply& reply;

  void done() const { reply(true, kNull); }

  // The window the call names, the caller's own when it names none.
  std::string existing_window() const {
    std::string label = fields.text_or("label", caller);
    if (!target.has_window(label))
      throw velmora::Error("there is no window with the label `" + label + "`");
    return label;
  }
};

using Operation = void (*)(const Call&);

void invoke(const Call& c) {
  std::string command = c.fields.text("cmd");
  commands::Args args;
  json value = c.fields.value_or_null("args");
  // args.json keeps its default state when the page sent no args or sent null.
  if (!value.is_null()) args.json = std::move(value);
  // The target answers through the reply it is given; invoke itself never replies.
  c.target.invoke(command, args, c.reply);
}

void emit(const Call& c) {
  // An absent payload is sent as null.
  c.target.emit(c.fields.text("event"), c.fields.value_or_null("payload"));
  c.done();
}

void window_create(const Call& c) {
  WindowOptions options;
  options.label = c.fields.text_or("label", "");
  // Without a url the new window opens at "/#" followed by its label: label "report" gives
  // "/#report", and an empty label gives "/#".
  std::string url = c.fields.text_or("url", "/#" + options.label);
  std::optional<std::string> resolved = window_url(url);
  if (!resolved) throw velmora::Error("the address `" + url + "` is not part of the application");
  options.url = *resolved;
  options.title = c.fields.text_or("title", "Velmora");
  // Sizes the page leaves out keep WindowOptions' own defaults.
  options.width = c.fields.pixels_or("width", options.width);
  options.height = c.fields.pixels_or("height", options.height);
  c.target.open_window(options);
  c.done();
}

void window_exists(const Call& c) {
  // The answer is the JSON literal true or false.
  c.reply(true, c.target.has_window(c.fields.text_or("label", c.caller)) ? "true" : "false");
}

template <WindowAction action>
void window_act(const Call& c) {
  c.target.act_on_window(c.existing_window(), action);
  c.done();
}

void window_set_size(const Call& c) {
  std::string label = c.existing_window();
  // An absent width or height becomes 600 or 400.
  c.target.set_window_size(label, c.fields.pixels_or("width", 600),
                           c.fields.pixels_or("height", 400));
  c.done();
}

void window_intercept_close(const Call& c) {
  // The flag is read before the label, so a call without `enabled` fails whatever label it names.
  bool enabled = c.fields.flag("enabled");
  c.target.set_intercept_close(c.fields.text_or("label", c.caller), enabled);
  c.done();
}

void dialog_open(const Call& c) {
  FileDialog dialog;
  dialog.directory = c.fields.flag_or("directory", false);
  dialog.title =
      c.fields.text_or("title", dialog.directory ? "Choisir un dossier" : "Choisir un fichier");
  // Filters are read only for file dialogs; a folder dialog ignores any filters it is sent.
  if (!dialog.directory) {
    dialog.filters = c.fields.objects_or_none<FileFilter>("filters", [](const CallReader& f) {
      return FileFilter{f.text_or("name", ""), f.texts("extensions")};
    });
  }
  c.target.choose_file(c.caller, dialog, c.reply);
}

void dialog_confirm(const Call& c) {
  c.target.confirm(c.caller, c.fields.text_or("message", ""), c.fields.text_or("title", "Velmora"),
                   c.reply);
}

void menu_context(const Call& c) {
  // The list is limited to kMaxMenuEntries entries and each text to kMaxMenuTextBytes bytes, and
  // both limits are checked before the window lookup.
  std::vector<std::string> items = c.fields.texts("items", kMaxMenuEntries);
  for (const std::string& item : items)
    if (item.size() > kMaxMenuTextBytes)
      throw velmora::Error("the field `items` holds a text longer than " +
                           std::to_string(kMaxMenuTextBytes) + " bytes");
  c.target.context_menu(c.existing_window(), items, c.reply);
}

MenuEntry menu_entry(const CallReader& f) {
  MenuEntry entry;
  entry.separator = f.flag_or("separator", false);
  // A separator needs no id or text, and any other field it carries is ignored.
  if (entry.separator) return entry;
  entry.id = f.text("id");
  entry.text = f.menu_text("text");
  entry.accelerator = f.optional_text("accelerator");
  return entry;
}

void menu_set_app_menu(const Call& c) {
  // At most kMaxSubmenus submenus are read, each with at most kMaxMenuEntries entries. One bad
  // entry fails the whole menu bar, which is set only after everything has been read.
  std::vector<Submenu> submenus = c.fields.objects<Submenu>(
      "submenus",
      [](const CallReader& f) {
        return Submenu{f.menu_text("label"),
                       f.objects<MenuEntry>("items", menu_entry, kMaxMenuEntries)};
      },
      kMaxSubmenus);
  c.target.set_menu_bar(submenus);
  c.done();
}

void log(const Call& c) {
  // The range 1 to 5 is checked before the cast, so only those values become a logging::Level.
  auto level = static_cast<logging::Level>(c.fields.integer("level", 1, 5));
  logging::write(level, "webview:" + c.caller, c.fields.text("message"));
  c.done();
}

std::string resource_name(const Call& c) {
  std::string name = c.fields.text("name");
  // The name is checked with is_plain_resource_name before it is joined to resource_dir().
  if (!is_plain_resource_name(name)) throw velmora::Error("`" + name + "` is not a file name");
  return name;
}

void open_resource(const Call& c) {
  std::string name = resource_name(c);
  // Only the licence notices: the page has no business launching others.
  if (name != kLicensesFile) throw velmora::Error("the resource `" + name + "` cannot be opened");
  c.target.open_resource(c.target.resource_dir() / name, c.reply);
}

void path_resource(const Call& c) {
  // The path is sent back as a JSON string.
  c.reply(true, to_json_text((c.target.resource_dir() / resource_name(c)).string()));
}

struct OperationEntry {
  const char* name;
  Operation run;
};

// Every operation the page may ask of the shell (docs/bridge.md).
constexpr OperationEntry kOperations[] = {
    {"invoke", invoke},
    {"emit", emit},
    {"window.create", window_create},
    {"window.exists", window_exists},
    {"window.show", window_act<WindowAction::show>},
    {"window.hide", window_act<WindowAction::hide>},
    {"window.focus", window_act<WindowAction::focus>},
    {"window.center", window_act<WindowAction::center>},
    {"window.close", window_act<WindowAction::close>},
    {"window.destroy", window_act<WindowAction::destroy>},
    {"window.setSize", window_set_size},
    {"window.interceptClose", window_intercept_close},
    {"dialog.open", dialog_open},
    {"dialog.confirm", dialog_confirm},
    {"menu.context", menu_context},
    {"menu.setAppMenu", menu_set_app_menu},
    {"log", log},
    {"openResource", open_resource},
    {"path.resource", path_resource},
};

// Builds the message's value in one pass, in time linear in its size, and
// refuses it as soon as it nests too deep, before anything that recurses
// (copying, writing) sees it, or holds too many values. Keys are appended as they come: inserting
// them through the object's own operator[] searches every key already
// there, and a 1 MB object of 100,000 keys then holds the main loop for
// half a minute. A repeated key keeps its first place and takes the last
// value, as that operator[] would have done.
class MessageBuilder : public nlohmann::json_sax<json> {
 public:
  // The parsed message, filled in place as the parser's events arrive.
  json root;
  // Set before any callback returns false; parse_message throws it.
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Open& top = open_.back();
    // object_t is an ordered map built on a vector of pairs. Treating it as that vector appends a
    // key without the map's own search, and `keys` supplies the index instead.
    auto& entries = static_cast<Entries&>(top.value->get_ref<json::object_t&>());
    // With duplicates, {"a":1,"b":2,"a":3} ends as a:3 then b:2.
    auto [at, fresh] = top.keys.try_emplace(k, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(k), nullptr);
      // slot_ is taken after the append, so a reallocation by emplace_back cannot leave it stale.
      // Only the innermost open container grows, so the pointers held in open_ stay valid.
      slot_ = &entries.back().second;
    } else {
      slot_ = &entries[at->second].second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Returning false stops sax_parse.
    error = std::string("the bridge call is not valid JSON: ") + e.what();
    return false;
  }

 private:
  using Entries = std::vector<std::pair<const std::string, json>>;
  struct Open {
    json* value;
    std::unordered_map<std::string, std::size_t> keys;  // objects only
  };

  // Where the next value goes: the slot of the last key, the end of an
  // array, or the root.
  json* place() {
    // The first value, when nothing is open, becomes the root itself.
    if (open_.empty()) return &root;
    json* parent = open_.back().value;
    if (parent->is_object()) return slot_;
    // In an array each value gets a fresh element at the end.
    parent->get_ref<json::array_t&>().emplace_back();
    return &parent->get_ref<json::array_t&>().back();
  }

  template <typename T>
  bool put(T&& v) {
    // Scalars and containers both count toward kMaxCallValues; keys do not.
    if (!count()) return false;
    *place() = std::forward<T>(v);
    return true;
  }

  bool count() {
    if (++values_ <= kMaxCallValues) return true;
    error = "the bridge call holds more than " + std::to_string(kMaxCallValues) + " values";
    return false;
  }

  // The count and the depth are both checked before the container is placed, so a refused
  // container never enters the tree.
  bool open(json container) {
    if (!count()) return false;
    // The message object itself is level 0.
    if (open_.size() >= static_cast<std::size_t>(kMaxCallDepth)) {
      error = "the bridge call nests deeper than " + std::to_string(kMaxCallDepth) + " levels";
      return false;
    }
    // open_ holds the enclosing containers, so when kMaxCallDepth of them are already open a new
    // one is refused, and at most that many are ever open at once.
    json* at = place();
    *at = std::move(container);
    open_.push_back(Open{at, {}});
    return true;
  }

  bool close() {
    // The parser pairs each end event with a start, so each close matches an open.
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  json* slot_ = nullptr;
  std::size_t values_ = 0;
};

// Parses a message within the bounds.
json parse_message(std::string_view text) {
  // The size is checked first; the shift by 20 turns the byte bound into whole MiB for the
  // message, rounding down.
  if (text.size() > kMaxCallBytes)
    throw velmora::Error("the bridge call is larger than " + std::to_string(kMaxCallBytes >> 20) +
                         " MiB");
  // The JSON reader takes a NUL for the end of the text and would run
  // whatever came before it.
  if (text.find('\0') != std::string_view::npos)
    throw velmora::Error("the bridge call is not valid JSON: it holds a NUL character");
  MessageBuilder builder;
  // sax_parse returns false once a callback refuses, and the builder has then recorded why.
  if (!json::sax_parse(text, &builder)) throw velmora::Error(builder.error);
  return std::move(builder.root);
}

}  // namespace

std::string page_error_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\0') {
      out += "\\u0000";
    } else {
      out += ch;
    }
  }
  return out;
}

void handle_bridge_call(std::string_view text, const std::string& caller, BridgeTarget& target,
                        const BridgeReply& reply) {
  try {
    json message = parse_message(text);
    // The root reader has an empty path, so top-level fields are named bare, as `op`.
    if (!message.is_object()) throw velmora::Error("the bridge call must be a JSON object");
    CallReader fields(message, "");
    std::string op = fields.text("op");
    // A linear scan for the exact name, letter case included; the first match runs and returns.
    for (const OperationEntry& entry : kOperations) {
      if (op == entry.name) {
        entry.run(Call{fields, caller, target, reply});
        return;
      }
    }
    throw velmora::Error("unknown bridge operation `" + op + "`");
  } catch (const std::exception& e) {
    // Catches any std::exception, the JSON library's own included, and sends its text as a failed
    // reply.
    reply(false, e.what());
  }
}

}  // namespace velmora::shell
