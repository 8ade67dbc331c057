// The page's window operations ("window.*" calls of the bridge).
#include "error.hpp"
#include "shell/app.hpp"
#include "shell/protocol.hpp"

namespace shell {
namespace {

const std::string kNull = "null";

int size_field(const nlohmann::ordered_json& m, const char* key, int fallback) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return fallback;
  if (!it->is_number() || *it < 1 || *it > 100000)
    throw velmora::Error(std::string("the field `") + key + "` must be a size in pixels");
  return static_cast<int>(it->get<double>());
}

std::string text_field(const nlohmann::ordered_json& m, const char* key, std::string fallback) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return fallback;
  if (!it->is_string())
    throw velmora::Error(std::string("the field `") + key + "` must be a string");
  return it->get<std::string>();
}

struct LaterJob {
  App* app;
  std::string label;
  bool destroy;  // else close, as the title bar's button would
};

}  // namespace

void App::handle_window_op(const std::string& caller, const std::string& op,
                           const nlohmann::ordered_json& m, BridgeReply reply) {
  if (op == "window.create") {
    WindowOptions options;
    options.label = text_field(m, "label", "");
    std::string url = text_field(m, "url", "/#" + options.label);
    std::optional<std::string> resolved = window_url(url);
    if (!resolved) throw velmora::Error("the address `" + url + "` is not part of the application");
    options.url = *resolved;
    options.title = text_field(m, "title", "Velmora");
    options.width = size_field(m, "width", 600);
    options.height = size_field(m, "height", 400);
    create_window(options);
    reply(true, kNull);
    return;
  }
  const std::string label = text_field(m, "label", caller);
  Window* w = find_window(label);
  if (op == "window.exists") {
    reply(true, w != nullptr ? "true" : "false");
    return;
  }
  if (op == "window.interceptClose") {
    auto it = m.find("enabled");
    if (it == m.end() || !it->is_boolean())
      throw velmora::Error("the field `enabled` must be a boolean");
    if (w != nullptr) w->intercept_close = it->get<bool>();
    reply(true, kNull);
    return;
  }
  if (w == nullptr) throw velmora::Error("there is no window with the label `" + label + "`");

  if (op == "window.show") {
    gtk_widget_show(GTK_WIDGET(w->window));
  } else if (op == "window.hide") {
    gtk_widget_hide(GTK_WIDGET(w->window));
  } else if (op == "window.focus") {
    gtk_window_present(w->window);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  } else if (op == "window.center") {
    center_window(*w);
  } else if (op == "window.setSize") {
    resize_window(*w, size_field(m, "width", 600), size_field(m, "height", 400));
  } else if (op == "window.close" || op == "window.destroy") {
    // Not from inside the view's own message handler: the view may be the
    // one going away.
    auto* job = new LaterJob{this, label, op == "window.destroy"};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<LaterJob*>(data);
          if (Window* target = j->app->find_window(j->label)) {
            if (j->destroy) {
              gtk_widget_destroy(GTK_WIDGET(target->window));
            } else {
              gtk_window_close(target->window);
            }
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<LaterJob*>(data); });
  } else {
    reply(false, "unknown bridge operation `" + op + "`");
    return;
  }
  reply(true, kNull);
}

}  // namespace shell
