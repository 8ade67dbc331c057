// Filing onto a real FAT file system, which refuses hard links: the class
// folder is a small FAT image mounted in a private mount namespace of a
// child process, through the kernel's vfat driver where it has one, else
// through fusefat. Skipped where mounting is not permitted.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

class FatDriveTest : public CaptureTest {
 protected:
  // Mounts a new FAT image over `dir`; returns the driver that mounted it,
  // or "skip:{reason}".
  std::string mount_fat(const std::filesystem::path& dir) {
    const std::string image = "'" + (tmp / "card.img").string() + "'";
    const std::string target = "'" + dir.string() + "'";
    const std::string quiet = " >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    if (std::system(("truncate -s 8M " + image + " && mkfs.vfat " + image + quiet).c_str()) != 0)
      return "skip:no FAT image (mkfs.vfat from dosfstools missing?)";
    if (std::system(("mount -t vfat -o loop " + image + " " + target + quiet).c_str()) == 0)
      return "vfat";
    if (std::system(("fusefat -o rw+ " + image + " " + target + quiet).c_str()) == 0)
      return "fusefat";
    return "skip:neither a vfat loop mount nor fusefat is permitted here";
  }
};

TEST_F(FatDriveTest, APupilIsShotAgainOnADriveWithoutHardLinks) {
  open_shoot_with_pupil();
  const auto class_dir = shoot_path("eleves/6e A");
  const std::string reply = in_private_mounts([&]() -> std::string {
    const std::string driver = mount_fat(class_dir);
    if (driver.rfind("skip:", 0) == 0) return driver;
    json reply;
    reply["driver"] = driver;
    write_file(class_dir / "probe", "x");
    reply["linked"] = ::link((class_dir / "probe").c_str(), (class_dir / "probe2").c_str()) == 0;
    std::filesystem::remove(class_dir / "probe");
    std::filesystem::remove(class_dir / "probe2");
    // Through a watched folder: fusefat reads back zeros from a file still
    // open for writing, which the check of a camera JPEG does.
    drop_file("first");
    drop_file("second");
    auto ev = events();
    reply["outcome"] = ev[ev.size() - 2];
    reply["filed"] = read_file(class_dir / "Dupont_Marc.jpg") == tagged_jpeg("second");
    reply["files"] = files_below(class_dir);
    ::umount2(class_dir.c_str(), MNT_DETACH);
    return reply.dump();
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
