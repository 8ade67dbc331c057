// The GTK application: the window table, each window's web view, the
// page-shell bridge, the two URI schemes, menus and dialogs. It is also the
// Host the core talks to. GTK and WebKit stay in the files that draw: this
// header names their types only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "bridge/asset_scope.hpp"
#include "bridge/blocking_pool.hpp"
#include "bridge/bridge_calls.hpp"
#include "bridge/main_thread.hpp"
#include "commands.hpp"
#include "host.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velmora::shell {

struct Window;
class WindowTable;
class App;

// What a web view's signal handlers need to find their window again.
struct ViewTag {
  App* app;
  std::string label;
};

class App : public velmora::Host, public BridgeTarget {
 public:
  struct Options {
    std::filesystem::path resource_dir;
    bool automation = false;
  };

  App(Options options, shoot::ShootState& shoot, velmora::TetheringState& tethering);
  ~App() override;

  // Host, and BridgeTarget for the same three
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::filesystem::path config_dir() override;
  std::filesystem::path log_dir() override;
  std::filesystem::path resource_dir() override;
  void allow_asset_scope(const std::string& root) override;

  // BridgeTarget
  void invoke(const std::string& command, const commands::Args& args, BridgeReply reply) override;
  bool has_window(const std::string& label) override;
  void open_window(const WindowOptions& options) override;
  void act_on_window(const std::string& label, WindowAction action) override;
  void set_window_size(const std::string& label, int width, int height) override;
  void set_intercept_close(const std::string& label, bool enabled) override;
  void choose_file(const std::string& caller, const FileDialog& dialog, BridgeReply reply) override;
  void confirm(const std::string& caller, const std::string& message, const std::string& title,
               BridgeReply reply) override;
  void context_menu(const std::string& label, const std::vector<std::string>& items,
                    BridgeReply reply) override;
  void set_menu_bar(const std::vector<Submenu>& submenus) override;
  void open_resource(const std::filesystem::path& file, BridgeReply reply) override;

  // Sets up the web context and its schemes; GTK must be initialised.
  void start();

  // Creates a window with its web view; throws velmora::Error when the
  // label is taken.
  Window& create_window(const WindowOptions& options);
  WindowTable& windows() { return *windows_; }

  // The event loop; returns when the main window is gone.
  void run();

  // Once run() has returned: drops the hand-offs still to come and stops
  // the capture loop and the blocking pool. False when the capture loop
  // would not stop (see stop_worker_threads).
  bool shutdown();

  // Sends the menu event to the main window only (menus.cpp).
  void emit_menu_choice(const nlohmann::ordered_json& payload);
  // The web view a WebDriver session asks for (automation.cpp).
  WebKitWebView* automation_web_view();

 private:
  // bridge.cpp; a GTK signal handler, with the C types of gboolean and
  // gpointer.
  static int on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, void* data);

  // schemes.cpp
  void register_schemes();

  // web_view.cpp
  WebKitWebView* new_web_view(const std::string& label);

  // automation.cpp
  void enable_automation();

  Options options_;
  shoot::ShootState& shoot_;
  velmora::TetheringState& tethering_;
  AssetScope scope_;
  // Every hand-off from another thread to the windows goes through it.
  MainThreadQueue main_queue_;
  BlockingPool pool_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WindowTable> windows_;
  int automation_windows_ = 0;
  bool main_given_to_automation_ = false;
};

}  // namespace velmora::shell
