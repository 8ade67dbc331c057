// A shoot with one class and a current pupil, a scripted camera and clock,
// and the capture events the fake host received.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "capture/camera_loop.hpp"
#include "capture/complement.hpp"
#include "capture/scripted_camera.hpp"
#include "core_fixture.hpp"

namespace velmora::testing {

// A small whole JPEG that carries `tag` in a comment, so that files tell
// apart.
inline std::string tagged_jpeg(std::string_view tag) {
  static constexpr unsigned char kGrey8x8[] = {
      0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
      0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10,
      0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31,
      0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5c,
      0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67, 0x68,
      0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00,
      0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x07, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01,
      0x00, 0x00, 0x3f, 0x00, 0x3f, 0x7f, 0xff, 0xd9};
  std::string out = "\xFF\xD8\xFF\xFE";
  out += static_cast<char>((tag.size() + 2) >> 8);
  out += static_cast<char>((tag.size() + 2) & 0xFF);
  out += tag;
  out.append(reinterpret_cast<const char*>(kGrey8x8), sizeof kGrey8x8);
  return out;
}

// While it lives, giving a file a second name fails with `err` as on a file
// system without hard links (FAT, exFAT: EPERM), or any other error; 0
// leaves link() as it is.
class LinkRefusal {
 public:
  explicit LinkRefusal(int err) {
    if (err == 0) return;
    error() = err;
    previous_ = files::replace_link_call(+[](const char*, const char*) {
      errno = error();
      return -1;
    });
  }
  ~LinkRefusal() {
    if (previous_ != nullptr) files::replace_link_call(previous_);
  }
  LinkRefusal(const LinkRefusal&) = delete;
  LinkRefusal& operator=(const LinkRefusal&) = delete;

 private:
  static int& error() {
    static int err = 0;
    return err;
  }
  files::LinkCall previous_ = nullptr;
};

// A kind of drive photographers carry, which refuses hard links: how an
// image is formatted, and the ways to mount it, tried in order: the kernel's
// driver where it has one, else a FUSE driver. In the commands, {image} is
// the image file and {dir} the folder it is mounted on.
struct Drive {
  const char* name;
  const char* format;
  std::vector<const char*> mounts;
};

inline const Drive kFatDrive{
    "FAT",
    "mkfs.vfat {image}",
    {"mount -t vfat -o loop {image} {dir}", "fusefat -o rw+ {image} {dir}"}};
// exfat-fuse run as root wants a block device. The loop device is detached
// at once: a busy one is then freed when the drive is unmounted.
inline const Drive kExfatDrive{
    "exFAT",
    "mkfs.exfat {image}",
    {"mount -t exfat -o loop {image} {dir}",
     "dev=$(losetup -f --show {image}) && mount.exfat-fuse \"$dev\" {dir} && losetup -d "
     "\"$dev\""}};

// Failures name the drive.
inline void PrintTo(const Drive& drive, std::ostream* os) { *os << drive.name; }

class CaptureTest : public CoreTest {
 protected:
  CaptureTest() {
    ctx.capture = &scripted.env;
    // The loop ends once the script is played.
    scripted.camera.on_script_end = [this] { tethering.stop_requested = true; };
  }

  ~CaptureTest() override {
    tethering.stop_requested = true;
    wait_until_idle();
  }

  // A shoot, the class "6e A" and the pupil Dupont Marc, current.
  void open_shoot_with_pupil() {
    folder = create_shoot();
    classe = add_classe("6e A");
    marc = add_eleve(classe, "Dupont", "Marc");
    make_current(marc);
  }

  void make_current(std::int64_t eleve_id) {
    ok("set_classe_active", {{"classeId", classe}});
    ok("set_eleve_courant", {{"eleveId", eleve_id}});
  }

  // Runs the camera loop on the test's thread until the script is played.
  void run_camera() {
    capture::run_tethering_loop(host, state, tethering.stop_requested, scripted.env);
  }

  // A JPEG tagged `content` dropped in a watched folder and filed.
  void drop_file(const std::string& content) {
    const auto watched = tmp / "drop";
    std::filesystem::create_directories(watched);
    int scans = 0;
    scripted.clock.on_sleep = [&] {
      if (scans++ == 0) write_file(watched / "new.jpg", tagged_jpeg(content));
      if (scans == 3) tethering.stop_requested = true;
    };
    tethering.stop_requested = false;
    capture::run_complement_loop(host, state, watched.string(), tethering.stop_requested,
                                 scripted.clock);
    std::filesystem::remove(watched / "new.jpg");
  }

  // Runs `body` in a child process with a mount namespace of its own, so
  // that nothing else on the machine sees what it mounts, and returns what
  // `body` returned, or "skip:{reason}" where such a namespace is not
  // permitted.
  std::string in_private_mounts(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return std::string("skip:pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      std::string reply;
      if (::unshare(CLONE_NEWNS) != 0)
        reply = std::string("skip:unshare: ") + std::strerror(errno);
      else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        reply = std::string("skip:private mounts: ") + std::strerror(errno);
      else
        reply = body();
      (void)!::write(out[1], reply.data(), reply.size());
      // What the test printed in the child, its failures included.
      std::fflush(stdout);
      ::_exit(0);
    }
    ::close(out[1]);
    std::string reply;
    char buf[4096];
    for (ssize_t n; child > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
      reply.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    EXPECT_TRUE(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << reply;
    return reply;
  }

  // Mounts a new image of `drive` of `megabytes` over `dir`, in a mount
  // namespace of this process's own (see in_private_mounts); returns the
  // command that mounted it, or "skip:{reason}".
  std::string mount_drive(const Drive& drive, const std::filesystem::path& dir, int megabytes = 8) {
    auto filled = [](std::string command, const std::string& image, const std::string& target) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"{image}", image}, {"{dir}", target}})
        for (std::size_t at; (at = command.find(key)) != std::string::npos;)
          command.replace(at, key.size(), value);
      return command;
    };
    const std::string image = "'" + (tmp / "card.img").string() + "'";
    const std::string target = "'" + dir.string() + "'";
    const std::string quiet = " >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    const std::string format = filled(drive.format, image, target);
    if (std::system(
            ("truncate -s " + std::to_string(megabytes) + "M " + image + " && " + format + quiet)
                .c_str()) != 0)
      return "skip:no " + std::string(drive.name) + " image (" + drive.format + " missing?)";
    for (const char* mount : drive.mounts)
      if (std::system(("{ " + filled(mount, image, target) + "; }" + quiet).c_str()) == 0)
        return mount;
    return "skip:no way to mount " + std::string(drive.name) + " is permitted here";
  }

  // Runs `body` in a private mount namespace with a new `drive` mounted over
  // `dir`, and unmounts it after. The test is skipped where that is not
  // permitted; what `body` expects fails the test.
  void on_drive(const Drive& drive, const std::filesystem::path& dir,
                const std::function<void()>& body, int megabytes = 8) {
    const std::string reply = in_private_mounts([&]() -> std::string {
      const std::string driver = mount_drive(drive, dir, megabytes);
      if (driver.rfind("skip:", 0) == 0) return driver;
      std::printf("%s drive mounted through: %s\n", drive.name, driver.c_str());
      body();
      ::umount2(dir.c_str(), MNT_DETACH);
      // A failure in this child is printed here but counts in the parent.
      return ::testing::Test::HasFailure() ? "failed" : "ok";
    });
    if (reply.rfind("skip:", 0) == 0) GTEST_SKIP() << reply.substr(5);
    EXPECT_EQ(reply, "ok") << "on the " << drive.name << " drive";
  }

  // The payloads of "capture-event", in order.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& [name, payload] : host.events())
      if (name == "capture-event") out.push_back(payload);
    return out;
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e["type"].get<std::string>());
    return out;
  }

  json pupil(std::int64_t id) {
    for (const auto& e : ok("list_eleves", {{"classeId", classe}}))
      if (e["id"] == id) return e;
    return nullptr;
  }

  std::filesystem::path shoot_path(const std::string& relative) {
    return std::filesystem::path(folder) / relative;
  }

  // Polls `condition` for up to 30 s, so a fault fails the test instead of
  // hanging it.
  bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits for a loop started on its own thread to end.
  void wait_until_idle() {
    for (int i = 0; i < 2000 && tethering.running.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  capture::ScriptedEnvironment scripted;
  std::string folder;
  std::int64_t classe = 0;
  std::int64_t marc = 0;
};

}  // namespace velmora::testing
