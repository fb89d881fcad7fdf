// Every stream the compressor writes decodes to its input: generated inputs of every kind and
// size with every preset and block choice, each decoded by our inflate and by zlib (Deflate64
// by our inflate, and by 7-Zip where it is installed). A failure names the seed that remakes
// the case (tests/common/round_trip_inputs.h); bench/round_trip runs the same over tens of
// thousands of seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/round_trip_inputs.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/little_endian.h"

namespace binrepack::testing {
namespace {

struct Compressed {
  std::vector<uint8_t> stream;
  uint32_t crc = 0;
};

Compressed Compress(const std::vector<uint8_t>& input, const RoundTripSetting& setting) {
  DeflateHelper helper;
  ApplySetting(setting, helper);
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream dest;
  Compressed c;
  c.crc = Deflate(source, dest, &helper);
  c.stream = dest.TakeBytes();
  return c;
}

// What is wrong with the stream, or "" when our inflate (and zlib, for plain deflate) decode
// it to the input with its checksum.
std::string Fault(const RoundTripCase& c, const Compressed& z) {
  const bool deflate64 = c.setting->Deflate64();
  try {
    DeflateHelper helper;
    if (deflate64) helper.SetOptions(helper.Options() | kOptDeflate64);
    MemoryView source(z.stream.data(), static_cast<int64_t>(z.stream.size()));
    MemoryStream out;
    const uint32_t crc = Inflate(source, out, &helper);
    if (!(out.Bytes() == c.data)) return "our inflate decodes it to other bytes";
    if (crc != z.crc) return "the checksum differs";
  } catch (const std::exception& e) {
    return std::string("our inflate fails: ") + e.what();
  }
  if (!deflate64) {
    std::vector<uint8_t> out;
    if (!ZlibRawInflate(z.stream.data(), z.stream.size(), out)) return "zlib rejects it";
    if (out != c.data) return "zlib decodes it to other bytes";
  }
  return "";
}

TEST(DeflateRoundTrip, GeneratedInputsDecodeWithOursAndZlib) {
  int failures = 0;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    const RoundTripCase c = MakeRoundTripCase(seed);
    const std::string fault = Fault(c, Compress(c.data, *c.setting));
    if (!fault.empty() && ++failures <= 20) ADD_FAILURE() << DescribeCase(c) << ": " << fault;
  }
  EXPECT_EQ(failures, 0) << "streams that do not decode (remake one with MakeRoundTripCase(seed))";
}

// The shape of a user's report: three bytes that occur nowhere else (the longest codes of the
// block), then bytes of a 64-symbol alphabet, the block's first three literals written while
// the header's last bits are still pending. The same with every alphabet size, prefix length
// and setting, for the states nearby.
TEST(DeflateRoundTrip, RareLiteralsAtTheStartOfABlock) {
  int failures = 0;
  for (uint32_t symbols : {2u, 3u, 16u, 64u, 200u, 253u}) {
    for (uint32_t prefix = 1; prefix <= 6; ++prefix) {
      for (const RoundTripSetting& setting : RoundTripSettings()) {
        SeededRandom r(symbols * 31 + prefix);
        RoundTripCase c;
        c.seed = 0;
        c.kind = std::to_string(symbols) + " symbols after " + std::to_string(prefix) + " rare";
        c.setting = &setting;
        for (uint32_t k = 0; k < prefix; ++k) c.data.push_back(static_cast<uint8_t>(0xF0 + k));
        for (int i = 0; i < 30000; ++i) c.data.push_back(static_cast<uint8_t>(r.Below(symbols)));
        const std::string fault = Fault(c, Compress(c.data, setting));
        if (!fault.empty() && ++failures <= 20) ADD_FAILURE() << DescribeCase(c) << ": " << fault;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Deflate64 streams checked by a second decoder: 7-Zip tests a zip whose members hold them.
TEST(DeflateRoundTrip, Deflate64StreamsDecodeWith7Zip) {
  if (std::system("7z i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z (p7zip-full) is not installed";
  std::vector<uint8_t> zip, directory;
  int members = 0;
  auto le16 = [](std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    le16(v, x & 0xFFFF);
    le16(v, x >> 16);
  };
  for (uint64_t seed = 1; members < 40; ++seed) {
    RoundTripCase c = MakeRoundTripCase(seed, 200000);
    if (!c.setting->Deflate64()) continue;
    const Compressed z = Compress(c.data, *c.setting);
    const std::string name = "s" + std::to_string(seed);
    const auto offset = static_cast<uint32_t>(zip.size());
    // A local header and a central record, method 9 (Deflate64).
    auto fields = [&](std::vector<uint8_t>& v) {
      le16(v, 21);  // version needed
      le16(v, 0);   // flags
      le16(v, 9);
      le32(v, 0);  // time and date
      le32(v, z.crc);
      le32(v, static_cast<uint32_t>(z.stream.size()));
      le32(v, static_cast<uint32_t>(c.data.size()));
      le16(v, static_cast<uint32_t>(name.size()));
      le16(v, 0);
    };
    le32(zip, 0x04034b50);
    fields(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), z.stream.begin(), z.stream.end());
    le32(directory, 0x02014b50);
    le16(directory, 21);
    fields(directory);
    le16(directory, 0);  // comment
    le16(directory, 0);  // disk
    le16(directory, 0);  // internal attributes
    le32(directory, 0);  // external attributes
    le32(directory, offset);
    directory.insert(directory.end(), name.begin(), name.end());
    ++members;
  }
  const auto directory_offset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), directory.begin(), directory.end());
  le32(zip, 0x06054b50);
  le32(zip, 0);
  le16(zip, static_cast<uint32_t>(members));
  le16(zip, static_cast<uint32_t>(members));
  le32(zip, static_cast<uint32_t>(directory.size()));
  le32(zip, directory_offset);
  le16(zip, 0);
  TempDir dir;
  WriteFileBytes(dir / "d64.zip", zip);
  const std::string command = "7z t '" + (dir / "d64.zip").string() + "' > '" +
                              (dir / "log.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const auto log = ReadFileBytes(dir / "log.txt");
  const std::string text(log.begin(), log.end());
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Everything is Ok"), std::string::npos) << text;
}

}  // namespace
}  // namespace binrepack::testing
