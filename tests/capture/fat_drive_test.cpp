// Filing onto the drives photographers carry, which refuse hard links: the
// class folder is a small FAT or exFAT image mounted in a private mount
// namespace of a child process, through the kernel's driver where it has
// one, else through a FUSE driver. Skipped where mounting is not permitted.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

// A kind of drive: how an image is formatted, and the ways to mount it,
// tried in order. In the commands, {image} is the image file and {dir} the
// folder it is mounted on.
struct Drive {
  const char* name;
  const char* format;
  std::vector<const char*> mounts;
};

const Drive kDrives[] = {
    {"FAT",
     "mkfs.vfat {image}",
     {"mount -t vfat -o loop {image} {dir}", "fusefat -o rw+ {image} {dir}"}},
    // exfat-fuse run as root wants a block device. The loop device is
    // detached at once: a busy one is then freed when the drive is unmounted.
    {"exFAT",
     "mkfs.exfat {image}",
     {"mount -t exfat -o loop {image} {dir}",
      "dev=$(losetup -f --show {image}) && mount.exfat-fuse \"$dev\" {dir} && losetup -d "
      "\"$dev\""}},
};

// Failures name the drive.
void PrintTo(const Drive& drive, std::ostream* os) { *os << drive.name; }

std::string filled(std::string command, const std::string& image, const std::string& dir) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{image}", image}, {"{dir}", dir}})
    for (std::size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), value);
  return command;
}

class DriveTest : public CaptureTest, public ::testing::WithParamInterface<Drive> {
 protected:
  // Mounts a new image of the drive over `dir`; returns the command that
  // mounted it, or "skip:{reason}".
  std::string mount_drive(const Drive& drive, const std::filesystem::path& dir) {
    const std::string image = "'" + (tmp / "card.img").string() + "'";
    const std::string target = "'" + dir.string() + "'";
    const std::string quiet = " >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    const std::string format = filled(drive.format, image, target);
    if (std::system(("truncate -s 8M " + image + " && " + format + quiet).c_str()) != 0)
      return "skip:no " + std::string(drive.name) + " image (" + drive.format + " missing?)";
    for (const char* mount : drive.mounts)
      if (std::system(("{ " + filled(mount, image, target) + "; }" + quiet).c_str()) == 0)
        return mount;
    return "skip:no way to mount " + std::string(drive.name) + " is permitted here";
  }
};

TEST_P(DriveTest, APupilIsShotAgainOnADriveWithoutHardLinks) {
  open_shoot_with_pupil();
  const auto class_dir = shoot_path("eleves/6e A");
  const std::string reply = in_private_mounts([&]() -> std::string {
    const std::string driver = mount_drive(GetParam(), class_dir);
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
    // Locks hold on the drive: the clean-up settles a leftover no filing
    // holds, even under this process's id, and leaves a staged file and a
    // file set aside that a filing holds.
    {
      write_file(class_dir / "Martin_Lea.jpg", "earlier");
      files::StagedFile staged(class_dir, files::Flush::none);
      files::Aside held = files::set_aside(class_dir / "Martin_Lea.jpg");
      write_file(
          class_dir / (".velmora-" + std::to_string(::getpid()) + "-999.aside") / "Petit_Hugo.jpg",
          "left");
      reply["settled"] = files::remove_leftover_temporaries(class_dir).settled;
      int hidden = 0;
      for (const auto& rel : files_below(class_dir)) hidden += rel.rfind(".velmora-", 0) == 0;
      reply["held"] = hidden;
      files::discard(held);
    }
    reply["after"] = files_below(class_dir);
    ::umount2(class_dir.c_str(), MNT_DETACH);
    return reply.dump();
  });
  if (reply.rfind("skip:", 0) == 0) GTEST_SKIP() << reply.substr(5);
  const json r = json::parse(reply);
  std::printf("%s drive mounted through: %s\n", GetParam().name,
              r["driver"].get<std::string>().c_str());
  EXPECT_EQ(r["linked"], false) << "the drive allowed a hard link";
  EXPECT_EQ(r["outcome"]["type"], "PhotoAssigned") << r.dump();
  EXPECT_EQ(r["filed"], true);
  EXPECT_EQ(r["files"], json::array({"Dupont_Marc.jpg"}));
  EXPECT_EQ(r["settled"], 1);
  EXPECT_EQ(r["held"], 2) << "the staged file and the file set aside";
  EXPECT_EQ(r["after"], json::array({"Dupont_Marc.jpg", "Petit_Hugo.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveTest, ::testing::ValuesIn(kDrives),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::testing
