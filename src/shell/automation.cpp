// WebDriver support, switched on only by --automation.
#include <webkit2/webkit2.h>

#include "base/app_id.hpp"
#include "bridge/protocol.hpp"
#include "logging/logging.hpp"
#include "shell/app.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {

// Must equal the browserName the WebDriver client asks for.
constexpr const char* kAutomationBrowserName = "velmora";

void App::enable_automation() {
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(
      context_, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kAutomationBrowserName);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                           return static_cast<App*>(d)->automation_web_view();
                         }),
                         data);
      }),
      this);
}

WebKitWebView* App::automation_web_view() {
  // The session's first browsing context is the real main window, so tests
  // drive the application as a person sees it; later ones are blank windows.
  if (!main_given_to_automation_) {
    if (Window* main = windows_->find(kMainLabel)) {
      main_given_to_automation_ = true;
      return main->view;
    }
  }
  WindowOptions options;
  options.label = "automation-" + std::to_string(++automation_windows_);
  options.title = velmora::kProductName;
  options.width = 800;
  options.height = 600;
  return create_window(options).view;
}

}  // namespace velmora::shell
