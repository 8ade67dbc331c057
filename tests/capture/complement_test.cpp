// Folder watching with real files; the scripted clock lets the test act
// between two scans.
#include <unistd.h>

#include <fstream>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

class ComplementTest : public CaptureTest {
 protected:
  void SetUp() override {
    open_shoot_with_pupil();
    watched = (tmp / "drop").string();
    std::filesystem::create_directories(watched);
  }

  // Watches the folder; after scan i the test runs between_scans[i], and
  // once they are all done asks for the stop.
  void watch(std::vector<std::function<void()>> between_scans) {
    std::size_t next = 0;
    scripted.clock.on_sleep = [&] {
      if (next < between_scans.size())
        between_scans[next++]();
      else
        tethering.stop_requested = true;
    };
    complement::run_complement_loop(host, state, watched, tethering.stop_requested, scripted.clock);
  }

  void drop(const std::string& name, const std::string& content = "jpeg") {
    write_file(std::filesystem::path(watched) / name, content);
  }
  std::string filed() { return read_file(shoot_path("eleves/6e A/Dupont_Marc.jpg")); }

  std::string watched;
};

TEST_F(ComplementTest, NewJpegsAreFiledInNameOrderOnceTheyHoldStill) {
  drop("old.jpg", "there before");
  watch({[&] {
           drop("b.jpg", "b");
           drop("a.JPG", "a");
           drop("c.jpeg", "c");
         },
         [] {}});
  // Seen once, filed at the next scan; the last one wins.
  EXPECT_EQ(types(), (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "PhotoCapturing",
                                               "PhotoAssigned", "PhotoCapturing", "PhotoAssigned",
                                               "TetheringStopped"}));
  EXPECT_EQ(filed(), "c");
  EXPECT_EQ(pupil(marc)["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
  EXPECT_EQ(pupil(marc)["previewPath"], "eleves/6e A/Dupont_Marc.jpg");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(watched) / "a.JPG"));
  EXPECT_EQ(scripted.clock.sleeps.size(), 3u);
}

TEST_F(ComplementTest, OtherFilesAreSkippedAndFoldersAndLinksIgnored) {
  watch({[&] {
    drop("notes.txt");
    drop("README");
    drop("\xFF.jpg");
    std::filesystem::create_directories(std::filesystem::path(watched) / "sub.jpg");
    drop("sub.jpg/inside.jpg");
    std::filesystem::create_symlink(tmp / "elsewhere.jpg",
                                    std::filesystem::path(watched) / "link.jpg");
  }});
  const std::string prefix =
      "Fichier ignoré (seuls les JPEG sont pris en charge en mode Complément) : ";
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (json{{"type", "PhotoSkipped"}, {"reason", prefix + "README"}}));
  EXPECT_EQ(ev[1], (json{{"type", "PhotoSkipped"}, {"reason", prefix + "notes.txt"}}));
  EXPECT_EQ(ev[2], (json{{"type", "PhotoSkipped"}, {"reason", prefix}}));
  EXPECT_EQ(ev[3]["type"], "TetheringStopped");
}

TEST_F(ComplementTest, AFileStillBeingWrittenIsFiledOnceComplete) {
  const auto path = std::filesystem::path(watched) / "slow.jpg";
  watch({[&] { drop("slow.jpg", "ab"); }, [&] { std::ofstream(path, std::ios::app) << "cd"; },
         [] {}});
  EXPECT_EQ(types(),
            (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), "abcd");
}

TEST_F(ComplementTest, AFolderThatAppearsLaterHasAllItsFilesFiled) {
  std::filesystem::remove_all(watched);
  watch({[&] { drop("x.jpg", "x"); }, [] {}});
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (json{{"type", "Error"}, {"message", "Impossible de lire " + watched}}));
  EXPECT_EQ(ev[2]["type"], "PhotoAssigned");
  EXPECT_EQ(filed(), "x");
}

TEST_F(ComplementTest, AFileThatComesBackIsNewAgainButOneReplacedInPlaceIsNot) {
  const auto a = std::filesystem::path(watched) / "a.jpg";
  watch({[&] { drop("a.jpg", "first"); }, [] {}, [&] { std::filesystem::remove(a); },
         [&] { drop("a.jpg", "second"); }, [] {}, [&] { drop("a.jpg", "replaced"); }, [] {}});
  EXPECT_EQ(types(), (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "PhotoCapturing",
                                               "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), "second");
}

// Stops the loop as soon as it reports one filed photo.
class StoppingHost : public FakeHost {
 public:
  StoppingHost(std::filesystem::path base, TetheringState& t) : FakeHost(std::move(base)), t_(t) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    FakeHost::emit(event, payload);
    if (payload["type"] == "PhotoCapturing") t_.stop_requested = true;
  }

 private:
  TetheringState& t_;
};

TEST_F(ComplementTest, AStopDuringAScanFinishesTheFileBeingFiled) {
  StoppingHost stopping(tmp.path(), tethering);
  std::size_t scans = 0;
  scripted.clock.on_sleep = [&] {
    if (scans++ == 0)
      for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) drop(n, n);
  };
  complement::run_complement_loop(stopping, state, watched, tethering.stop_requested,
                                  scripted.clock);
  std::vector<std::string> got;
  for (auto& [name, payload] : stopping.events()) got.push_back(payload["type"]);
  EXPECT_EQ(got, (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), "1.jpg");
}

TEST_F(ComplementTest, NoShootOpenEndsTheLoopWithAnError) {
  shoot::ShootState empty;
  EXPECT_THROW(complement::run_complement_loop(host, empty, watched, tethering.stop_requested,
                                               scripted.clock),
               velmora::Error);
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"type", "Error"},
                 {"message",
                  "Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer l'écoute."}}}));
}

}  // namespace
}  // namespace velmora::testing
