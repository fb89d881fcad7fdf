// Every output of the compressor inflates with zlib to exactly its input, for many kinds of
// input and every setting, and the returned checksum is zlib's.
#include <gtest/gtest.h>

#include "common/zlib_oracle.h"
#include "deflate/driver.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

struct Setting {
  const char* name;
  char preset;       // 0: none
  int32_t options;   // -1: leave
  bool adler32;
};

Bytes Compress(const Bytes& input, const Setting& setting, uint32_t* checksum) {
  DeflateHelper helper;
  if (setting.preset != 0) helper.SetPKZipOption(setting.preset);
  if (setting.options >= 0) helper.SetOptions(setting.options);
  if (setting.adler32) helper.SetOptions(helper.Options() | kOptAdler32);
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream dest;
  *checksum = Deflate(source, dest, &helper);
  EXPECT_EQ(helper.NormalSize(), static_cast<int64_t>(input.size()));
  EXPECT_EQ(helper.CompressedSize(), static_cast<int64_t>(dest.Size()));
  return dest.TakeBytes();
}

const Setting kSettings[] = {
    {"default", 0, -1, false},      {"adler", 0, -1, true},          {"preset0", '0', -1, false},
    {"preset2", '2', -1, false},    {"presetf", 'f', -1, false},     {"presetn", 'n', -1, false},
    {"presets", 's', -1, false},    {"presetx", 'x', -1, false},     {"stored", 0, kOptStored, false},
    {"static", 0, kOptStatic | kOptLazyMatch, false}, {"dynamic", 0, kOptDynamic | kOptLazyMatch, false},
    {"nolazy", 0, kOptStored | kOptStatic | kOptDynamic, false},
    {"static_dynamic", 0, kOptStatic | kOptDynamic | kOptLazyMatch, false},
};

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one", {0x41}});
  inputs.push_back({"two", {0x41, 0x42}});
  inputs.push_back({"abc", BytesOf("abc")});
  inputs.push_back({"zeros_300", Bytes(300, 0)});
  inputs.push_back({"text_5k", TextBytes(5000, 1)});
  inputs.push_back({"random_3k", RandomBytes(3000, 2)});
  inputs.push_back({"runs_200k", RunBytes(200000, 3)});
  inputs.push_back({"text_300k", TextBytes(300000, 4)});
  inputs.push_back({"random_150k", RandomBytes(150000, 5)});
  inputs.push_back({"image_260k", ImageBytes(260000, 6)});
  inputs.push_back({"binary_200k", BinaryBytes(200000, 7)});
  Bytes mixed = TextBytes(70000, 8);
  const Bytes r = RandomBytes(90000, 9);
  mixed.insert(mixed.end(), r.begin(), r.end());
  const Bytes z(80000, 0);
  mixed.insert(mixed.end(), z.begin(), z.end());
  const Bytes t = TextBytes(50000, 10);
  mixed.insert(mixed.end(), t.begin(), t.end());
  inputs.push_back({"mixed", mixed});
  return inputs;
}

TEST(DeflateOracle, EverySettingInflatesWithZlibToTheInput) {
  for (const Input& input : Inputs()) {
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(input.name + " / " + setting.name);
      uint32_t checksum = 0;
      const Bytes packed = Compress(input.data, setting, &checksum);
      Bytes unpacked;
      ASSERT_TRUE(ZlibRawInflate(packed.data(), packed.size(), unpacked));
      ASSERT_EQ(unpacked, input.data);
      EXPECT_EQ(checksum, setting.adler32 ? ZlibAdler32(input.data) : ZlibCrc32(input.data));
    }
  }
}

TEST(DeflateOracle, SeveralMebibytesWithDefaultSettings) {
  Bytes big = TextBytes(3 << 20, 11);
  const Bytes img = ImageBytes(2 << 20, 12);
  big.insert(big.end(), img.begin(), img.end());
  const Bytes rnd = RandomBytes(1 << 20, 13);
  big.insert(big.end(), rnd.begin(), rnd.end());
  MemoryView source(big.data(), static_cast<int64_t>(big.size()));
  MemoryStream dest;
  const uint32_t crc = DeflateDefault(source, dest);
  EXPECT_EQ(crc, ZlibCrc32(big));
  Bytes unpacked;
  ASSERT_TRUE(ZlibRawInflate(dest.Data(), static_cast<size_t>(dest.Size()), unpacked, nullptr, size_t(1) << 31));
  EXPECT_EQ(unpacked, big);
  // Text and image data really compress.
  EXPECT_LT(dest.Size(), static_cast<int64_t>(big.size()) * 6 / 10);
}

}  // namespace
}  // namespace binrepack::testing
