// Times one export run over given photos, the way the commands run it: a
// shoot with `classes` classes and `pupils` pupils whose previews are the
// photos (used in turn), exported in one of three ways:
//
//   bench_export ld|hd|pdf PUPILS CLASSES WORKDIR PHOTO...
//
//   ld   LD files in the 600 x 800 box
//   hd   HD files under a 5 MB cap
//   pdf  one contact sheet per class
//
// VELMORA_BENCH_THREADS limits the parallel pool to that many threads.
// VELMORA_BENCH_PRENOM gives every pupil that first name instead of "P"
// (for instance one the contact sheets' encoding lacks).
// Prints the wall time of the run alone, the peak resident memory of the
// process, and the summary. Build it without sanitizers (Release).
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export/jpeg_export.hpp"
#include "export/pdf_export.hpp"
#include "store/db.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s ld|hd|pdf PUPILS CLASSES WORKDIR PHOTO...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const int pupils = std::atoi(argv[2]), classes = std::atoi(argv[3]);
  const fs::path work = argv[4];
  std::vector<fs::path> photos(argv + 5, argv + argc);

  std::unique_ptr<tbb::global_control> threads;
  if (const char* n = std::getenv("VELMORA_BENCH_THREADS"))
    threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    std::atoi(n));
  const char* prenom_env = std::getenv("VELMORA_BENCH_PRENOM");
  const std::string prenom = prenom_env != nullptr ? prenom_env : "P";
  fs::remove_all(work);
  const fs::path root = work / "shoot";
  velmora::db::Connection conn = velmora::db::open_or_init(root);
  conn.exec("BEGIN");
  for (int c = 0; c < classes; ++c)
    conn.prepare("INSERT INTO classe (nom) VALUES (?1)")
        .bind(1, "Classe " + std::to_string(c))
        .run();
  for (int i = 0; i < pupils; ++i) {
    // Each pupil its own preview file, as in a real shoot: a link to a photo.
    const std::string rel = "eleves/p" + std::to_string(i) + ".jpg";
    fs::create_symlink(fs::absolute(photos[i % photos.size()]), root / rel);
    conn.prepare(
            "INSERT INTO eleve (classe_id, nom, prenom, photo_path, preview_path) "
            "VALUES (?1, ?2, ?4, ?3, ?3)")
        .bind(1, std::int64_t{i % classes + 1})
        .bind(2, "Nom" + std::to_string(i))
        .bind(3, rel)
        .bind(4, prenom)
        .run();
  }
  conn.exec("COMMIT");

  const fs::path dest = work / "out";
  const auto start = std::chrono::steady_clock::now();
  std::string summary;
  if (mode == "pdf") {
    summary = velmora::exporter::to_json(
                  velmora::exporter::run_pdf_export(conn, root, dest, std::nullopt))
                  .dump();
  } else {
    const velmora::exporter::ExportLimits limits{5u << 20, 600, 800};
    summary =
        velmora::exporter::to_json(velmora::exporter::run_export(
                                       conn, root, dest, velmora::exporter::ExportScope{}, "[Nom]",
                                       mode == "hd" ? velmora::exporter::ExportQuality::Hd
                                                    : velmora::exporter::ExportQuality::Ld,
                                       limits))
            .dump();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.3f\nmax_rss_kb %ld\nsummary %.300s\n", seconds, usage.ru_maxrss,
              summary.c_str());
  return 0;
}
