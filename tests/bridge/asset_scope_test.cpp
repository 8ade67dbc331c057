/*
 * Checks how AssetScope decides which files the page may load. The scope keeps a growing set of
 * allowed folders. resolve decodes an address once, either a slash followed by the whole absolute
 * path as one percent-encoded segment, or the plain path. It answers forbidden for anything
 * outside, climbing with "..", or badly escaped, not_found for what is missing or not a regular
 * file, and otherwise gives the canonical file. open_checked repeats the checks when opening,
 * returning a descriptor and size or -1, because the disk may have changed after resolve.
 */
#include "bridge/asset_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.hpp"
#include "peak_memory.hpp"
#include "temp_dir.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using shell::AssetScope;
using Status = AssetScope::Status;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// What the page builds: the absolute path as one encoded segment.
std::string encoded(const fs::path& p) {
  // Every byte but letters, digits and - _ . ~ is escaped, slashes included. For example "/tmp/É"
  // becomes "/%2Ftmp%2F%C3%89", one escape per UTF-8 byte.
  std::string out = "/";
  // The byte is read as unsigned char because std::isalnum on a negative char value is undefined.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shoot_ = tmp_ / "École A";
    write_file(shoot_ / "eleves" / "6A" / "Martin Léa.jpg", "jpeg");
    write_file(shoot_ / "shoot.db", "db");
    write_file(tmp_ / "outside" / "secret.txt", "secret");
    // A sibling whose name begins with the allowed folder's name, used to show that matching goes
    // by whole path components.
    write_file(tmp_ / "École A-bis" / "x.jpg", "x");
    fs::create_directories(shoot_ / "empty");
    scope_.add(shoot_.string());
  }

  TempDir tmp_;
  fs::path shoot_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, ServesRegularFilesAtAnyDepthBelowAnAllowedFolder) {
  fs::path photo = shoot_ / "eleves" / "6A" / "Martin Léa.jpg";
  // The same file must be accepted whether the page sends it encoded or as a plain path.
  for (const std::string& address : {encoded(photo), photo.string()}) {
    AssetScope::Decision d = scope_.resolve(address);
    ASSERT_EQ(d.status, Status::ok) << address;
    EXPECT_EQ(d.file, fs::canonical(photo));
  }
  EXPECT_EQ(scope_.resolve(encoded(shoot_ / "shoot.db")).status, Status::ok);
}

TEST_F(AssetScopeTest, RefusesWhatLiesOutsideOrClimbsOut) {
  struct Case {
    std::string address;
    Status expected;
  };
  // ".." is refused even where it would end up back inside, so it is rejected as a segment rather
  // than after normalising. A NUL escape, "%zz" and a cut "%2" are refused, not treated as
  // missing.
  const Case cases[] = {
      {encoded(tmp_ / "outside" / "secret.txt"), Status::forbidden},
      // A sibling whose name starts like the allowed folder.
      {encoded(tmp_ / "École A-bis" / "x.jpg"), Status::forbidden},
      {encoded(shoot_ / ".." / "outside" / "secret.txt"), Status::forbidden},
      // ".." even when it would land back inside.
      {encoded(shoot_ / "eleves" / ".." / "shoot.db"), Status::forbidden},
      // Escapes are decoded once: "%252e%252e" stays a literal name "%2e%2e".
      {"/" + std::string("%2F") + encoded(shoot_).substr(1) + "%2F%252e%252e%2Fshoot.db",
       Status::not_found},
      {"/%2e%2e%2F%2e%2e%2Fetc%2Fpasswd", Status::forbidden},
      {"/relative%2Fpath.jpg", Status::forbidden},
      {encoded(shoot_), Status::forbidden},  // the folder itself is not a file below it
      {"/%2Fetc%2Fpasswd%00.jpg", Status::forbidden},
      {"/%zz", Status::forbidden},
      {"/%2", Status::forbidden},
      {encoded(shoot_ / "missing.jpg"), Status::not_found},
      {encoded(shoot_ / "empty"), Status::not_found},
  };
  for (const Case& c : cases) EXPECT_EQ(scope_.resolve(c.address).status, c.expected) << c.address;
}

TEST_F(AssetScopeTest, FollowsSymlinksOnlyWhileTheyStayInside) {
  fs::create_symlink(tmp_ / "outside" / "secret.txt", shoot_ / "leak.jpg");
  fs::create_directory_symlink(tmp_ / "outside", shoot_ / "eleves" / "dir-leak");
  fs::create_symlink(shoot_ / "shoot.db", shoot_ / "eleves" / "inner-link");
  // A symlink is judged by where its target lies: an inner link to shoot.db is served, while links
  // into "outside" are refused.
  EXPECT_EQ(scope_.resolve(encoded(shoot_ / "leak.jpg")).status, Status::forbidden);
  EXPECT_EQ(scope_.resolve(encoded(shoot_ / "eleves" / "dir-leak" / "secret.txt")).status,
            Status::forbidden);
  EXPECT_EQ(scope_.resolve(encoded(shoot_ / "eleves" / "inner-link")).status, Status::ok);
}

// What resolve() accepted may have changed on disk before it is opened.
TEST_F(AssetScopeTest, OpensOnlyARegularFileThatIsStillInside) {
  const fs::path photo = shoot_ / "eleves" / "6A" / "Martin Léa.jpg";
  std::uint64_t size = 0;
  // The canonical path of the four-byte "jpeg" file opens with its size reported.
  const int fd = scope_.open_checked(fs::canonical(photo), &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 4u);
  ::close(fd);

  // A FIFO must not block the reader waiting for a writer.
  const fs::path fifo = shoot_ / "fifo.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(scope_.resolve(encoded(fifo)).status, Status::not_found);
  // Opening a FIFO for reading would wait for a writer, so it must be refused before any open that
  // could block.
  EXPECT_EQ(scope_.open_checked(fifo, &size), -1);
  // A symlink put where the file was, and a path leading outside.
  fs::create_symlink(tmp_ / "outside" / "secret.txt", shoot_ / "swapped.jpg");
  EXPECT_EQ(scope_.open_checked(shoot_ / "swapped.jpg", &size), -1);
  fs::create_directory_symlink(tmp_ / "outside", shoot_ / "dir");
  EXPECT_EQ(scope_.open_checked(shoot_ / "dir" / "secret.txt", &size), -1);
  EXPECT_EQ(scope_.open_checked(tmp_ / "outside" / "secret.txt", &size), -1);
  // A folder below the root is not a file and does not open.
  EXPECT_EQ(scope_.open_checked(shoot_ / "empty", &size), -1);
}

// What the shoot folder may hold besides photos: a FIFO, a link to a device
// that never ends, a folder, a 1 GiB video. Each is answered at once; a
// large file is streamed to the page, never read whole here.
TEST_F(AssetScopeTest, NonFilePathsAreAnsweredAtOnce) {
  ASSERT_EQ(::mkfifo((shoot_ / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", shoot_ / "zero.jpg");
  fs::create_directory(shoot_ / "dossier.jpg");
  std::ofstream(shoot_ / "film.mov").flush();
  fs::resize_file(shoot_ / "film.mov", std::uintmax_t{1} << 30);  // sparse
  struct Case {
    fs::path file;
    Status status;
    bool opens;
  };
  const Case cases[] = {
      {shoot_ / "pipe.jpg", Status::not_found, false},
      {shoot_ / "zero.jpg", Status::forbidden, false},
      {"/dev/zero", Status::forbidden, false},
      {shoot_ / "dossier.jpg", Status::not_found, false},
      {shoot_ / "film.mov", Status::ok, true},
  };
  // Peak growth stays under 64u << 20 bytes, which is 67108864 (64 MiB), while film.mov is 1 GiB.
  // This shows neither resolve nor open_checked reads a file's contents.
  const std::uint64_t growth = velmora::testing::peak_memory_growth([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(scope_.resolve(encoded(c.file)).status, c.status) << c.file;
      std::uint64_t size = 0;
      const int fd = scope_.open_checked(c.file, &size);
      EXPECT_EQ(fd >= 0, c.opens) << c.file;
      if (fd < 0) continue;
      EXPECT_EQ(size, std::uint64_t{1} << 30);
      ::close(fd);
    }
  });
  EXPECT_LT(growth, 64u << 20);
}

TEST_F(AssetScopeTest, AFolderReachedThroughASymlinkIsServedByBothNames) {
  fs::path alias = tmp_ / "alias";
  fs::create_directory_symlink(tmp_ / "outside", alias);
  // Once the alias is added, the same files resolve both through the alias and through the folder
  // it points to.
  scope_.add(alias.string());
  EXPECT_EQ(scope_.resolve(encoded(alias / "secret.txt")).status, Status::ok);
  EXPECT_EQ(scope_.resolve(encoded(tmp_ / "outside" / "secret.txt")).status, Status::ok);
}

TEST_F(AssetScopeTest, TheSetOnlyGrows) {
  fs::path other = tmp_ / "outside";
  scope_.add(other.string());
  // Adding a folder already held changes nothing, so the set keeps two roots.
  scope_.add(shoot_.string());  // twice is once
  EXPECT_EQ(scope_.roots().size(), 2u);
  EXPECT_EQ(scope_.resolve(encoded(shoot_ / "shoot.db")).status, Status::ok);
  EXPECT_EQ(scope_.resolve(encoded(other / "secret.txt")).status, Status::ok);
}

TEST_F(AssetScopeTest, RefusesToAddWhatIsNotAnExistingAbsoluteFolder) {
  EXPECT_THROW(scope_.add("relative/folder"), velmora::Error);
  EXPECT_THROW(scope_.add(""), velmora::Error);
  EXPECT_THROW(scope_.add((tmp_ / "missing").string()), velmora::Error);
  EXPECT_THROW(scope_.add((shoot_ / "shoot.db").string()), velmora::Error);
  // Each refused add leaves the set as it was, with only the shoot folder.
  EXPECT_EQ(scope_.roots().size(), 1u);
}

TEST(AssetScopeEmpty, RefusesEverything) {
  AssetScope scope;
  EXPECT_EQ(scope.resolve("/%2Fetc%2Fhostname").status, Status::forbidden);
}

TEST(PercentDecode, DecodesOnceAndRefusesBrokenEscapes) {
  std::string out;
  // "%252e" decodes to "%2e" and not to ".", since each escape is decoded once. A trailing "%", a
  // single hex digit, a non-hex digit or an encoded NUL make the whole decode fail.
  ASSERT_TRUE(shell::percent_decode("%C3%89cole%20A%252e", &out));
  EXPECT_EQ(out, "École A%2e");
  EXPECT_FALSE(shell::percent_decode("abc%", &out));
  EXPECT_FALSE(shell::percent_decode("abc%4", &out));
  EXPECT_FALSE(shell::percent_decode("%G1", &out));
  EXPECT_FALSE(shell::percent_decode("a%00b", &out));
}

}  // namespace

}  // namespace velmora
