// What a process that ended mid-filing left in the shoot folder: its
// temporary files go, and a file it set aside comes back under its name
// unless a new file took that name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/files.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {
namespace {

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string temp_name(pid_t owner, int n, const char* suffix) {
  return ".velmora-" + std::to_string(owner) + "-" + std::to_string(n) + suffix;
}

TEST(LeftoverFiles, EndedProcessesFilesAreSettledRunningOnesStay) {
  TempDir dir;
  const pid_t ended = ended_process();
  const pid_t running = ::getppid();
  const std::string ended_aside = temp_name(ended, 1, ".aside");
  // Ended before the new file took the name: the earlier photo comes back.
  write_file(dir / "6e A" / ended_aside / "Dupont_Marc.jpg", "earlier");
  // Ended once the new file had the name: the copy set aside goes.
  write_file(dir / "6e A" / temp_name(ended, 2, ".aside") / "Martin_Lea.jpg", "earlier");
  write_file(dir / "6e A" / "Martin_Lea.jpg", "new");
  write_file(dir / "6e A" / temp_name(ended, 3, ".part"), "half");
  std::filesystem::create_directories(dir / ".previews" / temp_name(ended, 4, ".aside"));
  // Files of running processes may be mid-write.
  const std::string mine = temp_name(::getpid(), 5, ".aside") + "/Petit_Hugo.jpg";
  const std::string other = temp_name(running, 6, ".part");
  write_file(dir / "6e A" / mine, "mine");
  write_file(dir / "6e A" / other, "other");

  EXPECT_EQ(files::remove_leftover_temporaries(dir.path()), 3u);
  std::vector<std::string> stay{"6e A/" + mine, "6e A/" + other, "6e A/Dupont_Marc.jpg",
                                "6e A/Martin_Lea.jpg"};
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(files_below(dir.path()), stay);
  EXPECT_EQ(read_file(dir / "6e A/Dupont_Marc.jpg"), "earlier");
  EXPECT_EQ(read_file(dir / "6e A/Martin_Lea.jpg"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / ".previews" / temp_name(ended, 4, ".aside")));
  EXPECT_FALSE(std::filesystem::exists(dir / "6e A" / ended_aside));
}

}  // namespace
}  // namespace velmora::testing
