// Exports a shoot again and again until it is killed: the crash-safety test
// kills it at random points and then looks at what the final names hold.
// With a size limit it exports once with files capped at that many bytes,
// as on a full disk.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "export/jpeg_export.hpp"
#include "export/pdf_export.hpp"
#include "store/db.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s SHOOT DEST [FILE_SIZE_LIMIT]\n", argv[0]);
    return 2;
  }
  const bool once = argc == 4;
  if (once) {
    // Writes past the limit fail with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  const std::filesystem::path root = argv[1], dest = argv[2];
  velmora::db::Connection conn = velmora::db::open_or_init(root.string());
  const velmora::exporter::ExportLimits limits{10u << 20, 150, 200};
  for (;;) {
    const auto summary =
        velmora::exporter::run_export(conn, root, dest, velmora::exporter::ExportScope{}, "[Nom]",
                                      velmora::exporter::ExportQuality::Both, limits);
    velmora::exporter::run_pdf_export(conn, root, dest, std::nullopt);
    if (once) {
      std::printf("%s\n", velmora::exporter::to_json(summary).dump().c_str());
      return 0;
    }
  }
}
