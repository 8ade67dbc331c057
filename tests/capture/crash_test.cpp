// Filing killed at random points: every pupil still names a whole photo,
// and nothing half-written sits under a pupil's name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "capture_fixture.hpp"
#include "store/students.hpp"

namespace velmora::testing {
namespace {

using capture::Step;

// A file the test can tell whole: a JPEG tagged "<kind> <n>|", then
// padding and "|END" after its end.
std::string whole_file(const std::string& kind, int n, std::size_t size) {
  return tagged_jpeg(kind + " " + std::to_string(n) + "|") + std::string(size, '.') + "|END";
}

bool is_whole(const std::string& bytes) {
  // The tag starts after SOI and the comment's marker and length.
  constexpr std::size_t kTag = 6;
  return bytes.size() > kTag + 8 &&
         (bytes.compare(kTag, 5, "SHOT ") == 0 || bytes.compare(kTag, 5, "PREV ") == 0) &&
         bytes.compare(bytes.size() - 4, 4, "|END") == 0;
}

class CrashTest : public CaptureTest {
 protected:
  void SetUp() override {
    open_shoot_with_pupil();
    pupils = {marc, add_eleve(classe, "Martin", "Léa"), add_eleve(classe, "Petit", "Hugo")};
  }

  // In a child: opens the shoot on its own connection and files shot after
  // shot, RAW and JPEG in turn, moving to the next pupil each time. Tells
  // the parent through `ready` once the first photo is filed.
  [[noreturn]] void file_forever(int ready, unsigned seed) {
    FakeHost child_host(tmp.path());
    shoot::ShootState child_state;
    TetheringState flags;
    shoot::cmd_open_shoot(folder, child_host, child_state, flags);
    capture::ScriptedEnvironment env;
    std::mt19937 random(seed);
    int shot = 0, phase = 0;
    bool told = false;
    env.camera.source = [&]() -> std::optional<Step> {
      if (!told && shot == 1) {
        told = true;
        (void)!::write(ready, "r", 1);
      }
      if (phase++ == 0) {
        {
          std::lock_guard<std::mutex> lock(child_state.mutex);
          students::set_eleve_courant(*child_state.handle, pupils[shot % pupils.size()]);
        }
        std::string name = "IMG_" + std::to_string(shot) + (shot % 2 ? ".CR2" : ".JPG");
        env.camera.files[name] = whole_file("SHOT", shot, 20'000 + random() % 300'000);
        env.camera.previews[name] = whole_file("PREV", shot, 5'000 + random() % 50'000);
        return Step::file_added(name);
      }
      if (phase == 3) phase = 0, ++shot;
      return Step::timeout();
    };
    capture::run_tethering_loop(child_host, child_state, flags.stop_requested, env.env);
    ::_exit(1);
  }

  std::vector<std::int64_t> pupils;
};

TEST_F(CrashTest, KilledFilingLeavesWholePhotosOnly) {
  // Each pupil starts with a whole photo.
  for (auto id : pupils) {
    make_current(id);
    scripted.camera.files["FIRST.JPG"] = whole_file("SHOT", -1, 1000);
    scripted.camera.script = {Step::file_added("FIRST.JPG")};
    tethering.stop_requested = false;
    run_camera();
  }
  std::mt19937 random(20260317);
  std::set<std::string> interrupted;  // temporary files left by a kill
  // With hard links, and on a drive that refuses them, where a kill may
  // come while the earlier photo is moved aside and its name is free.
  for (int link_error : {0, EPERM}) {
    LinkRefusal refusal(link_error);
    for (int trial = 0; trial < 24; ++trial) {
      SCOPED_TRACE(std::to_string(trial) + (link_error ? ", links refused" : ""));
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ready[0]);
        file_forever(ready[1], random());
      }
      ::close(ready[1]);
      char c;
      ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child filed nothing";
      ::close(ready[0]);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 60'000));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);

      // As the photographer would: the shoot opened again, which settles
      // what the killed process left.
      for (const auto& rel : files_below(shoot_path("eleves")))
        if (rel.find(".velmora-") != std::string::npos) interrupted.insert(rel);
      ok("open_shoot", {{"folder", folder}});
      for (auto id : pupils) {
        auto p = pupil(id);
        for (const char* key : {"photoPath", "previewPath"}) {
          ASSERT_TRUE(p[key].is_string()) << p.dump();
          const auto path = shoot_path(p[key].get<std::string>());
          ASSERT_TRUE(std::filesystem::exists(path)) << path;
          EXPECT_TRUE(is_whole(read_file(path))) << path;
        }
      }
      for (const auto& rel : files_below(shoot_path("eleves"))) {
        if (rel.rfind("absent/", 0) == 0) continue;
        EXPECT_EQ(rel.find(".velmora-"), std::string::npos) << rel << " stays after opening";
        EXPECT_TRUE(is_whole(read_file(shoot_path("eleves/" + rel)))) << rel;
      }
    }
  }
  // Shows that kills landed during writes, not only between filings.
  RecordProperty("interrupted_writes", static_cast<int>(interrupted.size()));
  std::printf("kills that cut a write short: %zu\n", interrupted.size());
}

}  // namespace
}  // namespace velmora::testing
