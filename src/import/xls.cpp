// Legacy Excel files: libgsf opens the OLE2 compound file, our own BIFF
// reader does the rest.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "base/files.hpp"
#include "import/biff.hpp"
#include "import/readers.hpp"

namespace velmora::import {
namespace biff {
namespace {

constexpr char kOpenFailed[] = "Impossible d'ouvrir le fichier Excel";

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

[[noreturn]] void throw_gerror(GError* err, const char* fallback) {
  std::string message = err != nullptr && err->message != nullptr ? err->message : fallback;
  if (err != nullptr) g_error_free(err);
  throw Error(message);
}

// "Workbook" holds BIFF8; "Book" BIFF5/7. A file saved for both keeps the
// two, and the newer one is the complete one. Some writers change the case.
GPtr<GsfInput> workbook_child(GsfInfile* dir) {
  for (const char* wanted : {"Workbook", "Book"}) {
    const int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
      const char* name = gsf_infile_name_by_index(dir, i);
      if (name != nullptr && g_ascii_strcasecmp(name, wanted) == 0) {
        GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
        if (child) return child;
      }
    }
  }
  throw Error("aucun flux Workbook ni Book dans le conteneur OLE2");
}

std::string workbook_stream(std::string_view bytes) {
  static std::once_flag init;
  std::call_once(init, [] { gsf_init(); });

  GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                            static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) throw Error("lecture en mémoire impossible");
  GError* err = nullptr;
  GPtr<GsfInfile> dir(gsf_infile_msole_new(input.get(), &err));
  if (!dir) throw_gerror(err, "conteneur OLE2 illisible");
  if (err != nullptr) g_error_free(err);

  GPtr<GsfInput> child = workbook_child(dir.get());
  const gsf_off_t size = gsf_input_size(child.get());
  // The stream's sectors all lie in the file, so a larger size is a lie.
  if (size < 0 || static_cast<std::uint64_t>(size) > bytes.size())
    throw Error("taille du flux Workbook incohérente");
  std::string stream(static_cast<std::size_t>(size), '\0');
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t done = 0; done < stream.size();) {
    const std::size_t n = std::min(kChunk, stream.size() - done);
    if (gsf_input_read(child.get(), n, reinterpret_cast<guint8*>(stream.data() + done)) == nullptr)
      throw Error("flux Workbook tronqué");
    done += n;
  }
  return stream;
}

// A few tools write the BIFF stream alone, without the OLE2 container; it
// starts with a BIFF5/BIFF8 BOF record.
bool is_bare_biff(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\x09' && bytes[1] == '\x08';
}

}  // namespace

std::vector<Row> read_xls_bytes(std::string_view bytes) {
  if (is_bare_biff(bytes)) return read_workbook_stream(bytes);
  const std::string stream =
      velmora::with_context(kOpenFailed, [&] { return workbook_stream(bytes); });
  return read_workbook_stream(stream);
}

}  // namespace biff

// The file is read whole before it is parsed. Excel 97-2003 keeps a workbook
// in a compound file of 512-byte sectors, which cannot grow past 2 GiB, so
// nothing larger is a workbook it wrote.
constexpr std::uint64_t kMaxXlsBytes = std::uint64_t{2} << 30;

std::vector<Row> read_xls(const std::string& path) {
  const std::string bytes = velmora::with_context(
      biff::kOpenFailed, [&] { return files::read_regular(path, kMaxXlsBytes); });
  return biff::read_xls_bytes(bytes);
}

}  // namespace velmora::import
