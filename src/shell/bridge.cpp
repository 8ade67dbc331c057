// The page's calls: one script message handler with reply per web view.
#include <utility>

#include "logging.hpp"
#include "shell/app.hpp"
#include "shell/protocol.hpp"

namespace shell {
namespace {

// Answers a WebKit reply exactly once, on the main thread. A call that is
// dropped without an answer still settles the page's promise.
class ReplyOnce {
 public:
  ReplyOnce(WebKitScriptMessageReply* reply, JSCContext* js, MainThreadQueue queue)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        queue_(std::move(queue)) {}
  // May run on a pool thread when a job drops its responder unanswered;
  // the answer itself always goes out on the main thread.
  ~ReplyOnce() {
    if (reply_ != nullptr) {
      queue_.post([reply = reply_, js = js_] {
        webkit_script_message_reply_return_error_message(reply,
                                                         "the call was dropped without a reply");
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    } else {
      queue_.post([js = js_] { g_object_unref(js); });
    }
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(bool ok, const std::string& json_or_text) {
    if (reply_ == nullptr) return;
    if (ok) {
      JSCValue* value = jsc_value_new_string(js_, json_or_text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, json_or_text.c_str());
    }
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  MainThreadQueue queue_;
};

// Wraps a ReplyOnce so it can be called from any thread.
BridgeReply make_reply(std::shared_ptr<ReplyOnce> once, MainThreadQueue queue) {
  return [once, queue](bool ok, const std::string& text) {
    queue.post([once, ok, text] { once->answer(ok, text); });
  };
}

const std::string kNull = "null";

std::string string_field(const nlohmann::ordered_json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string())
    throw std::invalid_argument(std::string("the field `") + key + "` must be a string");
  return it->get<std::string>();
}

}  // namespace

gboolean App::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  App* app = tag->app;
  auto once = std::make_shared<ReplyOnce>(reply, app->js_context_, app->main_queue_);
  BridgeReply answer = make_reply(once, app->main_queue_);
  if (!jsc_value_is_string(value)) {
    answer(false, "the bridge takes one JSON text per call");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  tag->app->handle_call(tag->label, message, std::move(answer));
  return TRUE;
}

void App::handle_call(const std::string& label, const std::string& text, BridgeReply reply) {
  nlohmann::ordered_json m;
  try {
    m = nlohmann::ordered_json::parse(text);
  } catch (const std::exception& e) {
    reply(false, std::string("the bridge call is not valid JSON: ") + e.what());
    return;
  }
  try {
    if (!m.is_object()) throw std::invalid_argument("the bridge call must be a JSON object");
    const std::string op = string_field(m, "op");
    if (op == "invoke") {
      handle_invoke(m, reply);
    } else if (op == "emit") {
      auto it = m.find("payload");
      emit(string_field(m, "event"), it == m.end() ? nlohmann::ordered_json() : *it);
      reply(true, kNull);
    } else if (op.rfind("window.", 0) == 0) {
      handle_window_op(label, op, m, reply);
    } else if (op == "dialog.open") {
      open_file_dialog(find_window(label), m, reply);
    } else if (op == "dialog.confirm") {
      confirm_dialog(find_window(label), m, reply);
    } else if (op == "menu.context") {
      Window* w = find_window(label);
      auto items = m.find("items");
      if (w == nullptr || items == m.end() || !items->is_array())
        throw std::invalid_argument("the field `items` must be an array of texts");
      show_context_menu(*w, *items, reply);
    } else if (op == "menu.setAppMenu") {
      Window* main = find_window(kMainLabel);
      auto sub = m.find("submenus");
      if (sub == m.end() || !sub->is_array())
        throw std::invalid_argument("the field `submenus` must be an array");
      if (main != nullptr) set_app_menu(*main, *sub);
      reply(true, kNull);
    } else if (op == "log") {
      auto level = m.find("level");
      if (level == m.end() || !level->is_number_integer() || *level < 1 || *level > 5)
        throw std::invalid_argument("the field `level` must be an integer from 1 to 5");
      logging::write(static_cast<logging::Level>(level->get<int>()), "webview:" + label,
                     string_field(m, "message"));
      reply(true, kNull);
    } else if (op == "openResource") {
      open_resource(string_field(m, "name"), reply);
    } else if (op == "path.resource") {
      std::string name = string_field(m, "name");
      if (!is_plain_resource_name(name))
        throw std::invalid_argument("`" + name + "` is not a file name");
      reply(true, to_json_text((resource_dir() / name).string()));
    } else {
      reply(false, "unknown bridge operation `" + op + "`");
    }
  } catch (const std::exception& e) {
    reply(false, e.what());
  }
}

void App::handle_invoke(const nlohmann::ordered_json& message, BridgeReply reply) {
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reply(false, "the field `cmd` must be a string");
    return;
  }
  const std::string name = cmd->get<std::string>();
  commands::Args args;
  auto it = message.find("args");
  if (it != message.end()) args.json = *it;

  commands::Context context{*this, shoot_, tethering_,
                            [this](std::function<void()> job) { pool_.submit(std::move(job)); }};
  commands::Responder respond = [reply](commands::Reply r) {
    if (r.ok) {
      reply(true, to_json_text(r.value));
    } else {
      reply(false, r.value.is_string() ? r.value.get<std::string>() : to_json_text(r.value));
    }
  };
  bool taken = false;
  try {
    taken = commands::dispatch_command(name, args, context, respond);
  } catch (const std::exception& e) {
    // The table answers its own failures; this only guards the transport.
    reply(false, e.what());
    return;
  }
  if (!taken) reply(false, commands::not_found_text(name));
}

}  // namespace shell
