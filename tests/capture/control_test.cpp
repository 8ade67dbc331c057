// The three capture commands, the loop thread's end, and the event's JSON.
#include <nlohmann/json.hpp>
#include <system_error>

#include "capture/event.hpp"
#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

using capture::Step;

// Each test opens its own shoot, or deliberately leaves none open.
class ControlTest : public CaptureTest {
 protected:
  void SetUp() override {
    // A watched folder rescans at once under the scripted clock; a little
    // real time keeps a running loop from spinning.
    scripted.clock.on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  }
};

// One `running` flag serves both loops: while either runs, both starts are refused, and a refusal
// does not request a stop.
TEST_F(ControlTest, OneLoopAtATimeWhicheverItIs) {
  open_shoot_with_pupil();
  std::filesystem::create_directories(tmp / "drop");
  EXPECT_TRUE(ok("start_complement_watching", {{"folder", (tmp / "drop").string()}}).is_null());
  EXPECT_TRUE(tethering.running);
  EXPECT_EQ(err("start_tethering"), "La boucle de tethering tourne déjà.");
  EXPECT_EQ(err("start_complement_watching", {{"folder", "x"}}), "Une écoute tourne déjà.");
  EXPECT_FALSE(tethering.stop_requested);

  // The stop returns at once, and the loop ends afterwards, so `running` is checked only after
  // waiting. A watched folder emits no CameraConnected, so TetheringStopped is the only event.
  EXPECT_TRUE(ok("stop_tethering").is_null());
  wait_until_idle();
  EXPECT_FALSE(tethering.running);
  EXPECT_EQ(types(), std::vector<std::string>{"TetheringStopped"});
}

// A stop with no loop running still sets the flag, yet the next start still runs the camera loop
// through its connection before it stops.
TEST_F(ControlTest, AStopWithNothingRunningIsClearedByTheNextStart) {
  open_shoot_with_pupil();
  EXPECT_TRUE(ok("stop_tethering", {{"ignored", 1}}).is_null());
  EXPECT_TRUE(tethering.stop_requested);
  EXPECT_TRUE(ok("start_tethering").is_null());
  wait_until_idle();
  EXPECT_EQ(types(), (std::vector<std::string>{"CameraConnected", "TetheringStopped"}));
}

// Without an open shoot, the start command itself succeeds. The loop thread then reports the
// failure on standard error and as its last event: CameraDisconnected for the camera, Error for a
// watched folder.
TEST_F(ControlTest, ALoopThatFailsToStartSaysWhyOnStandardError) {
  struct Case {
    const char* command;
    json args;
    const char* event;
    const char* line;
  };
  const Case cases[] = {
      {"start_tethering", json::object(), "CameraDisconnected",
       "Boucle de tethering arrêtée : Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer "
       "l'écoute.\n"},
      {"start_complement_watching",
       {{"folder", "/nowhere"}},
       "Error",
       "Boucle Complément arrêtée : Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer "
       "l'écoute.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ok(c.command, c.args).is_null());
    wait_until_idle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_FALSE(tethering.running);
    EXPECT_EQ(events().back()["type"], c.event);
  }
}

TEST_F(ControlTest, AnInternalFaultIsReportedAndReleasesTheClaim) {
  open_shoot_with_pupil();
  // A wait where the script expects an open: the scripted camera throws.
  scripted.camera.script = {Step::timeout(), Step::open_fails(-1)};
  ::testing::internal::CaptureStderr();
  // The exception thrown inside the loop comes out as one line on standard error, and `running` is
  // released.
  ok("start_tethering");
  wait_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Boucle de tethering interrompue par un panic interne.\n");
  EXPECT_FALSE(tethering.running);
}

TEST_F(ControlTest, AThreadThatCannotBeMadeLeavesNothingClaimed) {
  open_shoot_with_pupil();
  // The working spawn is kept so that it can be restored for the start that must succeed
  // afterwards.
  auto spawn = scripted.env.spawn;
  // Spawning fails with EAGAIN. The start must return its error without leaving `running` set, as
  // the later successful start shows.
  scripted.env.spawn = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_EQ(err("start_tethering"), "Impossible de démarrer la boucle de capture");
  EXPECT_FALSE(tethering.running);
  scripted.env.spawn = spawn;
  EXPECT_TRUE(ok("start_tethering").is_null());
  wait_until_idle();
}

// Every event kind is serialized with "type" first. ErrorReported is named "Error", and the
// non-ASCII "É" is written as raw UTF-8.
TEST(CaptureEventJson, CompactWithTheTypeFirst) {
  using namespace capture;
  const std::pair<CaptureEvent, const char*> cases[] = {
      {CameraConnected{"EOS 5D"}, R"({"type":"CameraConnected","model":"EOS 5D"})"},
      {CameraDisconnected{"Unknown model"},
       R"({"type":"CameraDisconnected","reason":"Unknown model"})"},
      {PhotoCapturing{}, R"({"type":"PhotoCapturing"})"},
      {PhotoAssigned{-7, "É", "b", "/p.jpg", "/q.jpg"},
       R"({"type":"PhotoAssigned","eleveId":-7,"nom":"É","prenom":"b","path":"/p.jpg","previewPath":"/q.jpg"})"},
      {PhotoSkipped{"r"}, R"({"type":"PhotoSkipped","reason":"r"})"},
      {capture::ErrorReported{"m"}, R"({"type":"Error","message":"m"})"},
      {TetheringStopped{}, R"({"type":"TetheringStopped"})"},
  };
  // `dump()` with no indent gives the compact form compared here.
  for (const auto& [event, text] : cases) EXPECT_EQ(to_json(event).dump(), text);
}

}  // namespace
}  // namespace velmora::testing
