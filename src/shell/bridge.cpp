// The page's calls: one script message handler with reply per web view.
#include <webkit2/webkit2.h>

#include <utility>

#include "bridge/protocol.hpp"
#include "shell/app.hpp"

namespace velmora::shell {
namespace {

// Answers a WebKit reply exactly once, on the main thread. A call that is
// dropped without an answer still settles the page's promise.
//
// The reply value must belong to the JavaScript context of the message it
// answers: a value of any other context is freed by the wrong heap, which
// the engine's allocator catches a few hundred calls later by crashing the
// process. So the message's context is held until the answer has gone out,
// and released on the main thread, the only one allowed to touch it.
class ReplyOnce {
 public:
  ReplyOnce(WebKitScriptMessageReply* reply, JSCContext* js, MainThreadQueue queue)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        queue_(std::move(queue)) {}
  // May run on a pool thread when a job drops its responder unanswered;
  // the answer itself always goes out on the main thread.
  ~ReplyOnce() {
    queue_.post([reply = reply_, js = js_] {
      if (reply != nullptr) {
        webkit_script_message_reply_return_error_message(reply,
                                                         "the call was dropped without a reply");
        webkit_script_message_reply_unref(reply);
      }
      g_object_unref(js);
    });
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(bool ok, const std::string& json_or_text) {
    if (reply_ == nullptr) return;
    if (ok) {
      GBytes* bytes = g_bytes_new(json_or_text.data(), json_or_text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(js_, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_,
                                                       page_error_text(json_or_text).c_str());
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

// The message's whole text, NULs included, so that a NUL makes it invalid
// JSON instead of silently cutting it short.
std::string message_text(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

int App::on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, void* data) {
  auto* tag = static_cast<ViewTag*>(data);
  App* app = tag->app;
  auto once = std::make_shared<ReplyOnce>(reply, jsc_value_get_context(value), app->main_queue_);
  BridgeReply answer = make_reply(once, app->main_queue_);
  if (!jsc_value_is_string(value)) {
    answer(false, "the bridge takes one JSON text per call");
    return TRUE;
  }
  handle_bridge_call(message_text(value), tag->label, *app, answer);
  return TRUE;
}

void App::invoke(const std::string& command, const commands::Args& args, BridgeReply reply) {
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
    taken = commands::dispatch_command(command, args, context, respond);
  } catch (const std::exception& e) {
    // The table answers its own failures; this only guards the transport.
    reply(false, e.what());
    return;
  }
  if (!taken) reply(false, commands::not_found_text(command));
}

}  // namespace velmora::shell
