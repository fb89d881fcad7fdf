// The decoder against an independent Deflate64 encoder: 7-Zip (the 7z program of
// p7zip-full, installed by scripts/common.sh) packs inputs into zip files with method
// Deflate64 at test time; the raw streams taken out of the zips must decode to the inputs,
// with the CRC-32 that 7-Zip recorded, and leave the source at the stream's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "deflate/codec.h"
#include "io/little_endian.h"

namespace binrepack {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

bool Has7Zip() { return std::system("7z i >/dev/null 2>&1") == 0; }

struct ZipMember {
  uint16_t method = 0;
  uint32_t crc = 0;
  std::vector<uint8_t> stream;  // the member's raw compressed bytes
};

// The first member of a zip file, through its central directory (sizes there are always
// set, whether or not the local header has them).
ZipMember FirstMember(const std::vector<uint8_t>& zip) {
  ZipMember m;
  size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
  while (end > 0 && LoadLE32(zip.data() + end) != 0x06054b50) --end;
  if (LoadLE32(zip.data() + end) != 0x06054b50) ADD_FAILURE() << "no end of central directory";
  const uint32_t directory = LoadLE32(zip.data() + end + 16);
  const uint8_t* c = zip.data() + directory;
  EXPECT_EQ(LoadLE32(c), 0x02014b50u);
  m.method = LoadLE16(c + 10);
  m.crc = LoadLE32(c + 16);
  const uint32_t packed = LoadLE32(c + 20);
  const uint32_t local = LoadLE32(c + 42);
  const uint8_t* l = zip.data() + local;
  EXPECT_EQ(LoadLE32(l), 0x04034b50u);
  const size_t data = local + 30 + LoadLE16(l + 26) + LoadLE16(l + 28);
  m.stream.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                  zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
  return m;
}

// Inputs that make a Deflate64 encoder use what plain deflate lacks: copies longer than 258
// bytes and distances beyond 32 KiB, next to ordinary text and noise.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Inputs() {
  std::mt19937 rng(64);
  std::vector<uint8_t> bytes(60000);  // a small alphabet: codes only, almost no copies
  for (auto& b : bytes) b = static_cast<uint8_t>("abcdefgh"[rng() % 8]);
  std::vector<uint8_t> far;  // 40 KiB of noise, repeated: matches 40960 bytes back
  std::vector<uint8_t> block(40960);
  for (auto& b : block) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < 5; ++i) far.insert(far.end(), block.begin(), block.end());
  std::vector<uint8_t> runs;  // long runs and a long repeat
  for (int i = 0; i < 300; ++i)
    runs.insert(runs.end(), 1000 + rng() % 3000, static_cast<uint8_t>(i));
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string line = "entry " + std::to_string(i % 977) + " holds texel row " +
                             std::to_string((i * 31) % 256) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  return {{"letters", bytes}, {"far", far}, {"runs", runs}, {"text", text}, {"empty", {}}};
}

TEST(Deflate64From7Zip, DecodesToTheInputWithItsCrc) {
  if (!Has7Zip()) GTEST_SKIP() << "7z (p7zip-full) is not installed";
  TempDir dir;
  for (const auto& [name, input] : Inputs()) {
    SCOPED_TRACE(name);
    const auto file = dir / (name + ".dat");
    const auto zip = dir / (name + ".zip");
    WriteFileBytes(file, input);
    const std::string command = "cd '" + dir.path().string() +
                                "' && 7z a -tzip -mm=Deflate64 -mx=9 '" + zip.filename().string() +
                                "' '" + file.filename().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const ZipMember member = FirstMember(ReadFileBytes(zip));
    if (input.empty()) {
      // 7-Zip stores an empty file without compression; nothing to decode.
      EXPECT_TRUE(member.stream.empty() || member.method == 9);
      continue;
    }
    ASSERT_EQ(member.method, 9) << "not Deflate64";
    // Trailing bytes after the stream must stay unread.
    std::vector<uint8_t> bytes = member.stream;
    bytes.insert(bytes.end(), {0xA5, 0x5A, 0xA5, 0x5A});
    MemoryView source(bytes.data(), static_cast<int64_t>(bytes.size()));
    MemoryStream dest;
    DeflateHelper helper;
    helper.SetOptions(helper.Options() | kOptDeflate64);
    const uint32_t crc = Inflate(source, dest, &helper);
    EXPECT_TRUE(dest.Bytes() == input);
    EXPECT_EQ(crc, member.crc);
    EXPECT_EQ(source.Position(), static_cast<int64_t>(member.stream.size()));
    EXPECT_EQ(helper.CompressedSize(), static_cast<int64_t>(member.stream.size()));
    EXPECT_EQ(helper.NormalSize(), static_cast<int64_t>(input.size()));
  }
}

}  // namespace
}  // namespace binrepack
