// What the page's "window.*" calls do to the windows.
#include "shell/app.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {
namespace {

// Holds what the idle callback needs to act on a window later. It keeps the label rather than a
// Window pointer, so the callback looks the window up again and does nothing if the window is gone
// by then.
struct LaterJob {
  App* app;
  std::string label;
  WindowAction action;  // close or destroy
};

}  // namespace

bool App::has_window(const std::string& label) { return windows_->find(label) != nullptr; }

void App::open_window(const WindowOptions& options) { create_window(options); }

void App::set_intercept_close(const std::string& label, bool enabled) {
  if (Window* w = windows_->find(label)) w->intercept_close = enabled;
}

void App::set_window_size(const std::string& label, int width, int height) {
  if (Window* w = windows_->find(label)) windows_->resize(*w, width, height);
}

void App::act_on_window(const std::string& label, WindowAction action) {
  Window* w = windows_->find(label);
  if (w == nullptr) return;
  switch (action) {
    case WindowAction::show:
      gtk_widget_show(GTK_WIDGET(w->window));
      break;
    case WindowAction::hide:
      gtk_widget_hide(GTK_WIDGET(w->window));
      break;
    case WindowAction::focus:
      // Presenting raises the window but leaves keyboard focus where it was inside it, so the view
      // takes focus next.
      gtk_window_present(w->window);
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
      break;
    case WindowAction::center:
      windows_->center(*w);
      break;
    case WindowAction::close:
    case WindowAction::destroy:
      // Not from inside the view's own message handler: the view may be the
      // one going away.
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<LaterJob*>(data);
            if (Window* target = j->app->windows().find(j->label)) {
              // Destroy bypasses delete-event. Close goes through delete-event like a user's
              // close, so a window with intercept_close set only passes the request on to its
              // page.
              if (j->action == WindowAction::destroy) {
                gtk_widget_destroy(GTK_WIDGET(target->window));
              } else {
                gtk_window_close(target->window);
              }
            }
            // The source runs once, after which GLib calls the destroy notify, which frees the
            // job.
            return G_SOURCE_REMOVE;
          },
          new LaterJob{this, label, action},
          [](gpointer data) { delete static_cast<LaterJob*>(data); });
      break;
  }
}

}  // namespace velmora::shell
