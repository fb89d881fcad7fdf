// The command line's conventions: the version flags, -q on the codec commands, and codec options
// that change only what they name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "io/version.h"

namespace binrepack {
namespace {

using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::TempDir;
using testing::WriteFileBytes;

// Text behind a kilobyte of literals that are not 0: the default tuning doubles its lengths.
std::vector<uint8_t> Text() {
  std::vector<uint8_t> data;
  uint32_t x = 9;
  // The seed and the multiplier are fixed and uint32_t wraps around, so each call yields the same
  // bytes and separate tests work on identical data.
  while (data.size() < 2000) {
    x = x * 1103515245u + 12345u;
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and a zero byte cannot occur in this
    // stretch.
    data.push_back(static_cast<uint8_t>(1 + (x >> 16) % 255));
  }
  const std::string words[] = {"texture ", "palette ", "entry ", "\n", "clut ", "sprite "};
  // The size is tested only between rounds: from 199999 bytes an eight-letter word and one capital
  // can still follow, giving 200008. Callers therefore use data.size(), not 200000.
  while (data.size() < 200000) {
    x = x * 1103515245u + 12345u;
    const std::string& w = words[(x >> 16) % 6];
    data.insert(data.end(), w.begin(), w.end());
    if ((x >> 8) % 7 == 0) data.push_back(static_cast<uint8_t>('A' + (x >> 20) % 26));
  }
  return data;
}

TEST(Conventions, VersionFlags) {
  TempDir dir;
  for (const char* flag : {"--version", "-V", "version"}) {
    const auto run = RunBinrepack(dir, {flag});
    EXPECT_EQ(run.status, 0) << flag << ": " << run.err;
    EXPECT_EQ(run.out, std::string("binrepack ") + kVersion + "\n") << flag;
  }
}

TEST(Conventions, QuietCodecCommandsPrintOnlyErrors) {
  TempDir dir;
  const auto data = Text();
  WriteFileBytes(dir / "in.bin", data);
  WriteFileBytes(dir / "in.raw", testing::ZlibRawDeflate(data));
  // 0x07 is binary 111: the lowest bit marks the final block and the next two give block type 3,
  // which deflate reserves, so decoding fails at the first header.
  WriteFileBytes(dir / "bad.raw", {0x07});
  const std::string out = (dir / "out").string();
  for (const char* command : {"inflate", "deflate"}) {
    SCOPED_TRACE(command);
    const std::string in =
        (dir / (std::string(command) == "inflate" ? "in.raw" : "in.bin")).string();
    for (const char* quiet : {"-q", "--quiet"}) {
      const auto run = RunBinrepack(dir, {command, quiet, in, out});
      EXPECT_EQ(run.status, 0) << run.err;
      // Joining both streams lets one comparison show that neither received a byte.
      EXPECT_EQ(run.out + run.err, "");
    }
    // Status 2 sets a usage error apart from the 1 that a failed decode returns below.
    EXPECT_EQ(RunBinrepack(dir, {command, "-q", "-v", in, out}).status, 2);  // contradictory
  }
  const auto failed = RunBinrepack(dir, {"inflate", "-q", (dir / "bad.raw").string(), out});
  EXPECT_EQ(failed.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
  // the message may vary.
  EXPECT_EQ(failed.err.rfind("binrepack: Inflate error", 0), 0u) << failed.err;
}

// --adler32 and --deflate64 keep the preset letter, and with it the first-kilobyte test of the
// default tuning.
TEST(Conventions, ChecksumAndFormatOptionsKeepTheTuning) {
  TempDir dir;
  const auto data = Text();
  WriteFileBytes(dir / "in.bin", data);
  const std::string in = (dir / "in.bin").string();
  // Numbers the results out0, out1 and so on, so no run writes over an earlier one's file.
  int counter = 0;
  // The options are taken by value because the command name is put before them and the two paths
  // after them.
  auto deflate = [&](std::vector<std::string> options) {
    const std::string out = (dir / ("out" + std::to_string(counter++))).string();
    options.insert(options.begin(), "deflate");
    options.push_back(in);
    options.push_back(out);
    const auto run = RunBinrepack(dir, options);
    // A fatal ASSERT needs a function returning void, so this lambda can only record the failure
    // and carry on.
    EXPECT_EQ(run.status, 0) << run.err;
    return std::make_pair(ReadFileBytes(out), run.err);
  };
  const auto plain = deflate({"-v"});
  const auto adler = deflate({"-v", "--adler32"});
  // Raw deflate carries no checksum, so the choice may alter the -v line but not one output byte.
  EXPECT_EQ(adler.first, plain.first);
  EXPECT_EQ(testing::ZlibRawInflate(plain.first), data);
  char line[120];
  std::snprintf(line, sizeof line, "0x%08X, %zu bytes in, %zu bytes out\n",
                testing::ZlibAdler32(data), data.size(), plain.first.size());
  EXPECT_EQ(adler.second, std::string("adler32 ") + line);
  std::snprintf(line, sizeof line, "0x%08X, %zu bytes in, %zu bytes out\n",
                testing::ZlibCrc32(data), data.size(), plain.first.size());
  EXPECT_EQ(plain.second, std::string("crc32 ") + line);
  for (const char* option : {"--adler32", "--deflate64"}) {
    SCOPED_TRACE(option);
    const auto bytes = deflate({option}).first;
    // Preset n is the default; preset 2 has its lengths without the test.
    EXPECT_EQ(bytes, deflate({option, "--preset", "n"}).first);
    // Shows that the data tells the two presets apart; without a difference here, the equality
    // above would prove nothing about the tuning.
    EXPECT_NE(bytes, deflate({option, "--preset", "2"}).first);
  }
}

TEST(Conventions, DeflateHelpNamesTheDefaultAndEachPreset) {
  TempDir dir;
  const auto help = RunBinrepack(dir, {"deflate", "--help"});
  EXPECT_EQ(help.status, 0);
  // These are matched literally, spacing included, so rewording or realigning the help text means
  // updating them.
  for (const char* text :
       {"default n", "preset 2: ample length 8, chain 32", "--preset n is the same",
        "x  ample length 64, chain 4096, lazy limit 258", "-q,--quiet"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
  }
}

}  // namespace
}  // namespace binrepack
