// What a run that ended mid-filing left in the shoot folder: its temporary
// files go, and a file it set aside comes back under its name unless a new
// file took that name; what a filing still holds stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/files.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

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

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The id in a leftover's name decides nothing: a program started in a
// container gets the same id at every start, and ids are given again.
TEST(LeftoverFiles, WhatNoFilingHoldsIsSettledWhateverIdItCarries) {
  TempDir dir;
  struct Owner {
    const char* what;
    pid_t pid;
  };
  const Owner owners[] = {
      {"ended", ended_process()}, {"this process", ::getpid()}, {"another running one", 1}};
  std::vector<std::string> stay;
  int n = 0;
  for (const auto& owner : owners) {
    const std::string who = std::to_string(owner.pid);
    // Ended before the new file took the name: the earlier photo comes back.
    write_file(dir / "6e A" / temp_name(owner.pid, ++n, ".aside") / ("free_" + who + ".jpg"),
               "earlier");
    // Ended once the new file had the name: the copy set aside goes.
    write_file(dir / "6e A" / temp_name(owner.pid, ++n, ".aside") / ("taken_" + who + ".jpg"),
               "earlier");
    write_file(dir / "6e A" / ("taken_" + who + ".jpg"), "new");
    write_file(dir / "6e A" / temp_name(owner.pid, ++n, ".part"), "half");
    fs::create_directories(dir / ".previews" / temp_name(owner.pid, ++n, ".aside"));
    stay.push_back("6e A/free_" + who + ".jpg");
    stay.push_back("6e A/taken_" + who + ".jpg");
  }

  EXPECT_EQ(files::remove_leftover_temporaries(dir.path()).settled, 9u);
  EXPECT_EQ(files_below(dir.path()), sorted(stay));
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.what);
    const std::string who = std::to_string(owner.pid);
    EXPECT_EQ(read_file(dir / "6e A" / ("free_" + who + ".jpg")), "earlier");
    EXPECT_EQ(read_file(dir / "6e A" / ("taken_" + who + ".jpg")), "new");
  }
  EXPECT_TRUE(fs::is_empty(dir / ".previews"));
}

// Another process that holds an exclusive lock on `path` until let go.
class ForeignHolder {
 public:
  explicit ForeignHolder(const fs::path& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
      (void)!::write(ready[1], locked ? "l" : "x", 1);
      char c;
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'l';
    ::close(ready[0]);
  }
  ~ForeignHolder() { let_go(); }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;

  bool locked() const { return locked_; }
  void let_go() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

// A filing's own files, of this process or another: each stays while its
// holder uses it, whatever id its name carries, and is settled after.
TEST(LeftoverFiles, WhatAFilingHoldsStaysUntilItIsLetGo) {
  TempDir dir;
  write_file(dir / "linked.jpg", "earlier linked");
  write_file(dir / "moved.jpg", "earlier moved");
  // Held by another process, under the id of an ended one.
  const std::string foreign = temp_name(ended_process(), 1, ".part");
  write_file(dir / foreign, "held elsewhere");
  ForeignHolder holder(dir / foreign);
  ASSERT_TRUE(holder.locked());
  {
    files::StagedFile staged(dir.path(), files::Flush::none);
    staged.write_all("being written");
    files::Aside linked = files::set_aside(dir / "linked.jpg");
    const files::LinkCall link = files::replace_link_call(+[](const char*, const char*) {
      errno = EPERM;
      return -1;
    });
    files::Aside moved = files::set_aside(dir / "moved.jpg");
    files::replace_link_call(link);
    ASSERT_FALSE(moved.folder.empty());
    const std::vector<std::string> held = files_below(dir.path());
    EXPECT_EQ(held.size(), 5u);

    EXPECT_EQ(files::remove_leftover_temporaries(dir.path()).settled, 0u);
    EXPECT_EQ(files_below(dir.path()), held);
    EXPECT_EQ(read_file(moved.file), "earlier moved");
    files::discard(linked);
    files::discard(moved);
  }
  EXPECT_EQ(files_below(dir.path()), sorted({foreign, "linked.jpg"}));
  holder.let_go();
  EXPECT_EQ(files::remove_leftover_temporaries(dir.path()).settled, 1u);
  EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"linked.jpg"});
}

// The clean-up removes a copy set aside only once a file holds its name: a
// folder or a link there, or a name it cannot read, may mean that copy is
// the pupil's only photo.
TEST(LeftoverFiles, ACopyWhoseNameHoldsNoFileStays) {
  TempDir dir;
  const pid_t ended = ended_process();
  struct Case {
    const char* what;
    void (*occupy)(const fs::path& name);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& name) { fs::create_directories(name / "inside"); }},
      {"a link to a file",
       [](const fs::path& name) {
         write_file(name.parent_path() / "target", "target");
         fs::create_symlink("target", name);
       }},
      {"a dangling link", [](const fs::path& name) { fs::create_symlink("nowhere", name); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path class_dir = dir / std::to_string(++n);
    const fs::path folder = class_dir / temp_name(ended, n, ".aside");
    write_file(folder / "Dupont_Marc.jpg", "only photo");
    c.occupy(class_dir / "Dupont_Marc.jpg");

    const files::Leftovers leftovers = files::remove_leftover_temporaries(class_dir);
    EXPECT_EQ(read_file(folder / "Dupont_Marc.jpg"), "only photo");
    ASSERT_EQ(leftovers.kept.size(), 1u);
    EXPECT_EQ(leftovers.kept[0].file, folder / "Dupont_Marc.jpg");
    EXPECT_EQ(leftovers.kept[0].name, class_dir / "Dupont_Marc.jpg");
    EXPECT_EQ(leftovers.kept[0].cause, files::kNotRegularFile);
  }
}

}  // namespace
}  // namespace velmora::testing
