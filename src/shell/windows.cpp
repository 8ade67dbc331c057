// Windows by label, each holding one web view (and, for the main window, the
// menu bar above it).
#include <cstdlib>

#include "error.hpp"
#include "logging.hpp"
#include "shell/app.hpp"
#include "shell/bridge_script.hpp"
#include "shell/protocol.hpp"

namespace shell {
namespace {

// Frees the ViewTag, holding the App and the label, that each connection made below received.
void free_tag(gpointer data, GClosure*) { delete static_cast<ViewTag*>(data); }

// Each connection gets its own tag. Handlers therefore find their window by label on every call
// and do nothing once it is gone.
template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, App* app,
             const std::string& label) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new ViewTag{app, label}, free_tag,
                        GConnectFlags(0));
}

// Keeps every web view on the page's own bundle: links to anything else are
// not followed and never open a new view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Response decisions, about a resource already fetched, are left to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string u = uri == nullptr ? "" : uri;
  // A URI counts as the app's when it equals the origin, starts with the origin followed by a
  // slash, or is about:blank. The slash keeps out a host that merely begins with the same
  // characters. A missing URI becomes empty and so is not the app's.
  bool ours =
      u.rfind(std::string(kAppOrigin) + "/", 0) == 0 || u == kAppOrigin || u == "about:blank";
  // New-window requests are refused even for the app's own pages. Returning TRUE after ignoring
  // the request stops further handlers and WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  // A page's window.close() arrives here. Destroying the GTK window bypasses delete-event, so
  // intercept_close does not apply, and on_destroy then erases the record.
  if (Window* w = tag->app->find_window(tag->label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  logging::write(logging::Level::error, "velmora",
                 "the page of window " + tag->label + " ended (" +
                     (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crash" : "memory limit") +
                     "); reloading it");
  // The window and its record stay. Only the page is loaded again, with its in-page state lost.
  webkit_web_view_reload(view);
  return FALSE;
}

// The web view's own menu offers Back, Forward, Stop and Reload; a reload
// drops every screen's state (the class shown, the pending automatic move, an
// open form). Those entries go; the editing ones of text fields stay, and a
// menu left with nothing else is not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  static constexpr WebKitContextMenuAction kNavigation[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD};
  bool kept = false;
  // The list is copied because removing items from the menu changes the list that the menu
  // returned while it is being walked.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool navigation = false;
    for (WebKitContextMenuAction a : kNavigation) navigation = navigation || action == a;
    if (navigation) {
      webkit_context_menu_remove(menu, item);
    } else if (!webkit_context_menu_item_is_separator(item)) {
      // Separators alone do not keep the menu. A menu of Back, a separator and Reload, for
      // example, ends with only the separator and is not shown.
      kept = true;
    }
  }
  g_list_free(items);
  // TRUE tells WebKit that the handler dealt with the menu, so no menu is shown.
  return kept ? FALSE : TRUE;
}

}  // namespace

WebKitWebView* App::new_web_view(const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Both scripts go into the top frame only, before the page's own scripts, on every load in this
  // view. The bridge script is added before the label script.
  for (const std::string& source : {std::string(kBridgeScript), window_label_script(label)}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Messages the page posts to the handler named velmora reach on_script_message with a reply to
  // give. The detailed signal name limits the connection to that handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
  connect(ucm, "script-message-with-reply-received::velmora", on_script_message, this, label);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager, so the one returned by _new is
  // dropped here.
  g_object_unref(ucm);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The page's console goes to standard output, beside the log facade.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The inspector is turned on only when VELMORA_INSPECTOR starts with 1. If it is unset or empty,
  // the inspector stays off.
  if (const char* inspector = std::getenv("VELMORA_INSPECTOR"); inspector && *inspector == '1')
    webkit_settings_set_enable_developer_extras(settings, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  connect(view, "close", on_view_close, this, label);
  connect(view, "web-process-terminated", on_process_terminated, this, label);
  return view;
}

// Throws for an empty or taken label before any widget exists, so a failed call leaves nothing
// behind.
Window& App::create_window(const WindowOptions& options) {
  if (options.label.empty()) throw velmora::Error("a window needs a label");
  if (windows_.count(options.label) != 0)
    throw velmora::Error("a window with the label `" + options.label + "` already exists");

  auto w = std::make_unique<Window>();
  w->label = options.label;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, options.title.c_str());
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
  // The view's handlers are connected under the same label as the record, so their lookups find
  // this window.
  w->view = new_web_view(options.label);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  connect(w->window, "delete-event", on_delete_event, this, options.label);
  connect(w->window, "destroy", on_destroy, this, options.label);
  connect(w->window, "configure-event", on_configure, this, options.label);

  if (!options.url.empty()) webkit_web_view_load_uri(w->view, options.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->window));
  // The menu bar appears once the page has given it entries.
  if (w->menu_bar != nullptr) gtk_widget_hide(w->menu_bar);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));

  // The reference is taken before the move, which empties the unique_ptr while the Window stays at
  // the same address in the map.
  Window& ref = *w;
  windows_[options.label] = std::move(w);
  return ref;
}

gboolean App::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  Window* w = tag->app->find_window(tag->label);
  // Without intercept_close, returning FALSE lets GTK destroy the window. With it set, the page of
  // this window is told through emit_on_main and the window stays open.
  if (w == nullptr || !w->intercept_close) return FALSE;
  tag->app->emit_on_main(kCloseRequestedEvent,
                         dispatch_script(kCloseRequestedEvent, nlohmann::ordered_json()),
                         tag->label);
  return TRUE;
}

void App::on_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  App* app = tag->app;
  std::string label = tag->label;
  // Erasing runs ~Window, which drops the accelerator group reference. GTK is already tearing down
  // the widgets.
  app->windows_.erase(label);
  // The application lives as long as its main window.
  if (label == kMainLabel) gtk_main_quit();
}

gboolean App::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  Window* w = tag->app->find_window(tag->label);
  if (w != nullptr && event->configure.width == w->pending_width &&
      event->configure.height == w->pending_height) {
    w->pending_width = 0;
    w->pending_height = 0;
  }
  return FALSE;
}

void App::destroy_window(const std::string& label) {
  // Destruction goes straight to the destroy signal, bypassing delete-event and intercept_close.
  if (Window* w = find_window(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

void App::resize_window(Window& w, int width, int height) {
  w.pending_width = width;
  w.pending_height = height;
  gtk_window_resize(w.window, width, height);
}

void App::center_window(Window& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  // With no monitor for the window and no primary one, the first monitor is used. With none at
  // all, nothing moves.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  // A pending size wins over gtk_window_get_size. For example, 800 by 600 requested on a 1920 by
  // 1080 monitor centres at 560,240 even while GTK still reports the old size.
  if (w.pending_width > 0) {
    width = w.pending_width;
    height = w.pending_height;
  }
  gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace shell
