// Verify: every entry whole, every compressed entry decoding, every problem named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/verify.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "io/error.h"

namespace binrepack {
namespace {

using testing::ArchiveBuilder;
using testing::SampleBytes;
using testing::TempDir;

// Records the names in the order Verify reports them and keeps only the latest total.
class CountingObserver : public ArchiveObserver {
 public:
  void EntryCompleted(const std::string& name, int, int count) override {
    names.push_back(name);
    last_count = count;
  }
  std::vector<std::string> names;
  int last_count = 0;
};

TEST(VerifyTest, ASoundArchiveHasNoProblems) {
  TempDir dir;
  ArchiveBuilder builder;
  // Three of the five entries are compressed. The last has kind 16 too, but Info 0xFF00 makes it
  // raw, so it must not add to compressed_count.
  builder.Compressed(SampleBytes(9000, 1))
      .Raw(17, 1, SampleBytes(40, 2))
      .Compressed(SampleBytes(70000, 3), 0xFEFF, {.level = 1})
      .Compressed({})
      .Raw(16, 0xFF00, SampleBytes(8, 4));
  builder.WriteTo(dir / "game.bin");
  CountingObserver observer;
  const VerifyReport report = Verify(dir / "game.bin", observer);
  EXPECT_TRUE(report.Sound());
  EXPECT_EQ(report.entry_count, 5);
  EXPECT_EQ(report.compressed_count, 3);
  EXPECT_EQ(observer.names, (std::vector<std::string>{"00001.tim", "00002.met", "00003.tim",
                                                      "00004.tim", "00005.16"}));
  EXPECT_EQ(observer.last_count, 5);
}

TEST(VerifyTest, EveryDamagedEntryIsReportedAndTheOthersStillChecked) {
  TempDir dir;
  const auto whole = testing::ZlibRawDeflate(SampleBytes(20000, 5));
  // Half the stream, rounded down to a multiple of 4: a length of 1003 gives 501, then 500. The
  // next header stays aligned, so the damage is confined to the stream and the entries after it
  // can still be found.
  const std::vector<uint8_t> cut(whole.begin(),
                                 whole.begin() + static_cast<long>(whole.size() / 2 & ~size_t{3}));
  ArchiveBuilder builder;
  // Entries 1, 3 and 5 are sound and sit between the damaged ones. The last records 5000 bytes but
  // has 12; with the trailer left out, nothing after it counts as present data.
  builder.Compressed(SampleBytes(3000, 1))
      .Verbatim(16, 0x0010, {0xFF, 0xFF, 0xFF, 0xFF})  // block type 3 does not exist
      .Raw(3, 0, SampleBytes(16, 2))
      .Verbatim(16, 0x0020, cut)                       // the stream stops halfway
      .Verbatim(16, 0xFF00, {0xFF, 0xFF, 0xFF, 0xFF})  // raw: not decoded, sound
      .Verbatim(17, 0, SampleBytes(12, 3), 5000)       // runs past the end
      .Trailer(false);
  builder.WriteTo(dir / "game.bin");
  CountingObserver observer;
  const VerifyReport report = Verify(dir / "game.bin", observer);
  EXPECT_FALSE(report.Sound());
  EXPECT_EQ(report.entry_count, 6);
  // Entries 1, 2 and 4: a compressed entry counts even when it does not decode.
  EXPECT_EQ(report.compressed_count, 3);
  EXPECT_EQ(observer.names.size(), 6u);
  // The loop and the checks after it index three problems, so a shorter list must end the test
  // here.
  ASSERT_EQ(report.problems.size(), 3u);
  const auto& entries = builder.entries();
  // Entry numbers count from 1, hence the minus 1 when they index the builder's entries.
  const int numbers[] = {2, 4, 6};
  for (size_t i = 0; i < 3; ++i) {
    const auto& problem = report.problems[i];
    EXPECT_EQ(problem.number, numbers[i]);
    EXPECT_EQ(problem.name, entries[static_cast<size_t>(numbers[i] - 1)].name);
    EXPECT_EQ(problem.offset, entries[static_cast<size_t>(numbers[i] - 1)].offset);
    EXPECT_FALSE(problem.message.empty());
  }
  EXPECT_NE(report.problems[0].message.find("Inflate error"), std::string::npos)
      << report.problems[0].message;
  EXPECT_NE(report.problems[2].message.find("runs past the end"), std::string::npos);
  EXPECT_NE(report.problems[2].message.find("5000 bytes recorded, 12 present"), std::string::npos)
      << report.problems[2].message;
}

TEST(VerifyTest, AMissingArchiveIsAnError) {
  TempDir dir;
  NullObserver observer;
  // An archive that cannot be opened gives no report at all: the error is thrown, not listed among
  // the problems.
  EXPECT_THROW(Verify(dir / "missing.bin", observer), FileOpenError);
}

}  // namespace
}  // namespace binrepack
