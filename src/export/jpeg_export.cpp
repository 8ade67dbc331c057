/*
 * Exports pupils' photos as JPEG files. collect lists the pupils of the scope, and for_each_pupil
 * runs export_eleve on each one in parallel. Each result lands in that pupil's own slot, so the
 * summary keeps the pupils' order. export_eleve opens the oriented photo and applies its
 * brightness. It takes a unique name from the run's shared NameTable, then writes the HD file
 * through encode_under_cap and the LD file reduced into the box. An Error thrown for one pupil
 * becomes a Failed outcome and does not stop the others. Errors from listing the pupils still
 * propagate.
 */
#include "export/jpeg_export.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "base/text.hpp"
#include "export/atomic_file.hpp"
#include "export/buffers.hpp"
#include "export/jpeg_codec.hpp"
#include "export/jpeg_export_steps.hpp"
#include "export/name_table.hpp"
#include "export/parallel.hpp"
#include "store/settings.hpp"

namespace velmora::exporter {

namespace fs = std::filesystem;
using students::Eleve;

ExportLimits limits_from(const settings::AppSettings& s) {
  const double bytes = s.export_hd_max_size_mb * 1024.0 * 1024.0;
  ExportLimits l;
  // Written as a negated test so that NaN, for which every comparison is false, also lands here.
  // For example, 2.5 MB gives 2621440 bytes.
  if (!(bytes > 0)) {
    l.hd_max_bytes = 0;  // negative or NaN
  } else if (bytes >= 18446744073709551616.0) {
    l.hd_max_bytes = std::numeric_limits<std::uint64_t>::max();
  } else {
    l.hd_max_bytes = static_cast<std::uint64_t>(bytes);
  }
  l.ld_max_width = s.export_ld_max_width;
  l.ld_max_height = s.export_ld_max_height;
  return l;
}

nlohmann::ordered_json to_json(const ExportSummary& s) {
  nlohmann::ordered_json j;
  j["totalExported"] = s.total_exported;
  j["identifiantFallbacks"] = s.identifiant_fallbacks;
  j["errors"] = s.errors;
  return j;
}

// An INE that is empty or only whitespace counts as missing. The bool is true for the name
// fallback, which run_export reports by pupil.
std::pair<std::string, bool> identifiant(const Eleve& e) {
  if (e.numero_ine) {
    std::string_view ine = text::trim(*e.numero_ine);
    if (!ine.empty()) return {std::string(ine), false};
  }
  return {e.nom + "_" + e.prenom, true};
}

namespace {

// The search resumes after the inserted value, so a value that contains the token itself is not
// replaced again and the loop ends.
void replace_all(std::string& s, std::string_view token, std::string_view value) {
  for (std::size_t pos = s.find(token); pos != std::string::npos;
       pos = s.find(token, pos + value.size())) {
    s.replace(pos, token.size(), value);
  }
}

std::string label(const Eleve& e) { return e.prenom + " " + e.nom; }

}  // namespace

// Tokens are replaced in the listed order on the whole string. A value holding a later token, such
// as a name containing "[Classe]", has that token replaced too. A missing birth date becomes
// empty.
std::string base_name(std::string_view name_template, const Eleve& e) {
  const std::pair<const char*, std::string> tokens[] = {
      {"[Nom]", e.nom},
      {"[Prenom]", e.prenom},
      {"[Identifiant]", identifiant(e).first},
      {"[Date_Naissance]", e.date_naissance.value_or("")},
      {"[Classe]", e.classe_nom},
  };
  std::string s(name_template);
  for (const auto& [token, value] : tokens) replace_all(s, token, value);
  return text::sanitize_file_component(s);
}

// Bounds of the HD search: the first quality, the lowest before a
// reduction, the quality after one, the step, the share of each side kept,
// the smallest side still reduced, and the number of encodings in all.
constexpr int kHdStartQuality = 90;
constexpr int kHdLowestQuality = 40;
constexpr int kHdQualityAfterReduction = 80;
constexpr int kHdQualityStep = 10;
constexpr float kHdReduction = 0.8f;
constexpr std::uint32_t kHdSmallestReducedSide = 201;
constexpr int kHdMaxEncodings = 15;

// Traced with a cap nothing meets: qualities 90 to 40 take encodings 1 to 6, then the sides become
// 80 % and qualities 80 to 40 take 7 to 11. After a second reduction (64 %), 80 to 50 take 12 to
// 15, and the quality-50 result is returned. A cap of 0 is never met.
std::vector<std::uint8_t> encode_under_cap(const Image& image, std::uint64_t cap,
                                           const Encoder& encode) {
  // The image itself until the first reduction: no copy when the first
  // qualities fit, as they do for most photos.
  Image reduced;
  // A second reduction reads from reduced and replaces it only once area_reduce has returned.
  const Image* working = &image;
  int quality = kHdStartQuality;
  for (int n = 1;; ++n) {
    std::vector<std::uint8_t> bytes = encode(*working, quality);
    if (bytes.size() <= cap || n == kHdMaxEncodings) return bytes;
    if (quality > kHdLowestQuality) {
      quality -= kHdQualityStep;
    } else if (working->width >= kHdSmallestReducedSide &&
               working->height >= kHdSmallestReducedSide) {
      auto shrink = [](std::uint32_t side) {
        return std::max(1u, static_cast<std::uint32_t>(static_cast<float>(side) * kHdReduction));
      };
      // For example, 1000 x 750 becomes 800 x 600. A side of 201 gives 160, while one of 200 is
      // never reduced.
      reduced = area_reduce(*working, shrink(working->width), shrink(working->height));
      working = &reduced;
      quality = kHdQualityAfterReduction;
    } else {
      return bytes;  // too small to reduce: kept although too large
    }
  }
}

namespace {

constexpr std::string_view kJpegExtension = ".jpg";
constexpr int kLdQuality = 85;

// NoPhoto is neither counted nor reported.
struct NoPhoto {};
struct Exported {
  std::optional<std::string> identifiant_fallback;
};
struct Failed {
  std::string label;
  std::string message;
};
using EleveOutcome = std::variant<NoPhoto, Exported, Failed>;

// Holds references to run_export's arguments, so it must not outlive that call. The NameTable is
// shared by every worker.
struct Run {
  const fs::path& root;
  const fs::path& dest;
  const std::string& name_template;
  ExportQuality quality;
  const ExportLimits& limits;
  NameTable names{kJpegExtension};
};

void write_jpeg(const fs::path& dir, const std::string& name,
                const std::vector<std::uint8_t>& bytes) {
  create_folder(dir);
  const fs::path file = dir / name;
  with_context("Impossible d'écrire " + file.string(), [&] { write_file_atomically(file, bytes); });
}

EleveOutcome export_eleve(Run& run, const Eleve& e) {
  if (!e.preview_path) return NoPhoto{};
  const std::string path = (run.root / *e.preview_path).string();
  // Both sets hd and ld.
  const bool hd = run.quality != ExportQuality::Ld;
  const bool ld = run.quality != ExportQuality::Hd;
  const ExportLimits& lim = run.limits;

  // LD alone never needs the full size: the decoder may shrink on the way,
  // and the turn waits until the image is reduced. The photo keeps its
  // share of the run's memory until its files are written.
  const Size ld_box{lim.ld_max_width, lim.ld_max_height};
  LoadedPhoto photo = open_oriented(path, hd ? std::nullopt : std::optional<Size>(ld_box));
  // Brightness is applied once, before both encodings, so the HD and LD files share it.
  Image image = to_jpeg_compatible(apply_brightness(std::move(photo.image), e.photo_brightness));

  const bool fell_back = identifiant(e).second;
  const std::string folder = students::class_folder(e.classe_nom);
  // The same name is used under hd/ and ld/. It stays taken even if a later write throws.
  const std::string name = run.names.take(folder, base_name(run.name_template, e));

  if (hd)
    write_jpeg(run.dest / "hd" / folder, name,
               encode_under_cap(image, lim.hd_max_bytes, encode_jpeg));
  if (ld) {
    const Size size = fit_in_box(photo.width, photo.height, ld_box.width, ld_box.height);
    Image box = reduce_upright(image, photo.orientation, size);
    // The full-size buffer is handed back before the LD encoding, so only the box-sized image
    // stays alive while it is encoded and written.
    return_buffer(std::move(image.pixels));
    image = std::move(box);
    write_jpeg(run.dest / "ld" / folder, name, encode_jpeg(image, kLdQuality));
  }
  // This is the full-size buffer for an HD-only run, or the reduced one otherwise.
  return_buffer(std::move(image.pixels));
  return Exported{fell_back ? std::optional<std::string>(label(e)) : std::nullopt};
}

// For a whole school, the pupils come class by class in list_classes order.
std::vector<Eleve> collect(db::Connection& conn, const ExportScope& scope) {
  switch (scope.kind) {
    case ExportScope::Kind::Eleve: {
      auto e = students::get_eleve(conn, scope.id);
      if (!e) throw Error("Élève introuvable");
      return {std::move(*e)};
    }
    case ExportScope::Kind::Classe:
      return students::list_eleves(conn, scope.id);
    case ExportScope::Kind::Ecole:
      break;
  }
  std::vector<Eleve> all;
  for (const students::Classe& c : students::list_classes(conn)) {
    std::vector<Eleve> list = students::list_eleves(conn, c.id);
    all.insert(all.end(), std::make_move_iterator(list.begin()),
               std::make_move_iterator(list.end()));
  }
  return all;
}

}  // namespace

// Each worker writes only outcomes[i], so the slots need no lock. Only velmora::Error is caught
// per pupil; anything else escapes for_each_pupil and ends the run.
ExportSummary run_export(db::Connection& conn, const fs::path& root, const fs::path& dest,
                         const ExportScope& scope, const std::string& name_template,
                         ExportQuality quality, const ExportLimits& limits) {
  const std::vector<Eleve> eleves = collect(conn, scope);
  Run run{root, dest, name_template, quality, limits};
  PhotoMemory memory(kRunMemoryBudget);
  std::vector<EleveOutcome> outcomes(eleves.size());
  for_each_pupil(eleves.size(), [&](std::size_t i) {
    try {
      outcomes[i] = export_eleve(run, eleves[i]);
    } catch (const Error& e) {
      outcomes[i] = Failed{label(eleves[i]), e.outermost()};
    }
  });

  ExportSummary summary;
  for (const EleveOutcome& o : outcomes) {
    if (const auto* ok = std::get_if<Exported>(&o)) {
      ++summary.total_exported;
      if (ok->identifiant_fallback)
        summary.identifiant_fallbacks.push_back(*ok->identifiant_fallback);
    } else if (const auto* failed = std::get_if<Failed>(&o)) {
      summary.errors.push_back(failed->label + " : " + failed->message);
    }
  }
  return summary;
}

}  // namespace velmora::exporter
