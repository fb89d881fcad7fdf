// TIM to PNG and back: the exact round trip, and what an edited picture does.
#include "image/tim_png.h"

#include <gtest/gtest.h>

#include <string>

#include "common/tim_builder.h"
#include "image/png.h"

namespace binrepack {
namespace {

using testing::BuildTim;
using testing::GeneratedTim;
using testing::TimParts;

// Export with `palette`, write and read the PNG file, import with the same palette.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& bytes, int palette,
                               TimImportReport* report = nullptr) {
  // The target is parsed afresh from the same bytes and imported into with strict on, so a pixel
  // that had to be approximated throws instead of slipping into the comparison.
  Tim tim(bytes);
  const PngImage decoded = DecodePng(EncodePng(TimToPng(tim, palette)));
  Tim target(bytes);
  const TimImportReport result = ImportPng(target, decoded, palette, true);
  if (report) *report = result;
  return target.Bytes();
}

// The widths are in the block's 16-bit units, not pixels: image_w 3 is 12 pixels at 4 bits and 6
// at 8 bits, and palette_w 64 holds four palettes of 16 colours. Zero for both palette sizes
// leaves the palette out.
struct RoundTripCase {
  const char* what;
  int mode;
  uint16_t palette_w, palette_h, image_w, image_h;
  size_t trailing;
};

// At 24 bits a row is 2 x W bytes and a pixel takes three, so W = 5 gives 10 bytes, three pixels
// and one spare; W = 7 gives 14 bytes, four pixels and two spare; W = 9 divides evenly into six.
// Spare bytes are not part of the picture, so they have to come from the target TIM.
const RoundTripCase kRoundTrips[] = {
    {"4-bit, W = 3", 0, 16, 1, 3, 7, 0},
    {"4-bit, 3 palettes as rows", 0, 16, 3, 8, 8, 2},
    {"4-bit, 4 palettes in one row", 0, 64, 1, 5, 6, 0},
    {"4-bit without palette", 0, 0, 0, 4, 4, 0},
    {"8-bit, odd height", 1, 256, 1, 9, 7, 0},
    {"8-bit, 2 palettes as rows", 1, 256, 2, 6, 6, 1},
    {"8-bit, 3 palettes in one row", 1, 768, 1, 6, 6, 0},
    {"16-bit", 2, 0, 0, 13, 5, 4},
    {"16-bit with a palette block", 2, 16, 1, 3, 3, 0},
    {"24-bit, W = 5 with a spare byte", 3, 0, 0, 5, 4, 0},
    {"24-bit, W = 7: two spare bytes a row", 3, 0, 0, 7, 3, 3},
    {"24-bit, W = 9, no spare byte", 3, 0, 0, 9, 3, 0},
};

TEST(TimPng, ExportThenImportGivesTheSameBytesForEveryModeAndPalette) {
  for (const auto& c : kRoundTrips) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      const auto bytes = BuildTim(
          GeneratedTim(c.mode, c.palette_w, c.palette_h, c.image_w, c.image_h, seed, c.trailing));
      const Tim tim(bytes);
      // A TIM without palettes counts 0, and max still runs it once, with palette 0, so the
      // direct-colour modes are covered as well.
      for (int palette = 0; palette < std::max(1, tim.PaletteCount()); ++palette) {
        TimImportReport report;
        EXPECT_EQ(RoundTrip(bytes, palette, &report), bytes) << "palette " << palette;
        // front() on an empty list would be invalid, but the streamed message is evaluated only
        // when the expectation fails, and then there is a note to show.
        EXPECT_TRUE(report.Notes().empty()) << report.Notes().front();
      }
    }
  }
}

TEST(TimPng, PngKindsFollowTheMode) {
  struct Case {
    int mode;
    PngImage::Kind kind;
    int bit_depth;
  };
  for (const Case c : {Case{0, PngImage::Kind::kIndexed, 4}, Case{1, PngImage::Kind::kIndexed, 8},
                       Case{2, PngImage::Kind::kRgba, 8}, Case{3, PngImage::Kind::kRgb, 8},
                       Case{4, PngImage::Kind::kRgba, 8}}) {
    SCOPED_TRACE(c.mode);
    // At 4 bits the 32 colours make two palettes, so the size check further down shows that the
    // PNG gets the 16 colours of one palette and not the whole block.
    const uint16_t palette_w = c.mode == 0 ? 32 : c.mode == 1 ? 256 : 0;
    const Tim tim(BuildTim(GeneratedTim(c.mode, palette_w, 1, 6, 2, 4)));
    std::vector<std::string> warnings;
    const PngImage written = TimToPng(tim, 0, &warnings);
    EXPECT_EQ(warnings.size(), c.mode == 4 ? 1u : 0u);
    const PngImage png = DecodePng(EncodePng(written));
    EXPECT_EQ(png.kind == PngImage::Kind::kIndexed, c.kind == PngImage::Kind::kIndexed);
    EXPECT_EQ(png.width, static_cast<uint32_t>(tim.Width()));
    EXPECT_NE(png.Text(kPngVramKeyword).find("image at 320,0"), std::string::npos);
    if (c.kind == PngImage::Kind::kIndexed) {
      EXPECT_EQ(png.bit_depth, c.bit_depth);
      ASSERT_EQ(png.palette.size(), static_cast<size_t>(tim.PaletteSize()));
      for (int i = 0; i < tim.PaletteSize(); ++i) {
        EXPECT_EQ(png.palette[i], TimToRgba(tim.PaletteColour(0, i))) << i;
      }
      EXPECT_EQ(png.Text(kPngPaletteKeyword), "0");
    }
  }
}

TEST(TimPng, RenderUsesTheChosenPalette) {
  TimParts parts = GeneratedTim(0, 16, 2, 1, 1, 8);
  // One unit of W is four pixels, the left one in the low nibble, so these bytes are the indexes
  // 2, 3, 0, 0.
  parts.data = {0x32, 0x00};
  const Tim tim(BuildTim(parts));
  const auto first = RenderRgba(tim, 0);
  const auto second = RenderRgba(tim, 1);
  EXPECT_EQ(first[0], TimToRgba(parts.colours[2]));
  EXPECT_EQ(first[1], TimToRgba(parts.colours[3]));
  EXPECT_EQ(second[0], TimToRgba(parts.colours[16 + 2]));
  EXPECT_EQ(second[2], Rgba{});  // colour 0 of every generated palette is transparent
  const PngImage png = TimToPng(tim, 1);
  // The generated palette block lies at 0,480 and its palettes are stacked as rows, so palette 1
  // is one row lower, at 481.
  EXPECT_NE(png.Text(kPngVramKeyword).find("palette 1 of 2 at 0,481"), std::string::npos);
  try {
    RenderRgba(tim, 2);
    ADD_FAILURE() << "palette 2 accepted";
  } catch (const TimImportError& e) {
    EXPECT_NE(std::string(e.what()).find("palette 2 is past the TIM's palettes: it has 2 "
                                         "palettes, numbered 0 to 1"),
              std::string::npos)
        << e.what();
  }
}

// A 4-bit TIM of two palettes whose colours are all distinct, opaque and not black.
TimParts TwoPaletteTim() {
  TimParts parts = GeneratedTim(0, 16, 2, 2, 2, 21);
  for (size_t i = 0; i < parts.colours.size(); ++i) {
    // 0x0421 is one step of red, green and blue together, so palette 0 is the greys of levels 1 to
    // 16 and palette 1 has 16 more in red: entry 3 is 0x1084 in the first and 0x1094 in the
    // second. The last entry's red overflows into green, 0x4210 + 0x10 = 0x4220, which is still
    // distinct. Bit 15 stays clear throughout, so all of them export as opaque.
    parts.colours[i] = static_cast<uint16_t>(0x0421 * (i % 16 + 1) + (i / 16) * 0x10);
  }
  return parts;
}

TEST(TimPng, EditedPaletteIsWrittenIntoTheChosenPaletteOnly) {
  const TimParts parts = TwoPaletteTim();
  Tim tim(BuildTim(parts));
  PngImage png = TimToPng(tim, 1);
  png.palette[3] = {255, 0, 0, 255};
  png.palette[4] = {0, 0, 0, 255};  // opaque black: stored as drawn black
  png.pixels[0] = 3;
  const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 1, false);
  EXPECT_TRUE(report.indexes_kept);
  EXPECT_EQ(report.palette_entries_changed, 2);
  EXPECT_EQ(report.drawn_black_entries, 1);
  EXPECT_EQ(tim.PaletteColour(1, 3), 0x001F);
  EXPECT_EQ(tim.PaletteColour(1, 4), 0x8000);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(tim.PaletteColour(0, i), parts.colours[i]) << i;
  EXPECT_EQ(tim.Index(0, 0), 3);
  ASSERT_EQ(report.Notes().size(), 2u);
  EXPECT_NE(report.Notes()[0].find("palette edited: 2 colours"), std::string::npos);
}

TEST(TimPng, LongPaletteOfASixteenColourPicture) {
  const TimParts parts = TwoPaletteTim();
  const std::vector<uint8_t> original = BuildTim(parts);
  // An editor's 256-entry palette: the 16 colours first, then padding.
  PngImage png = TimToPng(Tim(original), 0);
  png.bit_depth = 8;
  png.palette.resize(256, Rgba{200, 9, 77, 255});
  {
    Tim tim(original);
    // No pixel uses an index above 15, so the padding is ignored even with strict and the file
    // comes back byte for byte.
    const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 0, true);
    EXPECT_TRUE(report.indexes_kept);
    EXPECT_EQ(tim.Bytes(), original);
  }
  // An index past 15 is used: colours are mapped instead; the padding colour is not in the
  // palette, so the pixel is approximated (or refused with strict).
  png.pixels[5] = 200;
  {
    Tim tim(original);
    const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 0, false);
    EXPECT_FALSE(report.indexes_kept);
    EXPECT_EQ(report.approximated_pixels, 1);
    EXPECT_EQ(report.first_approximated_x, 5);
    EXPECT_EQ(report.first_approximated_y, 0);
    Tim strict(original);
    try {
      ImportPng(strict, DecodePng(EncodePng(png)), 0, true);
      ADD_FAILURE() << "approximation accepted with strict";
    } catch (const TimImportError& e) {
      EXPECT_NE(std::string(e.what()).find("pixel (5, 0)"), std::string::npos) << e.what();
      // A refused import must leave the target unchanged, not half written.
      EXPECT_EQ(strict.Bytes(), original);
    }
  }
}

// Builds what an editor saves in true colour: the rendered picture as four bytes a pixel, with the
// indexes and the palette gone, which forces the import to match colours.
PngImage AsRgba(const Tim& tim, int palette) {
  PngImage png;
  png.kind = PngImage::Kind::kRgba;
  png.width = static_cast<uint32_t>(tim.Width());
  png.height = static_cast<uint32_t>(tim.Height());
  for (const Rgba c : RenderRgba(tim, palette))
    png.pixels.insert(png.pixels.end(), {c.r, c.g, c.b, c.a});
  return png;
}

TEST(TimPng, RgbPictureIntoIndexedTimMapsToEqualColoursElseNearest) {
  TimParts parts = TwoPaletteTim();
  parts.colours[16 + 7] = parts.colours[16 + 2];  // the same colour twice in palette 1
  parts.image_h = 1;
  // Eight indexes, low nibble first: 2, 7, 0, 1, 4, 5, 2, 3.
  parts.data = {0x72, 0x10, 0x54, 0x32};
  const std::vector<uint8_t> original = BuildTim(parts);
  Tim tim(original);
  PngImage png = AsRgba(tim, 1);
  // Entry 5 of palette 1 is 0x18D6, levels 22, 6, 6. Changing red by 8 is about one level, while
  // entry 6 at 23, 7, 7 would also be off in green and blue, so entry 5 remains the nearest.
  const Rgba near = TimToRgba(parts.colours[16 + 5]);
  // Pixel (2, 0): close to entry 5, in no entry.
  png.pixels[4 * 2 + 0] = static_cast<uint8_t>(near.r ^ 8);
  png.pixels[4 * 2 + 1] = near.g;
  png.pixels[4 * 2 + 2] = near.b;
  const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 1, false);
  EXPECT_FALSE(report.indexes_kept);
  EXPECT_EQ(report.approximated_pixels, 1);
  EXPECT_EQ(tim.Index(0, 0), 2);
  EXPECT_EQ(tim.Index(1, 0), 2);  // was 7: the same colour, so the lowest index
  EXPECT_EQ(tim.Index(2, 0), 5);
  for (int x = 3; x < 8; ++x) EXPECT_EQ(tim.Index(x % 8, x / 8), Tim(original).Index(x, 0));
  EXPECT_NE(report.Notes()[0].find("1 pixel approximated"), std::string::npos);
}

TEST(TimPng, SixteenBitImportStoresOpaqueBlackAsDrawnBlack) {
  TimParts parts = GeneratedTim(2, 0, 0, 3, 1, 2);
  // Three little-endian pixels: 0x0000 transparent, 0x8000 drawn black and 0x001F opaque red.
  parts.data = {0x00, 0x00, 0x00, 0x80, 0x1F, 0x00};
  const std::vector<uint8_t> original = BuildTim(parts);
  Tim tim(original);
  PngImage png = AsRgba(tim, 0);
  png.pixels[8 + 3] = 255;  // pixel 2: opaque
  png.pixels[0 + 3] = 255;  // pixel 0: transparent black made opaque
  png.pixels[8] = 253;      // pixel 2: red between two levels
  const TimImportReport report = ImportPng(tim, png, 0, false);
  // Pixel 1 is black too, but its alpha of 128 already asks for drawn black, so only pixel 0 is
  // counted.
  EXPECT_EQ(report.drawn_black_pixels, 1);
  EXPECT_EQ(report.rounded_pixels, 1);
  EXPECT_EQ(tim.Direct16(0, 0), 0x8000);
  EXPECT_EQ(tim.Direct16(1, 0), 0x8000);  // 0x8000 exports at alpha 128 and comes back
  EXPECT_EQ(tim.Direct16(2, 0), 0x001F);
}

TEST(TimPng, RefusesWhatWouldChangeTheTexture) {
  const std::vector<uint8_t> original = BuildTim(TwoPaletteTim());
  Tim tim(original);
  PngImage png = TimToPng(tim, 0);
  // The pixel array is resized to 16 x 3 = 48 to match these numbers, leaving the size difference
  // as the only thing to refuse.
  png.width = 16;
  png.height = 3;
  png.pixels.resize(48);
  try {
    ImportPng(tim, png, 0, false);
    ADD_FAILURE() << "another size accepted";
  } catch (const TimImportError& e) {
    EXPECT_NE(std::string(e.what()).find("the picture is 16 x 3 pixels, the TIM is 8 x 2"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(ImportPng(tim, TimToPng(tim, 0), 2, false), TimImportError);
  EXPECT_EQ(tim.Bytes(), original);

  // A mixed-mode TIM takes back its own picture as no change, and refuses any other.
  const auto mixed_bytes = BuildTim(GeneratedTim(4, 0, 0, 2, 2, 1));
  Tim mixed(mixed_bytes);
  PngImage mixed_png = DecodePng(EncodePng(TimToPng(mixed, 0)));
  EXPECT_TRUE(ImportPng(mixed, mixed_png, 0, true).Notes().empty());
  mixed_png.pixels[0] ^= 0x80;
  // Refused although strict is off: for this mode there is no approximate import.
  EXPECT_THROW(ImportPng(mixed, mixed_png, 0, false), TimImportError);
  EXPECT_EQ(mixed.Bytes(), mixed_bytes);

  // Without a palette of its own an indexed TIM takes indexes, not colours.
  Tim bare(BuildTim(GeneratedTim(0, 0, 0, 2, 2, 1)));
  EXPECT_THROW(ImportPng(bare, AsRgba(bare, 0), 0, false), TimImportError);
}

TEST(TimPng, IndexedPngOfFewerBitsKeepsItsIndexes) {
  // An editor that saved a picture of four colours at 2 bits an index.
  const std::vector<uint8_t> original = BuildTim(TwoPaletteTim());
  Tim tim(original);
  PngImage png = TimToPng(tim, 0);
  png.bit_depth = 2;
  // Cut to the first four colours, themselves unchanged, so the palette counts as unedited
  // although the TIM has twelve entries more.
  png.palette.resize(4);
  for (size_t i = 0; i < png.pixels.size(); ++i) png.pixels[i] = static_cast<uint8_t>(i % 4);
  const PngImage decoded = DecodePng(EncodePng(png));
  EXPECT_EQ(decoded.bit_depth, 2);
  EXPECT_EQ(decoded.pixels, png.pixels);
  const TimImportReport report = ImportPng(tim, decoded, 0, true);
  EXPECT_TRUE(report.indexes_kept);
  EXPECT_EQ(report.palette_entries_changed, 0);
  for (int x = 0; x < tim.Width(); ++x) EXPECT_EQ(tim.Index(x, 1), (tim.Width() + x) % 4) << x;
}

TEST(Png, RefusesWhatIsNotAPng) {
  EXPECT_THROW(DecodePng(std::vector<uint8_t>{1, 2, 3}), PngError);
  std::vector<uint8_t> png = EncodePng(TimToPng(Tim(BuildTim(TwoPaletteTim())), 0));
  const std::string text(png.begin(), png.end());
  const size_t idat = text.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The cuts fall right after the 8-byte signature, inside the IHDR data, which starts at byte 16,
  // and six bytes into the IDAT data.
  for (size_t cut : {size_t{8}, size_t{20}, idat + 10}) {
    EXPECT_THROW(DecodePng(std::vector<uint8_t>(png.begin(), png.begin() + cut)), PngError) << cut;
  }
  // idat points at the chunk's type, so 8 further on is the fifth byte of its data.
  png[idat + 8] ^= 0x55;  // damaged picture data fails its chunk's CRC
  EXPECT_THROW(DecodePng(png), PngError);
}

}  // namespace
}  // namespace binrepack
