/*
 * Ties the shell together: the constructor stores the options and shared state, sizes the blocking
 * pool and creates an empty window table. start() sets up the web context with per-user data and
 * cache folders, registers the schemes and, when asked, enables automation. run() blocks in the
 * GTK main loop. shutdown() then closes the main-thread queue and stops the worker threads.
 */
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/app_id.hpp"
#include "base/error.hpp"
#include "bridge/protocol.hpp"
#include "bridge/shutdown.hpp"
#include "shell/a11y.hpp"
#include "shell/window_table.hpp"

namespace velmora::shell {
namespace {

// A capture loop checks its stop flag between camera events, well within
// this.
constexpr std::chrono::seconds kCaptureStopTimeout{5};

std::size_t pool_size() {
  unsigned n = std::thread::hardware_concurrency();
  // Clamped to 2..8 threads: an unknown count (0) or 1 gives 2, and 16 gives 8.
  return n < 2 ? 2 : (n > 8 ? 8 : n);
}

}  // namespace

App::App(Options options, shoot::ShootState& shoot, velmora::TetheringState& tethering)
    : options_(std::move(options)),
      shoot_(shoot),
      tethering_(tethering),
      pool_(pool_size()),
      windows_(std::make_unique<WindowTable>()) {}

App::~App() {
  // The windows are destroyed before the context reference is dropped; context_ stays null when
  // start() never ran.
  windows_.reset();
  if (context_ != nullptr) g_object_unref(context_);
}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Capture threads call this; web views may only be touched on the main
  // thread, so the delivery is queued there.
  main_queue_.post(
      [this, script = dispatch_script(event, payload)] { windows_->run_script(script); });
}

std::filesystem::path App::config_dir() { return velmora::user_config_dir(); }

std::filesystem::path App::log_dir() { return velmora::user_log_dir(); }

std::filesystem::path App::resource_dir() {
  // Empty when main could not locate the resource folder from the executable's path.
  if (options_.resource_dir.empty())
    throw velmora::Error("the resource folder of the application is unknown");
  return options_.resource_dir;
}

void App::allow_asset_scope(const std::string& root) { scope_.add(root); }

void App::start() {
  // First, because the accessibility patch must be in place before any window is made.
  guard_accessibles();
  std::string app_data = std::string(g_get_user_data_dir()) + "/" + velmora::kAppIdentifier;
  std::string app_cache = std::string(g_get_user_cache_dir()) + "/" + velmora::kAppIdentifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", app_data.c_str(), "base-cache-directory", app_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager.
  g_object_unref(data);
  register_schemes();
  if (options_.automation) enable_automation();
}

Window& App::create_window(const WindowOptions& options) {
  return windows_->create(options,
                          [this](const std::string& label) { return new_web_view(label); });
}

void App::run() { gtk_main(); }

bool App::shutdown() {
  main_queue_.close();
  // Returns false when the capture loop has not stopped within kCaptureStopTimeout.
  return stop_worker_threads(tethering_, pool_, kCaptureStopTimeout);
}

}  // namespace velmora::shell
