/*
 * Builds one contact sheet per class. run_pdf_export lists the classes, keeping only one when a
 * scope is given. render_eleves turns every pupil's photo into a small JPEG in parallel,
 * render_classe_pdf lays them out, and the sheet is written to pdf/ atomically. A layout error
 * skips its class, and pupil errors are reported only for a class whose sheet is written. The
 * NameTable gives classes whose names meet as file names distinct sheet names.
 */
#include "export/pdf_export.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "export/atomic_file.hpp"
#include "export/buffers.hpp"
#include "export/image.hpp"
#include "export/jpeg_codec.hpp"
#include "export/name_table.hpp"
#include "export/parallel.hpp"

namespace velmora::exporter {

namespace fs = std::filesystem;
using students::Eleve;

namespace {

// The largest photo on a sheet, in pixels, and its JPEG quality.
constexpr Size kPhotoBox{195, 292};
constexpr int kPhotoQuality = 85;

// The folder of the contact sheets under the export's destination.
constexpr std::string_view kSheetFolder = "pdf";

// The photo is reduced before brightness is applied, so brightness works on the small image only.
// Only velmora::Error becomes Failed; other exceptions propagate.
EleveRenderOutcome render_eleve(const fs::path& root, const Eleve& e) {
  if (!e.preview_path) return NoPhoto{};
  try {
    LoadedPhoto photo = open_oriented((root / *e.preview_path).string(), kPhotoBox);
    const Size size = fit_in_box(photo.width, photo.height, kPhotoBox.width, kPhotoBox.height);
    Image decoded = to_jpeg_compatible(std::move(photo.image));
    Image image = reduce_upright(decoded, photo.orientation, size);
    // The decoded buffer is handed back as soon as the reduced copy exists.
    return_buffer(std::move(decoded.pixels));
    image = apply_brightness(std::move(image), e.photo_brightness);
    // The width and height stored are those of the reduced image, which the layout uses to size
    // the picture on the page.
    return RenderedPhoto{e, encode_jpeg(image, kPhotoQuality), image.width, image.height};
  } catch (const Error& err) {
    return Failed{e.prenom + " " + e.nom, err.outermost()};
  }
}

}  // namespace

nlohmann::ordered_json to_json(const PdfExportSummary& s) {
  nlohmann::ordered_json j;
  j["classesWritten"] = s.classes_written;
  j["classesSkipped"] = s.classes_skipped;
  j["errors"] = s.errors;
  return j;
}

// Each index writes only its own slot, which keeps the outcomes in the pupils' order.
std::vector<EleveRenderOutcome> render_eleves(const fs::path& root,
                                              const std::vector<Eleve>& eleves) {
  std::vector<EleveRenderOutcome> outcomes(eleves.size());
  for_each_pupil(eleves.size(),
                 [&](std::size_t i) { outcomes[i] = render_eleve(root, eleves[i]); });
  return outcomes;
}

PdfExportSummary run_pdf_export(db::Connection& conn, const fs::path& root, const fs::path& dest,
                                PdfScope scope) {
  std::vector<students::Classe> classes = students::list_classes(conn);
  if (scope) {
    auto it = std::find_if(classes.begin(), classes.end(),
                           [&](const students::Classe& c) { return c.id == *scope; });
    if (it == classes.end()) throw Error("Classe introuvable");
    // Narrows the list to the one class found.
    classes = {*it};
  }
  const fs::path folder = dest / kSheetFolder;
  // Created before any class is rendered, even if no sheet ends up written.
  create_folder(folder);

  PdfExportSummary summary;
  // Only the sheets this run writes count: one from an earlier run is
  // replaced.
  NameTable names(students::kContactSheetExtension);
  PhotoMemory memory(kRunMemoryBudget);
  for (const students::Classe& classe : classes) {
    std::vector<RenderedPhoto> photos;
    std::vector<std::string> pupil_errors;
    {
      // The outcomes live only inside this block, so they are freed before the layout starts.
      std::vector<EleveRenderOutcome> outcomes =
          render_eleves(root, students::list_eleves(conn, classe.id));
      for (EleveRenderOutcome& o : outcomes) {
        if (auto* photo = std::get_if<RenderedPhoto>(&o)) {
          photos.push_back(std::move(*photo));
        } else if (const auto* failed = std::get_if<Failed>(&o)) {
          pupil_errors.push_back(failed->label + " (" + classe.nom + ") : " + failed->message);
        }
      }
    }
    // A class without photos writes no sheet, and its pupil errors are not added to the summary.
    if (photos.empty()) {
      summary.classes_skipped.push_back(classe.nom + " : aucune photo");
      continue;
    }
    ClassePdf pdf;
    try {
      pdf = render_classe_pdf(classe.nom, photos);
    } catch (const Error& e) {
      summary.errors.push_back(classe.nom + " : " + e.outermost());
      // Skipping here also drops this class's pupil errors.
      continue;
    }
    // Saved before clear() empties the photos, for the summary line.
    const std::size_t count = photos.size();
    photos.clear();  // only this class's document is kept while it is written
    // Every sheet shares one folder, so its name is the key. Two classes whose folder names fold
    // alike give "X.pdf" and "X (2).pdf".
    const std::string file = names.take(kSheetFolder, students::class_folder(classe.nom));
    with_context("Impossible d'écrire " + file,
                 [&] { write_file_atomically(folder / file, pdf.bytes); });
    summary.classes_written.push_back(classe.nom + " (" + std::to_string(count) + " photo(s), " +
                                      std::to_string(pdf.pages) + " page(s))");
    summary.errors.insert(summary.errors.end(), pupil_errors.begin(), pupil_errors.end());
  }
  return summary;
}

}  // namespace velmora::exporter
