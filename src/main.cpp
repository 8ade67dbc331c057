// Start-up: camera drivers, diagnostic line, logging, shared state, then the
// window system, which keeps the main thread until the user quits.
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/startup.hpp"
#include "base/app_id.hpp"
#include "bridge/protocol.hpp"
#include "logging/logging.hpp"
#include "shell/app.hpp"
#include "shell/window_table.hpp"
#include "store/shoot.hpp"
#include "store/tethering.hpp"

namespace {

[[noreturn]] void launch_failure(const std::string& text) {
  std::fprintf(stderr, "error while running the Velmora application: %s\n", text.c_str());
  std::fflush(stderr);
  std::exit(101);
}

std::optional<std::filesystem::path> resource_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return velmora::startup::resource_dir_for_executable(exe);
}

std::uint32_t saturate(std::int64_t v) {
  if (v < 0) return 0;
  if (v > UINT32_MAX) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// The first size of the main window: 85 % of the primary monitor, counted
// in physical pixels, then centred; and the diagnostic line, which can only
// be logged once logging runs.
void setup_main_window(velmora::shell::App& app, const std::string& diagnostic) {
  velmora::shell::Window* main = app.windows().find(velmora::shell::kMainLabel);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor =
      main != nullptr && display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor != nullptr) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    auto [width, height] = velmora::startup::main_window_physical_size(
        saturate(std::int64_t{geometry.width} * scale),
        saturate(std::int64_t{geometry.height} * scale));
    app.windows().resize(*main, velmora::shell::logical_from_physical(width, scale),
                         velmora::shell::logical_from_physical(height, scale));
    app.windows().center(*main);
  }
  velmora::logging::write(velmora::logging::Level::info, "kestrune", diagnostic);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Camera drivers, while the process still has one thread.
  std::optional<std::filesystem::path> resources = resource_dir();
  if (resources) velmora::startup::configure_camera_drivers(*resources);
  // 2. The diagnostic, read back from the environment.
  std::string diagnostic = velmora::startup::diagnostic_text();
  // 3. Logging.
  try {
    velmora::logging::Options options;
    options.dir = velmora::user_log_dir();
    velmora::logging::init(options);
  } catch (const std::exception& e) {
    launch_failure(e.what());
  }
  // 4. The shared state, alive for the whole process: a capture thread that
  // does not stop when asked may still hold it while the process ends.
  auto* tethering = new velmora::TetheringState();
  auto* shoot = new velmora::shoot::ShootState();

  // 5. The window system. Only the shell reads the command line.
  gboolean automation = FALSE;
  GOptionEntry entries[] = {{"automation", 0, 0, G_OPTION_ARG_NONE, &automation,
                             "Let a WebDriver session drive the windows", nullptr},
                            {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_set_prgname("velmora");
  GOptionContext* parser = g_option_context_new(nullptr);
  g_option_context_add_main_entries(parser, entries, nullptr);
  g_option_context_add_group(parser, gtk_get_option_group(FALSE));
  // Arguments meant for nobody (a launcher's extras) do not stop the program.
  g_option_context_set_ignore_unknown_options(parser, TRUE);
  GError* error = nullptr;
  if (!g_option_context_parse(parser, &argc, &argv, &error)) {
    std::string text = error->message;
    g_error_free(error);
    launch_failure(text);
  }
  g_option_context_free(parser);
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    launch_failure(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  g_set_application_name(velmora::kProductName);

  velmora::shell::App::Options app_options;
  if (resources) app_options.resource_dir = *resources;
  app_options.automation = automation;
  // Lives until the process ends, like the state it hands to commands.
  auto* app = new velmora::shell::App(std::move(app_options), *shoot, *tethering);
  try {
    app->start();
    velmora::shell::WindowOptions options;
    options.label = velmora::shell::kMainLabel;
    options.url = std::string(velmora::shell::kAppOrigin) + "/index.html";
    options.title = velmora::kProductName;
    options.width = 1000;
    options.height = 700;
    app->create_window(options);
  } catch (const std::exception& e) {
    launch_failure(e.what());
  }
  setup_main_window(*app, diagnostic);
  app->run();
  if (!app->shutdown()) {
    // The capture thread may still log or read the shared state: the static
    // destructors must not run under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
