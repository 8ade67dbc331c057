// Reading and importing large pupil lists.
//
//   bench_import read FILE      one timed import::read_all_rows, as a JSON line
//   bench_import commit FILE    one timed import::commit_import into a fresh shoot
//   bench_import --files=DIR [--benchmark_...]
//                               Google Benchmark of both over every list in DIR
//
// The single-shot forms are what bench/import_compare.py runs, one process
// per file, so that each peak memory figure belongs to one file alone.
// Lists have the columns Nom, Prénom, Classe, Naissance, INE, Sexe and a
// header row.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "import/import.hpp"
#include "store/db.hpp"

namespace {

namespace fs = std::filesystem;

// The columns the generated lists use, header row skipped.
auto list_mapping() -> velmora::import::ColumnMapping {
  velmora::import::ColumnMapping m;
  m.nom = 0;
  m.prenom = 1;
  m.classe = 2;
  m.date_naissance = 3;
  m.ine = 4;
  m.sexe = 5;
  m.skip_first_row = true;
  return m;
}

// A fresh shoot database, removed with its folder afterwards.
class ScratchShoot {
 public:
  ScratchShoot() {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("velmora-bench-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    conn_ = velmora::db::open_or_init(root_);
  }
  ~ScratchShoot() {
    conn_ = velmora::db::Connection();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  velmora::db::Connection& conn() { return conn_; }

 private:
  fs::path root_;
  velmora::db::Connection conn_;
};

// The high-water mark of this process's own memory. getrusage's ru_maxrss
// would also count what the parent held when it forked us.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int single_shot(std::string_view mode, const std::string& path) {
  try {
    if (mode == "read") {
      auto start = std::chrono::steady_clock::now();
      std::vector<velmora::import::Row> rows = velmora::import::read_all_rows(path);
      double s = seconds_since(start);
      std::size_t cells = 0;
      for (const auto& r : rows) cells += r.size();
      std::printf("{\"rows\": %zu, \"cells\": %zu, \"seconds\": %.6f, \"peakKiB\": %ld}\n",
                  rows.size(), cells, s, peak_rss_kib());
      return 0;
    }
    if (mode == "commit") {
      ScratchShoot shoot;
      auto start = std::chrono::steady_clock::now();
      velmora::import::ImportResult r =
          velmora::import::commit_import(shoot.conn(), path, list_mapping());
      double s = seconds_since(start);
      std::printf(
          "{\"eleves\": %llu, \"classes\": %llu, \"seconds\": %.6f, \"rowsPerSecond\": %.0f, "
          "\"peakKiB\": %ld}\n",
          static_cast<unsigned long long>(r.total_eleves),
          static_cast<unsigned long long>(r.total_classes), s,
          static_cast<double>(r.total_eleves) / s, peak_rss_kib());
      return 0;
    }
  } catch (const velmora::Error& e) {
    std::fprintf(stderr, "bench_import: %s\n", e.full().c_str());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_import read|commit FILE | --files=DIR [benchmark flags]\n");
  return 2;
}

void BM_ReadAllRows(benchmark::State& state, const std::string& path) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto table = velmora::import::read_all_rows(path);
    rows = table.size();
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_CommitImport(benchmark::State& state, const std::string& path) {
  std::uint64_t eleves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      ScratchShoot shoot;
      state.ResumeTiming();
      eleves = velmora::import::commit_import(shoot.conn(), path, list_mapping()).total_eleves;
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(eleves) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::string_view(argv[1]) == "read" || std::string_view(argv[1]) == "commit"))
    return single_shot(argv[1], argv[2]);

  std::vector<char*> rest;
  std::string dir;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--files=", 0) == 0) {
      dir = std::string(a.substr(8));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (dir.empty()) return single_shot("", "");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::string name = f.filename().string();
    benchmark::RegisterBenchmark(("read/" + name).c_str(), BM_ReadAllRows, f.string())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("commit/" + name).c_str(), BM_CommitImport, f.string())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
