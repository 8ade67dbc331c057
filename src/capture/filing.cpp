#include "capture/filing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "capture/messages.hpp"
#include "logging/logging.hpp"
#include "store/shoot.hpp"

namespace fs = std::filesystem;
using velmora::with_context;

namespace velmora::capture {
namespace {

constexpr const char* kOthersUnreadable = "Impossible de lire les photos des autres élèves";
// Followed by the photo's path, relative to the shoot folder.
constexpr const char* kNameTaken =
    "Impossible de classer la photo : ce nom de fichier est déjà celui d'un autre élève : ";

[[noreturn]] void throw_errno() { throw velmora::Error(velmora::errno_text(errno)); }

std::string plain_base_name(std::string_view nom, std::string_view prenom) {
  return text::sanitize_file_component(nom) + "_" + text::sanitize_file_component(prenom);
}

// Whether another pupil whose class cleans to the same folder name has the
// same base name.
bool base_name_is_shared(db::Connection& conn, const Target& target) {
  const std::string base = text::ascii_lower(target.base_name);
  for (const auto& other :
       students::names_in_class_folder(conn, target.class_folder, target.eleve.id)) {
    if (text::ascii_lower(plain_base_name(other.nom, other.prenom)) == base) return true;
  }
  return false;
}

// A recorded path that this filing may delete: inside the eleves folder.
// Records come from a shoot folder that may have been made elsewhere.
bool lies_in_eleves(const std::string& relative) {
  fs::path p(relative);
  if (p.is_absolute() || p.empty() || *p.begin() != "eleves") return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

RecordedPaths paths_of(const Target& target, const std::string& base, std::string_view extension,
                       bool is_jpeg) {
  const std::string photo =
      "eleves/" + target.class_folder + "/" + base + "." + std::string(extension);
  if (is_jpeg) return {photo, photo};
  return {photo, "eleves/.previews/" + target.class_folder + "/" + base + ".jpg"};
}

bool named_by_a_pupil(db::Connection& conn, const std::string& relative) {
  try {
    return students::is_path_recorded(conn, relative);
  } catch (const std::exception&) {
    // Unsure: keeping a stale file is better than removing a pupil's photo.
    return true;
  }
}

}  // namespace

std::optional<Target> read_target(shoot::ShootState& state, const char* closed_message) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.handle) throw velmora::Error(closed_message);
  auto& handle = *state.handle;
  if (!handle.eleve_courant_id) return std::nullopt;
  auto eleve = students::get_eleve(handle.conn, *handle.eleve_courant_id);
  if (!eleve) return std::nullopt;
  Target target{std::move(*eleve), "", ""};
  target.class_folder = students::class_folder(target.eleve.classe_nom);
  target.base_name = plain_base_name(target.eleve.nom, target.eleve.prenom);
  bool shared = with_context("Impossible de lire l'élève",
                             [&] { return base_name_is_shared(handle.conn, target); });
  if (shared) target.base_name += "_" + std::to_string(target.eleve.id);
  return target;
}

RecordedPaths claim_paths(shoot::ShootState& state, Target& target, std::string_view extension,
                          bool is_jpeg, const char* closed_message) {
  // Only a capture loop records photo paths, one loop at a time, and the
  // page cannot: what is free here stays free until this filing records
  // it, though the lock is let go before the files are written.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.handle) throw velmora::Error(closed_message);
  db::Connection& conn = state.handle->conn;
  const std::string apart = "_" + std::to_string(target.eleve.id);
  std::vector<std::string> bases{target.base_name};
  if (!target.base_name.ends_with(apart)) bases.push_back(target.base_name + apart);
  RecordedPaths paths;
  for (const auto& base : bases) {
    paths = paths_of(target, base, extension, is_jpeg);
    const bool taken = with_context(kOthersUnreadable, [&] {
      return students::is_path_recorded(conn, paths.photo, target.eleve.id) ||
             students::is_path_recorded(conn, paths.preview, target.eleve.id);
    });
    if (!taken) {
      target.base_name = base;
      return paths;
    }
  }
  throw velmora::Error(kNameTaken + paths.photo);
}

NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool is_jpeg_extension(std::string_view extension) {
  std::string lower = text::ascii_lower(extension);
  return lower == "jpg" || lower == "jpeg";
}

void create_folder(const fs::path& dir) {
  with_context(kCreateFolderFailed + dir.string(), [&] { files::create_folders(dir); });
}

void remove_if_exists(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  with_context(kRemoveOldFailed + path.string(), [&] {
    if (::unlink(path.c_str()) != 0) throw_errno();
  });
}

fs::path shoot_root_join(const fs::path& eleves, const std::string& relative) {
  fs::path root = eleves.has_parent_path() ? eleves.parent_path() : eleves;
  return root / relative;
}

files::StagedFile stage_in(const fs::path& dir) {
  return files::StagedFile(dir, files::Flush::before_rename);
}

JpegVerdict judge_staged(const files::StagedFile& staged) {
  JpegScan scan;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(staged.fd(), buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (n == 0) break;
    scan.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    offset += n;
  }
  return scan.verdict();
}

PlacedFile::PlacedFile(files::StagedFile& staged, fs::path final_path, const std::string& failure)
    : final_(std::move(final_path)) {
  earlier_ =
      with_context(kSetAsideFailed + final_.string(), [&] { return files::set_aside(final_); });
  try {
    with_context(failure, [&] { staged.commit(final_); });
  } catch (...) {
    if (!earlier_.file.empty()) files::put_back(earlier_, final_);
    throw;
  }
}

PlacedFile::~PlacedFile() {
  if (kept_) return;
  // The rename puts the earlier file back in one step.
  const bool restored =
      earlier_.file.empty() ? ::unlink(final_.c_str()) == 0 : files::put_back(earlier_, final_);
  if (restored) return;
  const int err = errno;
  logging::write(logging::Level::warn, "capture",
                 "Impossible de rétablir " + final_.string() + " : " + velmora::errno_text(err));
}

void PlacedFile::keep() {
  kept_ = true;
  files::discard(earlier_);
}

PhotoAssigned record_photo(shoot::ShootState& state, const fs::path& eleves, const Target& target,
                           const RecordedPaths& paths, std::initializer_list<PlacedFile*> placed,
                           const char* closed_message) {
  std::vector<std::string> stale;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.handle) throw velmora::Error(closed_message);
    db::Connection& conn = state.handle->conn;
    // The record as it stands now: the page may have changed it meanwhile.
    auto before = students::get_eleve(conn, target.eleve.id);
    students::assign_photo(conn, target.eleve.id, paths.photo, paths.preview);
    for (PlacedFile* file : placed)
      if (file != nullptr) file->keep();
    // An absent pupil's paths name the default image that all absent
    // pupils share.
    if (before && !before->is_absent) {
      for (const auto& old : {before->photo_path, before->preview_path}) {
        if (old && lies_in_eleves(*old) && !named_by_a_pupil(conn, *old)) stale.push_back(*old);
      }
    }
  }
  for (const auto& old : stale) {
    try {
      remove_if_exists(shoot_root_join(eleves, old));
    } catch (const velmora::Error& e) {
      logging::write(logging::Level::warn, "capture", e.full());
    }
  }
  return PhotoAssigned{target.eleve.id, target.eleve.nom, target.eleve.prenom,
                       text::to_utf8_lossy(shoot_root_join(eleves, paths.photo).string()),
                       text::to_utf8_lossy(shoot_root_join(eleves, paths.preview).string())};
}

}  // namespace velmora::capture
