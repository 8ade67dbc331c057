#include "capture/filing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace velmora::capture {
namespace {

constexpr const char* kOthersUnreadable = "Impossible de lire les photos des autres élèves";
// Followed by the full path of each earlier file that stays set aside.
constexpr const char* kEarlierStranded =
    "Impossible d'enregistrer la photo de l'élève ; l'ancienne photo n'a pas pu être remise en "
    "place et se trouve dans ";
// Followed by the photo's path, relative to the shoot folder.
constexpr const char* kNameTaken =
    "Impossible de classer la photo : ce nom de fichier est déjà celui d'un autre élève : ";

[[noreturn]] void throw_errno() { throw Error(errno_text(errno)); }

std::string plain_base_name(std::string_view nom, std::string_view prenom) {
  return text::sanitize_file_component(nom) + "_" + text::sanitize_file_component(prenom);
}

// A photo that is not a JPEG gets a JPEG preview of the same base name.
constexpr std::string_view kPreviewExtension = "jpg";

// Whether another pupil whose class cleans to the same folder name has the
// same base name `base` once cut the same way, before any "_{id}".
bool base_name_is_shared(db::Connection& conn, const Target& target, const std::string& base,
                         std::size_t reserved) {
  const std::string wanted = text::fold_file_name(base);
  for (const auto& other :
       students::names_in_class_folder(conn, target.class_folder, target.eleve.id)) {
    const std::string other_base =
        text::fit_file_component(plain_base_name(other.nom, other.prenom), reserved);
    if (text::fold_file_name(other_base) == wanted) return true;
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
  const std::string folder = "eleves/" + target.class_folder + "/";
  const std::string photo = folder + base + "." + std::string(extension);
  if (is_jpeg) return {photo, photo};
  return {photo, "eleves/.previews/" + target.class_folder + "/" + base + "." +
                     std::string(kPreviewExtension)};
}

// One file, whatever name reaches it.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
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

std::optional<Target> read_target(shoot::ShootState& state, const char* closed_message,
                                  std::string_view extension, bool is_jpeg) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.handle) throw Error(closed_message);
  auto& handle = *state.handle;
  if (!handle.eleve_courant_id) return std::nullopt;
  auto eleve = students::get_eleve(handle.conn, *handle.eleve_courant_id);
  if (!eleve) return std::nullopt;
  Target target{std::move(*eleve), "", "", {}};
  target.class_folder = students::class_folder(target.eleve.classe_nom);
  const std::string plain = plain_base_name(target.eleve.nom, target.eleve.prenom);
  // Room for the dot and the longest extension that follows the base name.
  const std::size_t reserved =
      1 + std::max(extension.size(), is_jpeg ? std::size_t{0} : kPreviewExtension.size());
  const std::string suffix = "_" + std::to_string(target.eleve.id);
  const std::string own = text::fit_file_component(plain, reserved);
  const std::string apart = text::fit_file_component(plain, reserved + suffix.size()) + suffix;
  const bool shared = with_context("Impossible de lire l'élève", [&] {
    return base_name_is_shared(handle.conn, target, own, reserved);
  });
  // Only a capture loop records photo paths, one loop at a time, and the
  // page cannot: a path free here stays free until this filing records it,
  // though the lock is let go while the files are written.
  std::vector<std::string> bases;
  if (!shared) bases.push_back(own);
  bases.push_back(apart);
  for (const auto& base : bases) {
    target.paths = paths_of(target, base, extension, is_jpeg);
    const bool taken = with_context(kOthersUnreadable, [&] {
      return students::is_path_recorded(handle.conn, target.paths.photo, target.eleve.id) ||
             students::is_path_recorded(handle.conn, target.paths.preview, target.eleve.id);
    });
    if (!taken) {
      target.base_name = base;
      return target;
    }
  }
  throw Error(kNameTaken + target.paths.photo);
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
  } catch (Error& e) {
    settled_ = true;
    // The new file never took the name: only the earlier one goes back, and
    // the error says where it stays when it cannot.
    if (!earlier_.file.empty() && !restore()) e.context(kEarlierStranded + earlier_.file.string());
    throw;
  }
}

PlacedFile::~PlacedFile() {
  if (!settled_) restore();
}

bool PlacedFile::restore() {
  settled_ = true;
  // The rename puts the earlier file back in one step.
  const bool restored =
      earlier_.file.empty() ? ::unlink(final_.c_str()) == 0 : files::put_back(earlier_, final_);
  if (restored) return true;
  const int err = errno;
  std::string message = "Impossible de rétablir " + final_.string() + " : " + errno_text(err);
  if (!earlier_.file.empty())
    message += " ; l'ancien fichier se trouve dans " + earlier_.file.string();
  logging::write(logging::Level::warn, "capture", message);
  return false;
}

void PlacedFile::keep() {
  settled_ = true;
  files::discard(earlier_);
}

PhotoAssigned record_photo(shoot::ShootState& state, const fs::path& eleves, const Target& target,
                           std::initializer_list<PlacedFile*> placed, const char* closed_message) {
  const RecordedPaths& paths = target.paths;
  std::vector<std::string> stale;
  try {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.handle) throw Error(closed_message);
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
  } catch (Error& e) {
    // Put back before the error leaves, so that it can tell where an
    // earlier file stays when that fails.
    std::string stranded;
    for (PlacedFile* file : placed) {
      if (file == nullptr || file->restore() || file->earlier().empty()) continue;
      stranded += (stranded.empty() ? "" : " et ") + file->earlier().string();
    }
    if (!stranded.empty()) e.context(kEarlierStranded + stranded);
    throw;
  }
  // The last guard: a stale name that reaches a file just placed (two
  // spellings of one name on a drive that ignores case) is left alone.
  // FUSE drivers give each name its own inode, so the names are compared
  // first, when the stale paths are chosen.
  std::vector<FileId> placed_ids;
  for (const auto& path : {paths.photo, paths.preview})
    if (auto id = file_id(shoot_root_join(eleves, path))) placed_ids.push_back(*id);
  for (const auto& old : stale) {
    const fs::path old_path = shoot_root_join(eleves, old);
    const auto old_id = file_id(old_path);
    if (old_id && std::find(placed_ids.begin(), placed_ids.end(), *old_id) != placed_ids.end())
      continue;
    try {
      remove_if_exists(old_path);
    } catch (const Error& e) {
      logging::write(logging::Level::warn, "capture", e.full());
    }
  }
  return PhotoAssigned{target.eleve.id, target.eleve.nom, target.eleve.prenom,
                       text::to_utf8_lossy(shoot_root_join(eleves, paths.photo).string()),
                       text::to_utf8_lossy(shoot_root_join(eleves, paths.preview).string())};
}

}  // namespace velmora::capture
