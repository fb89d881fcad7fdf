// Pictures saved again by the editors modders use (tests/image/editor_pngs, remade by make.sh
// there), imported into the TIMs they come from: what the import promises for each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(BINREPACK_SOURCE_DIR) / "tests/image/editor_pngs";

std::vector<uint8_t> ReadFixture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the picture's pixel is as the TIM would store it, by the rules written out again here:
// alpha 0 transparent, 255 opaque (black as 0x8000), else STP set; without alpha, the TIM's
// value where the colour is the TIM's.
// `no_stp`: the picture has alphas 0 and 255 only, so it cannot tell semi-transparency either.
uint16_t Wanted(Rgba c, bool has_alpha, bool no_stp, uint16_t tim_value) {
  const auto level = [](unsigned v8) { return (v8 * 31 + 127) / 255; };
  const auto rgb = static_cast<uint16_t>(level(c.r) | level(c.g) << 5 | level(c.b) << 10);
  if (!has_alpha && (tim_value & 0x7FFF) == rgb) return tim_value;
  if (no_stp && c.a == 255 && tim_value != 0x0000 && (tim_value & 0x7FFF) == rgb) return tim_value;
  if (has_alpha && c.a == 0) return 0x0000;
  if (has_alpha && c.a != 255) return static_cast<uint16_t>(rgb | 0x8000);
  return rgb == 0 ? 0x8000 : rgb;
}

Rgba PixelOf(const PngImage& png, size_t k) {
  const uint8_t* p = png.pixels.data();
  switch (png.kind) {
    case PngImage::Kind::kIndexed:
      return png.palette[p[k]];
    case PngImage::Kind::kRgb:
      return {p[k * 3], p[k * 3 + 1], p[k * 3 + 2], 255};
    case PngImage::Kind::kRgba:
      break;
  }
  return {p[k * 4], p[k * 4 + 1], p[k * 4 + 2], p[k * 4 + 3]};
}

enum class Outcome { kIdentical, kChanged, kRefused };

struct EditorCase {
  const char* picture;
  const char* tim;
  std::optional<int> palette;  // --palette
  Outcome outcome;
  int chosen;  // the palette the picture goes into
};

// Every fixture: re-saves without edits give the TIM back byte for byte; edits and lost
// transparency change what the picture shows.
const EditorCase kCases[] = {
    {"09_im_plain", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_colors16", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_png8", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_depth16", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_interlaced", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_gama", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_iccp", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_strip", "00009", {}, Outcome::kIdentical, 0},  // the palette decided by colour
    {"09_im_rgb", "00009", {}, Outcome::kIdentical, 0},
    {"09_im_dot", "00009", {}, Outcome::kChanged, 0},
    {"09p1_im_plain", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_colors16", "00009", {}, Outcome::kIdentical, 1},
    // PNG8 and GIMP's indexed mode keep no alpha between 0 and 255: the STP bits stay.
    {"09p1_im_png8", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_depth16", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_interlaced", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_gama", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_iccp", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_strip", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_rgb", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_im_dot", "00009", {}, Outcome::kChanged, 1},
    {"09p1_im_grey", "00009", {}, Outcome::kChanged, 1},
    {"09p1_im_grey16", "00009", {}, Outcome::kChanged, 1},
    {"09p1_optipng", "00009", {}, Outcome::kIdentical, 1},
    {"09p1_gimp_plain", "00009", {}, Outcome::kIdentical, 1},  // no text: decided by colour
    {"09p1_gimp_plain", "00009", 1, Outcome::kIdentical, 1},
    {"09p1_gimp_rgb", "00009", {}, Outcome::kIdentical, 1},
    {"04_im_plain", "00004", {}, Outcome::kIdentical, 0},
    {"04_im_rgb", "00004", {}, Outcome::kIdentical, 0},
    {"04_im_dot", "00004", {}, Outcome::kChanged, 0},
    {"04_optipng", "00004", {}, Outcome::kIdentical, 0},
    {"04_gimp_plain", "00004", {}, Outcome::kIdentical, 0},  // no half transparency in GIMP
    {"04_gimp_rgb", "00004", {}, Outcome::kIdentical, 0},
    {"08_im_plain", "00008", {}, Outcome::kIdentical, 0},
    {"08_im_rgb", "00008", {}, Outcome::kIdentical, 0},
    {"08_gimp_plain", "00008", {}, Outcome::kIdentical, 0},
    {"08_gimp_rgb", "00008", {}, Outcome::kIdentical, 0},
    {"01_im_plain", "00001", {}, Outcome::kIdentical, 0},
    {"01_im_rgb", "00001", {}, Outcome::kIdentical, 0},
    {"01_im_depth16", "00001", {}, Outcome::kIdentical, 0},
};

// What import promises, checked pixel by pixel and palette by palette.
void CheckPromises(const Tim& before, const Tim& after, const PngImage& png, int palette,
                   const TimImportReport& report) {
  const int w = before.Width(), h = before.Height();
  int changed_pixels = 0, off_colour = 0;
  bool no_stp = png.has_alpha;
  for (size_t k = 0; k < size_t(w) * h; ++k) {
    const uint8_t a = PixelOf(png, k).a;
    if (a != 0 && a != 255) no_stp = false;
  }
  if (before.Indexed()) {
    // Other palettes never change.
    for (int p = 0; p < before.PaletteCount(); ++p) {
      if (p == palette) continue;
      for (int i = 0; i < before.PaletteSize(); ++i) {
        ASSERT_EQ(after.PaletteColour(p, i), before.PaletteColour(p, i)) << p << ", " << i;
      }
    }
    std::vector<int> changed_entries;
    for (int i = 0; i < before.PaletteSize(); ++i) {
      if (after.PaletteColour(palette, i) != before.PaletteColour(palette, i)) {
        changed_entries.push_back(i);
      }
    }
    EXPECT_EQ(report.changed_entries, changed_entries);
    std::vector<std::vector<Rgba>> pictures_before, pictures_after;
    for (int p = 0; p < before.PaletteCount(); ++p) {
      pictures_before.push_back(RenderRgba(before, p));
      pictures_after.push_back(RenderRgba(after, p));
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t k = size_t(y) * w + x;
        const uint16_t old_value = before.PaletteColour(palette, before.Index(x, y));
        const uint16_t wanted = Wanted(PixelOf(png, k), png.has_alpha, no_stp, old_value);
        if (after.Index(x, y) != before.Index(x, y)) ++changed_pixels;
        const uint16_t got = after.PaletteColour(palette, after.Index(x, y));
        // A picture that cannot tell semi-transparency may take a colour with STP set.
        const bool stp_aside = no_stp && wanted != 0x0000 && (got & 0x7FFF) == (wanted & 0x7FFF);
        if (got != wanted && !stp_aside) ++off_colour;
        if (wanted == old_value) {
          // A colour already there keeps its index: every palette's picture stays.
          ASSERT_EQ(after.Index(x, y), before.Index(x, y)) << x << ", " << y;
          for (size_t p = 0; p < pictures_before.size(); ++p) {
            ASSERT_EQ(pictures_after[p][k], pictures_before[p][k]) << p;
          }
        }
      }
    }
  } else {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint16_t wanted =
            Wanted(PixelOf(png, size_t(y) * w + x), png.has_alpha, no_stp, before.Direct16(x, y));
        if (after.Direct16(x, y) != before.Direct16(x, y)) ++changed_pixels;
        if (after.Direct16(x, y) != wanted) ++off_colour;
      }
    }
  }
  EXPECT_EQ(report.changed_pixels, changed_pixels);
  // Only approximated pixels show another colour than the picture's.
  if (report.approximated_pixels == 0) {
    EXPECT_EQ(off_colour, 0);
  } else {
    EXPECT_GE(off_colour, report.approximated_pixels);
  }
  EXPECT_EQ(report.Changes(), after.Bytes() != before.Bytes());
}

TEST(EditorPngs, EachImportsAsTheRulesPromise) {
  for (const EditorCase& c : kCases) {
    SCOPED_TRACE(std::string(c.picture) +
                 (c.palette ? " --palette " + std::to_string(*c.palette) : ""));
    const Tim before(ReadFixture(kFixtures / "sources" / (std::string(c.tim) + ".tim")));
    const PngImage png = DecodePng(ReadFixture(kFixtures / (std::string(c.picture) + ".png")));
    int palette = -1;
    try {
      palette = ChoosePalette(before, png, c.palette);
    } catch (const TimPaletteUndecided& e) {
      EXPECT_EQ(c.outcome, Outcome::kRefused) << e.what();
      EXPECT_NE(std::string(e.what()).find("--palette N"), std::string::npos);
      continue;
    }
    ASSERT_NE(c.outcome, Outcome::kRefused) << "palette " << palette << " chosen";
    EXPECT_EQ(palette, c.chosen);
    Tim after = before;
    const TimImportReport report = ImportPng(after, png, palette, false);
    if (c.outcome == Outcome::kIdentical) {
      EXPECT_EQ(after.Bytes(), before.Bytes());
      EXPECT_FALSE(report.Changes());
    } else {
      EXPECT_NE(after.Bytes(), before.Bytes());
    }
    CheckPromises(before, after, png, palette, report);
    // Importing again changes nothing more: the picture counts as imported.
    Tim again = after;
    EXPECT_FALSE(ImportPng(again, png, palette, false).Changes());
    EXPECT_EQ(again.Bytes(), after.Bytes());
  }
}

TEST(EditorPngs, EveryFixtureIsInTheTable) {
  size_t pictures = 0;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".png") continue;
    ++pictures;
    const std::string name = entry.path().stem().string();
    bool listed = false;
    for (const EditorCase& c : kCases) listed = listed || name == c.picture;
    EXPECT_TRUE(listed) << name;
  }
  EXPECT_EQ(pictures, std::size(kCases) - 1);  // one picture is imported twice
}

}  // namespace
}  // namespace binrepack
