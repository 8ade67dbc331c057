// Exports on the blocking pool: the shoot stays locked for a whole run, two
// runs follow each other, and the workers of one run share the name table.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "export/jpeg_export.hpp"
#include "export/name_table.hpp"
#include "export_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class ExportConcurrency : public ExportTest {
 protected:
  ExportConcurrency() {
    ctx.spawn_blocking = [this](std::function<void()> job) {
      threads.emplace_back(std::move(job));
    };
  }
  ~ExportConcurrency() override {
    for (auto& t : threads) t.join();
  }

  // Starts a call whose reply comes from another thread.
  std::future<commands::Reply> start(const std::string& name, const json& args) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    commands::Args a;
    a.json = args;
    EXPECT_TRUE(commands::dispatch_command(
        name, a, ctx, [promise](commands::Reply r) { promise->set_value(std::move(r)); }));
    return promise->get_future();
  }

  std::vector<std::thread> threads;
};

TEST_F(ExportConcurrency, TheShootStaysLockedForTheWholeRun) {
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  constexpr int kPupils = 24;
  for (int i = 0; i < kPupils; ++i)
    pupil_with_photo(c, "Nom" + std::to_string(i), "P", noise(300, 300, i + 1));
  const fs::path dest = tmp / "d";
  auto reply = start("export_classe",
                     {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  // Once the first file is there the run holds the shoot; a plain command
  // waits until the run has written everything.
  while (files_below(dest).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ok("list_classes");
  EXPECT_EQ(files_below(dest / "hd").size(), static_cast<std::size_t>(kPupils));
  EXPECT_EQ(files_below(dest / "ld").size(), static_cast<std::size_t>(kPupils));
  const commands::Reply r = reply.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value["totalExported"], kPupils);
}

TEST_F(ExportConcurrency, TwoRunsAtOnceBothComplete) {
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  for (int i = 0; i < 6; ++i) pupil_with_photo(c, "Même", "Nom", pattern(120, 90));
  auto jpeg =
      start("export_ecole", {{"template", "[Nom]"}, {"quality", "ld"}, {"destFolder", nullptr}});
  auto pdf = start("export_pdf_classe", {{"destFolder", nullptr}});
  const commands::Reply a = jpeg.get(), b = pdf.get();
  EXPECT_EQ(
      a.value.dump(),
      R"({"totalExported":6,"identifiantFallbacks":["Nom Même","Nom Même","Nom Même","Nom Même","Nom Même","Nom Même"],"errors":[]})");
  EXPECT_EQ(
      b.value.dump(),
      R"j({"classesWritten":["6A (6 photo(s), 1 page(s))"],"classesSkipped":[],"errors":[]})j");
  // Six workers asked for one name: each got its own.
  EXPECT_EQ(files_below(fs::path(root) / "export" / "ld"),
            (std::vector<std::string>{"6A/Même (2).jpg", "6A/Même (3).jpg", "6A/Même (4).jpg",
                                      "6A/Même (5).jpg", "6A/Même (6).jpg", "6A/Même.jpg"}));
}

// Photos whose headers claim the per-image cap take most of the run's
// memory each: they wait for one another, in the JPEG export (a whole
// decode each) and on the contact sheet (a progressive file keeps its
// coefficients for the whole picture), and the run still ends.
TEST_F(ExportConcurrency, EveryPhotoClaimingTheCapStillEndsTheRun) {
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  // 18900 x 18900 in 8-bit RGB is just under the cap; the data is that of
  // 64 x 48 pixels, so each fails once its scans run out.
  static_assert(std::uint64_t{18900} * 18900 * 3 <= exporter::kMaxDecodedBytes);
  const auto claims_cap = with_frame_size(progressive_jpeg_of(pattern(64, 48)), 18900, 18900);
  constexpr int kPupils = 4;
  for (int i = 0; i < kPupils; ++i) {
    const auto id = add_eleve(c, "Nom" + std::to_string(10 + i), "P");
    give_photo(id, "eleves/6A/" + std::to_string(i) + ".jpg", claims_cap);
  }
  pupil_with_photo(c, "Valide", "P", pattern(64, 48));

  const fs::path dest = tmp / "d";
  const commands::Reply jpeg =
      start("export_classe",
            {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}})
          .get();
  ASSERT_TRUE(jpeg.ok) << jpeg.value.dump();
  EXPECT_EQ(jpeg.value["totalExported"], 1);
  ASSERT_EQ(jpeg.value["errors"].size(), static_cast<std::size_t>(kPupils));
  for (const auto& line : jpeg.value["errors"])
    EXPECT_NE(line.get<std::string>().find(" : Impossible de décoder "), std::string::npos) << line;

  const commands::Reply sheet = start("export_pdf_classe", {{"destFolder", nullptr}}).get();
  ASSERT_TRUE(sheet.ok) << sheet.value.dump();
  EXPECT_EQ(sheet.value["classesWritten"], json::array({"6A (1 photo(s), 1 page(s))"}));
  EXPECT_EQ(sheet.value["errors"].size(), static_cast<std::size_t>(kPupils));
}

TEST(NameTableConcurrency, WorkersNeverShareAName) {
  exporter::NameTable table(".jpg");
  std::vector<std::string> got[8];
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) got[w].push_back(table.take(i % 2 ? "6A" : "6B", "Nom"));
    });
  for (auto& t : workers) t.join();
  std::set<std::string> all;
  for (int w = 0; w < 8; ++w)
    for (std::size_t i = 0; i < got[w].size(); ++i) all.insert((i % 2 ? "6A/" : "6B/") + got[w][i]);
  EXPECT_EQ(all.size(), 400u);
}

}  // namespace
}  // namespace velmora::testing
