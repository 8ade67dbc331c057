// The camera loop over libgphoto2 itself.
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "capture/control.hpp"
#include "capture/environment.hpp"
#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class GphotoTest : public CaptureTest {
 protected:
  GphotoTest() { ctx.capture = nullptr; }

  bool wait_for_events(std::size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (events().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(GphotoTest, NoCameraGivesOneDisconnectedThenACleanStop) {
  open_shoot_with_pupil();
  ok("start_tethering");
  ASSERT_TRUE(wait_for_events(1, 20s));
  if (events()[0]["type"] == "CameraConnected") {
    ok("stop_tethering");
    GTEST_SKIP() << "a camera is connected to this machine";
  }
  ok("stop_tethering");
  wait_until_idle();
  EXPECT_FALSE(tethering.running);
  EXPECT_EQ(events(), (std::vector<json>{
                          {{"type", "CameraDisconnected"}, {"reason", capture::result_text(-105)}},
                          {{"type", "TetheringStopped"}}}));
}

// In a child process with a mount namespace of its own, so nothing else on
// the machine sees the card: a small memory file system holding DCIM, which
// libgphoto2 opens as its mass storage camera. That driver cannot wait for
// events; the loop must not reconnect without pause.
TEST_F(GphotoTest, AMassStorageCardConnectsAndDoesNotSpin) {
  open_shoot_with_pupil();
  const std::string reply = in_private_mounts([&]() -> std::string {
    std::string card = (tmp / "card").string();
    ::mkdir(card.c_str(), 0700);
    if (::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("skip:mount tmpfs: ") + std::strerror(errno);
    ::mkdir((card + "/DCIM").c_str(), 0700);
    FakeHost child_host(tmp.path());
    TetheringState flags;
    capture::start_tethering(child_host, state, flags, capture::default_environment());
    // On a loaded machine libgphoto2 may take seconds to open the card: wait
    // for the reconnection's loss first, then long enough for two quiet
    // attempts, which must add nothing.
    for (int i = 0; i < 300 && child_host.events().size() < 4; ++i)
      std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(4500ms);
    flags.request_stop();
    for (int i = 0; i < 1000 && flags.running; ++i) std::this_thread::sleep_for(10ms);
    json all = json::array();
    for (auto& [name, payload] : child_host.events()) all.push_back(payload);
    return all.dump();
  });
  if (reply.rfind("skip:", 0) == 0)
    GTEST_SKIP() << "no private memory card here: " << reply.substr(5);
  const json ev = json::parse(reply);
  const json connected = {{"type", "CameraConnected"}, {"model", "Mass Storage Camera"}};
  const json lost = {{"type", "CameraDisconnected"}, {"reason", capture::result_text(-6)}};
  // Connected and lost, the immediate reconnection lost the same way, then
  // quiet attempts every 2 s until the stop.
  EXPECT_EQ(ev, (json::array({connected, lost, connected, lost, {{"type", "TetheringStopped"}}})));
}

}  // namespace
}  // namespace velmora::testing
