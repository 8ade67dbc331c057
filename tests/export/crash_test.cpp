// A run killed at any point leaves whole files under the final names: the
// earlier export's or the new one's, never a part of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "export/jpeg_codec.hpp"
#include "export_fixture.hpp"

extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// Why a final file is not whole, or "" when it is.
std::string damage(const fs::path& p) {
  const auto b = slurp(p);
  if (p.extension() == ".pdf") {
    const std::string s(b.begin(), b.end());
    if (s.rfind("%PDF-", 0) != 0) return "no PDF header";
    if (s.find("%%EOF", s.size() > 16 ? s.size() - 16 : 0) == std::string::npos) return "no %%EOF";
    return "";
  }
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF ||
      b[b.size() - 1] != 0xD9)
    return "not a whole JPEG";
  try {
    const auto h = exporter::read_jpeg_header(b.data(), b.size());
    exporter::decode_jpeg(b.data(), b.size(), h, 8);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

pid_t spawn_child(const std::string& root, const fs::path& dest, const std::string& limit = "") {
  std::string child = VELMORA_EXPORT_CRASH_CHILD, shoot_arg = root, dest_arg = dest.string(),
              limit_arg = limit;
  char* argv[] = {child.data(), shoot_arg.data(), dest_arg.data(),
                  limit.empty() ? nullptr : limit_arg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

class CrashSafety : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    for (const char* classe : {"6A", "5B"}) {
      const auto c = add_classe(classe);
      for (int i = 0; i < 3; ++i)
        pupil_with_photo(c, "N" + std::to_string(i), "P",
                         noise(600, 400, static_cast<std::uint32_t>(i + 1)));
    }
  }
  const fs::path dest = tmp / "dest";
};

TEST_F(CrashSafety, KilledRunsLeaveNoPartialFile) {
  std::mt19937 rng(20240917);
  int caught_mid_write = 0;
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    const pid_t pid = spawn_child(root, dest);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 250)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    // On a loaded machine the kill may come before the run made its folder.
    if (!fs::exists(dest)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      if (name[0] == '.') {
        ++caught_mid_write;  // a temporary file the kill left behind
        fs::remove(e.path());
        continue;
      }
      EXPECT_EQ(damage(e.path()), "") << e.path() << " after trial " << trial;
    }
  }
  std::printf("%d of %d kills left a temporary file behind\n", caught_mid_write, kTrials);
  // A run that ends normally leaves only final names.
  ok("export_ecole", {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  ok("export_pdf_ecole", {{"destFolder", dest.string()}});
  for (const std::string& f : files_below(dest))
    EXPECT_NE(fs::path(f).filename().string()[0], '.') << f;
  EXPECT_EQ(files_below(dest).size(), 14u);
}

// A disk that fills up in the middle of a file: the writes that fail leave
// the earlier export's files as they were and no temporary file.
TEST_F(CrashSafety, AFullDiskKeepsTheEarlierFiles) {
  save_ld_box(150, 200, 10);  // the child's limits
  ok("export_ecole", {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  std::map<std::string, std::vector<std::uint8_t>> before;
  for (const std::string& f : files_below(dest)) before[f] = slurp(dest / f);
  // Every HD file is larger than the limit, every LD file smaller.
  constexpr std::uintmax_t kLimit = 60000;
  for (const auto& [name, bytes] : before)
    ASSERT_EQ(bytes.size() > kLimit, name.rfind("hd/", 0) == 0) << name << " " << bytes.size();
  fs::remove_all(dest / "pdf");  // written by the run below, small enough
  const pid_t pid = spawn_child(root, dest, std::to_string(kLimit));
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The HD files failed (and the pupils' LD files with them, which come
  // after): the earlier ones stayed.
  EXPECT_EQ(files_below(dest / "pdf").size(), 2u);
  for (const std::string& f : files_below(dest)) {
    EXPECT_NE(fs::path(f).filename().string()[0], '.') << f;
    if (f.rfind("pdf/", 0) != 0) {
      EXPECT_EQ(slurp(dest / f), before[f]) << f;
    }
  }
  EXPECT_EQ(files_below(dest / "hd").size() + files_below(dest / "ld").size(), before.size());
}

}  // namespace
}  // namespace velmora::testing
