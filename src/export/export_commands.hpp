// The frame of the five export commands: what runs on the blocking pool
// once the arguments are decoded.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "export/jpeg_export.hpp"

namespace velmora {
class Host;
}
namespace velmora::shoot {
struct ShootState;
}

namespace velmora::exporter {

// "hd", "ld" or "both", exactly. Throws json_read::DecodeError.
ExportQuality decode_quality(const nlohmann::ordered_json& value);

struct JpegRequest {
  ExportScope::Kind kind;  // the current pupil, the active class or every class
  std::string name_template;
  ExportQuality quality;
  std::optional<std::string> dest_folder;
};

// Reads the settings, locks the shoot, picks the scope and the destination
// and runs the export; the ExportSummary as JSON. Throws velmora::Error with
// the page's text.
nlohmann::ordered_json run_jpeg_command(const JpegRequest& request, Host& host,
                                        shoot::ShootState& state);

struct PdfRequest {
  bool active_class_only;
  std::optional<std::string> dest_folder;
};
nlohmann::ordered_json run_pdf_command(const PdfRequest& request, shoot::ShootState& state);

}  // namespace velmora::exporter
