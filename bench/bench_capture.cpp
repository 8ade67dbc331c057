// The camera loop against the scripted camera: how long a shot takes from
// the camera's file event to PhotoAssigned once it is judged complete (the
// quiet time passes on the scripted clock, and the transfer is a small
// in-memory file), and whether memory stays flat over 1,000 shots in a row.
// The shoot lives in the system's temporary folder, which must be on disk
// for the figures to mean what they say.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "capture/camera_loop.hpp"
#include "capture/scripted_camera.hpp"
#include "commands.hpp"
#include "host.hpp"
#include "store/shoot.hpp"
#include "store/students.hpp"
#include "store/tethering.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::capture::Step;

// Records when the last PhotoAssigned left, and can act on it as the page
// does (automatic advance to the next pupil).
class BenchHost : public velmora::Host {
 public:
  void emit(std::string_view, const nlohmann::ordered_json& payload) override {
    if (payload["type"] != "PhotoAssigned") return;
    assigned_at = Clock::now();
    ++assigned;
    if (on_assigned) on_assigned();
  }
  std::filesystem::path config_dir() override { return {}; }
  std::filesystem::path log_dir() override { return {}; }
  std::filesystem::path resource_dir() override { return {}; }
  void allow_asset_scope(const std::string&) override {}

  Clock::time_point assigned_at;
  long assigned = 0;
  std::function<void()> on_assigned;
};

// A shoot with one class of 30 pupils, the first one current.
struct Bench {
  Bench() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    velmora::commands::Context ctx{host, state, tethering, nullptr, &scripted.env};
    call(ctx, "create_shoot", {{"parentDir", dir.string()}, {"ecoleNom", "Bench"}});
    std::lock_guard<std::mutex> lock(state.mutex);
    auto& h = *state.handle;
    h.conn.exec("INSERT INTO classe (nom) VALUES ('6e A')");
    classe = h.conn.last_insert_rowid();
    for (int i = 0; i < 30; ++i)
      velmora::students::add_eleve(h.conn, classe,
                                   {"Nom" + std::to_string(i), "Prénom", {}, {}, {}});
    velmora::students::set_classe_active(h, classe);
  }
  ~Bench() { std::filesystem::remove_all(dir); }

  static void call(velmora::commands::Context& ctx, const char* name, nlohmann::ordered_json args) {
    velmora::commands::Args a;
    a.json = std::move(args);
    velmora::commands::dispatch_command(name, a, ctx, [](velmora::commands::Reply r) {
      if (!r.ok) std::abort();
    });
  }

  void run() {
    velmora::capture::run_tethering_loop(host, state, tethering.stop_requested, scripted.env);
  }

  std::filesystem::path dir;
  BenchHost host;
  velmora::shoot::ShootState state;
  velmora::TetheringState tethering;
  velmora::capture::ScriptedEnvironment scripted;
  std::int64_t classe = 0;
};

// A JPEG of `size` bytes whose image data is noise, so the check that a
// download is whole walks as much data as a camera file of that size holds.
std::string synthetic_jpeg(std::size_t size) {
  std::string out = "\xFF\xD8\xFF\xDA";
  out += std::string("\x00\x08\x01\x01\x00\x00\x3F\x00", 8);
  std::uint32_t x = 2463534242u;
  while (out.size() < size) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const char byte = static_cast<char>(x & 0xFF);
    out += byte;
    if (byte == '\xFF') out += '\0';
  }
  return out + "\xFF\xD9";
}

long current_rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One shot per iteration: the JPEG's file event, then the waits that run
// out the quiet time; timed from the event to PhotoAssigned. With the
// second argument 0 every shot lands on the same pupil, so SQLite finds the
// row unchanged and writes nothing; with 1 each shot goes to a pupil who has
// no photo yet, so each one commits a real write.
void BM_FileEventToPhotoAssigned(benchmark::State& state) {
  Bench b;
  b.scripted.camera.any_file = synthetic_jpeg(static_cast<std::size_t>(state.range(0)));
  b.scripted.camera.log_downloads = false;
  const bool new_pupil_each_shot = state.range(1) != 0;
  Clock::time_point event_at;
  int n = 0;
  for (auto _ : state) {
    if (new_pupil_each_shot) {
      std::lock_guard<std::mutex> lock(b.state.mutex);
      auto& h = *b.state.handle;
      const std::string nom = "Nouveau" + std::to_string(n);
      auto e = velmora::students::add_eleve(
          h.conn, b.classe,
          {.nom = nom, .prenom = "Élève", .date_naissance = {}, .numero_ine = {}, .sexe = {}});
      velmora::students::set_eleve_courant(h, e.id);
    }
    bool sent = false;
    b.scripted.camera.source = [&]() -> std::optional<Step> {
      if (!sent) {
        sent = true;
        event_at = Clock::now();
        return Step::file_added("IMG_" + std::to_string(n++) + ".JPG");
      }
      return std::nullopt;  // waits time out until the shot is filed, then stop
    };
    b.scripted.camera.on_script_end = [&] {
      if (b.host.assigned_at > event_at) b.tethering.stop_requested = true;
    };
    b.tethering.stop_requested = false;
    b.run();
    state.SetIterationTime(std::chrono::duration<double>(b.host.assigned_at - event_at).count());
  }
}
BENCHMARK(BM_FileEventToPhotoAssigned)
    ->ArgNames({"bytes", "new_pupil"})
    ->Args({64 << 10, 0})
    ->Args({64 << 10, 1})
    ->Args({4 << 20, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 1,000 shots in one run of the loop, the current pupil moving on after
// each as automatic advance does. Resident memory after the first 100
// shots and at the end shows whether filing keeps anything per shot.
void BM_Thousand_Shots(benchmark::State& state) {
  for (auto _ : state) {
    Bench b;
    b.scripted.camera.any_file = synthetic_jpeg(64 << 10);
    b.scripted.camera.log_downloads = false;
    velmora::commands::Context ctx{b.host, b.state, b.tethering, nullptr, &b.scripted.env};
    long rss_at_100 = 0;
    b.host.on_assigned = [&] {
      Bench::call(ctx, "eleve_courant_next", nlohmann::ordered_json::object());
      if (b.host.assigned == 100) rss_at_100 = current_rss_kb();
    };
    int shot = 0, phase = 0;
    b.scripted.camera.source = [&]() -> std::optional<Step> {
      if (shot == 1000) {
        b.tethering.stop_requested = true;
        return Step::timeout();
      }
      // A file, then two waits that run out the quiet time.
      if (phase++ == 0) return Step::file_added("IMG_" + std::to_string(shot) + ".JPG");
      if (phase == 3) phase = 0, ++shot;
      return Step::timeout();
    };
    b.run();
    if (b.host.assigned != 1000) state.SkipWithError("not every shot was filed");
    state.counters["rss_after_100_kb"] = static_cast<double>(rss_at_100);
    state.counters["rss_after_1000_kb"] = static_cast<double>(current_rss_kb());
    state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
  }
}
BENCHMARK(BM_Thousand_Shots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
