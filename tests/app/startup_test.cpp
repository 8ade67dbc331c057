/*
 * Checks the start-up helpers against the process environment and the file system. It covers how
 * env_mark renders an unset, valid or non-UTF-8 variable, what diagnostic_text reports for CAMLIBS
 * and IOLIBS, and when configure_camera_drivers points them at driver folders. It also covers
 * which folder resource_dir_for_executable picks and the main window's share of the screen. Tests
 * that change CAMLIBS or IOLIBS hold one EnvGuard per variable, so the environment is put back at
 * scope end.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace velmora {

namespace startup {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Puts a variable back as the test found it.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // A variable that was absent leaves saved_ empty, so the destructor unsets it rather than
    // setting it to an empty string.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(EnvMark, ThreeMarksAndEscapes) {
  const struct {
    const char* value;
    std::string mark;
  } cases[] = {
      {nullptr, "Err(NotPresent)"},
      {"/opt/velmora/camlibs", R"(Ok("/opt/velmora/camlibs"))"},
      {"", R"(Ok(""))"},
      {R"(a"b\c)", R"(Ok("a\"b\\c"))"},
      {"l1\nl2\tx\r\x01\x7f", R"(Ok("l1\nl2\tx\r\u{1}\u{7f}"))"},
      {"Bibliothèque — été", R"(Ok("Bibliothèque — été"))"},
      {"ab\xff"
       "c",
       R"(Err(NotUnicode("ab\xFFc")))"},
      {"\"\xc3", R"(Err(NotUnicode("\"\xC3")))"},                      // cut-off sequence
      {"\xc0\xaf", R"(Err(NotUnicode("\xC0\xAF")))"},                  // overlong '/'
      {"\xed\xa0\x80", R"(Err(NotUnicode("\xED\xA0\x80")))"},          // surrogate
      {"\xf4\x90\x80\x80", R"(Err(NotUnicode("\xF4\x90\x80\x80")))"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // Streaming a null char pointer is undefined, so the unset case prints a label instead.
    EXPECT_EQ(env_mark(c.value), c.mark) << (c.value ? c.value : "(unset)");
  }
}

TEST(Diagnostic, ShowsBothVariablesAsTheEnvironmentHoldsThem) {
  EnvGuard camlibs("CAMLIBS"), iolibs("IOLIBS");
  setenv("CAMLIBS", "/x/Contents/Resources/camlibs", 1);
  unsetenv("IOLIBS");
  EXPECT_EQ(diagnostic_text(),
            "Diagnostic gphoto2 (macOS) \u2014 CAMLIBS=Ok(\"/x/Contents/Resources/camlibs\"). "
            "IOLIBS=Err(NotPresent).");
  // The second call sees the new value, so the text is built from the environment at each call.
  setenv("IOLIBS", "bad\xfe", 1);
  EXPECT_EQ(diagnostic_text(),
            "Diagnostic gphoto2 (macOS) \u2014 CAMLIBS=Ok(\"/x/Contents/Resources/camlibs\"). "
            "IOLIBS=Err(NotUnicode(\"bad\\xFE\")).");
}

TEST(CameraDrivers, SetsOnlyWhereTheFolderExistsFollowingLinks) {
  EnvGuard camlibs("CAMLIBS"), iolibs("IOLIBS");
  TempDir dir;
  fs::create_directories(dir / "drivers" / "io");
  fs::create_directories(dir / "res" / "camlibs");
  fs::create_directory_symlink(dir / "drivers" / "io", dir / "res" / "iolibs");
  setenv("CAMLIBS", "inherited", 1);
  setenv("IOLIBS", "inherited", 1);

  // iolibs is a symlink to a folder elsewhere and still counts as a folder.
  configure_camera_drivers(dir / "res");
  EXPECT_EQ(std::string(std::getenv("CAMLIBS")), (dir / "res" / "camlibs").string());
  EXPECT_EQ(std::string(std::getenv("IOLIBS")), (dir / "res" / "iolibs").string());

  // No folders (a plain file is not one): inherited and unset values stay.
  TempDir empty;
  write_file(empty / "camlibs", "not a folder");
  setenv("CAMLIBS", "inherited", 1);
  unsetenv("IOLIBS");
  // Here a regular file named camlibs is not a folder, so CAMLIBS keeps its inherited value and
  // IOLIBS stays unset.
  configure_camera_drivers(empty.path());
  EXPECT_EQ(std::string(std::getenv("CAMLIBS")), "inherited");
  EXPECT_EQ(std::getenv("IOLIBS"), nullptr);
}

TEST(ResourceDir, InstalledThenSourceTreeThenBesideTheExecutable) {
  TempDir dir;
  fs::create_directories(dir / "usr" / "bin");
  fs::create_directories(dir / "usr" / "share" / "velmora");
  EXPECT_EQ(resource_dir_for_executable(dir / "usr" / "bin" / "velmora"),
            dir / "usr" / "share" / "velmora");

  // A build tree: the source tree's resources/ folder exists.
  fs::create_directories(dir / "build");
  // dir/build has no share/velmora beside it, so the next choice is the resources folder under
  // VELMORA_SOURCE_DIR.
  EXPECT_EQ(resource_dir_for_executable(dir / "build" / "velmora"),
            fs::path(VELMORA_SOURCE_DIR) / "resources");

  EXPECT_EQ(resource_dir_for_executable("/velmora"), std::nullopt);
  EXPECT_EQ(resource_dir_for_executable(""), std::nullopt);
}

// Each side is 85% of the screen side, rounded down: 1366 gives 1161.1, kept as 1161. The top case
// needs more than 32 bits, since 4294967295 × 85 = 365072220075, and dividing by 100 truncates to
// 3650722200.
TEST(MainWindowSize, EightyFivePercentTruncated) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const struct {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {
      {2560, 1600, 2176, 1360},
      {1366, 768, 1161, 652},
      {1920, 1080, 1632, 918},
      {20, 100, 17, 85},  // exact products stay exact
      {0, 1, 0, 0},
      {kMax, kMax, 3650722200u, 3650722200u},  // no overflow at the top of the range
  };
  for (const auto& c : cases) {
    const auto [w, h] = main_window_physical_size(c.w, c.h);
    EXPECT_EQ(w, c.want_w) << c.w;
    EXPECT_EQ(h, c.want_h) << c.h;
  }
}

}  // namespace
}  // namespace startup

}  // namespace velmora
