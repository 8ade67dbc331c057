// Each window's web view: the page's scripts, its bridge handler, its
// settings and the signals that keep it on the page's own bundle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "bridge/protocol.hpp"
#include "logging/logging.hpp"
#include "shell/app.hpp"
#include "shell/bridge_script.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {
namespace {

void free_tag(gpointer data, GClosure*) { delete static_cast<ViewTag*>(data); }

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
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string u = uri == nullptr ? "" : uri;
  bool ours =
      u.rfind(std::string(kAppOrigin) + "/", 0) == 0 || u == kAppOrigin || u == "about:blank";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  tag->app->windows().destroy(tag->label);
}

gboolean on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  logging::write(logging::Level::error, "velmora",
                 "the page of window " + tag->label + " ended (" +
                     (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crash" : "memory limit") +
                     "); reloading it");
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
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool navigation = false;
    for (WebKitContextMenuAction a : kNavigation) navigation = navigation || action == a;
    if (navigation) {
      webkit_context_menu_remove(menu, item);
    } else if (!webkit_context_menu_item_is_separator(item)) {
      kept = true;
    }
  }
  g_list_free(items);
  return kept ? FALSE : TRUE;
}

}  // namespace

WebKitWebView* App::new_web_view(const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const std::string& source : {std::string(kBridgeScript), window_label_script(label)}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmora", nullptr);
  connect(ucm, "script-message-with-reply-received::velmora", on_script_message, this, label);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The page's console goes to standard output, beside the log facade.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (const char* inspector = std::getenv("VELMORA_INSPECTOR"); inspector && *inspector == '1')
    webkit_settings_set_enable_developer_extras(settings, TRUE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  connect(view, "close", on_view_close, this, label);
  connect(view, "web-process-terminated", on_process_terminated, this, label);
  return view;
}

}  // namespace velmora::shell
