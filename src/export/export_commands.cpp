/*
 * Runs the decoded JPEG and PDF export requests against the shoot. run_jpeg_command loads the
 * export limits first, then inside the shoot lock turns the request's kind into a scope (the
 * current pupil, the active class or the whole school), resolves the destination folder and runs
 * the export. run_pdf_command does the same for the PDF. A missing selection or a relative folder
 * throws velmora::Error with the text the page shows.
 */
#include "export/export_commands.hpp"

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_read.hpp"
#include "export/pdf_export.hpp"
#include "store/settings.hpp"
#include "store/shoot.hpp"

namespace velmora::exporter {

namespace fs = std::filesystem;

namespace {

const char kNoActiveClass[] = "Aucune classe active dans la fenêtre principale.";
const char kNoCurrentPupil[] = "Aucun élève sélectionné dans la fenêtre principale.";
const char kRelativeDestination[] = "Le dossier d'export doit être un chemin absolu.";

struct QualityName {
  const char* name;
  ExportQuality quality;
};
// Serves both to look the name up and to build the list of accepted names in the error text.
constexpr QualityName kQualities[] = {
    {"hd", ExportQuality::Hd}, {"ld", ExportQuality::Ld}, {"both", ExportQuality::Both}};

fs::path destination(const std::optional<std::string>& dest, const shoot::ShootHandle& h) {
  if (!dest) return fs::path(h.root) / "export";
  // An empty or relative folder would land wherever the program was started.
  const fs::path folder(*dest);
  if (!folder.is_absolute()) throw Error(kRelativeDestination);
  return folder;
}

std::int64_t active_class(const shoot::ShootHandle& h) {
  if (!h.classe_active_id) throw Error(kNoActiveClass);
  return *h.classe_active_id;
}

}  // namespace

// For "xl" the error reads: unknown variant `xl`, expected one of `hd`, `ld`, `both`.
ExportQuality decode_quality(const nlohmann::ordered_json& value) {
  if (!value.is_string()) json_read::invalid_type(value, "string or map");
  const std::string s = value.get<std::string>();
  std::string expected;
  for (const QualityName& q : kQualities) {
    if (s == q.name) return q.quality;
    expected += std::string(expected.empty() ? "" : ", ") + "`" + q.name + "`";
  }
  throw json_read::DecodeError("unknown variant `" + s + "`, expected one of " + expected);
}

nlohmann::ordered_json run_jpeg_command(const JpegRequest& request, Host& host,
                                        shoot::ShootState& state) {
  // Read before the lock, so a slow settings file never holds the shoot.
  const ExportLimits limits = limits_from(settings::load_current(host));
  return shoot::with_shoot(state, [&](shoot::ShootHandle& h) {
    // The school scope keeps id 0; only the pupil and class kinds set one.
    ExportScope scope{request.kind, 0};
    switch (request.kind) {
      case ExportScope::Kind::Eleve:
        if (!h.eleve_courant_id) throw Error(kNoCurrentPupil);
        scope.id = *h.eleve_courant_id;
        break;
      case ExportScope::Kind::Classe:
        scope.id = active_class(h);
        break;
      case ExportScope::Kind::Ecole:
        break;
    }
    // The destination is resolved inside the lock, since the default folder depends on the shoot's
    // root; a relative folder throws before any export work begins.
    return to_json(run_export(h.conn, h.root, destination(request.dest_folder, h), scope,
                              request.name_template, request.quality, limits));
  });
}

nlohmann::ordered_json run_pdf_command(const PdfRequest& request, shoot::ShootState& state) {
  return shoot::with_shoot(state, [&](shoot::ShootHandle& h) {
    PdfScope scope;
    // Otherwise the scope stays default-constructed; with the flag set, a missing active class
    // throws before run_pdf_export is called.
    if (request.active_class_only) scope = active_class(h);
    return to_json(run_pdf_export(h.conn, h.root, destination(request.dest_folder, h), scope));
  });
}

}  // namespace velmora::exporter
