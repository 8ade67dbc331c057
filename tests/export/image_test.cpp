// Loading a photo upright, the brightness offset, the reductions.
#include "export/image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "export/exif.hpp"
#include "image_fixture.hpp"
#include "temp_dir.hpp"

namespace velmora::testing {
namespace {

using exporter::ColorType;
using exporter::Image;
namespace fs = std::filesystem;

// The photo decoded whole and turned upright, as the HD export takes it.
Image open_upright(const std::string& path) { return exporter::open_oriented(path).image; }

// Returns the outermost text of a velmora::Error, or "<opened>" when the file loads; any other
// exception passes through to the test.
std::string error_of(const std::string& path) {
  try {
    open_upright(path);
  } catch (const velmora::Error& e) {
    return e.outermost();
  }
  return "<opened>";
}

// The shared corpus: photos under images/ and their expected sizes in expected/images.json.
const fs::path kCorpus = VELMORA_CORPUS_DIR;

// The first quarter of the picture in each direction, averaged down: what a
// person would see at a glance.
Image thumbnail(const Image& img) {
  // The whole image is converted to a JPEG-compatible type and then averaged down to 24 x 24
  // whatever its proportions, so any two thumbnails compare byte for byte.
  return exporter::area_reduce(exporter::to_jpeg_compatible(img), 24, 24);
}

TEST(OpenOriented, CorpusFilesComeOutUpright) {
  // The JSON maps each file name to its data; only the "upright" entry, written as "WxH", is read
  // here.
  std::ifstream f(kCorpus / "expected" / "images.json");
  ASSERT_TRUE(f) << "shared corpus missing";
  const auto expected = nlohmann::json::parse(f);
  // Every file of a set shows the same picture once turned upright.
  const Image landscape = thumbnail(
      open_upright((kCorpus / "images" / "exif-orientation-examples__Landscape_1.jpg").string()));
  const Image portrait = thumbnail(
      open_upright((kCorpus / "images" / "exif-orientation-examples__Portrait_1.jpg").string()));
  for (const auto& [name, info] : expected.items()) {
    SCOPED_TRACE(name);
    const Image img = open_upright((kCorpus / "images" / name).string());
    EXPECT_EQ(std::to_string(img.width) + "x" + std::to_string(img.height),
              info["upright"].get<std::string>());
    // A find result of 0 is a prefix test. Only that set has a reference picture, and the file
    // name picks landscape or portrait; the 6.0 mean bound leaves room for JPEG loss and the turn.
    if (name.find("exif-orientation-examples") == 0) {
      const Image& ref = name.find("Landscape") != std::string::npos ? landscape : portrait;
      EXPECT_LT(mean_difference(thumbnail(img), ref), 6.0);
    }
  }
}

TEST(OpenOriented, EachOrientationTurnsTheMarkToTheTopLeft) {
  TempDir dir;
  // The stored image holds the mark at the corner that orientation o moves
  // to the top left; built by applying the inverse transforms by hand.
  const Image upright = pattern(64, 48);
  struct Case {
    int orientation;
    std::uint32_t stored_w, stored_h;
    // Stored pixel that ends at upright (0, 0).
    std::uint32_t sx, sy;
  };
  // sx, sy name the stored corner that ends up at the upright top left. For orientation 6, the 48
  // x 64 stored image has it at (0, 63), its bottom-left corner.
  const Case cases[] = {{1, 64, 48, 0, 0},   {2, 64, 48, 63, 0}, {3, 64, 48, 63, 47},
                        {4, 64, 48, 0, 47},  {5, 48, 64, 0, 0},  {6, 48, 64, 0, 63},
                        {7, 48, 64, 47, 63}, {8, 48, 64, 47, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // A stored image black except one white pixel.
    Image stored{c.stored_w, c.stored_h, ColorType::Grey8,
                 std::vector<std::uint8_t>(std::size_t{c.stored_w} * c.stored_h, 0)};
    // The 8 x 8 block grows inward from that corner (x = sx - dx when sx is the far edge), so it
    // survives JPEG coding better than one pixel would.
    for (std::uint32_t dy = 0; dy < 8; ++dy)
      for (std::uint32_t dx = 0; dx < 8; ++dx) {
        const std::uint32_t x = c.sx == 0 ? dx : c.sx - dx, y = c.sy == 0 ? dy : c.sy - dy;
        stored.pixels[std::size_t{y} * c.stored_w + x] = 255;
      }
    const fs::path path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    write_bytes(path, with_orientation(jpeg_of(stored, 100), c.orientation));
    const Image img = open_upright(path.string());
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 48u);
    // (2, 2) lies inside the upright block and (61, 45) in the opposite corner; the loose bounds
    // allow for JPEG loss.
    EXPECT_GT(px(img, 2, 2, 0), 200);
    EXPECT_LT(px(img, 61, 45, 0), 50);
    // The same through a PNG eXIf chunk.
    const fs::path png = dir / ("o" + std::to_string(c.orientation) + ".png");
    // PNG is lossless, so exact values can be checked; write_png always writes its eXIf chunk
    // big-endian, whatever the orientation.
    write_png(png, stored, c.orientation);
    const Image from_png = open_upright(png.string());
    ASSERT_EQ(from_png.width, 64u);
    EXPECT_EQ(px(from_png, 0, 0, 0), 255);
    EXPECT_EQ(px(from_png, 63, 47, 0), 0);
  }
  (void)upright;
}

TEST(OpenOriented, FailureTexts) {
  TempDir dir;
  const auto jpeg = jpeg_of(pattern(16, 16));
  // Extensions are matched without regard to case: .JPG, .Jpeg and .jfif open, while .jpe, no
  // extension and .png holding JPEG bytes are refused.
  write_bytes(dir / "a.JPG", jpeg);
  write_bytes(dir / "b.Jpeg", jpeg);
  write_bytes(dir / "c.jfif", jpeg);
  write_bytes(dir / "d.jpe", jpeg);
  write_bytes(dir / "noext", jpeg);
  write_bytes(dir / "e.png", jpeg);
  // SOI, then an APP0 marker whose length of 2 covers only itself, with nothing after it; the
  // expected text is the format error, not the decode error.
  write_bytes(dir / "f.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2});
  auto broken = jpeg;
  broken.resize(broken.size() / 2);
  // Keep the header, damage the entropy-coded data past repair.
  broken.resize(broken.size() - 10);
  for (std::size_t i = broken.size() - 200; i < broken.size(); ++i) broken[i] = 0xFF;
  write_bytes(dir / "g.jpg", broken);
  write_png(dir / "h.png", pattern(16, 16));
  {
    std::ifstream in(dir / "h.png", std::ios::binary);
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    // Dropping the last 30 bytes removes the end chunk and part of the image data, which gives the
    // decode error rather than the format error.
    png.resize(png.size() - 30);  // image data cut
    write_bytes(dir / "h.png", png);
  }
  for (const char* ok : {"a.JPG", "b.Jpeg", "c.jfif"})
    EXPECT_EQ(error_of((dir / ok).string()), "<opened>") << ok;
  // The expected texts join the folder and the file with "/" and repeat the path in full.
  const std::string p = dir.path().string() + "/";
  EXPECT_EQ(error_of(p + "d.jpe"), "Format d'image non supporté : " + p + "d.jpe");
  EXPECT_EQ(error_of(p + "noext"), "Format d'image non supporté : " + p + "noext");
  EXPECT_EQ(error_of(p + "e.png"), "Format d'image non supporté : " + p + "e.png");
  EXPECT_EQ(error_of(p + "f.jpg"), "Format d'image non supporté : " + p + "f.jpg");
  EXPECT_EQ(error_of(p + "missing.jpg"), "Impossible de lire " + p + "missing.jpg");
  EXPECT_EQ(error_of(p + "h.png"), "Impossible de décoder " + p + "h.png");
}

// A bitwise CRC-32: 0u - (c & 1) is all ones when the low bit is set, so the polynomial is applied
// only then; the start value and the final inversion are those PNG chunks use.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A header that claims a huge picture is an undecodable file, not a run
// that exhausts the memory.
TEST(OpenOriented, HeadersClaimingHugeImagesAreRefused) {
  TempDir dir;
  // In a PNG the IHDR type sits at offset 12 and its data at 16: width at 16..19 and height at
  // 20..23, high byte first. For a 1 x 1 image the top two bytes are already zero, so only the low
  // two are rewritten.
  write_png(dir / "big.png", Image{1, 1, ColorType::Rgba8, {1, 2, 3, 4}});
  std::ifstream in(dir / "big.png", std::ios::binary);
  std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  for (int k = 0; k < 2; ++k) {  // 60000 x 60000
    png[16 + 4 * k + 2] = 0xEA;
    png[16 + 4 * k + 3] = 0x60;
  }
  // The CRC covers the chunk type and its 13 data bytes (17 bytes from offset 12) and is stored at
  // 29..32; without it libpng would fail on the checksum, not on the size.
  const std::uint32_t crc = crc32(png.data() + 12, 17);
  for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  write_bytes(dir / "big.png", png);

  auto jpeg = jpeg_of(pattern(16, 16));
  // The first SOF0 marker found by a byte scan holds the height and then the width at i+5..i+8.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      for (int k = 0; k < 4; ++k) jpeg[i + 5 + k] = k % 2 ? 0x60 : 0xEA;  // 60000 x 60000
      break;
    }
  write_bytes(dir / "big.jpg", jpeg);
  for (const char* name : {"big.png", "big.jpg"}) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(error_of(path), "Impossible de décoder " + path);
  }
}

// What a photo will take is read from its header, before any pixel: a
// 100-megapixel camera photo fits the run's budget five times over, a
// photo at the cap goes alone, one past it is refused.
TEST(Photo, MemoryNeededComesFromTheHeader) {
  const auto colour = jpeg_of(pattern(64, 48));
  const auto grey = jpeg_of(pattern(64, 48, true));
  const auto prog = progressive_jpeg_of(pattern(64, 48));
  // Rewrites the frame size, so the pixel data still matches the original 64 x 48 image; only the
  // header is read for the estimate.
  auto needed = [](const std::vector<std::uint8_t>& jpeg, std::uint16_t w, std::uint16_t h) {
    const auto bytes = with_frame_size(jpeg, w, h);
    return exporter::Photo::from_bytes("p.jpg", bytes).memory_needed(1);
  };
  const std::uint64_t camera = needed(colour, 10000, 10000);
  // A 10000 x 10000 RGB copy takes 10000 * 10000 * 3 = 300,000,000 bytes; the estimate is the file
  // size plus kWorkingCopies such copies.
  EXPECT_EQ(camera, colour.size() + exporter::kWorkingCopies * 300'000'000);
  // Its coefficients fit in the copies.
  EXPECT_EQ(needed(prog, 10000, 10000) - prog.size(), camera - colour.size());
  EXPECT_LE(5 * camera, exporter::kRunMemoryBudget);
  // 18918 is the side at which a single photo still fits the run's budget while two such photos do
  // not.
  const std::uint64_t at_cap = needed(colour, 18918, 18918);
  EXPECT_GT(2 * at_cap, exporter::kRunMemoryBudget);
  EXPECT_LE(at_cap, exporter::kRunMemoryBudget);
  // Grey counts as the RGB it becomes with a brightness.
  EXPECT_THROW(needed(grey, 20000, 20000), velmora::Error);
}

TEST(ApplyBrightness, ClampsEachChannel) {
  Image img{2, 1, ColorType::Rgb8, {200, 10, 0, 50, 150, 255}};
  Image up = exporter::apply_brightness(img, 100);
  // 200 + 100 clamps to 255 and 10 - 100 clamps to 0; each channel is shifted on its own.
  EXPECT_EQ(up.pixels, (std::vector<std::uint8_t>{255, 110, 100, 150, 250, 255}));
  Image down = exporter::apply_brightness(img, -100);
  EXPECT_EQ(down.pixels, (std::vector<std::uint8_t>{100, 0, 0, 0, 50, 155}));
}

TEST(ApplyBrightness, ColourTypes) {
  struct Case {
    ColorType type;
    std::vector<std::uint8_t> pixel;
    int brightness;
    ColorType out;
    std::vector<std::uint8_t> expected;
  };
  // The 16-bit sample is copied in host byte order; 0x8080 reads the same in either order, and its
  // high byte 128 plus 1 gives 129.
  const std::uint16_t half = 0x8080;
  std::vector<std::uint8_t> grey16(2);
  std::memcpy(grey16.data(), &half, 2);
  // Brightness 0 keeps the type and the pixels. Any other value gives Rgb8, dropping alpha,
  // spreading grey over three channels and clamping (7 - 10 becomes 0).
  const Case cases[] = {
      {ColorType::Rgba8, {1, 2, 3, 0}, 0, ColorType::Rgba8, {1, 2, 3, 0}},
      {ColorType::Rgba8, {1, 2, 3, 0}, 1, ColorType::Rgb8, {2, 3, 4}},
      {ColorType::Grey8, {7}, 0, ColorType::Grey8, {7}},
      {ColorType::Grey8, {7}, 20, ColorType::Rgb8, {27, 27, 27}},
      {ColorType::GreyA8, {7, 9}, -10, ColorType::Rgb8, {0, 0, 0}},
      {ColorType::Grey16, grey16, 1, ColorType::Rgb8, {129, 129, 129}},
  };
  for (const Case& c : cases) {
    Image out = exporter::apply_brightness(Image{1, 1, c.type, c.pixel}, c.brightness);
    EXPECT_EQ(out.type, c.out);
    EXPECT_EQ(out.pixels, c.expected);
  }
}

TEST(OpenOriented, PngColourTypesAndGreyJpeg) {
  TempDir dir;
  // An alpha of 0 comes back with its colour untouched, so nothing is premultiplied.
  Image rgba{2, 1, ColorType::Rgba8, {10, 20, 30, 0, 40, 50, 60, 255}};
  write_png(dir / "a.png", rgba);
  Image back = open_upright((dir / "a.png").string());
  EXPECT_EQ(back.type, ColorType::Rgba8);
  EXPECT_EQ(back.pixels, rgba.pixels);
  // The bytes 0x34, 0x12 come back unchanged, which checks that the byte swap in write_png and the
  // reader's handling of 16-bit samples agree.
  Image wide{1, 1, ColorType::Rgb16, {0x34, 0x12, 0xFF, 0xFF, 0, 0}};
  write_png(dir / "b.png", wide);
  EXPECT_EQ(open_upright((dir / "b.png").string()).pixels, wide.pixels);
  write_bytes(dir / "g.jpg", jpeg_of(pattern(16, 16, true)));
  EXPECT_EQ(open_upright((dir / "g.jpg").string()).type, ColorType::Grey8);
}

TEST(FitInBox, SizesKeepTheProportions) {
  using exporter::Size;
  // The image is scaled by the smaller of the two box ratios and never enlarged. For 4000 x 3000
  // in 600 x 800 the ratios are 0.15 and 0.267, which gives 600 x 450; for 10000 x 1, the 0.01
  // height is kept at 1.
  EXPECT_EQ(exporter::fit_in_box(3000, 4000, 600, 800), (Size{600, 800}));
  EXPECT_EQ(exporter::fit_in_box(4000, 3000, 600, 800), (Size{600, 450}));
  EXPECT_EQ(exporter::fit_in_box(500, 700, 600, 800), (Size{500, 700}));
  EXPECT_EQ(exporter::fit_in_box(4000, 6000, 195, 292), (Size{195, 292}));
  EXPECT_EQ(exporter::fit_in_box(6000, 4000, 195, 292), (Size{195, 130}));
  EXPECT_EQ(exporter::fit_in_box(100, 150, 195, 292), (Size{100, 150}));
  EXPECT_EQ(exporter::fit_in_box(10000, 1, 100, 100), (Size{100, 1}));
}

TEST(AreaReduce, AveragesTheCoveredArea) {
  // 3 -> 2 pixels: each target covers 1.5 source pixels.
  Image row{3, 1, ColorType::Grey8, {0, 90, 180}};
  Image out = exporter::area_reduce(row, 2, 1);
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{30, 150}));
  Image block{2, 2, ColorType::Rgb8, {0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}};
  // (0 + 100 + 200 + 255) / 4 = 138.75, rounded to 139.
  EXPECT_EQ(exporter::area_reduce(block, 1, 1).pixels, (std::vector<std::uint8_t>{139, 139, 139}));
}

// The LD box and the sheet photos may come from a JPEG decoded at 1/2, 1/4
// or 1/8 size, reduced before it is turned. Measures how far that ends from
// averaging the full upright decode.
TEST(OpenOriented, ScaledDecodeStaysCloseToTheFullDecode) {
  struct Box {
    std::uint32_t w, h;
  };
  int worst = 0;
  double worst_mean = 0;
  // Sharp black-on-white charts (the hardest case) and two camera photos,
  // upright and turned.
  for (const char* name :
       {"exif-orientation-examples__Landscape_1.jpg", "exif-orientation-examples__Portrait_6.jpg",
        "exif-py__Olympus_E-P3_42_IndexError.jpg", "exif-py__Xiaomi_Mi_9T_KeyError.jpg"}) {
    const fs::path file = kCorpus / "images" / name;
    const Image full = exporter::to_jpeg_compatible(open_upright(file.string()));
    for (Box box : {Box{600, 800}, Box{195, 292}}) {
      const exporter::Size size = exporter::fit_in_box(full.width, full.height, box.w, box.h);
      const Image reference = exporter::area_reduce(full, size.width, size.height);
      exporter::LoadedPhoto load =
          exporter::open_oriented(file.string(), exporter::Size{box.w, box.h});
      // Even when the decode was scaled for the box, width and height report the full upright
      // size, which the box fit is computed from.
      EXPECT_EQ(load.width, full.width);
      EXPECT_EQ(load.height, full.height);
      // reduce_upright averages the scaled decode down to the target size and applies the
      // orientation after the reduction.
      const Image scaled = exporter::reduce_upright(
          exporter::to_jpeg_compatible(std::move(load.image)), load.orientation, size);
      worst = std::max(worst, max_difference(reference, scaled));
      worst_mean = std::max(worst_mean, mean_difference(reference, scaled));
    }
  }
  // The measured values are printed and recorded as a test property; the bounds are a largest
  // channel difference of 16 and a mean difference under 1.
  std::printf("scaled decode: largest pixel difference %d, largest mean difference %.3f\n", worst,
              worst_mean);
  ::testing::Test::RecordProperty("scaled_decode_max_difference", worst);
  EXPECT_LE(worst, 16);
  EXPECT_LT(worst_mean, 1.0);
}

TEST(ExifReader, ToleratesDamagedSegments) {
  auto jpeg = with_orientation(jpeg_of(pattern(16, 16)), 6);
  EXPECT_EQ(exporter::jpeg_orientation(jpeg.data(), jpeg.size()), 6);
  // The APP1 segment starts at offset 2 and its length bytes at 4..5 count from offset 4, so it
  // ends at 4 + length. Every shorter prefix must give orientation 0 without reading past the end.
  const std::size_t segment_end = 4 + ((std::size_t{jpeg[4]} << 8) | jpeg[5]);
  for (std::size_t cut = 0; cut < segment_end; ++cut) {
    std::vector<std::uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
    EXPECT_EQ(exporter::jpeg_orientation(part.data(), part.size()), 0) << cut;
  }
  // Orientation 9 lies outside 1..8 and reads as 0; the big-endian block must read back as 8.
  const auto tiff = exif_block(9);
  EXPECT_EQ(exporter::tiff_orientation(tiff.data(), tiff.size()), 0);
  const auto be = exif_block(8, true);
  EXPECT_EQ(exporter::tiff_orientation(be.data(), be.size()), 8);
}

}  // namespace
}  // namespace velmora::testing
