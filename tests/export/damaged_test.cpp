// Damaged photos: a pupil is exported only from pixels its decoder wrote,
// in the JPEG files and on the contact sheet alike.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "export/jpeg_codec.hpp"
#include "export_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using exporter::Image;
using Bytes = std::vector<std::uint8_t>;

const fs::path kCorpus = VELMORA_CORPUS_DIR;

Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

Bytes camera_photo() {
  return slurp(kCorpus / "images" / "exif-orientation-examples__Landscape_1.jpg");
}

Image decoded(const Bytes& jpeg) {
  const auto h = exporter::read_jpeg_header(jpeg.data(), jpeg.size());
  return exporter::decode_jpeg(jpeg.data(), jpeg.size(), h);
}

// The marker segments of a JPEG file in order; a scan's segment runs on
// over its entropy-coded data up to the next marker.
struct Segment {
  std::size_t at;
  std::uint8_t marker;
};

std::vector<Segment> segments(const Bytes& b) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const std::uint8_t marker = b[i + 1];
    out.push_back({i, marker});
    if (marker == 0xD9) break;
    i += 2 + ((std::size_t{b[i + 2]} << 8) | b[i + 3]);
    if (marker != 0xDA) continue;
    // Entropy-coded data: 0xFF is followed by 0 (a stuffed byte) or a
    // restart marker inside it.
    while (i + 1 < b.size() && !(b[i] == 0xFF && b[i + 1] != 0 && (b[i + 1] & 0xF8) != 0xD0)) ++i;
  }
  return out;
}

// 3 stray bytes before the second scan, and the Huffman table that scan
// uses taken away: djpeg gives up on it after a warning.
Bytes stray_bytes_and_undefined_table(Bytes jpeg) {
  const std::vector<Segment> s = segments(jpeg);
  int scans = 0;
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (s[k].marker != 0xDA || ++scans != 2) continue;
    EXPECT_EQ(s[k - 1].marker, 0xC4) << "no table right before the second scan";
    jpeg.erase(jpeg.begin() + static_cast<long>(s[k - 1].at),
               jpeg.begin() + static_cast<long>(s[k].at));
    jpeg.insert(jpeg.begin() + static_cast<long>(s[k - 1].at), {0x12, 0x34, 0x56});
    return jpeg;
  }
  ADD_FAILURE() << "no second scan";
  return jpeg;
}

Bytes cut(Bytes b, double share) {
  b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * share));
  return b;
}

// The frame header made to claim `factor` times each side.
Bytes claiming(const Bytes& jpeg, int factor) {
  const Image img = decoded(jpeg);
  return with_frame_size(jpeg, static_cast<std::uint16_t>(img.width * factor),
                         static_cast<std::uint16_t>(img.height * factor));
}

// Cut in the middle of its frame header, before any scan.
Bytes cut_in_header(Bytes jpeg) {
  for (const Segment& s : segments(jpeg))
    if (s.marker == 0xC0 || s.marker == 0xC2) {
      jpeg.resize(s.at + 6);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// Bytes in the middle of the first scan's data overwritten by a marker it
// cannot hold.
Bytes corrupt_scan(Bytes jpeg) {
  for (const Segment& s : segments(jpeg))
    if (s.marker == 0xDA) {
      const std::size_t mid = s.at + (jpeg.size() - s.at) / 2;
      for (std::size_t k = 0; k < 32; k += 2) {
        jpeg[mid + k] = 0xFF;
        jpeg[mid + k + 1] = 0xD5;
      }
      return jpeg;
    }
  ADD_FAILURE() << "no scan";
  return jpeg;
}

Bytes png_of(const fs::path& dir, const Image& image) {
  write_png(dir / "tmp.png", image);
  Bytes b = slurp(dir / "tmp.png");
  fs::remove(dir / "tmp.png");
  return b;
}

using DamagedPhotos = ExportTest;

TEST_F(DamagedPhotos, EachIsExportedOrFailsAsItShould) {
  save_ld_box(150, 200);
  const Bytes photo = camera_photo();
  const Bytes prog = progressive_jpeg_of(decoded(photo));
  Bytes trailing = photo;
  for (int i = 0; i < 4096; ++i) trailing.push_back(static_cast<std::uint8_t>(i * 37));
  const Bytes png = png_of(tmp.path(), pattern(300, 200));
  Bytes png_flipped = png;
  png_flipped[png.size() / 2] ^= 0x55;  // inside the image data: its CRC fails

  enum Outcome { kExported, kUndecodable, kUnsupported };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* ext;
    Outcome outcome;
  };
  const Case cases[] = {
      {"entière", photo, "jpg", kExported},
      {"octets après la fin", trailing, "jpg", kExported},
      {"coupée dans l'en-tête", cut_in_header(photo), "jpg", kUnsupported},
      {"coupée au tiers", cut(photo, 0.33), "jpg", kUndecodable},
      {"coupée aux neuf dixièmes", cut(photo, 0.9), "jpg", kUndecodable},
      {"sans sa fin de fichier", Bytes(photo.begin(), photo.end() - 2), "jpg", kUndecodable},
      {"progressive entière", prog, "jpg", kExported},
      {"progressive coupée", cut(prog, 0.5), "jpg", kUndecodable},
      {"octets parasites", stray_bytes_and_undefined_table(prog), "jpg", kUndecodable},
      {"en-tête seize fois trop grand", claiming(photo, 4), "jpg", kUndecodable},
      {"progressive seize fois trop grande", claiming(prog, 4), "jpg", kUndecodable},
      {"données corrompues", corrupt_scan(photo), "jpg", kUndecodable},
      {"png entière", png, "png", kExported},
      {"png coupée", cut(png, 0.6), "png", kUndecodable},
      {"png altérée", png_flipped, "png", kUndecodable},
  };
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  json jpeg_errors = json::array(), sheet_errors = json::array();
  int exported = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const std::string nom = "Cas" + std::to_string(10 + i);
    const std::string rel = "eleves/6A/" + std::to_string(i) + "." + k.ext;
    give_photo(add_eleve(c, nom, k.what), rel, k.bytes);
    const std::string path = root + "/" + rel;
    const std::string message = k.outcome == kUndecodable ? "Impossible de décoder " + path
                                : k.outcome == kUnsupported
                                    ? "Format d'image non supporté : " + path
                                    : "";
    if (message.empty()) {
      ++exported;
      continue;
    }
    jpeg_errors.push_back(std::string(k.what) + " " + nom + " : " + message);
    sheet_errors.push_back(std::string(k.what) + " " + nom + " (6A) : " + message);
  }

  const fs::path dest = tmp / "d";
  const json summary = ok(
      "export_classe", {{"template", "[Nom]"}, {"quality", "both"}, {"destFolder", dest.string()}});
  EXPECT_EQ(summary["totalExported"], exported);
  EXPECT_EQ(summary["errors"], jpeg_errors);
  EXPECT_EQ(files_below(dest / "hd").size(), static_cast<std::size_t>(exported));
  EXPECT_EQ(files_below(dest / "ld").size(), static_cast<std::size_t>(exported));

  const json sheet = ok("export_pdf_classe", {{"destFolder", nullptr}});
  EXPECT_EQ(sheet["classesWritten"],
            json::array({"6A (" + std::to_string(exported) + " photo(s), 1 page(s))"}));
  EXPECT_EQ(sheet["errors"], sheet_errors);
}

// A pooled buffer never shows an earlier photo: one worker exports a good
// photo, then a damaged one of the same size that would decode into the
// buffer the first one handed back.
TEST_F(DamagedPhotos, NoPixelOfAnEarlierPhotoReachesALaterOne) {
  const Bytes photo = camera_photo();
  const Image first = decoded(photo);
  const auto c = add_classe("6A");
  ok("set_classe_active", {{"classeId", c}});
  give_photo(add_eleve(c, "A", "Bonne"), "eleves/6A/a.jpg", progressive_jpeg_of(first));
  const Image other = pattern(first.width, first.height);
  give_photo(add_eleve(c, "B", "Abîmée"), "eleves/6A/b.jpg",
             stray_bytes_and_undefined_table(progressive_jpeg_of(other)));

  // One thread, so the pupils go in list order.
  tbb::task_arena one_worker(1);
  const fs::path dest = tmp / "d";
  json summary, sheet;
  one_worker.execute([&] {
    summary = ok("export_classe",
                 {{"template", "[Nom]"}, {"quality", "hd"}, {"destFolder", dest.string()}});
    sheet = ok("export_pdf_classe", {{"destFolder", nullptr}});
  });
  EXPECT_EQ(summary["totalExported"], 1);
  EXPECT_EQ(summary["errors"],
            json::array({"Abîmée B : Impossible de décoder " + root + "/eleves/6A/b.jpg"}));
  ASSERT_TRUE(fs::exists(dest / "hd" / "6A" / "A.jpg"));
  if (fs::exists(dest / "hd" / "6A" / "B.jpg")) {
    const Image a = decoded(slurp(dest / "hd" / "6A" / "A.jpg"));
    const Image b = decoded(slurp(dest / "hd" / "6A" / "B.jpg"));
    ADD_FAILURE() << "the damaged photo was written; mean difference from the first: "
                  << mean_difference(a, b);
  }
  EXPECT_EQ(sheet["classesWritten"], json::array({"6A (1 photo(s), 1 page(s))"}));
  EXPECT_EQ(sheet["errors"],
            json::array({"Abîmée B (6A) : Impossible de décoder " + root + "/eleves/6A/b.jpg"}));
}

}  // namespace
}  // namespace velmora::testing
