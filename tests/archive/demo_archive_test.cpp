// samples/demo.bin, the archive of the README's first command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "archive/bin_archive.h"
#include "archive/unpack.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

// Reads four bytes as a little-endian number. The top byte is widened to unsigned before its
// shift, because a byte of 0x80 or more moved 24 places would not fit a signed int. Nothing checks
// bounds, so at + 3 must lie inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Checks a TIM image's layout and returns its pixel mode (0: 4-bit, 1: 8-bit, 2: 16-bit);
// counts its palettes into `palettes`.
uint32_t TimMode(const std::vector<uint8_t>& tim, size_t& palettes) {
  EXPECT_GE(tim.size(), 20u);
  EXPECT_EQ(Le32(tim, 0), 0x10u);
  const uint32_t flags = Le32(tim, 4);
  const uint32_t mode = flags & 7;
  size_t at = 8;
  // Bit 3 of the flags announces a palette block ahead of the pixels. Without it `palettes` is
  // left as the caller set it, so callers start it at 0.
  if (flags & 8) {
    const uint32_t clut_bytes = Le32(tim, at);
    // The block length counts its own 12-byte header plus two bytes per colour: 16 by 2 colours
    // give 12 + 64 = 76, and 32 / 16 = 2 palettes in 4-bit mode.
    EXPECT_EQ(clut_bytes, 12u + 2u * Le16(tim, at + 8) * Le16(tim, at + 10));
    const size_t colours = size_t{Le16(tim, at + 8)} * Le16(tim, at + 10);
    const size_t palette_size = mode == 0 ? 16 : 256;
    EXPECT_EQ(colours % palette_size, 0u);
    palettes = colours / palette_size;
    at += clut_bytes;
  }
  const uint32_t image_bytes = Le32(tim, at);
  EXPECT_EQ(image_bytes, 12u + 2u * Le16(tim, at + 8) * Le16(tim, at + 10));
  // The pixel block has to end exactly at the end of the file, so missing or extra bytes both
  // fail.
  EXPECT_EQ(at + image_bytes, tim.size());
  return mode;
}

TEST(DemoArchive, UnpacksIntoTimImagesAndRawEntries) {
  const fs::path demo = fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin";
  ASSERT_TRUE(fs::is_regular_file(demo));
  EXPECT_LT(fs::file_size(demo), 200u * 1024);
  const auto bytes = ReadFileBytes(demo);
  MemoryView view(bytes.data(), static_cast<int64_t>(bytes.size()));
  const auto entries = ScanBinArchive(view);

  TempDir dir;
  NullObserver observer;
  Unpack(demo, dir / "out", observer);
  std::set<uint32_t> compressed_modes;
  size_t most_palettes = 0;
  std::set<uint8_t> raw_kinds;
  for (size_t i = 0; i < entries.size(); ++i) {
    const BinEntry& entry = entries[i];
    const std::string name = entry.Name(static_cast<int32_t>(i + 1));
    SCOPED_TRACE(name);
    EXPECT_EQ(entry.offset % 4, 0u);
    const auto file = ReadFileBytes(dir / "out" / name);
    // The stored bytes begin after the entry's 8-byte header and run for the size it records.
    const std::vector<uint8_t> stored(bytes.begin() + entry.offset + 8,
                                      bytes.begin() + entry.offset + 8 + entry.size);
    if (IsCompressedEntry(entry.kind, entry.info)) {
      std::vector<uint8_t> inflated;
      // zlib inflates the stored bytes independently, so the unpacked file is not judged by the
      // decoder that produced it.
      ASSERT_TRUE(testing::ZlibRawInflate(stored.data(), stored.size(), inflated));
      EXPECT_EQ(file, inflated);
      size_t palettes = 0;
      compressed_modes.insert(TimMode(file, palettes));
      most_palettes = std::max(most_palettes, palettes);
    } else {
      EXPECT_EQ(file, stored);
      EXPECT_EQ(entry.size % 4, 0u);
      raw_kinds.insert(entry.kind);
    }
  }
  EXPECT_EQ(entries.size(), 9u);
  EXPECT_EQ(compressed_modes, (std::set<uint32_t>{0, 1, 2}));
  EXPECT_EQ(most_palettes, 2u);  // a 4-bit TIM with two palettes
  EXPECT_GE(raw_kinds.size(), 3u);
}

}  // namespace
}  // namespace binrepack
