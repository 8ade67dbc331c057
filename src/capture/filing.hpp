// Filing a new photo under the current pupil, shared by the camera loop and
// the folder watcher.
//
// A pupil's earlier files stay until the new photo is completely in place:
// each new file is written under a temporary name in its final folder,
// checked, flushed, then renamed over its final name, while a file that
// name held is kept under a hidden one; the earlier files are removed only
// once the pupil's record names the new ones, and a failed recording puts
// back what the names held, or, when even that fails, says where the earlier
// photo stays. So every name a pupil's record gives holds a whole photo, and
// a crash never leaves a half-written file under a pupil's name. A process
// killed between placing and recording may leave one file more: the new
// photo under a name that no record gives yet (the pupil's name changed
// since its last photo), which nothing removes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "capture/event.hpp"
#include "capture/jpeg_scan.hpp"
#include "store/students.hpp"

namespace velmora::shoot {
struct ShootState;
}

namespace velmora::capture {

// The paths recorded on the pupil, relative to the shoot folder.
struct RecordedPaths {
  std::string photo;
  std::string preview;
};

// The pupil current when a photo arrives, and the names of its files.
struct Target {
  students::Eleve eleve;
  std::string class_folder;  // the class name, trimmed and cleaned
  // "{nom}_{prenom}", each trimmed and cleaned, cut so that each of the
  // pupil's file names fits; followed by "_{id}" (the name cut shorter to
  // leave room for it) when another pupil whose photos go to the same class
  // folder has the same one (compared by text::fold_file_name, as memory
  // cards ignore letter case), or when another pupil's record names a file
  // this name would write: a renamed pupil keeps the file its former name
  // gave. So two pupils never write over each other's photo.
  std::string base_name;
  // `eleves/{class}/{base}.{extension}`, and for a photo that is not a JPEG
  // its preview `eleves/.previews/{class}/{base}.jpg`; a JPEG is its own
  // preview.
  RecordedPaths paths;
};

// Reads the current pupil under the shoot's lock and settles the names of
// a photo with `extension`: nothing when there is no current pupil or no
// pupil with its id. Throws Error when even the kept-apart name names
// another pupil's file, `closed_message` when no shoot is open, or the shoot
// store's error.
std::optional<Target> read_target(shoot::ShootState& state, const char* closed_message,
                                  std::string_view extension, bool is_jpeg);

// A name split by its last dot. A name whose only dot is its first
// character has no extension; one that ends with a dot has an empty one.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(std::string_view name);
bool is_jpeg_extension(std::string_view extension);

// Creates `dir` with its parents; throws "Impossible de créer le dossier {dir}".
void create_folder(const std::filesystem::path& dir);

// Removes the file when its metadata can be read (links followed); throws
// "Impossible de supprimer l'ancien fichier {path}" when that fails.
void remove_if_exists(const std::filesystem::path& path);

// The shoot folder (the parent of the eleves folder, or that folder itself
// without a parent) joined with a recorded relative path.
std::filesystem::path shoot_root_join(const std::filesystem::path& eleves,
                                      const std::string& relative);

// A new file written under a temporary name in `dir`, its final folder, and
// flushed to disk before commit() renames it: the photo may exist nowhere
// else, so even a power cut must not leave an empty file under its name.
files::StagedFile stage_in(const std::filesystem::path& dir);

// The verdict on what a staged file holds, read back from its start.
// Throws Error with the system's text when it cannot be read.
JpegVerdict judge_staged(const files::StagedFile& staged);

// A new file moved under its final name. Whatever that name held stays
// under a hidden name (files::set_aside) until keep() or restore():
// destroyed before either, it restores.
class PlacedFile {
 public:
  // Commits `staged` over `final_path`. Throws Error "Impossible de mettre
  // de côté l'ancien fichier {final_path}" when what the name holds cannot
  // be set aside, and Error `failure` when the commit fails, once what the
  // name held is back; when it cannot go back, the error's outermost message
  // says where it stays, as record_photo's does.
  PlacedFile(files::StagedFile& staged, std::filesystem::path final_path,
             const std::string& failure);
  ~PlacedFile();
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;

  // The record names the new file: the file it replaced goes.
  void keep();
  // The record does not name the new file: puts back what the name held, or
  // removes the new file when it held nothing. False, logged with where the
  // earlier file stays (earlier()), when that fails.
  bool restore();
  // The earlier file while it is set aside; empty when the name held nothing.
  const std::filesystem::path& earlier() const { return earlier_.file; }

 private:
  std::filesystem::path final_;
  files::Aside earlier_;
  bool settled_ = false;  // kept or restored
};

// With the new files in place: records the target's paths on its pupil
// under the shoot's lock, keeps them (`placed`, null entries aside), then
// removes the pupil's earlier files that no pupil's record names any more,
// compared by text::fold_file_name (never the shared absent image, never
// anything outside the eleves folder, never a file just placed). A removal
// that fails is logged, since the photo is filed by then. Throws Error
// `closed_message` when no shoot is open, or the shoot store's error, once
// `placed` have put back what their names held; when one cannot, the error's
// outermost message says where the earlier photo stays: "Impossible
// d'enregistrer la photo de l'élève ; l'ancienne photo n'a pas pu être remise
// en place et se trouve dans {path}".
PhotoAssigned record_photo(shoot::ShootState& state, const std::filesystem::path& eleves,
                           const Target& target, std::initializer_list<PlacedFile*> placed,
                           const char* closed_message);

// Runs one filing and turns its failure into the Error event that carries
// the outermost message alone.
template <typename F>
CaptureEvent outcome_of(F&& filing) {
  try {
    return filing();
  } catch (const Error& e) {
    return ErrorReported{e.outermost()};
  } catch (const std::exception& e) {
    return ErrorReported{e.what()};
  }
}

}  // namespace velmora::capture
