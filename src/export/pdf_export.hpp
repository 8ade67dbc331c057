// PDF contact sheets: one A4 landscape document per class, 24 photos a
// page with the pupils' names under them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "store/db.hpp"
#include "store/students.hpp"

namespace velmora::exporter {

struct PdfExportSummary {
  std::vector<std::string> classes_written;
  std::vector<std::string> classes_skipped;
  std::vector<std::string> errors;
};
nlohmann::ordered_json to_json(const PdfExportSummary& s);

// One class by id, or every class (none).
using PdfScope = std::optional<std::int64_t>;

// Writes `dest`/pdf/{class}.pdf for the classes of `scope`, "{class} (2).pdf"
// and so on for a class whose name meets an earlier one's; the caller holds
// the shoot lock. Throws velmora::Error for a class that does not
// exist ("Classe introuvable"), a folder or file that cannot be written, or
// a database error.
PdfExportSummary run_pdf_export(db::Connection& conn, const std::filesystem::path& root,
                                const std::filesystem::path& dest, PdfScope scope);

// A photo ready for the layout: at most 195 x 292 pixels, as JPEG.
struct RenderedPhoto {
  students::Eleve eleve;
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NoPhoto {};
struct Failed {
  std::string label;
  std::string message;
};
using EleveRenderOutcome = std::variant<NoPhoto, RenderedPhoto, Failed>;

// Renders every pupil on the parallel pool; the outcomes keep the pupils'
// order.
std::vector<EleveRenderOutcome> render_eleves(const std::filesystem::path& root,
                                              const std::vector<students::Eleve>& eleves);

struct ClassePdf {
  std::vector<std::uint8_t> bytes;
  std::size_t pages = 0;
};

// Lays out at least one photo. Throws velmora::Error
// "Impossible de décoder l'image générée pour le PDF : {e}" when a photo's
// JPEG cannot be decoded.
ClassePdf render_classe_pdf(const std::string& classe, const std::vector<RenderedPhoto>& photos);

// The caption width in points of `text` in Helvetica at `size` points.
float helvetica_width(const std::string& text, float size);

}  // namespace velmora::exporter
