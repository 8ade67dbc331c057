// Filing onto a real FAT file system, which refuses hard links: the class
// folder is a small FAT image mounted in a private mount namespace of a
// child process, through the kernel's vfat driver where it has one, else
// through fusefat. Skipped where mounting is not permitted.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

class FatDriveTest : public CaptureTest {
 protected:
  // Runs `body` in a child whose class folder is a FAT drive; returns its
  // reply, or "skip:{reason}".
  std::string on_fat_class_folder(const std::function<json()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "skip:pipe";
    pid_t child = ::fork();
    if (child < 0) return "skip:fork";
    if (child == 0) {
      ::close(out[0]);
      auto say = [&](const std::string& text) {
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
      };
      if (::unshare(CLONE_NEWNS) != 0) say(std::string("skip:unshare: ") + std::strerror(errno));
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        say(std::string("skip:private mounts: ") + std::strerror(errno));
      const std::string image = (tmp / "card.img").string();
      const std::string class_dir = shoot_path("eleves/6e A").string();
      std::filesystem::create_directories(class_dir);
      const std::string quiet = " >/dev/null 2>&1";
      if (std::system(
              ("truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "'" + quiet).c_str()) != 0)
        say("skip:no FAT image (mkfs.vfat from dosfstools missing?)");
      std::string driver = "vfat";
      if (std::system(
              ("mount -t vfat -o loop '" + image + "' '" + class_dir + "'" + quiet).c_str()) != 0) {
        driver = "fusefat";
        if (std::system(("fusefat -o rw+ '" + image + "' '" + class_dir + "'" + quiet).c_str()) !=
            0)
          say("skip:neither a vfat loop mount nor fusefat is permitted here");
      }
      json reply = body();
      reply["driver"] = driver;
      ::umount2(class_dir.c_str(), MNT_DETACH);
      say(reply.dump());
    }
    ::close(out[1]);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
      reply.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reply;
    return reply;
  }
};

TEST_F(FatDriveTest, APupilIsShotAgainOnADriveWithoutHardLinks) {
  open_shoot_with_pupil();
  const std::string reply = on_fat_class_folder([&] {
    const auto class_dir = shoot_path("eleves/6e A");
    json reply;
    write_file(class_dir / "probe", "x");
    reply["linked"] = ::link((class_dir / "probe").c_str(), (class_dir / "probe2").c_str()) == 0;
    std::filesystem::remove(class_dir / "probe");
    std::filesystem::remove(class_dir / "probe2");
    // Through a watched folder: fusefat reads back zeros from a file
    // still open for writing, which the check of a camera JPEG does.
    drop_file("first");
    drop_file("second");
    auto ev = events();
    reply["outcome"] = ev[ev.size() - 2];
    reply["filed"] = read_file(class_dir / "Dupont_Marc.jpg") == tagged_jpeg("second");
    reply["files"] = files_below(class_dir);
    return reply;
  });
  if (reply.rfind("skip:", 0) == 0) GTEST_SKIP() << reply.substr(5);
  const json r = json::parse(reply);
  std::printf("FAT drive mounted through %s\n", r["driver"].get<std::string>().c_str());
  EXPECT_EQ(r["linked"], false) << "the drive allowed a hard link";
  EXPECT_EQ(r["outcome"]["type"], "PhotoAssigned") << r.dump();
  EXPECT_EQ(r["filed"], true);
  EXPECT_EQ(r["files"], json::array({"Dupont_Marc.jpg"}));
}

}  // namespace
}  // namespace velmora::testing
