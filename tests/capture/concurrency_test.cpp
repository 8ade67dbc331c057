// The loop thread filing while the page's commands run on the same shoot,
// and while opening another shoot stops it. Also run under ThreadSanitizer.
#include <nlohmann/json.hpp>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

using capture::Step;

// Fixture for the concurrency tests: the opened shoot gets three more pupils, with marc last, and
// the scripted camera serves the same 8000-byte tagged JPEG whatever file name it is asked for.
class FilingConcurrency : public CaptureTest {
 protected:
  void SetUp() override {
    open_shoot_with_pupil();
    for (const char* n : {"Martin", "Petit", "Roux"}) pupils.push_back(add_eleve(classe, n, "x"));
    pupils.push_back(marc);
    scripted.camera.any_file = tagged_jpeg(std::string(8000, 'j'));
    scripted.camera.log_downloads = false;
    scripted.camera.on_script_end = nullptr;
  }

  // Endless shots, RAW and JPEG in turn, until `limit` (or a stop).
  void shoot_continuously(int limit) {
    scripted.camera.previews.clear();
    // Each shot takes three calls. The first call (phase 0) announces the file, the next two
    // return timeouts, and the third resets the phase and advances `shot`. Shot 0 is "IMG_0.JPG"
    // and shot 1 is "IMG_1.CR2".
    scripted.camera.source = [this, limit, shot = 0, phase = 0]() mutable -> std::optional<Step> {
      // With a limit of -1, `shot` never equals it, so only an outside stop ends the loop.
      // Otherwise the call after the last shot's timeouts sets the stop and gives the loop one
      // more timeout in which to see it.
      if (shot == limit) {
        tethering.stop_requested = true;
        return Step::timeout();
      }
      if (phase++ == 0) {
        std::string name = "IMG_" + std::to_string(shot) + (shot % 2 ? ".CR2" : ".JPG");
        // Every announced name gets a preview, so RAW shots can be filed. The map was cleared
        // above so earlier names do not linger.
        scripted.camera.previews[name] = "preview";
        return Step::file_added(name);
      }
      if (phase == 3) phase = 0, ++shot;
      return Step::timeout();
    };
  }

  int count(const std::string& type) {
    int n = 0;
    for (const auto& t : types()) n += t == type;
    return n;
  }

  std::vector<std::int64_t> pupils;
};

TEST_F(FilingConcurrency, FilingWhilePageCommandsRun) {
  shoot_continuously(60);
  ok("start_tethering");
  // Page commands run against the loop's shoot until the stop set after 60 shots ends the loop. `i
  // % 4` cycles through the pupils.
  for (int i = 0; tethering.running; ++i) {
    auto id = pupils[static_cast<std::size_t>(i) % pupils.size()];
    ok("set_eleve_courant", {{"eleveId", id}});
    ok("list_eleves", {{"classeId", classe}});
    ok("list_classes");
    ok("set_eleve_brightness", {{"eleveId", id}, {"brightness", i % 100}});
    ok("eleve_courant_next");
  }
  wait_until_idle();
  EXPECT_EQ(count("PhotoAssigned"), 60);
  EXPECT_EQ(count("Error"), 0);
  // Every pupil that received a photo must have both its photo and its preview on disk.
  for (const auto& e : ok("list_eleves", {{"classeId", classe}})) {
    if (e["photoPath"].is_null()) continue;
    EXPECT_TRUE(std::filesystem::exists(shoot_path(e["photoPath"].get<std::string>()))) << e.dump();
    EXPECT_TRUE(std::filesystem::exists(shoot_path(e["previewPath"].get<std::string>())))
        << e.dump();
  }
}

TEST_F(FilingConcurrency, OpeningAnotherShootStopsTheLoop) {
  shoot_continuously(-1);  // until stopped
  ok("start_tethering");
  // At least three filings ensure that the loop is mid-stream when the other shoot is created.
  ASSERT_TRUE(eventually([&] { return count("PhotoAssigned") >= 3; }));
  auto other =
      ok("create_shoot", {{"parentDir", (tmp / "shoots").string()}, {"ecoleNom", "Autre"}});
  // These checks run right after `create_shoot` returns, so the loop must already have stopped by
  // then.
  EXPECT_FALSE(tethering.running);
  EXPECT_TRUE(tethering.stop_requested);
  EXPECT_EQ(types().back(), "TetheringStopped");
  std::lock_guard<std::mutex> lock(state.mutex);
  EXPECT_EQ(state.handle->root, other["folder"].get<std::string>());
}

TEST_F(FilingConcurrency, OpeningAnotherShootStopsTheFolderWatcher) {
  std::atomic<int> scans{0};
  // Each scripted sleep counts as one scan of the folder and takes 1 ms of real time.
  scripted.clock.on_sleep = [&] {
    ++scans;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::filesystem::create_directories(tmp / "drop");
  ok("start_complement_watching", {{"folder", (tmp / "drop").string()}});
  // Files already there when watching starts are never filed.
  ASSERT_TRUE(eventually([&] { return scans > 0; }));
  for (int i = 0; i < 5; ++i)
    write_file(tmp / "drop" / ("p" + std::to_string(i) + ".jpg"), tagged_jpeg("p"));
  ASSERT_TRUE(eventually([&] { return count("PhotoAssigned") >= 1; }));
  ok("open_shoot", {{"folder", folder}});
  // The folder watcher shares the `running` flag with the camera loop.
  EXPECT_FALSE(tethering.running);
  EXPECT_EQ(types().back(), "TetheringStopped");
}

}  // namespace
}  // namespace velmora::testing
