// The JPEG export of one pupil, one class or the whole school: an HD file
// under a byte cap and an LD file inside a pixel box for every pupil with a
// photo, named from a template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/image.hpp"
#include "store/db.hpp"
#include "store/students.hpp"

namespace velmora::settings {
struct AppSettings;
}

namespace velmora::exporter {

enum class ExportQuality { Hd, Ld, Both };

struct ExportLimits {
  std::uint64_t hd_max_bytes = 0;
  std::uint32_t ld_max_width = 0;
  std::uint32_t ld_max_height = 0;
};

// "exportHdMaxSizeMb" × 1024 × 1024 in bytes (fraction dropped, negative or
// NaN as 0, saturated at the largest 64-bit value) and the LD box as stored.
ExportLimits limits_from(const settings::AppSettings& s);

struct ExportScope {
  enum class Kind { Eleve, Classe, Ecole };
  Kind kind = Kind::Ecole;
  std::int64_t id = 0;  // the pupil or the class
};

struct ExportSummary {
  std::int64_t total_exported = 0;
  std::vector<std::string> identifiant_fallbacks;
  std::vector<std::string> errors;
};
nlohmann::ordered_json to_json(const ExportSummary& s);

// Runs the export of `scope` into `dest`/hd and `dest`/ld; the caller holds
// the shoot lock. Throws velmora::Error when the pupils cannot be listed
// ("Élève introuvable" for a pupil that does not exist).
ExportSummary run_export(db::Connection& conn, const std::filesystem::path& root,
                         const std::filesystem::path& dest, const ExportScope& scope,
                         const std::string& name_template, ExportQuality quality,
                         const ExportLimits& limits);

}  // namespace velmora::exporter
