// A shoot with pupils and photos, driven through the export commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../core/core_fixture.hpp"
#include "export/image.hpp"
#include "image_fixture.hpp"
#include "store/students.hpp"

namespace velmora::testing {

// Every test starts with a new shoot made in SetUp; root is its folder, and the relative paths
// given to give_photo are resolved against it.
class ExportTest : public CoreTest {
 protected:
  void SetUp() override { root = create_shoot(); }

  // Writes `bytes` at `rel` in the shoot and records it as the pupil's photo
  // and preview.
  void give_photo(std::int64_t eleve, const std::string& rel,
                  const std::vector<std::uint8_t>& bytes) {
    write_bytes(std::filesystem::path(root) / rel, bytes);
    // The file is written before the lock is taken; the lock guards state.handle, which the
    // commands driven by the test use as well.
    std::lock_guard<std::mutex> lock(state.mutex);
    students::assign_photo(state.handle->conn, eleve, rel, rel);
  }

  // The pupil is added first because the photo path needs its id: pupil 17 of class 3 gets
  // "eleves/3/17.jpg", encoded at quality 90.
  std::int64_t pupil_with_photo(std::int64_t classe, const std::string& nom,
                                const std::string& prenom, const exporter::Image& image) {
    const std::int64_t id = add_eleve(classe, nom, prenom);
    give_photo(id, "eleves/" + std::to_string(classe) + "/" + std::to_string(id) + ".jpg",
               jpeg_of(image, 90));
    return id;
  }

  // Writes the column directly, so no command validation or trimming runs on `ine`.
  void set_ine(std::int64_t eleve, const std::string& ine) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.handle->conn.prepare("UPDATE eleve SET numero_ine = ?1 WHERE id = ?2")
        .bind(1, ine)
        .bind(2, eleve)
        .run();
  }

  // Saves the settings through the command: width and height form the LD box and hd_mb is the HD
  // cap in megabytes; the auto-advance fields are sent with fixed values.
  void save_ld_box(int width, int height, double hd_mb = 5.0) {
    ok("save_settings", {{"settings",
                          {{"autoAdvanceEnabled", true},
                           {"autoAdvanceDelaySecs", 1},
                           {"exportHdMaxSizeMb", hd_mb},
                           {"exportLdMaxWidth", width},
                           {"exportLdMaxHeight", height}}}});
  }

  std::string root;
};

}  // namespace velmora::testing
