// Folder watching with real files; the scripted clock lets the test act
// between two scans.
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "capture/jpeg_scan.hpp"
#include "capture_fixture.hpp"
#include "long_names.hpp"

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
    tethering.stop_requested = false;
    scripted.clock.on_sleep = [&] {
      if (next < between_scans.size())
        between_scans[next++]();
      else
        tethering.stop_requested = true;
    };
    capture::run_complement_loop(host, state, watched, tethering.stop_requested, scripted.clock);
  }

  // A whole JPEG tagged `tag`.
  void drop(const std::string& name, const std::string& tag = "jpeg") {
    drop_bytes(name, tagged_jpeg(tag));
  }
  void drop_bytes(const std::string& name, std::string_view bytes) {
    write_file(std::filesystem::path(watched) / name, bytes);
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
  EXPECT_EQ(filed(), tagged_jpeg("c"));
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

TEST_F(ComplementTest, LongNamesAreCutAndKeptApart) {
  // "_{id}" takes the place of the name's last letters.
  auto with_id = [](std::int64_t id) {
    const std::string suffix = "_" + std::to_string(id);
    return std::string(251 - suffix.size(), 'b') + suffix;
  };
  const std::string b300(300, 'b');
  const auto first = add_eleve(classe, b300 + "1", "Marc");
  const auto second = add_eleve(classe, b300 + "2", "Marc");
  struct Pupil {
    std::int64_t id;
    std::string tag;
    std::string base;
  };
  // 300 Latin letters, 130 Greek ones (125 fit with ".jpg"), and two names
  // that differ only past the cut.
  const Pupil pupils[] = {{add_eleve(classe, kLatin300, "Marc"), "latin", std::string(251, 'a')},
                          {add_eleve(classe, kGreek130, "Νίκος"), "greek", repeated("α", 125)},
                          {first, "first", with_id(first)},
                          {second, "second", with_id(second)}};
  // Each file is seen at one scan and filed at the next.
  std::vector<std::function<void()>> between_scans;
  for (const Pupil& p : pupils) {
    between_scans.push_back([&] {
      make_current(p.id);
      drop(p.tag + ".jpg", p.tag);
    });
    between_scans.push_back([] {});
  }
  watch(between_scans);

  for (const Pupil& p : pupils) {
    const std::string path = "eleves/6e A/" + p.base + ".jpg";
    EXPECT_EQ(pupil(p.id)["photoPath"], path) << p.tag;
    EXPECT_EQ(read_file(shoot_path(path)), tagged_jpeg(p.tag));
  }
}

TEST_F(ComplementTest, AFileStillBeingWrittenIsFiledOnceComplete) {
  const auto path = std::filesystem::path(watched) / "slow.jpg";
  const std::string whole = tagged_jpeg("abcd");
  watch({[&] { drop_bytes("slow.jpg", whole.substr(0, 30)); },
         [&] { std::ofstream(path, std::ios::app) << whole.substr(30); }, [] {}});
  EXPECT_EQ(types(),
            (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), whole);
}

TEST_F(ComplementTest, AFolderThatAppearsLaterHasAllItsFilesFiled) {
  std::filesystem::remove_all(watched);
  watch({[&] { drop("x.jpg", "x"); }, [] {}});
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (json{{"type", "Error"}, {"message", "Impossible de lire " + watched}}));
  EXPECT_EQ(ev[2]["type"], "PhotoAssigned");
  EXPECT_EQ(filed(), tagged_jpeg("x"));
}

TEST_F(ComplementTest, AFileThatComesBackIsNewAgainButOneReplacedInPlaceIsNot) {
  const auto a = std::filesystem::path(watched) / "a.jpg";
  watch({[&] { drop("a.jpg", "first"); }, [] {}, [&] { std::filesystem::remove(a); },
         [&] { drop("a.jpg", "second"); }, [] {}, [&] { drop("a.jpg", "replaced"); }, [] {}});
  EXPECT_EQ(types(), (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "PhotoCapturing",
                                               "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), tagged_jpeg("second"));
}

const std::filesystem::path kCorpus = VELMORA_CORPUS_DIR;

// The same picture in progressive form, one scan after another.
std::string progressive(const std::string& baseline) {
  tjhandle tj = tjInitTransform();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjtransform xform{};
  xform.options = TJXOPT_PROGRESSIVE;
  const int rc = tjTransform(tj, reinterpret_cast<const unsigned char*>(baseline.data()),
                             baseline.size(), 1, &out, &size, &xform, 0);
  std::string bytes = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : "";
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// One line per event: its type, and its text when it carries one.
std::vector<std::string> summary(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string line = e["type"];
    for (const char* key : {"reason", "message"})
      if (e.contains(key)) line += ": " + e[key].get<std::string>();
    out.push_back(line);
  }
  return out;
}

// What each kind of file dropped into the watched folder gives, while the
// pupil has a good photo under the same name. A file is filed only once its
// bytes hold a whole JPEG; one that is no JPEG is skipped like any other
// file; one that stays cut short is reported once, after a minute.
TEST_F(ComplementTest, OnlyWholeJpegsReplaceAPhoto) {
  const std::string camera = read_file(kCorpus / "images/exif-py__Olympus_E-P3_42_IndexError.jpg");
  ASSERT_GT(camera.size(), 1'000'000u) << "shared corpus missing";
  const std::string phone = read_file(kCorpus / "images/exif-py__Xiaomi_Mi_9T_KeyError.jpg");
  const std::string layered = progressive(phone);
  ASSERT_FALSE(layered.empty());
  // Zeros after its first segment, as some cameras and editors pad.
  std::string padded = phone;
  padded.insert(4 + (std::uint8_t(phone[4]) << 8 | std::uint8_t(phone[5])), 4, '\0');
  const std::string earlier = tagged_jpeg("earlier good photo");
  const std::string skipped =
      "PhotoSkipped: Fichier ignoré (seuls les JPEG sont pris en "
      "charge en mode Complément) : ";
  const std::vector<std::string> filed_whole = {"PhotoCapturing", "PhotoAssigned",
                                                "TetheringStopped"};
  const auto path_of = [&](const char* name) { return std::filesystem::path(watched) / name; };
  // An action per scan pause (2 s of the scripted clock); `none` to wait.
  const std::function<void()> none = [] {};
  struct Case {
    const char* name;
    std::vector<std::function<void()>> steps;
    std::vector<std::string> events;
    std::string expected;  // the pupil's file afterwards
  };
  std::vector<Case> cases = {
      {"halves.jpg",
       {[&] { drop_bytes("halves.jpg", camera.substr(0, camera.size() / 2)); }, none,
        [&] {
          // 5 s after the first half.
          scripted.clock.advance(std::chrono::seconds(1));
          std::ofstream(path_of("halves.jpg"), std::ios::app) << camera.substr(camera.size() / 2);
        },
        none, none},
       filed_whole,
       camera},
      {"empty.jpg",
       {[&] { drop_bytes("empty.jpg", ""); }, none, none},
       {skipped + "empty.jpg", "TetheringStopped"},
       earlier},
      {"fake.jpg",
       {[&] { drop_bytes("fake.jpg", "not a photo at all\n"); }, none, none},
       {skipped + "fake.jpg", "TetheringStopped"},
       earlier},
      {"png.jpg",
       {[&] { drop_bytes("png.jpg", "\x89PNG\r\n\x1a\n...."); }, none, none},
       {skipped + "png.jpg", "TetheringStopped"},
       earlier},
      {"cut.jpg",
       {[&] { drop_bytes("cut.jpg", camera.substr(0, camera.size() - 2)); }},
       {"Error: Fichier JPEG incomplet, non classé : cut.jpg", "TetheringStopped"},
       earlier},
      {"trailer.jpg",
       {[&] { drop_bytes("trailer.jpg", phone + "phone's own data"); }, none},
       filed_whole,
       phone + "phone's own data"},
      {"progressive.jpg",
       {[&] { drop_bytes("progressive.jpg", layered); }, none},
       filed_whole,
       layered},
      {"camera.jpg", {[&] { drop_bytes("camera.jpg", camera); }, none}, filed_whole, camera},
      {"padded.jpg", {[&] { drop_bytes("padded.jpg", padded); }, none}, filed_whole, padded},
  };
  // The cut file is watched for over a minute, and reported once.
  cases[4].steps.resize(40, none);
  const auto filed_path = shoot_path("eleves/6e A/Dupont_Marc.jpg");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(filed_path, earlier);
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.handle->conn.exec(
          "UPDATE eleve SET photo_path = 'eleves/6e A/Dupont_Marc.jpg', "
          "preview_path = photo_path");
    }
    const std::size_t before = events().size();
    watch(c.steps);
    const auto all = events();
    EXPECT_EQ(summary({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}), c.events);
    EXPECT_EQ(read_file(filed_path), c.expected);
    EXPECT_EQ(pupil(marc)["photoPath"], "eleves/6e A/Dupont_Marc.jpg");
    EXPECT_EQ(files_below(shoot_path("eleves/6e A")), std::vector<std::string>{"Dupont_Marc.jpg"});
    std::filesystem::remove(path_of(c.name));
  }
}

TEST_F(ComplementTest, AFileJudgedNoJpegIsLookedAtAgainWhenItChanges) {
  // A copy that creates the file and writes nothing for a while.
  const std::string whole = tagged_jpeg("late");
  watch({[&] { drop_bytes("late.jpg", ""); }, [] {}, [&] { drop_bytes("late.jpg", whole); }, [] {},
         [] {}});
  EXPECT_EQ(types(), (std::vector<std::string>{"PhotoSkipped", "PhotoCapturing", "PhotoAssigned",
                                               "TetheringStopped"}));
  EXPECT_EQ(filed(), whole);
}

// Photos filed from inside the shoot would be filed again onto whoever is
// current, so watching there is refused, however the folder is written.
TEST_F(ComplementTest, AFolderInsideTheShootIsRefused) {
  namespace fs = std::filesystem;
  ctx.capture = &scripted.env;
  scripted.camera.on_script_end = nullptr;
  fs::create_symlink(folder, tmp / "link-to-shoot");
  fs::create_directories(tmp / "real");
  fs::create_symlink(tmp / "real", fs::path(folder) / "export" / "out");
  const std::string refused =
      "Le dossier à surveiller ne peut pas être le dossier du shoot ni l'un de ses "
      "sous-dossiers : ";
  for (const std::string& inside :
       {folder, folder + "/", folder + "/eleves/6e A", folder + "/export",
        folder + "/pas/encore/là", folder + "/eleves/../export", (tmp / "link-to-shoot").string(),
        (tmp / "link-to-shoot" / "eleves").string()}) {
    EXPECT_EQ(err("start_complement_watching", {{"folder", inside}}), refused + inside);
    EXPECT_FALSE(tethering.running);
  }
  // Beside the shoot, above it, or a link that leads out of it.
  for (const std::string& outside :
       {watched, folder + "-bis", (tmp / "shoots").string(), folder + "/export/out"}) {
    EXPECT_TRUE(call("start_complement_watching", {{"folder", outside}}).ok) << outside;
    tethering.stop_requested = true;
    wait_until_idle();
  }
}

// Runs `on_capturing` each time the loop reports that it starts to file a
// photo: after the scan that judged the file, before the copy.
class CapturingHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    FakeHost::emit(event, payload);
    if (payload["type"] == "PhotoCapturing") on_capturing();
  }
  std::function<void()> on_capturing;
};

TEST_F(ComplementTest, AStopDuringAScanFinishesTheFileBeingFiled) {
  CapturingHost stopping(tmp.path());
  stopping.on_capturing = [&] { tethering.stop_requested = true; };
  std::size_t scans = 0;
  scripted.clock.on_sleep = [&] {
    if (scans++ == 0)
      for (const char* n : {"1.jpg", "2.jpg", "3.jpg"}) drop(n, n);
  };
  capture::run_complement_loop(stopping, state, watched, tethering.stop_requested, scripted.clock);
  std::vector<std::string> got;
  for (auto& [name, payload] : stopping.events()) got.push_back(payload["type"]);
  EXPECT_EQ(got, (std::vector<std::string>{"PhotoCapturing", "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), tagged_jpeg("1.jpg"));
}

// Another program swaps the name between a JPEG and a FIFO: the scan finds
// a regular file there, the copy a FIFO without a writer.
TEST_F(ComplementTest, ANameSwappedForAFifoIsNotReadAndWatchingStopsWhenAsked) {
  namespace fs = std::filesystem;
  const fs::path name = fs::path(watched) / "a.jpg";
  const fs::path photo = tmp / "photo.jpg";
  const fs::path fifo = tmp / "fifo";
  write_file(photo, tagged_jpeg("a"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Puts `what` under the watched name in one step; `what` keeps its own.
  const auto put = [&](const fs::path& what) {
    fs::create_hard_link(what, tmp / "next");
    fs::rename(tmp / "next", name);
  };
  CapturingHost swapping(tmp.path());
  int copies = 0;
  swapping.on_capturing = [&] {
    if (copies++ == 0) put(fifo);
  };
  // Seen, judged and swapped; gone from a listing; back, seen, filed.
  const std::vector<std::function<void()>> scans = {[&] { put(photo); }, [] {}, [] {},
                                                    [&] { put(photo); }};
  std::size_t next = 0;
  scripted.clock.on_sleep = [&] {
    if (next < scans.size()) scans[next++]();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const auto swapped_types = [&] {
    std::vector<std::string> out;
    for (auto& [event, payload] : swapping.events()) out.push_back(payload["type"]);
    return out;
  };
  capture::start_complement_watching(watched, swapping, state, tethering, scripted.env);

  EXPECT_TRUE(eventually([&] { return swapped_types().size() >= 4; }));
  EXPECT_TRUE(ok("stop_tethering").is_null());
  EXPECT_TRUE(tethering.stop_and_wait(std::chrono::seconds(10)));
  if (tethering.running) {
    // Lets a loop stuck opening the FIFO go, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    wait_until_idle();
  }
  auto ev = swapping.events();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[1].second,
            (json{{"type", "Error"}, {"message", "Impossible de copier " + name.string()}}));
  EXPECT_EQ(swapped_types(), (std::vector<std::string>{"PhotoCapturing", "Error", "PhotoCapturing",
                                                       "PhotoAssigned", "TetheringStopped"}));
  EXPECT_EQ(filed(), tagged_jpeg("a"));
  EXPECT_EQ(files_below(shoot_path("eleves/6e A")), std::vector<std::string>{"Dupont_Marc.jpg"});

  // Watching starts again.
  scripted.clock.on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  EXPECT_TRUE(ok("start_complement_watching", {{"folder", watched}}).is_null());
}

// The first bytes of a large file of another kind decide; the rest is not
// read.
TEST_F(ComplementTest, ALargeFileOfAnotherKindIsJudgedFromItsFirstBytes) {
  const auto path = std::filesystem::path(watched) / "huge.jpg";
  const auto make_huge = [&] {
    drop_bytes("huge.jpg", "not a photo");
    std::filesystem::resize_file(path, std::uintmax_t{2} << 30);  // sparse, takes no room
  };
  watch({make_huge, [] {}});
  EXPECT_EQ(summary(events()),
            (std::vector<std::string>{"PhotoSkipped: Fichier ignoré (seuls les JPEG sont pris en "
                                      "charge en mode Complément) : huge.jpg",
                                      "TetheringStopped"}));

  files::RegularFile file(path);
  capture::JpegScan scan;
  capture::scan_file(file, scan, nullptr);
  EXPECT_EQ(scan.verdict(), capture::JpegVerdict::not_jpeg);
  EXPECT_LE(scan.bytes_fed(), std::size_t{1} << 16);
}

TEST_F(ComplementTest, NoShootOpenEndsTheLoopWithAnError) {
  shoot::ShootState empty;
  EXPECT_THROW(
      capture::run_complement_loop(host, empty, watched, tethering.stop_requested, scripted.clock),
      velmora::Error);
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"type", "Error"},
                 {"message",
                  "Aucun shoot ouvert. Ouvre ou crée un shoot avant de démarrer l'écoute."}}}));
}

}  // namespace
}  // namespace velmora::testing
