// The JPEG export of one pupil, one class or the whole school: an HD file
// under a byte cap and an LD file inside a pixel box for every pupil with a
// photo, named from a template.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "export/image.hpp"
#include "students.hpp"

namespace settings {
struct AppSettings;
}

namespace exporter {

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

// --- The steps, for the tests --------------------------------------------------

// The INE trimmed, or "{nom}_{prenom}" when there is none (the bool says so).
std::pair<std::string, bool> identifiant(const students::Eleve& e);

// The template with its tokens replaced and made a file name.
std::string base_name(std::string_view name_template, const students::Eleve& e);

// The file base names given out in one run, per class folder, compared in
// lower case; shared by the run's workers.
class NameTable {
 public:
  // `base`, or "{base} ({n})" with the smallest n from 2 not given out yet.
  std::string take(const std::string& folder, const std::string& base);

 private:
  std::mutex mu_;
  std::map<std::string, std::set<std::string>> used_;
};

// The HD quality search: encodes at 90, 80, ... 40, then shrinks the image
// to 80 % and starts again at 80, at most 15 encodings, and keeps the first
// encoding within `cap` (or the last one). `encode` is the JPEG encoder.
using Encoder = std::function<std::vector<std::uint8_t>(const Image&, int quality)>;
std::vector<std::uint8_t> encode_under_cap(const Image& image, std::uint64_t cap,
                                           const Encoder& encode);

}  // namespace exporter
