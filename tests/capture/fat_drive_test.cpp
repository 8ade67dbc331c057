// Filing onto the drives photographers carry, which refuse hard links: the
// class folder is a small FAT or exFAT image mounted in a private mount
// namespace of a child process. Skipped where mounting is not permitted.
#include <unistd.h>

#include "capture_fixture.hpp"

namespace velmora::testing {
namespace {

class DriveTest : public CaptureTest, public ::testing::WithParamInterface<Drive> {};

TEST_P(DriveTest, APupilIsShotAgainOnADriveWithoutHardLinks) {
  open_shoot_with_pupil();
  const auto class_dir = shoot_path("eleves/6e A");
  on_drive(GetParam(), class_dir, [&] {
    write_file(class_dir / "probe", "x");
    EXPECT_NE(::link((class_dir / "probe").c_str(), (class_dir / "probe2").c_str()), 0)
        << "the drive allowed a hard link";
    std::filesystem::remove(class_dir / "probe");
    std::filesystem::remove(class_dir / "probe2");
    // Through a watched folder: fusefat reads back zeros from a file still
    // open for writing, which the check of a camera JPEG does.
    drop_file("first");
    drop_file("second");
    auto ev = events();
    EXPECT_EQ(ev[ev.size() - 2]["type"], "PhotoAssigned") << ev[ev.size() - 2].dump();
    EXPECT_EQ(read_file(class_dir / "Dupont_Marc.jpg"), tagged_jpeg("second"));
    EXPECT_EQ(files_below(class_dir), std::vector<std::string>{"Dupont_Marc.jpg"});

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
      EXPECT_EQ(files::remove_leftover_temporaries(class_dir).settled, 1u);
      int hidden = 0;
      for (const auto& rel : files_below(class_dir)) hidden += rel.rfind(".velmora-", 0) == 0;
      EXPECT_EQ(hidden, 2) << "the staged file and the file set aside";
      files::discard(held);
    }
    EXPECT_EQ(files_below(class_dir),
              (std::vector<std::string>{"Dupont_Marc.jpg", "Petit_Hugo.jpg"}));
  });
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveTest, ::testing::Values(kFatDrive, kExfatDrive),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::testing
