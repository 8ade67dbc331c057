// The camera loop against the scripted camera: pairing, quiet time,
// connection and loss, stop.
#include <nlohmann/json.hpp>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

using capture::Step;
using namespace std::chrono_literals;

// Gives every case an open shoot with one pupil. The scripted camera holds the same set of names,
// which share the stem IMG_1 across several extensions and cases, each with its own content and
// preview.
class CameraLoopTest : public CaptureTest {
 protected:
  void SetUp() override {
    open_shoot_with_pupil();
    for (const char* name : {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.jpg", "IMG_1.NEF", "img_1.JPG",
                             "IMG_2.JPG", "IMG_3", "A.jpeg"}) {
      scripted.camera.files[name] = tagged_jpeg(std::string("content of ") + name);
      scripted.camera.previews[name] = std::string("preview of ") + name;
    }
  }
};

// One stem yields one shot. A JPEG is downloaded in preference to a RAW, the first file of a kind
// wins, and stems differing only in case count as two shots.
TEST_F(CameraLoopTest, ShotsArePairedByStem) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::vector<std::string> downloads;
    std::vector<std::string> types;
  };
  const std::vector<std::string> one_shot = {"CameraConnected", "PhotoCapturing", "PhotoAssigned",
                                             "TetheringStopped"};
  const std::vector<std::string> two_shots = {"CameraConnected", "PhotoCapturing",
                                              "PhotoAssigned",   "PhotoCapturing",
                                              "PhotoAssigned",   "TetheringStopped"};
  const Case cases[] = {
      {"RAW then JPEG", {"IMG_1.CR2", "IMG_1.JPG"}, {"IMG_1.JPG"}, one_shot},
      {"JPEG then RAW", {"IMG_1.JPG", "IMG_1.CR2"}, {"IMG_1.JPG"}, one_shot},
      {"a second JPEG", {"IMG_1.JPG", "IMG_1.jpg"}, {"IMG_1.JPG"}, one_shot},
      {"a second RAW", {"IMG_1.CR2", "IMG_1.NEF"}, {"IMG_1.CR2"}, one_shot},
      {"stems differing in case",
       {"IMG_1.CR2", "img_1.JPG"},
       {"IMG_1.CR2", "img_1.JPG"},
       two_shots},
      {"two shots in quick succession",
       {"IMG_1.JPG", "IMG_2.JPG"},
       {"IMG_1.JPG", "IMG_2.JPG"},
       two_shots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Downloads are cleared for each case. Events accumulate, so only those after `before` belong
    // to this case.
    scripted.camera.downloads.clear();
    for (const char* f : c.files) scripted.camera.script.push_back(Step::file_added(f));
    // Cleared for each case, as the previous run ended with it set.
    tethering.stop_requested = false;
    const auto before = events().size();
    run_camera();
    EXPECT_EQ(scripted.camera.downloads, c.downloads);
    auto all = types();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.types);
  }
}

TEST_F(CameraLoopTest, AHeldShotIsFiledOnceQuietFor600ms) {
  capture::Clock::time_point filed_at{};
  // Records the scripted clock at the moment a file is downloaded.
  scripted.camera.during_download = [&] { filed_at = scripted.clock.now(); };
  const auto start = scripted.clock.now();
  scripted.camera.script = {Step::file_added("IMG_1.CR2"),
                            Step::timeout(),
                            Step::file_added("IMG_1.JPG"),  // restarts the quiet time
                            Step::timeout(),
                            Step::other_event(),
                            Step::timeout(),
                            Step::timeout()};
  run_camera();
  EXPECT_EQ(scripted.camera.downloads, std::vector<std::string>{"IMG_1.JPG"});
  // The JPEG arrives 300 ms in and restarts the 600 ms quiet time, so the shot is filed 900 ms
  // after the start. The held RAW is never downloaded.
  EXPECT_EQ(filed_at - start, 300ms + 600ms);
}

// Stopping while a shot is held still files it: PhotoAssigned comes before TetheringStopped, and
// the pupil's photo exists in the shoot.
TEST_F(CameraLoopTest, StopWhileHoldingFilesTheShotFirst) {
  scripted.camera.script = {Step::file_added("IMG_1.JPG")};
  run_camera();  // the script ends at once: stop requested while holding
  EXPECT_EQ(types(), (std::vector<std::string>{"CameraConnected", "PhotoCapturing", "PhotoAssigned",
                                               "TetheringStopped"}));
  EXPECT_TRUE(std::filesystem::exists(shoot_path("eleves/6e A/Dupont_Marc.jpg")));
}

// A missing camera is reported once, with `result_text(-105)`. The repeated failures add no event,
// and each pauses 2000 ms. When the script ends, the open succeeds with the model "Scripted EOS"
// and the loop stops.
TEST_F(CameraLoopTest, NoCameraReportsOnceThenRetriesQuietly) {
  scripted.camera.script = {Step::open_fails(-105), Step::open_fails(-105), Step::open_fails(-105)};
  run_camera();
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0], (json{{"type", "CameraDisconnected"}, {"reason", capture::result_text(-105)}}));
  EXPECT_EQ(ev[1], (json{{"type", "CameraConnected"}, {"model", "Scripted EOS"}}));
  EXPECT_EQ(ev[2], (json{{"type", "TetheringStopped"}}));
  EXPECT_EQ(scripted.clock.sleeps, std::vector<std::chrono::milliseconds>(3, 2000ms));
}

// A lost connection and the first failed reopen are both reported, since their reasons differ.
// Only the two failed opens pause.
TEST_F(CameraLoopTest, UnplugThenReplug) {
  scripted.camera.script = {Step::timeout(), Step::wait_fails(-7), Step::open_fails(-105),
                            Step::open_fails(-105), Step::timeout()};
  run_camera();
  auto ev = events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0]["type"], "CameraConnected");
  EXPECT_EQ(ev[1], (json{{"type", "CameraDisconnected"}, {"reason", capture::result_text(-7)}}));
  EXPECT_EQ(ev[2], (json{{"type", "CameraDisconnected"}, {"reason", capture::result_text(-105)}}));
  EXPECT_EQ(ev[3]["type"], "CameraConnected");
  EXPECT_EQ(ev[4]["type"], "TetheringStopped");
  // The loss reconnects at once; only failed attempts pause.
  EXPECT_EQ(scripted.clock.sleeps, std::vector<std::chrono::milliseconds>(2, 2000ms));
}

// Five opens produce only three connection and two loss events, so repeated identical failures are
// not all reported. Three of the reconnections pause 2000 ms.
TEST_F(CameraLoopTest, ACameraThatCannotWaitDoesNotSpin) {
  // Opens every time, fails every wait: the mass storage driver's way.
  scripted.camera.script = {Step::wait_fails(-6), Step::wait_fails(-6), Step::wait_fails(-6),
                            Step::wait_fails(-6), Step::timeout()};
  run_camera();
  const std::string unsupported = capture::result_text(-6);
  EXPECT_EQ(types(), (std::vector<std::string>{"CameraConnected", "CameraDisconnected",
                                               "CameraConnected", "CameraDisconnected",
                                               "CameraConnected", "TetheringStopped"}));
  EXPECT_EQ(events()[3]["reason"], unsupported);
  // Once after the immediate reconnection failed the same way, every
  // further attempt waits 2 s.
  EXPECT_EQ(scripted.camera.opens, 5);
  EXPECT_EQ(scripted.clock.sleeps, std::vector<std::chrono::milliseconds>(3, 2000ms));
}

// Busy codes -110 and -53 get a reason that starts with the access hint and the result text. -7
// gets the bare result text. The first pause sets the stop, which ends each run.
TEST_F(CameraLoopTest, BusyCameraGetsTheHint) {
  scripted.clock.on_sleep = [this] { tethering.stop_requested = true; };
  for (int code : {-110, -53, -7}) {
    SCOPED_TRACE(code);
    tethering.stop_requested = false;
    scripted.camera.script = {Step::open_fails(code)};
    const auto before = events().size();
    run_camera();
    // The first event of this run carries the open's failure reason.
    const std::string reason = events()[before]["reason"];
    const std::string text = capture::result_text(code);
    if (code == -7) {
      EXPECT_EQ(reason, text);
    } else {
      EXPECT_EQ(
          reason.rfind("Impossible d'accéder à l'appareil (" + text + "). Sur macOS, Image", 0), 0u)
          << reason;
      EXPECT_NE(reason.find("et règle \"Ouvrir : Aucune application\" (ou quitte Image Capture / "
                            "Photos), puis redémarre l'écoute."),
                std::string::npos)
          << reason;
    }
  }
}

// With no shoot open, the loop throws velmora::Error after emitting one CameraDisconnected event
// with the reason, and the camera is never opened.
TEST_F(CameraLoopTest, NoShootOpenEndsTheLoopWithItsReason) {
  shoot::ShootState empty;
  EXPECT_THROW(capture::run_tethering_loop(host, empty, tethering.stop_requested, scripted.env),
               velmora::Error);
  EXPECT_EQ(
      events(),
      (std::vector<json>{
          {{"type", "CameraDisconnected"},
           {"reason", "Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer l'écoute."}}}));
  EXPECT_EQ(scripted.camera.opens, 0);
}

}  // namespace
}  // namespace velmora::testing
