/*
 * Builds each window from its options and a view maker supplied by the caller, owns the records in
 * a map keyed by label, and reacts to the windows' GTK signals. Each handler receives its own heap
 * WindowTag holding the table and the label, and looks the record up by label on every call rather
 * than keeping a pointer. A destroy signal erases the record, and destroying the main window also
 * quits the GTK main loop. A resize leaves a pending size that centring uses until a configure
 * event reports that same size.
 */
#include "shell/window_table.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "bridge/protocol.hpp"

namespace velmora::shell {
namespace {

// What a window's signal handlers need to find their record again.
struct WindowTag {
  WindowTable* table;
  std::string label;
};

// Given to GLib as the destroy notify of each connection, so a tag is freed along with its
// handler.
void free_tag(gpointer data, GClosure*) { delete static_cast<WindowTag*>(data); }

template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, WindowTable* table,
             const std::string& label) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowTag{table, label},
                        free_tag, GConnectFlags(0));
}

}  // namespace

Window& WindowTable::create(
    const WindowOptions& options,
    const std::function<WebKitWebView*(const std::string& label)>& make_view) {
  if (options.label.empty()) throw velmora::Error("a window needs a label");
  if (windows_.count(options.label) != 0)
    throw velmora::Error("a window with the label `" + options.label + "` already exists");

  auto w = std::make_unique<Window>();
  w->label = options.label;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, options.title.c_str());
  // Non-positive sizes fall back to 600 by 400. For example, width 0 and height 300 give a window
  // of 600 by 300.
  gtk_window_set_default_size(w->window, options.width > 0 ? options.width : 600,
                              options.height > 0 ? options.height : 400);
  gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(w->window, "velmora");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  if (options.label == kMainLabel) {
    w->menu_bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), w->menu_bar, FALSE, FALSE, 0);
  }
  w->view = make_view(options.label);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  connect(w->window, "delete-event", on_delete_event, this, options.label);
  connect(w->window, "destroy", on_destroy, this, options.label);
  connect(w->window, "configure-event", on_configure, this, options.label);

  if (!options.url.empty()) webkit_web_view_load_uri(w->view, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->window));
  // The menu bar appears once the page has given it entries.
  if (w->menu_bar != nullptr) gtk_widget_hide(w->menu_bar);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));

  // The reference is taken before the move, which empties the unique_ptr. The Window itself keeps
  // its address inside the map.
  Window& ref = *w;
  windows_[options.label] = std::move(w);
  return ref;
}

Window* WindowTable::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void WindowTable::destroy(const std::string& label) {
  if (Window* w = find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

void WindowTable::run_script(const std::string& script, const std::string& only_label) {
  for (auto& [label, w] : windows_) {
    if (!only_label.empty() && label != only_label) continue;
    if (w->view == nullptr) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean WindowTable::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  Window* w = tag->table->find(tag->label);
  // Returning FALSE lets GTK go on and destroy the window. Returning TRUE keeps it open, and the
  // close-requested event, sent only to this window's page, is left to decide.
  if (w == nullptr || !w->intercept_close) return FALSE;
  tag->table->run_script(dispatch_script(kCloseRequestedEvent, nlohmann::ordered_json()),
                         tag->label);
  return TRUE;
}

void WindowTable::on_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  WindowTable* table = tag->table;
  std::string label = tag->label;
  table->windows_.erase(label);
  // The application lives as long as its main window.
  if (label == kMainLabel) gtk_main_quit();
}

gboolean WindowTable::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  Window* w = tag->table->find(tag->label);
  // A configure event with exactly the requested size means the window manager applied it. Any
  // other size leaves the pending one in place for center.
  if (w != nullptr && event->configure.width == w->pending_width &&
      event->configure.height == w->pending_height) {
    w->pending_width = 0;
    w->pending_height = 0;
  }
  return FALSE;
}

void WindowTable::resize(Window& w, int width, int height) {
  w.pending_width = width;
  w.pending_height = height;
  gtk_window_resize(w.window, width, height);
}

void WindowTable::center(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  // With no monitor found for the window, or no primary one, the first monitor is used. With no
  // monitor at all, the window is not moved.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  // For example, a window at 600 by 400 resized to 800 by 600 on a 1920 by 1080 monitor at 0,0
  // moves to 560,240 rather than 660,340.
  if (w.pending_width > 0) {
    width = w.pending_width;
    height = w.pending_height;
  }
  gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace velmora::shell
