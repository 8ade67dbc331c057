#include "bridge/asset_scope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"

namespace velmora::shell {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_dot_dot(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

bool percent_decode(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

bool is_strictly_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing separator shows up as an empty last component.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end() && !p->empty();
}

void AssetScope::add(const std::string& root) {
  fs::path given(root);
  const std::string prefix = "cannot allow asset access to `" + root + "`: ";
  if (root.empty() || !given.is_absolute()) throw velmora::Error(prefix + "not an absolute path");
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  if (ec) throw velmora::Error(prefix + ec.message());
  if (!fs::is_directory(canonical, ec)) throw velmora::Error(prefix + "not a folder");
  Root entry{given.lexically_normal(), canonical};
  std::lock_guard<std::mutex> lock(mu_);
  for (const Root& r : roots_) {
    if (r.as_given == entry.as_given && r.canonical == entry.canonical) return;
  }
  roots_.push_back(std::move(entry));
}

AssetScope::Decision AssetScope::resolve(std::string_view url_path) const {
  const Decision forbidden{Status::forbidden, {}};
  std::string decoded;
  if (!percent_decode(url_path, &decoded)) return forbidden;
  // "/%2Fhome%2Fa.jpg" decodes to "//home/a.jpg": the address's own slash
  // comes before the encoded absolute path.
  if (decoded.size() >= 2 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
  fs::path requested(decoded);
  if (!requested.is_absolute() || has_dot_dot(requested)) return forbidden;
  requested = requested.lexically_normal();

  std::vector<Root> roots;
  {
    std::lock_guard<std::mutex> lock(mu_);
    roots = roots_;
  }
  // Refuse before touching the disk, so nothing outside the scope can be
  // probed for existence.
  bool lexically_inside = std::any_of(roots.begin(), roots.end(), [&](const Root& r) {
    return is_strictly_below(requested, r.as_given) || is_strictly_below(requested, r.canonical);
  });
  if (!lexically_inside) return forbidden;

  std::error_code ec;
  fs::path canonical = fs::canonical(requested, ec);
  if (ec) return {Status::not_found, {}};
  // Catches symlinks anywhere on the way that lead out of every root.
  bool inside = std::any_of(roots.begin(), roots.end(), [&](const Root& r) {
    return is_strictly_below(canonical, r.canonical);
  });
  if (!inside) return forbidden;
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {Status::not_found, {}};
  return {Status::ok, canonical};
}

int AssetScope::open_checked(const fs::path& file, std::uint64_t* size) const {
  // The file is streamed to the page, never held whole, so it needs no
  // maximum. A last component swapped for a symlink is not followed.
  std::optional<files::RegularFile> opened;
  try {
    opened.emplace(file, files::FinalLink::refuse);
  } catch (const velmora::Error&) {
    return -1;
  }
  std::error_code ec;
  // Where the descriptor really leads, whatever happened to the path.
  const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(opened->fd()), ec);
  const std::vector<fs::path> allowed = roots();
  const bool inside = !ec && std::any_of(allowed.begin(), allowed.end(), [&](const fs::path& root) {
    return is_strictly_below(target, root);
  });
  if (!inside) return -1;
  *size = opened->size();
  return opened->release();
}

std::vector<fs::path> AssetScope::roots() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<fs::path> out;
  for (const Root& r : roots_) out.push_back(r.canonical);
  return out;
}

}  // namespace velmora::shell
