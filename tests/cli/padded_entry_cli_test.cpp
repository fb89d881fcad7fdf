// A raw entry pack padded to a multiple of 4 bytes, and the compressor's presets on pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/archive_builder.h"
#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A 13-byte edit of a raw entry is packed as 16 bytes; from then on the file of 13 bytes is
// the entry: status calls it unchanged, unpack does not take it for an edit, and pack counts
// the padding once.
TEST(PaddedRawEntry, CountsAsUnchangedOncePacked) {
  TempDir dir;
  const fs::path archive = dir / "game.bin";
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(3000, 1)).Raw(3, 0, SampleBytes(32, 2)).Raw(5, 0, SampleBytes(16, 3));
  builder.WriteTo(archive);
  ASSERT_EQ(RunBinrepack(dir, {"unpack", archive.string()}).status, 0);
  const fs::path folder = dir / "game.bin_extract";
  const std::vector<uint8_t> thirteen(13, 0x41);
  WriteFileBytes(folder / "00002.3", thirteen);
  const std::vector<uint8_t> fifteen(15, 0x42);
  WriteFileBytes(folder / "00003.5", fifteen);

  auto run = RunBinrepack(dir, {"pack", archive.string(), "--keep-unchanged"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "2 raw entries padded with zero bytes to a multiple of 4")) << run.err;
  const auto packed = ReadFileBytes(archive);

  // Files of 13 and 15 bytes; entries of 16 whose last bytes are the zeros pack added.
  run = RunBinrepack(dir, {"status", "--exit-code", archive.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "3 entries: 3 unchanged")) << run.out;
  run = RunBinrepack(dir, {"unpack", archive.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(folder / "00002.3").size(), 16u);  // unpack writes the entry whole
  WriteFileBytes(folder / "00002.3", thirteen);
  run = RunBinrepack(dir, {"pack", archive.string(), "--keep-unchanged"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(archive), packed);

  // A padded length only: a file that differs inside, or that is 4 bytes short, is an edit.
  for (const auto& other : {std::vector<uint8_t>(13, 0x40), std::vector<uint8_t>(12, 0x41)}) {
    WriteFileBytes(folder / "00002.3", other);
    run = RunBinrepack(dir, {"status", "--exit-code", archive.string()});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Has(run.out, "changed    00002.3")) << run.out;
  }
}

// The presets: the default and 'n' give the same bytes as before; another preset gives bytes
// of its own that zlib decodes to the same entries.
TEST(PackPreset, ChangesTheBytesOnlyWhenAsked) {
  TempDir dir;
  const fs::path source = dir / "source.bin";
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(20000, 1)).Raw(3, 0, SampleBytes(32, 2)).Compressed(SampleBytes(9000, 3));
  builder.WriteTo(source);
  ASSERT_EQ(RunBinrepack(dir, {"unpack", source.string(), dir.path().string() + "/files"}).status, 0);
  std::vector<std::vector<uint8_t>> results;
  for (const char* preset : {"", "n", "0", "x", "s"}) {
    SCOPED_TRACE(preset);
    const fs::path archive = dir / (std::string("game") + preset + ".bin");
    fs::copy_file(source, archive);
    std::vector<std::string> args = {"pack", archive.string(), (dir / "files").string(),
                                     "--no-backup", "--force"};
    if (*preset) {
      args.push_back("--preset");
      args.push_back(preset);
    }
    const auto run = RunBinrepack(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    results.push_back(ReadFileBytes(archive));
    const auto verified = RunBinrepack(dir, {"verify", archive.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  }
  EXPECT_EQ(results[1], results[0]);  // 'n' is the default
  EXPECT_NE(results[2], results[0]);  // stored blocks
  EXPECT_GT(results[2].size(), results[0].size());
  EXPECT_NE(results[4], results[0]);
  // A preset that is none of the compressor's.
  const auto refused = RunBinrepack(dir, {"pack", (dir / "game.bin").string(), "--preset", "q"});
  EXPECT_EQ(refused.status, 2) << refused.err;
}

}  // namespace
}  // namespace binrepack
