// The application's windows by label, each holding one web view (and, for
// the main window, the menu bar above it), kept in step with the window
// system by the windows' own GTK signals.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge_calls.hpp"

namespace velmora::shell {

struct Window {
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (accel_group != nullptr) g_object_unref(accel_group);
  }

  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* menu_bar = nullptr;  // main window only
  // The menu bar's accelerators; this record holds a reference of its own.
  GtkAccelGroup* accel_group = nullptr;
  WebKitWebView* view = nullptr;
  bool intercept_close = false;
  // The last size asked of the window manager, until it confirms one: GTK
  // reports the old size meanwhile, and centring needs the new one.
  int pending_width = 0;
  int pending_height = 0;
};

class WindowTable {
 public:
  WindowTable() = default;
  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  // Creates and shows a window around the web view that `make_view` makes
  // for its label; throws velmora::Error when the label is empty or taken.
  // Destroying the main window ends the event loop.
  Window& create(const WindowOptions& options,
                 const std::function<WebKitWebView*(const std::string& label)>& make_view);
  Window* find(const std::string& label);
  // The window leaves the table once GTK has destroyed it.
  void destroy(const std::string& label);

  // Sets the window's size in logical pixels.
  void resize(Window& w, int width, int height);
  // Centres the window on the monitor it is on (the primary one before it
  // is shown).
  void center(Window& w);

  // Runs a script in the page of every window, or of the window `only_label`
  // when it is not empty.
  void run_script(const std::string& script, const std::string& only_label = "");

 private:
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data);

  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace velmora::shell
