// Bridge round trips, page to core and back, through the program's own
// window machinery beside a bare WebKitGTK web view whose handler answers
// the same texts: the median and the 99th percentile of each, in one run.
//
//   bridge_roundtrip [calls]      (needs a display; bench/bridge_roundtrip.sh
//                                  runs it under Xvfb)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/protocol.hpp"
#include "commands.hpp"
#include "shell/app.hpp"
#include "shell/window_table.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"

namespace {

namespace fs = std::filesystem;

// Times `calls` posts of `message` inside the page, one after another, and
// returns "[p50, p99]" in milliseconds per call. The page's clock ticks in
// whole milliseconds, so calls are timed in groups of ten.
const char* kTiming = R"(
  const times = [];
  for (let g = 0; g < calls / 10; g++) {
    const t = performance.now();
    for (let i = 0; i < 10; i++) await window.webkit.messageHandlers.velmora.postMessage(message);
    times.push((performance.now() - t) / 10);
  }
  times.sort((a, b) => a - b);
  const at = (q) => Number(times[Math.floor(times.length * q)].toFixed(2));
  return [at(0.5), at(0.99)];
)";

// Runs kTiming in the view as an async function with message and calls as its named arguments,
// then spins the default main context until the completion callback fires, so the caller blocks.
// The result is the page's answer as compact JSON, such as [0.12,0.3], or "error: " followed by
// the failure message.
std::string run_timing(WebKitWebView* view, const std::string& message, int calls) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "message", "s", message.c_str());
  g_variant_dict_insert(&args, "calls", "i", calls);
  std::string result;
  bool done = false;
  // The callback gets pointers to these locals; they stay valid because this function does not
  // return until done is set.
  struct Wait {
    std::string* result;
    bool* done;
  } wait{&result, &done};
  webkit_web_view_call_async_javascript_function(
      view, kTiming, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (v == nullptr) {
          *w->result = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          char* json = jsc_value_to_json(v, 0);
          *w->result = json;
          g_free(json);
          g_object_unref(v);
        }
        *w->done = true;
      },
      &wait);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  return result;
}

// Repeats the probe script until it returns true. A failed call leaves ready false and counts as
// not yet. Between tries, up to 100 pending main-loop events are dispatched without blocking and
// then 20 ms pass, so the page can keep loading. There is no limit on the number of tries.
void wait_loaded(WebKitWebView* view, const char* probe) {
  for (;;) {
    bool ready = false;
    struct Probe {
      bool* ready;
      bool done = false;
    } p{&ready};
    webkit_web_view_call_async_javascript_function(
        view, probe, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* pr = static_cast<Probe*>(data);
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, nullptr);
          if (v != nullptr) {
            *pr->ready = jsc_value_to_boolean(v);
            g_object_unref(v);
          }
          pr->done = true;
        },
        &p);
    while (!p.done) g_main_context_iteration(nullptr, TRUE);
    if (ready) return;
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
    g_usleep(20000);
  }
}

// The bare handler: the reply is built in the message's own context, as the
// program's is, and holds the text the program would answer.
struct Bare {
  std::string small;
  std::string large;
};

// Answers the large text when the posted message mentions list_eleves and the small one otherwise,
// so both message kinds get the bytes the program sends.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  // The text is only needed to choose the answer, which refers to bare's strings, so it is freed
  // before the reply is built.
  char* text = jsc_value_to_string(value);
  const std::string& answer =
      std::string(text).find("list_eleves") != std::string::npos ? bare->large : bare->small;
  g_free(text);
  // The reply value is created in the posting page's JavaScript context and handed to reply; the
  // local reference is then dropped.
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// A shoot with one class of 30 pupils, so list_eleves answers about 7 KB.
std::int64_t make_shoot(velmora::shell::App& app, velmora::shoot::ShootState& shoot,
                        velmora::TetheringState& tethering, const fs::path& dir) {
  velmora::commands::Context ctx{app, shoot, tethering, nullptr};
  velmora::commands::Reply last;
  auto call = [&](const char* name, nlohmann::ordered_json args) {
    velmora::commands::Args a;
    a.json = std::move(args);
    velmora::commands::dispatch_command(name, a, ctx,
                                        [&](velmora::commands::Reply r) { last = std::move(r); });
    if (!last.ok) {
      std::fprintf(stderr, "%s: %s\n", name, last.value.dump().c_str());
      std::exit(1);
    }
    return last.value;
  };
  std::ofstream csv(dir / "eleves.csv");
  csv << "Nom,Prénom,Classe,Naissance,INE,Sexe\n";
  for (int i = 0; i < 30; ++i)
    csv << "Nom" << i << ",Prénom" << i << ",CM1,2015-03-0" << (i % 9 + 1) << ",1234567890"
        << i % 10 << "AB," << (i % 2 ? "F" : "M") << "\n";
  csv.close();
  call("create_shoot", {{"parentDir", dir.string()}, {"ecoleNom", "Ecole"}});
  call("commit_import", {{"filePath", (dir / "eleves.csv").string()},
                         {"mapping",
                          {{"nom", 0},
                           {"prenom", 1},
                           {"classe", 2},
                           {"dateNaissance", 3},
                           {"ine", 4},
                           {"sexe", 5},
                           {"skipFirstRow", true}}}});
  // Every row names CM1, so list_classes holds one class and its first entry is that class.
  return call("list_classes", nlohmann::ordered_json::object())[0]["id"].get<std::int64_t>();
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  // Without a display GTK cannot start, and the run ends with status 2 before any scratch folder
  // is made.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bridge_roundtrip: no display\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "velmora-roundtrip-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  fs::path dir = tmpl;
  // Set before the App exists, so configuration located through XDG_CONFIG_HOME resolves inside
  // this run's scratch folder.
  g_setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);

  velmora::TetheringState tethering;
  velmora::shoot::ShootState shoot;
  velmora::shell::App app(velmora::shell::App::Options{}, shoot, tethering);
  // The App is started before make_shoot, whose commands run with it as their host.
  app.start();
  std::int64_t classe = make_shoot(app, shoot, tethering, dir);
  velmora::shell::WindowOptions options;
  options.label = velmora::shell::kMainLabel;
  options.url = std::string(velmora::shell::kAppOrigin) + "/index.html";
  options.title = "roundtrip";
  velmora::shell::Window& w = app.create_window(options);
  // Timing waits until the page has defined window.velmora.invoke, not merely until the document
  // has loaded.
  wait_loaded(w.view, "return typeof window.velmora?.invoke === 'function';");

  const std::string small = R"({"op":"invoke","cmd":"get_settings"})";
  const std::string large =
      R"({"op":"invoke","cmd":"list_eleves","args":{"classeId":)" + std::to_string(classe) + "}}";

  // The bare view answers what the program answered.
  Bare bare;
  // Each message is dispatched straight to its command, and the dumped reply value becomes the
  // bare handler's answer. The small message has no args, so its Args keep their default JSON.
  for (auto [text, out] : {std::pair{&small, &bare.small}, std::pair{&large, &bare.large}}) {
    nlohmann::ordered_json msg = nlohmann::ordered_json::parse(*text);
    velmora::commands::Args a;
    if (msg.contains("args")) a.json = msg["args"];
    velmora::commands::Context ctx{app, shoot, tethering, nullptr};
    velmora::commands::dispatch_command(
        msg["cmd"].get<std::string>(), a, ctx,
        [&](velmora::commands::Reply rep) { *out = rep.value.dump(); });
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Registered under the name velmora in the default script world, so kTiming's
  // window.webkit.messageHandlers.velmora.postMessage reaches on_bare_message in this view too.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "velmora",
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_bare_message), &bare);
  GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* bare_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare_view));
  gtk_widget_show_all(bare_window);
  // The page has no scripts of its own, so the bare side measures only WebKit's message path and
  // the handler.
  webkit_web_view_load_html(bare_view, "<!doctype html><title>bare</title>", "about:blank");
  wait_loaded(bare_view, "return document.readyState === 'complete';");

  std::printf("replies: %zu B and %zu B; %d calls each\n", bare.small.size(), bare.large.size(),
              calls);
  std::printf("%-22s %-18s %-18s\n", "", "p50, p99 small (ms)", "p50, p99 large (ms)");
  // Interleaved, twice, so neither side gets the warmer machine.
  for (int round = 0; round < 2; ++round) {
    // Each run_timing call blocks until all of its calls finish; in each round the program's view
    // runs first, then the bare one.
    std::printf("%-22s %-18s %-18s\n", "velmora", run_timing(w.view, small, calls).c_str(),
                run_timing(w.view, large, calls).c_str());
    std::printf("%-22s %-18s %-18s\n", "bare WebKitWebView",
                run_timing(bare_view, small, calls).c_str(),
                run_timing(bare_view, large, calls).c_str());
  }
  std::fflush(stdout);
  // std::_Exit skips destructors, atexit handlers and stdio flushing, hence the explicit flush
  // before it; the App, its windows and the views are never torn down.
  std::_Exit(0);
}
