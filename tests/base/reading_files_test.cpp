// Reading a file the program did not write itself: only a regular file, read
// in one piece within the caller's maximum.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "base/error.hpp"
#include "base/files.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The innermost message of what `f` throws.
template <typename F>
std::string cause_of(F&& f) {
  try {
    f();
  } catch (const velmora::Error& e) {
    return e.chain().back();
  }
  return "<no error>";
}

TEST(RegularFile, ReadsTheWholeFileWithinItsMaximum) {
  TempDir dir;
  write_file(dir / "a.txt", "abc");
  write_file(dir / "empty.txt", "");
  EXPECT_EQ(files::read_regular(dir / "a.txt", 3), "abc");
  EXPECT_EQ(files::read_regular(dir / "empty.txt", 0), "");
  EXPECT_EQ(cause_of([&] { files::read_regular(dir / "a.txt", 2); }),
            "le fichier fait 3 octets, au-delà des 2 admis");
  EXPECT_EQ(cause_of([&] { files::read_regular(dir / "missing.txt", 10); }),
            velmora::errno_text(ENOENT));
}

// The buffer is sized when the file is opened; a writer still at work
// meanwhile would otherwise leave a torn or endless read.
TEST(RegularFile, AFileThatChangesSizeWhileReadIsRefused) {
  TempDir dir;
  const std::string changed = "le fichier a changé pendant sa lecture";
  for (const bool grows : {true, false}) {
    const fs::path path = dir / "photo.jpg";
    write_file(path, "abcdef");
    files::RegularFile file(path);
    if (grows) {
      std::ofstream(path, std::ios::app) << "ghi";
    } else {
      fs::resize_file(path, 2);
    }
    std::string out;
    EXPECT_EQ(cause_of([&] { file.read_whole(1 << 20, &out); }), changed) << grows;
  }
}

}  // namespace
}  // namespace velmora::testing
