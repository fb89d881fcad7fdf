// Parsing and validating TIM files; pixel and palette access.
#include "image/tim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/tim_builder.h"

namespace binrepack {
namespace {

using testing::BuildTim;
using testing::GeneratedTim;
using testing::TimParts;

TEST(TimColour, FiveBitLevelsSurviveEightBits) {
  for (unsigned v5 = 0; v5 < 32; ++v5) {
    EXPECT_EQ(Reduce8(Expand5(v5)), v5) << v5;
  }
  EXPECT_EQ(Expand5(0), 0);
  EXPECT_EQ(Expand5(31), 255);
  // Every 8-bit value goes to the nearest level.
  for (unsigned v8 = 0; v8 < 256; ++v8) {
    const int back = Expand5(Reduce8(v8));
    for (unsigned other = 0; other < 32; ++other) {
      EXPECT_LE(std::abs(back - int(v8)), std::abs(Expand5(other) - int(v8))) << v8;
    }
  }
}

TEST(TimColour, EverySixteenBitValueSurvivesRgba) {
  for (uint32_t value = 0; value < 0x10000; ++value) {
    const Rgba rgba = TimToRgba(static_cast<uint16_t>(value));
    // Must stay false for all 65536 values: the only two blacks export with alpha 0 for 0x0000 and
    // alpha 128 for 0x8000, so no exported colour is opaque black.
    bool black = false;
    ASSERT_EQ(RgbaToTim(rgba, &black), value) << value;
    EXPECT_FALSE(black);
    EXPECT_EQ(rgba.a, value == 0 ? 0 : (value & 0x8000) ? 128 : 255) << value;
  }
}

TEST(TimColour, AlphaRulesOnImport) {
  bool black = false;
  EXPECT_EQ(RgbaToTim({255, 255, 255, 0}, &black), 0x0000);  // transparent, whatever its colour
  EXPECT_EQ(RgbaToTim({255, 0, 0, 1}), 0x801F);              // any partial alpha sets STP
  EXPECT_EQ(RgbaToTim({255, 0, 0, 254}), 0x801F);
  EXPECT_EQ(RgbaToTim({0, 0, 0, 128}), 0x8000);
  EXPECT_FALSE(black);
  // Opaque black would be the transparent value: it becomes drawn black, and is reported.
  EXPECT_EQ(RgbaToTim({0, 0, 0, 255}, &black), 0x8000);
  EXPECT_TRUE(black);
  // Reset by hand, or the next expectation could pass on the true left from the call above.
  black = false;
  EXPECT_EQ(RgbaToTim({3, 4, 3, 255}, &black), 0x8000);  // rounds to 0, 0, 0
  EXPECT_TRUE(black);
}

// The first five numbers go into the generated file; width, height and palettes are what the
// parser must make of them. image_w counts 16-bit units: 3 gives 12 pixels at 4 bits, 5 gives 10
// at 8 bits, and at 24 bits 5 units are 10 bytes, enough for three whole pixels.
struct LayoutCase {
  const char* what;
  int mode;
  uint16_t palette_w, palette_h, image_w, image_h;
  int width, height, palettes;
  size_t trailing;
};

TEST(TimParse, ReadsEveryModeAndLayout) {
  // Palettes can be stacked as rows or laid side by side: 16 x 3 and 48 x 1 both hold three
  // palettes of 16 colours. A 16-bit TIM counts no palettes even when a palette block is present.
  const LayoutCase cases[] = {
      {"4-bit, W = 3: 12 pixels", 0, 16, 1, 3, 5, 12, 5, 1, 0},
      {"4-bit, 3 palettes as rows", 0, 16, 3, 4, 4, 16, 4, 3, 0},
      {"4-bit, 3 palettes in one row", 0, 48, 1, 4, 4, 16, 4, 3, 0},
      {"8-bit, 2 palettes as rows", 1, 256, 2, 5, 3, 10, 3, 2, 0},
      {"8-bit, 2 palettes in one row", 1, 512, 1, 5, 3, 10, 3, 2, 0},
      {"8-bit without palette", 1, 0, 0, 2, 2, 4, 2, 0, 0},
      {"16-bit with trailing bytes", 2, 0, 0, 7, 3, 7, 3, 0, 5},
      {"16-bit with an unused palette block", 2, 16, 1, 2, 2, 2, 2, 0, 0},
      {"24-bit, W = 5: 3 pixels and a spare byte a row", 3, 0, 0, 5, 2, 3, 2, 0, 0},
      {"24-bit, W = 3: 2 pixels, no spare byte", 3, 0, 0, 3, 2, 2, 2, 0, 0},
      {"mixed", 4, 0, 0, 4, 4, 4, 4, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TimParts parts =
        GeneratedTim(c.mode, c.palette_w, c.palette_h, c.image_w, c.image_h, 17, c.trailing);
    const std::vector<uint8_t> bytes = BuildTim(parts);
    const Tim tim(bytes);
    EXPECT_EQ(static_cast<int>(tim.Mode()), c.mode);
    EXPECT_EQ(tim.Width(), c.width);
    EXPECT_EQ(tim.Height(), c.height);
    EXPECT_EQ(tim.PaletteCount(), c.palettes);
    EXPECT_EQ(tim.TrailingBytes(), c.trailing);
    EXPECT_EQ(tim.Bytes(), bytes);
    EXPECT_EQ(tim.ImageBlock().x, 320);
    if (c.palette_w) {
      EXPECT_EQ(tim.PaletteColourCount(), c.palette_w * c.palette_h);
      EXPECT_EQ(tim.BlockColour(c.palette_w * c.palette_h - 1), parts.colours.back());
    }
  }
}

TEST(TimParse, PixelsAndPalettesAreWhereTheFormatPutsThem) {
  TimParts parts = GeneratedTim(0, 16, 2, 1, 1, 3);
  parts.data = {0x21, 0x43};  // 4 pixels: 1 2 3 4, the left one in the low nibble
  parts.palette_x = 16;
  parts.palette_y = 500;
  Tim tim(BuildTim(parts));
  EXPECT_EQ(tim.Index(0, 0), 1);
  EXPECT_EQ(tim.Index(1, 0), 2);
  EXPECT_EQ(tim.Index(3, 0), 4);
  EXPECT_EQ(tim.PaletteColour(1, 5), parts.colours[21]);
  int x = 0, y = 0;
  tim.PalettePosition(1, x, y);  // palettes as rows: the second one a row lower
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 501);
  // Pixel 1 is the high nibble of the first byte: 0x21 becomes 0xF1 and pixel 0 keeps its 1.
  tim.SetIndex(1, 0, 15);
  EXPECT_EQ(tim.Bytes()[tim.ImageBlock().DataOffset()], 0xF1);

  TimParts row = GeneratedTim(0, 32, 1, 1, 1, 3);
  row.palette_x = 16;
  Tim one_row(BuildTim(row));
  one_row.PalettePosition(1, x, y);  // one row of palettes: the second 16 units to the right
  EXPECT_EQ(x, 32);
  EXPECT_EQ(y, 480);

  TimParts rgb = GeneratedTim(3, 0, 0, 5, 1, 3);
  // One row of W = 5 is 10 bytes: three pixels of three bytes and a spare one, 0xEE, that belongs
  // to no pixel.
  rgb.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE};
  Tim wide(BuildTim(rgb));
  EXPECT_EQ(wide.Direct24(2, 0), (Rgba{7, 8, 9, 255}));
  // 24-bit pixels have no room for alpha, so the 0 given here is not stored; 10, 11, 12 land just
  // before the spare byte.
  wide.SetDirect24(2, 0, {10, 11, 12, 0});
  EXPECT_EQ(wide.Bytes().back(), 0xEE);  // the spare byte stays
  EXPECT_EQ(wide.Bytes()[wide.Bytes().size() - 2], 12);
}

struct BadCase {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* message;  // part of the error's text
  // Where the error must point, counted from the start of the file: 0 for the ID, 4 for the flags,
  // otherwise the start of the block at fault.
  uint64_t offset;
};

// Builds a valid 4-bit file with one change applied to its parts first. Unchanged it has 72 bytes:
// 8 of header, a palette block of 12 + 16 x 2 = 44 from byte 8, and an image block of 12 + 2 x 2 x
// 2 = 20 from byte 52. The lengths and offsets expected in the table below follow from these
// numbers.
std::vector<uint8_t> Tim4(const std::function<void(TimParts&)>& change) {
  TimParts parts = GeneratedTim(0, 16, 1, 2, 2, 9);
  change(parts);
  return BuildTim(parts);
}

TEST(TimParse, RefusesEveryInconsistencySayingWhatAndWhere) {
  const std::vector<uint8_t> good = Tim4([](TimParts&) {});
  const BadCase cases[] = {
      {"empty", {}, "shorter than the 8-byte header", 0},
      {"bad magic", Tim4([](TimParts& p) { p.id = 0x11; }), "the ID is 0x00000011", 0},
      {"version byte", Tim4([](TimParts& p) { p.id = 0x0110; }), "the ID is 0x00000110", 0},
      {"unknown mode", Tim4([](TimParts& p) { p.flags = 8 | 5; }), "unknown pixel mode 5", 4},
      {"stray flag bits", Tim4([](TimParts& p) { p.flags |= 0x100; }), "bits set other than", 4},
      {"palette flag, file ends", {0x10, 0, 0, 0, 8, 0, 0, 0}, "ends before the palette block", 8},
      {"palette header cut", {0x10, 0, 0, 0, 8, 0, 0, 0, 44, 0, 0}, "header is cut short", 8},
      {"palette length disagrees", Tim4([](TimParts& p) { p.palette_length = 40; }),
       "palette block's length is 40 bytes, but W 16 x H 1 needs 44", 8},
      {"image length disagrees", Tim4([](TimParts& p) { p.image_length = 12; }),
       "image block's length is 12 bytes, but W 2 x H 2 needs 20", 52},
      {"image data cut short", std::vector<uint8_t>(good.begin(), good.end() - 1),
       "the image block needs 20 bytes, but the file has only 19", 52},
      {"palette block without colours", Tim4([](TimParts& p) {
         p.palette_w = 0;
         p.colours.clear();
       }),
       "palette block holds no colour", 8},
      {"palette block not whole palettes", Tim4([](TimParts& p) {
         // 24 colours are one and a half palettes of 16; the colour list is resized to match W so
         // that the count is what fails.
         p.palette_w = 24;
         p.colours.resize(24);
       }),
       "holds 24 colours (W 24 x H 1), not a whole number of 16-colour palettes", 8},
      {"8-bit palette of 16 colours", Tim4([](TimParts& p) { p.flags = 8 | 1; }),
       "not a whole number of 256-colour palettes", 8},
      {"24-bit too narrow", BuildTim(GeneratedTim(3, 0, 0, 1, 4, 1)),
       "W 1 (2 bytes a row), too narrow for one 3-byte pixel", 8},
      {"no pixel", BuildTim(GeneratedTim(2, 0, 0, 4, 0, 1)), "holds no pixel", 8},
      {"no image block", std::vector<uint8_t>(good.begin(), good.begin() + 52),
       "ends where the image block should start", 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Tim tim(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const TimFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_NE(std::string(e.what()).find("at byte " + std::to_string(c.offset)),
                std::string::npos)
          << e.what();
    }
  }
}

// The header-only parse (what `list` shows from an entry's first bytes) agrees with the full
// parse: the same files are TIMs, with the same mode and size; it says nothing when the image
// block's header is beyond the bytes it was given.
TEST(TimHeader, AgreesWithTheFullParse) {
  // Valid files and broken ones mixed; nothing marks which is which, because the full parse below
  // decides and the header parse has to agree. The broken ones here are a 24-bit row too narrow
  // for a pixel, a picture of height 0, and palette blocks of 24 and 16 colours where a palette
  // takes 16 and 256.
  std::vector<std::vector<uint8_t>> files = {
      BuildTim(GeneratedTim(0, 16, 1, 2, 2, 1)),    BuildTim(GeneratedTim(0, 16, 3, 5, 7, 2)),
      BuildTim(GeneratedTim(1, 256, 1, 4, 3, 3)),   BuildTim(GeneratedTim(2, 0, 0, 6, 2, 4)),
      BuildTim(GeneratedTim(3, 0, 0, 9, 2, 5)),     BuildTim(GeneratedTim(4, 0, 0, 3, 3, 6)),
      BuildTim(GeneratedTim(2, 16, 1, 3, 1, 7, 5)), BuildTim(GeneratedTim(3, 0, 0, 1, 4, 8)),
      BuildTim(GeneratedTim(2, 0, 0, 4, 0, 9)),     BuildTim(GeneratedTim(0, 24, 1, 2, 2, 10)),
      BuildTim(GeneratedTim(1, 16, 1, 2, 2, 11)),
  };
  const std::vector<uint8_t> good = BuildTim(GeneratedTim(0, 16, 1, 2, 2, 12));
  files.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));  // data cut short
  // Each value spoils one thing: 0x11 goes into the ID byte, 5 | 8 sets an unknown mode with the
  // palette flag, and 0x108 leaves the low flag byte valid but sets a bit in the next one.
  for (const uint32_t flags : {0x11u, 5u | 8u, 0x108u}) {
    std::vector<uint8_t> bad = good;
    (flags == 0x11u ? bad[0] : bad[4]) = static_cast<uint8_t>(flags);
    if (flags == 0x108u) bad[5] = 1;
    files.push_back(bad);
  }
  std::vector<uint8_t> wrong_length = good;
  wrong_length[8] = 40;  // the palette block's length
  files.push_back(wrong_length);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<uint8_t>& bytes = files[k];
    const auto header = ParseTimHeader(bytes, bytes.size());
    try {
      const Tim tim(bytes);
      ASSERT_TRUE(header.has_value());
      EXPECT_EQ(header->mode, tim.Mode());
      EXPECT_EQ(header->width, tim.Width());
      EXPECT_EQ(header->height, tim.Height());
      // From the first 64 bytes where the image block's header lies within them.
      const size_t image_header_end = tim.ImageBlock().offset + kTimBlockHeaderSize;
      const std::vector<uint8_t> head(bytes.begin(),
                                      bytes.begin() + std::min<size_t>(64, bytes.size()));
      EXPECT_EQ(ParseTimHeader(head, bytes.size()).has_value(), image_header_end <= head.size());
    } catch (const TimFormatError& e) {
      EXPECT_FALSE(header.has_value()) << e.what();
    }
  }
}

TEST(TimParse, EveryCutOfAFileIsRefusedAndEveryLongerOneKeepsItsTail) {
  // 1074 bytes: 8 of header, 12 + 1024 of palette block and 12 + 18 of image block, so the cuts
  // fall in every part of the file.
  const std::vector<uint8_t> whole = BuildTim(GeneratedTim(1, 256, 2, 3, 3, 5));
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_THROW(Tim(std::vector<uint8_t>(whole.begin(), whole.begin() + size)), TimFormatError)
        << size;
  }
  std::vector<uint8_t> longer = whole;
  longer.insert(longer.end(), {1, 2, 3});
  const Tim tim(longer);
  EXPECT_EQ(tim.TrailingBytes(), 3u);
  EXPECT_EQ(tim.Bytes(), longer);
}

TEST(TimParse, HugeBlockSizesAreRefusedWithoutReadingPastTheEnd) {
  TimParts parts = GeneratedTim(2, 0, 0, 2, 2, 1);
  parts.image_w = 0xFFFF;
  parts.image_h = 0xFFFF;
  parts.image_length = 0xFFFFFFFFu;  // 12 + W x H x 2 does not fit 32 bits
  EXPECT_THROW(Tim(BuildTim(parts)), TimFormatError);
  // The true size is 8589672462 bytes, and the cast keeps 0xFFFC000E of it. A size worked out in
  // 32 bits would agree with this length, so the refusal has to come from wider arithmetic or from
  // the length of the file.
  parts.image_length =
      static_cast<uint32_t>(12 + 0xFFFFull * 0xFFFF * 2);  // wraps to a small value
  EXPECT_THROW(Tim(BuildTim(parts)), TimFormatError);
}

}  // namespace
}  // namespace binrepack
