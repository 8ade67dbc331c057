// Peak memory of an export whose every photo's header claims the per-image
// cap, against the run's budget:
//
//   bench_memory WORKDIR [PUPILS]
//
// Half the pupils have a whole photo of that size (a flat picture, small on
// disk), the other half a file of a few kilobytes whose header claims as
// much. All of them go through an HD and LD export with 8 workers (or
// VELMORA_BENCH_THREADS). Prints the wall time, the peak resident memory of
// the process, the budget and the summary. Build it without sanitizers
// (Release).
#include <sys/resource.h>
#include <tbb/global_control.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/image.hpp"
#include "export/jpeg_export.hpp"
#include "store/db.hpp"

namespace fs = std::filesystem;

namespace {

// The largest square 8-bit RGB picture within the per-image cap.
std::uint32_t cap_side() {
  return static_cast<std::uint32_t>(
      std::sqrt(static_cast<double>(velmora::exporter::kMaxDecodedBytes) / 3));
}

// Encoded row by row, so making it takes no photo-sized memory.
void write_flat_photo(const fs::path& path, std::uint32_t side) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::exit(1);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = side;
  c.image_height = side;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(std::size_t{side} * 3);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      row[x * 3] = 180;
      row[x * 3 + 1] = static_cast<JSAMPLE>(120 + y * 40 / side);
      row[x * 3 + 2] = 90;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [PUPILS]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  const int pupils = argc > 2 ? std::atoi(argv[2]) : 16;
  const char* threads_env = std::getenv("VELMORA_BENCH_THREADS");
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                    threads_env != nullptr ? std::atoi(threads_env) : 8);

  fs::create_directories(work);
  const std::uint32_t side = cap_side();
  const fs::path whole = work / ("whole-" + std::to_string(side) + ".jpg");
  if (!fs::exists(whole)) write_flat_photo(whole, side);
  // The first 4 KiB of the whole photo: its header, and a little data.
  const fs::path claims = work / "claims.jpg";
  {
    std::vector<std::uint8_t> b = slurp(whole);
    b.resize(4096);
    std::ofstream(claims, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 4096);
  }

  const fs::path root = work / "shoot";
  fs::remove_all(root);
  velmora::db::Connection conn = velmora::db::open_or_init(root);
  conn.exec("BEGIN");
  conn.prepare("INSERT INTO classe (nom) VALUES ('6A')").run();
  for (int i = 0; i < pupils; ++i) {
    const std::string rel = "eleves/p" + std::to_string(i) + ".jpg";
    fs::create_symlink(fs::absolute(i % 2 ? claims : whole), root / rel);
    conn.prepare(
            "INSERT INTO eleve (classe_id, nom, prenom, photo_path, preview_path) "
            "VALUES (1, ?1, 'P', ?2, ?2)")
        .bind(1, "Nom" + std::to_string(i))
        .bind(2, rel)
        .run();
  }
  conn.exec("COMMIT");

  const auto start = std::chrono::steady_clock::now();
  const velmora::exporter::ExportLimits limits{5u << 20, 600, 800};
  const velmora::exporter::ExportSummary summary =
      velmora::exporter::run_export(conn, root, work / "out", velmora::exporter::ExportScope{},
                                    "[Nom]", velmora::exporter::ExportQuality::Both, limits);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = usage.ru_maxrss / 1024.0;
  const double budget_mb = static_cast<double>(velmora::exporter::kRunMemoryBudget) / (1 << 20);
  std::printf("photo %ux%u (%.0f MiB decoded), %d pupils\n", side, side,
              3.0 * side * side / (1 << 20), pupils);
  std::printf("seconds %.1f\npeak_rss_mib %.0f\nbudget_mib %.0f\npeak/budget %.2f\n", seconds,
              peak_mb, budget_mb, peak_mb / budget_mb);
  std::printf("exported %lld, errors %zu\n", static_cast<long long>(summary.total_exported),
              summary.errors.size());
  return 0;
}
