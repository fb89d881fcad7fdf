// TIM to PNG and back: the exact round trip, and what an edited picture does.
#include "image/tim_png.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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

// Appends a PNG chunk (length, type, body, CRC) to `png`.
void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<uint8_t>(body.size() >> shift));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  const uLong crc = crc32(0, typed.data(), static_cast<uInt>(typed.size()));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
}

// The PNG with a tEXt chunk added before its IEND.
std::vector<uint8_t> WithText(std::vector<uint8_t> png, const std::string& keyword,
                              const std::string& text) {
  std::vector<uint8_t> body(keyword.begin(), keyword.end());
  body.push_back(0);
  body.insert(body.end(), text.begin(), text.end());
  std::vector<uint8_t> end(png.end() - 12, png.end());
  png.resize(png.size() - 12);
  AppendChunk(png, "tEXt", body);
  png.insert(png.end(), end.begin(), end.end());
  return png;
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

TEST(TimPng, NewColoursOfAnIndexedEditorGoIntoTheirOwnEntriesOfTheChosenPaletteOnly) {
  // An editor that kept the palette's positions (its colour map edited in place).
  const TimParts parts = TwoPaletteTim();
  Tim tim(BuildTim(parts));
  PngImage png = TimToPng(tim, 1);
  png.palette[3] = {255, 0, 0, 255};
  png.palette[4] = {0, 0, 0, 255};  // opaque black: in an indexed TIM, a colour like any other
  png.pixels[0] = 3;
  png.pixels[1] = 4;
  const Tim before = tim;
  const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 1, false);
  EXPECT_EQ(report.changed_entries, (std::vector<int>{3, 4}));
  EXPECT_EQ(report.drawn_black_pixels, 0);  // counted for direct TIMs only
  EXPECT_EQ(tim.PaletteColour(1, 3), 0x001F);
  EXPECT_EQ(tim.PaletteColour(1, 4), 0x8000);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(tim.PaletteColour(0, i), parts.colours[i]) << i;
  EXPECT_EQ(tim.Index(0, 0), 3);
  EXPECT_EQ(tim.Index(1, 0), 4);
  ASSERT_FALSE(report.Notes().empty());
  EXPECT_EQ(report.Notes()[0],
            "palette 1: 2 colours changed (entries 3 and 4); palette 0 kept as it was");
}

// A 4-bit TIM of one palette, 32 pixels using each of its 16 distinct colours twice.
TimParts FullPaletteTim() {
  TimParts parts = GeneratedTim(0, 16, 1, 4, 2, 5);
  for (int i = 0; i < 16; ++i) parts.colours[i] = static_cast<uint16_t>(0x0C63 + i * 0x0421);
  for (size_t i = 0; i < parts.data.size(); ++i) {
    parts.data[i] = static_cast<uint8_t>((2 * i % 16) | ((2 * i + 1) % 16) << 4);
  }
  return parts;
}

TEST(TimPng, NewColoursTakeAnUnusedEntryElseTheNearest) {
  const std::vector<uint8_t> original = BuildTim(FullPaletteTim());
  // An RGB(A) picture has no positions: a new colour takes an entry no pixel uses any more.
  {
    Tim tim(original);
    PngImage png = AsRgba(tim, 0);
    // Both pixels of entry 5, (5, 0) and (5, 1), repainted.
    for (const int k : {5, 21}) {
      png.pixels[4 * k] = 255;
      png.pixels[4 * k + 1] = png.pixels[4 * k + 2] = 0;
    }
    const TimImportReport report = ImportPng(tim, png, 0, true);
    EXPECT_EQ(report.changed_entries, std::vector<int>{5});
    EXPECT_EQ(tim.PaletteColour(0, 5), 0x001F);
    EXPECT_EQ(report.changed_pixels, 0);  // the pixels keep entry 5, now red
    EXPECT_EQ(report.approximated_pixels, 0);
  }
  // One of the two repainted: entry 5 is still used, no entry is free: the nearest colour.
  {
    Tim tim(original);
    PngImage png = AsRgba(tim, 0);
    const Rgba near = TimToRgba(FullPaletteTim().colours[9]);
    png.pixels[4 * 5] = static_cast<uint8_t>(near.r + 8);  // one red level up
    png.pixels[4 * 5 + 1] = near.g;
    png.pixels[4 * 5 + 2] = near.b;
    const TimImportReport report = ImportPng(tim, png, 0, false);
    EXPECT_TRUE(report.changed_entries.empty());
    EXPECT_EQ(tim.Index(5, 0), 9);
    EXPECT_EQ(report.approximated_pixels, 1);
    EXPECT_EQ(report.first_approximated_x, 5);
    Tim strict(original);
    try {
      ImportPng(strict, png, 0, true);
      ADD_FAILURE() << "approximation accepted with strict";
    } catch (const TimImportError& e) {
      EXPECT_NE(std::string(e.what()).find("pixel (5, 0)"), std::string::npos) << e.what();
      EXPECT_EQ(strict.Bytes(), original);
    }
  }
}

TEST(TimPng, NearestColourGoesByKindSoTransparencyDoesNotOutweighColour) {
  // The palette is full; an editor without half transparency made the STP brown opaque.
  TimParts parts = FullPaletteTim();
  parts.colours[3] = 0xA9D3;   // brown, STP set
  parts.colours[12] = 0x40D7;  // an opaque colour far from it
  parts.colours[0] = 0x0000;
  const std::vector<uint8_t> original = BuildTim(parts);
  Tim tim(original);
  PngImage png = AsRgba(tim, 0);
  png.pixels[4 * 3 + 3] = 255;  // pixel 3 (entry 3): alpha 128 -> 255
  png.pixels[4 * 0 + 0] = 255;  // pixel 0 (entry 0): transparent, with a colour of its own
  const TimImportReport report = ImportPng(tim, png, 0, false);
  EXPECT_EQ(tim.Index(3, 0), 3);
  EXPECT_EQ(tim.Index(0, 0), 0);  // alpha 0 stays transparent, whatever its colour
  EXPECT_EQ(tim.Bytes(), original);
  EXPECT_FALSE(report.Changes());
  // A tie between the two classes goes to the pixel's own class before the lower index.
  TimParts tie = FullPaletteTim();
  tie.colours[3] = 0x29D3;  // opaque brown
  tie.colours[7] = 0xA9D3;  // the same with STP set
  Tim both(BuildTim(tie));
  PngImage semi = AsRgba(both, 0);
  const Rgba off = TimToRgba(0xA9D4);  // one red level away from both, at alpha 128
  semi.pixels[4 * 4] = off.r;
  semi.pixels[4 * 4 + 1] = off.g;
  semi.pixels[4 * 4 + 2] = off.b;
  semi.pixels[4 * 4 + 3] = off.a;
  ImportPng(both, semi, 0, false);
  EXPECT_EQ(both.Index(4, 0), 7);
}

TEST(TimPng, BlackIsCountedOnlyWhereDrawnBlackIsStored) {
  // An indexed TIM without 0x8000, a full palette: black goes to the nearest colour, uncounted.
  Tim indexed(BuildTim(FullPaletteTim()));
  PngImage png = AsRgba(indexed, 0);
  for (int c = 0; c < 3; ++c) png.pixels[4 * 6 + c] = 0;
  const TimImportReport report = ImportPng(indexed, png, 0, false);
  EXPECT_EQ(report.drawn_black_pixels, 0);
  EXPECT_EQ(indexed.Index(6, 0), 0);  // 0x0C63, the darkest
  for (const std::string& note : report.Notes()) EXPECT_EQ(note.find("0x8000"), std::string::npos);
  // A direct TIM: counted where 0x8000 is stored in place of something else.
  TimParts parts = GeneratedTim(2, 0, 0, 3, 1, 2);
  parts.data = {0x00, 0x00, 0x00, 0x80, 0x1F, 0x00};
  Tim direct(BuildTim(parts));
  PngImage rgba = AsRgba(direct, 0);
  rgba.pixels[0 + 3] = 255;  // pixel 0: transparent black made opaque
  rgba.pixels[4 + 3] = 255;  // pixel 1: 0x8000 at alpha 255, still 0x8000: nothing stored
  rgba.pixels[8] = 240;      // pixel 2: red between two levels
  const TimImportReport direct_report = ImportPng(direct, rgba, 0, false);
  EXPECT_EQ(direct_report.drawn_black_pixels, 1);
  EXPECT_EQ(direct_report.rounded_pixels, 1);
  EXPECT_EQ(direct_report.changed_pixels, 2);
  EXPECT_EQ(direct.Direct16(0, 0), 0x8000);
  EXPECT_EQ(direct.Direct16(1, 0), 0x8000);
  EXPECT_EQ(direct.Direct16(2, 0), 29);
}

TEST(TimPng, PictureWithoutAlphaKeepsTheTimsTransparencyWhereItsColourIsTheTims) {
  TimParts parts = FullPaletteTim();
  parts.colours[0] = 0x0000;
  parts.colours[1] = 0x8000;
  parts.colours[2] = 0x8C63;  // STP set
  const std::vector<uint8_t> original = BuildTim(parts);
  Tim tim(original);
  PngImage png = AsRgba(tim, 0);
  png.kind = PngImage::Kind::kRgb;
  png.has_alpha = false;
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < png.pixels.size(); i += 4)
    rgb.insert(rgb.end(), &png.pixels[i], &png.pixels[i + 3]);
  png.pixels = rgb;
  const TimImportReport unchanged = ImportPng(tim, DecodePng(EncodePng(png)), 0, true);
  EXPECT_EQ(tim.Bytes(), original);
  ASSERT_EQ(unchanged.Notes().size(), 1u);
  EXPECT_NE(unchanged.Notes()[0].find("no transparency"), std::string::npos);
  // Black painted where the TIM has another colour: opaque black, the drawn 0x8000 of entry 1,
  // not the transparent 0x0000 of entry 0.
  for (int c = 0; c < 3; ++c) png.pixels[3 * 5 + c] = 0;
  ImportPng(tim, png, 0, false);
  EXPECT_EQ(tim.Index(5, 0), 1);
}

// An editor that keeps alpha 0 and 255 only (PNG8, GIMP's indexed mode) makes semi-transparent
// colours opaque: where the colour is the TIM's, the STP bit stays, and a colour the palette
// holds only with STP set is found there. A picture that does show semi-transparency somewhere
// is taken at its word: an opaque pixel is opaque.
TEST(TimPng, PictureOfOpaqueAndTransparentOnlyKeepsTheTimsStpBits) {
  TimParts parts = FullPaletteTim();
  parts.colours[0] = 0x0000;
  parts.colours[2] = 0x8C63;  // STP set
  const std::vector<uint8_t> original = BuildTim(parts);
  const Tim tim(original);
  PngImage flattened = AsRgba(tim, 0);
  for (size_t i = 3; i < flattened.pixels.size(); i += 4) {
    if (flattened.pixels[i] != 0) flattened.pixels[i] = 255;
  }
  Tim same = tim;
  const TimImportReport unchanged = ImportPng(same, DecodePng(EncodePng(flattened)), 0, true);
  EXPECT_EQ(same.Bytes(), original);
  ASSERT_EQ(unchanged.Notes().size(), 1u);
  EXPECT_NE(unchanged.Notes()[0].find("no semi-transparent pixel"), std::string::npos);
  // Pixel 5 painted with entry 2's colour, opaque: it takes entry 2, the palette stays.
  const int spot = 5;
  ASSERT_NE(tim.Index(spot, 0), 2);
  const Rgba stp_colour = TimToRgba(0x8C63);
  PngImage painted = flattened;
  painted.pixels[4 * spot] = stp_colour.r;
  painted.pixels[4 * spot + 1] = stp_colour.g;
  painted.pixels[4 * spot + 2] = stp_colour.b;
  Tim edited = tim;
  const TimImportReport report = ImportPng(edited, DecodePng(EncodePng(painted)), 0, true);
  EXPECT_EQ(edited.Index(spot, 0), 2);
  EXPECT_TRUE(report.changed_entries.empty());
  EXPECT_EQ(report.changed_pixels, 1);
  EXPECT_EQ(report.approximated_pixels, 0);
  // With the other pixels' semi-transparency shown, the opaque pixel of entry 2's colour is a
  // new colour: no entry is free, so it is approximated (to entry 2, the nearest), and counted.
  PngImage shown = AsRgba(tim, 0);
  for (int c = 0; c < 3; ++c) shown.pixels[4 * spot + c] = painted.pixels[4 * spot + c];
  Tim taken = tim;
  const TimImportReport at_its_word = ImportPng(taken, DecodePng(EncodePng(shown)), 0, false);
  EXPECT_EQ(at_its_word.approximated_pixels, 1);
  EXPECT_EQ(at_its_word.changed_pixels, 1);
}

TEST(TimPng, RgbPictureIntoIndexedTimKeepsTheIndexThatHoldsTheColourElseTheLowest) {
  TimParts parts = TwoPaletteTim();
  parts.colours[16 + 7] = parts.colours[16 + 2];  // the same colour twice in palette 1
  parts.image_h = 1;
  parts.data = {0x72, 0x10, 0x54, 0x32};  // indexes 2 7 0 1 4 5 2 3
  const std::vector<uint8_t> original = BuildTim(parts);
  Tim tim(original);
  PngImage png = AsRgba(tim, 1);
  // Pixel 3 (entry 1) painted with the shared colour: the lowest index holding it.
  const Rgba shared = TimToRgba(parts.colours[16 + 2]);
  png.pixels[4 * 3] = shared.r;
  png.pixels[4 * 3 + 1] = shared.g;
  png.pixels[4 * 3 + 2] = shared.b;
  const TimImportReport report = ImportPng(tim, DecodePng(EncodePng(png)), 1, true);
  EXPECT_EQ(tim.Index(0, 0), 2);
  EXPECT_EQ(tim.Index(1, 0), 7);  // entry 7 holds the colour: kept
  EXPECT_EQ(tim.Index(3, 0), 2);
  EXPECT_EQ(report.changed_pixels, 1);
  EXPECT_TRUE(report.changed_entries.empty());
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

  // Without a palette of its own an indexed TIM takes indexed pictures only.
  Tim bare(BuildTim(GeneratedTim(0, 0, 0, 2, 2, 1)));
  EXPECT_THROW(ImportPng(bare, AsRgba(bare, 0), 0, false), TimImportError);
}

TEST(TimPng, IndexedPngOfFewerBitsKeepsItsIndexes) {
  // An editor that saved a picture of four colours at 2 bits an index.
  const std::vector<uint8_t> original = BuildTim(TwoPaletteTim());
  Tim tim(original);
  PngImage png = TimToPng(tim, 0);
  png.bit_depth = 2;
  png.palette.resize(4);
  for (size_t i = 0; i < png.pixels.size(); ++i) png.pixels[i] = static_cast<uint8_t>(i % 4);
  const PngImage decoded = DecodePng(EncodePng(png));
  EXPECT_EQ(decoded.bit_depth, 2);
  EXPECT_EQ(decoded.pixels, png.pixels);
  const TimImportReport report = ImportPng(tim, decoded, 0, true);
  EXPECT_TRUE(report.changed_entries.empty());
  for (int x = 0; x < tim.Width(); ++x) EXPECT_EQ(tim.Index(x, 1), (tim.Width() + x) % 4) << x;
}

// The palette a picture goes into when --palette is not given.
TEST(TimPng, PaletteNamedByTheTextOrDecidedByTheColours) {
  TimParts parts = TwoPaletteTim();
  const Tim tim(BuildTim(parts));
  PngImage png = DecodePng(EncodePng(TimToPng(tim, 1)));
  EXPECT_EQ(ChoosePalette(tim, png, std::nullopt), 1);
  EXPECT_EQ(ChoosePalette(tim, png, 0), 0);  // the user's choice comes first
  // Text chunk stripped: the palette that holds every colour.
  png.texts.clear();
  EXPECT_EQ(ChoosePalette(tim, png, std::nullopt), 1);
  // A colour neither palette holds: refused, naming --palette.
  PngImage edited = png;
  edited.palette[2] = {1, 2, 250, 255};
  edited.pixels[0] = 2;
  try {
    ChoosePalette(tim, edited, std::nullopt);
    ADD_FAILURE() << "undecided palette accepted";
  } catch (const TimPaletteUndecided& e) {
    EXPECT_TRUE(e.candidates().empty());
    EXPECT_NE(std::string(e.what()).find("none of the 2 palettes holds every colour it uses"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("--palette N"), std::string::npos);
  }
  // Two palettes holding the same colours in another order: both fit, with different TIMs.
  TimParts swapped = parts;
  for (int i = 0; i < 16; ++i) swapped.colours[16 + i] = parts.colours[15 - i];
  const Tim twins(BuildTim(swapped));
  PngImage from_twins = DecodePng(EncodePng(TimToPng(twins, 0)));
  from_twins.texts.clear();
  try {
    ChoosePalette(twins, from_twins, std::nullopt);
    ADD_FAILURE() << "two fitting palettes accepted";
  } catch (const TimPaletteUndecided& e) {
    EXPECT_EQ(e.candidates(), (std::vector<int>{0, 1}));
    EXPECT_NE(std::string(e.what()).find("palettes 0 and 1 each hold every colour"),
              std::string::npos)
        << e.what();
  }
  // The same colours in the same order: either gives the same TIM.
  TimParts same = parts;
  for (int i = 0; i < 16; ++i) same.colours[16 + i] = parts.colours[i];
  const Tim copies(BuildTim(same));
  PngImage from_copies = DecodePng(EncodePng(TimToPng(copies, 1)));
  from_copies.texts.clear();
  EXPECT_EQ(ChoosePalette(copies, from_copies, std::nullopt), 0);
}

TEST(TimPng, TextThatNamesNoPaletteIsRefusedNamingWhatItSays) {
  const Tim tim(BuildTim(TwoPaletteTim()));
  for (const std::string text : {"-1", "2", "1e9", "abc", "0x1", "4294967297", "", " 1", "+1"}) {
    SCOPED_TRACE(text);
    PngImage png = TimToPng(tim, 0);
    png.texts.clear();
    const PngImage decoded = DecodePng(WithText(EncodePng(png), kPngPaletteKeyword, text));
    try {
      ChoosePalette(tim, decoded, std::nullopt);
      ADD_FAILURE() << "accepted";
    } catch (const TimImportError& e) {
      EXPECT_NE(std::string(e.what()).find("says \"" + text +
                                           "\", which is not a palette of this "
                                           "TIM (it has 2 palettes, numbered 0 to 1)"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ChoosePalette(tim, decoded, 1), 1);  // --palette decides instead
  }
  // A damaged chunk: its checksum fails.
  std::vector<uint8_t> bytes = EncodePng(TimToPng(tim, 1));
  const std::string text(bytes.begin(), bytes.end());
  const size_t chunk = text.find(std::string("tEXt") + kPngPaletteKeyword);
  ASSERT_NE(chunk, std::string::npos);
  bytes[chunk + 4 + std::string(kPngPaletteKeyword).size() + 1] ^= 1;  // "1" -> "0"
  const PngImage damaged = DecodePng(bytes);
  ASSERT_EQ(damaged.damaged_texts.size(), 1u);
  EXPECT_EQ(damaged.damaged_texts[0].first, kPngPaletteKeyword);
  EXPECT_TRUE(damaged.Text(kPngPaletteKeyword).empty());
  try {
    ChoosePalette(tim, damaged, std::nullopt);
    ADD_FAILURE() << "damaged chunk accepted";
  } catch (const TimImportError& e) {
    EXPECT_NE(std::string(e.what()).find("text chunk, which says \"0\", has a bad checksum"),
              std::string::npos)
        << e.what();
  }
}

TEST(TimPng, PermutedPaletteWithEntriesDroppedKeepsEveryPalettesPicture) {
  const TimParts parts = TwoPaletteTim();
  const std::vector<uint8_t> original = BuildTim(parts);
  const Tim tim(original);
  for (int palette = 0; palette < 2; ++palette) {
    SCOPED_TRACE(palette);
    const PngImage exported = TimToPng(tim, palette);
    // The colours the picture uses, in reverse order, the others dropped.
    std::vector<int> used;
    for (int i = 15; i >= 0; --i) {
      if (std::find(exported.pixels.begin(), exported.pixels.end(), i) != exported.pixels.end())
        used.push_back(i);
    }
    PngImage permuted = exported;
    permuted.palette.clear();
    for (const int i : used) permuted.palette.push_back(exported.palette[i]);
    for (uint8_t& index : permuted.pixels) {
      index = static_cast<uint8_t>(std::find(used.begin(), used.end(), index) - used.begin());
    }
    permuted.bit_depth = 8;
    Tim target(original);
    const TimImportReport report = ImportPng(target, DecodePng(EncodePng(permuted)), palette, true);
    EXPECT_EQ(target.Bytes(), original);
    EXPECT_FALSE(report.Changes());
  }
}

TEST(Png, SixteenBitChannelsAreRoundedForEveryValue) {
  // A 16-bit grey PNG of 256 x 256 pixels holding every value once, made here by hand.
  std::vector<uint8_t> raw;
  for (int y = 0; y < 256; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < 256; ++x) {
      raw.push_back(static_cast<uint8_t>(y));
      raw.push_back(static_cast<uint8_t>(x));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(packed_size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&png](const char* type, const std::vector<uint8_t>& body) {
    AppendChunk(png, type, body);
  };
  chunk("IHDR", {0, 0, 1, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0});
  chunk("IDAT", packed);
  chunk("IEND", {});
  const PngImage image = DecodePng(png);
  ASSERT_EQ(image.pixels.size(), 65536u * 4);
  EXPECT_FALSE(image.has_alpha);
  for (unsigned v = 0; v < 65536; ++v) {
    // The nearest 8-bit level, found by search: v8 * 257 closest to v.
    unsigned nearest = 0;
    for (unsigned level = 1; level < 256; ++level) {
      if (std::abs(int(level * 257) - int(v)) < std::abs(int(nearest * 257) - int(v)))
        nearest = level;
    }
    ASSERT_EQ(image.pixels[v * 4], nearest) << v;
    ASSERT_EQ(image.pixels[v * 4 + 3], 255) << v;
  }
  // The issue's own colour: (36265, 42512, 23793) is (141, 165, 93).
  EXPECT_EQ(Reduce16(36265), 141);
  EXPECT_EQ(Reduce16(42512), 165);
  EXPECT_EQ(Reduce16(23793), 93);
}

TEST(Png, DamagedChunksAreNamed) {
  const std::vector<uint8_t> good = EncodePng(TimToPng(Tim(BuildTim(TwoPaletteTim())), 0));
  const auto refusal = [](std::vector<uint8_t> bytes) {
    try {
      DecodePng(bytes);
    } catch (const PngError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  std::vector<uint8_t> bad_crc = good;
  bad_crc[8 + 8 + 3] ^= 1;  // the IHDR's width
  EXPECT_EQ(refusal(bad_crc), "PNG reader: chunk IHDR at byte 8 has a bad checksum");
  std::vector<uint8_t> two = good;
  two.insert(two.begin() + 33, good.begin() + 8, good.begin() + 33);  // the IHDR again
  EXPECT_EQ(refusal(two), "PNG reader: a second IHDR chunk at byte 33");
  std::vector<uint8_t> huge = good;
  huge[33] = 0xFF;  // the chunk after IHDR claims 4 GB
  const std::string huge_refusal = refusal(huge);
  EXPECT_NE(huge_refusal.find("PNG reader: chunk PLTE at byte 33 claims 42"), std::string::npos)
      << huge_refusal;
  huge[33] = 0x10;
  EXPECT_NE(refusal(huge).find("past the file's end"), std::string::npos) << refusal(huge);
  for (const std::string& text : {refusal(bad_crc), refusal(two), refusal(huge)}) {
    EXPECT_EQ(text.find("(palette)"), std::string::npos) << text;
  }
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
