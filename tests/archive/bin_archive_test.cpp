/*
 * Checks how an archive's bytes are read as a chain of entries, each an eight-byte header followed
 * by its data, and how entries are named. Small archives are made by hand with Header or by
 * ArchiveBuilder, scanned from memory, and compared by offset, kind, info and size. Further tests
 * cover the check that a file resembles an archive at all, and the file names entries are given
 * and recognised by. A stream that fails to deliver its bytes closes the set.
 */
#include "archive/bin_archive.h"

#include <gtest/gtest.h>

#include "common/archive_builder.h"
#include "io/error.h"

namespace binrepack {
namespace {

using testing::ArchiveBuilder;
using testing::SampleBytes;

// For tests that need only the entries; those that set or check the stream's position make their
// own stream.
std::vector<BinEntry> Scan(const std::vector<uint8_t>& bytes) {
  MemoryStream stream(bytes);
  return ScanBinArchive(stream);
}

// The numbers are little-endian: kind 3, info 0x1234 and size 1 give 03 34 12 AB 01 00 00 00.
std::vector<uint8_t> Header(uint8_t kind, uint16_t info, uint32_t size) {
  return {kind,
          static_cast<uint8_t>(info),
          static_cast<uint8_t>(info >> 8),
          0xAB,  // reserved: ignored by the reader
          static_cast<uint8_t>(size),
          static_cast<uint8_t>(size >> 8),
          static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 24)};
}

TEST(ScanBinArchive, FilesOfEightBytesOrFewerHoldNoEntry) {
  // The fill 0x10 would be a plausible header of kind 16, so at eight bytes it is the length alone
  // that rules an entry out.
  for (size_t size = 0; size <= 8; ++size) {
    EXPECT_TRUE(Scan(std::vector<uint8_t>(size, 0x10)).empty()) << size << " bytes";
  }
  EXPECT_TRUE(Scan(std::vector<uint8_t>(8, 0)).empty()) << "trailer alone";
}

TEST(ScanBinArchive, NineBytesAreOneEntryWithItsHeaderInTheFirstEight) {
  auto bytes = Header(3, 0x1234, 1);
  // One data byte and no trailer: an archive need not end with one for its entry to be found.
  bytes.push_back(0x55);
  const auto entries = Scan(bytes);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].offset, 0u);
  EXPECT_EQ(entries[0].kind, 3);
  EXPECT_EQ(entries[0].info, 0x1234);
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(entries[0].Name(1), "00001.3");
}

TEST(ScanBinArchive, ReadsEveryBuiltEntryAndIgnoresTheTrailer) {
  ArchiveBuilder builder;
  // The kinds and infos mix the naming cases: kind 16 appears compressed and, with info 0xFF00,
  // raw. The last entry's info 0xFEFF is the highest value that still counts as compressed.
  builder.Compressed(SampleBytes(5000, 1))
      .Raw(17, 0x0001, SampleBytes(400, 2))
      .Raw(5, 0, {})  // size 0: the next entry starts 8 bytes after it
      .Raw(16, 0xFF00, SampleBytes(64, 3))
      .Compressed(SampleBytes(3, 4), 0xFEFF);
  const auto entries = Scan(builder.Build());
  ASSERT_EQ(entries.size(), builder.entries().size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& built = builder.entries()[i];
    SCOPED_TRACE(built.name);
    EXPECT_EQ(entries[i].offset, built.offset);
    EXPECT_EQ(entries[i].kind, built.kind);
    EXPECT_EQ(entries[i].info, built.info);
    EXPECT_EQ(entries[i].size, built.size);
    // Entry numbers in names start at 1, while the vector starts at 0.
    EXPECT_EQ(entries[i].Name(static_cast<int32_t>(i + 1)), built.name);
  }
  // Entry 2 has no data, so only its header lies between the two offsets.
  EXPECT_EQ(entries[3].offset, entries[2].offset + 8);
}

TEST(ScanBinArchive, TrailingBytesBecomeAnEntryFromNineOn) {
  auto bytes = Header(1, 0, 4);
  // Eight header bytes and four of data, so whatever is added starts at offset 12.
  bytes.resize(12, 0);
  for (size_t extra = 0; extra <= 10; ++extra) {
    auto with_extra = bytes;
    with_extra.resize(bytes.size() + extra, 0);
    const auto entries = Scan(with_extra);
    // Nine zero bytes read as a header of kind 0 and size 0 with one byte left over. Ten leave
    // two, still too few for a third entry.
    ASSERT_EQ(entries.size(), extra >= 9 ? 2u : 1u) << extra << " bytes after the entry";
    if (extra >= 9) {
      EXPECT_EQ(entries[1].offset, 12u);
      EXPECT_EQ(entries[1].Name(2), "00002.0");
    }
  }
}

TEST(ScanBinArchive, EntryRunningPastTheEndIsCountedAndEndsTheScan) {
  auto bytes = Header(2, 0, 4);
  bytes.resize(12, 0);
  const auto tail = Header(16, 0x0010, 1000);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // The second entry has 20 bytes of the 1000 it claims, in a stream of 40 bytes in all.
  bytes.resize(bytes.size() + 20, 0x77);
  MemoryStream stream(bytes);
  const auto entries = ScanBinArchive(stream);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].offset, 12u);
  EXPECT_EQ(entries[1].size, 1000u);
  EXPECT_EQ(entries[1].Name(2), "00002.tim");
  // The scan steps over data by the claimed size without reading it, so it ends at 1020, far
  // beyond the stream's end.
  EXPECT_EQ(stream.Position(), 12 + 8 + 1000) << "left after the last entry read";
}

TEST(ScanBinArchive, SizesOfTwoToTheThirtyFirstAndMoreMoveForward) {
  // Held in a signed 32-bit number these sizes would be negative. 0xFFFFFFF8 would be -8, which
  // leads from the end of the header back to offset 0 and the same entry again.
  for (uint32_t size : {0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    auto bytes = Header(9, 0, size);
    bytes.resize(64, 0x11);
    MemoryStream stream(bytes);
    const auto entries = ScanBinArchive(stream);
    ASSERT_EQ(entries.size(), 1u) << size;
    EXPECT_EQ(entries[0].size, size);
    EXPECT_EQ(stream.Position(), 8 + static_cast<int64_t>(size));
  }
}

TEST(ScanBinArchive, TableGrowsPastAThousandEntries) {
  ArchiveBuilder builder;
  // Each entry takes 8 + 4 = 12 bytes. Kinds run from 0 to 6, so number 1000, made with i = 999,
  // has kind 999 % 7 = 5.
  for (int i = 0; i < 1200; ++i) builder.Raw(static_cast<uint8_t>(i % 7), 0, {1, 2, 3, 4});
  const auto entries = Scan(builder.Build());
  ASSERT_EQ(entries.size(), 1200u);
  EXPECT_EQ(entries[999].Name(1000), "01000.5");
  EXPECT_EQ(entries[1199].Name(1200), "01200.2");
  EXPECT_EQ(entries[1199].offset, 1199u * 12);
}

TEST(ScanBinArchive, StartsAtTheStreamPosition) {
  auto bytes = std::vector<uint8_t>(4, 0xEE);
  const auto entry = Header(7, 0, 0);
  bytes.insert(bytes.end(), entry.begin(), entry.end());
  bytes.resize(bytes.size() + 8, 0);
  MemoryStream stream(bytes);
  // The four bytes skipped would otherwise be read as a header of kind 0xEE. Offsets still count
  // from the start of the stream, hence 4 and not 0.
  stream.SetPosition(4);
  const auto entries = ScanBinArchive(stream);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].offset, 4u);
  EXPECT_EQ(entries[0].kind, 7);
}

// "Looks like an archive": the first entry's data lies within the file. Random bytes, whose
// first header claims more than the file holds, do not; a file too short for an entry passes
// only where no entry is required.
TEST(LooksLikeBinArchive, TheFirstEntryMustFitTheFile) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string why;             // empty: it looks like one
    std::string why_with_entry;  // when an entry is required
  };
  // Pads a header with filler up to the file's whole length, so 20 leaves 12 bytes for data.
  auto with = [](std::vector<uint8_t> head, size_t total) {
    head.resize(total, 0x5A);
    return head;
  };
  // The limit lies between the first two cases: 8 + 12 fills the 20 bytes exactly, 8 + 13 does
  // not. A size with its top bit set must be reported as a large positive number.
  const Case cases[] = {
      {"data just fits", with(Header(3, 0, 12), 20), "", ""},
      {"one byte short", with(Header(3, 0, 13), 20),
       "f.bin does not look like a BIN archive: its first entry claims 13 bytes in a file of 20",
       "f.bin does not look like a BIN archive: its first entry claims 13 bytes in a file of 20"},
      {"random claim", with(Header(0x90, 0xBD98, 0xAB0A2C6Bu), 4096),
       "f.bin does not look like a BIN archive: its first entry claims 2869570667 bytes in a file "
       "of 4096",
       "f.bin does not look like a BIN archive: its first entry claims 2869570667 bytes in a file "
       "of 4096"},
      {"zeros", std::vector<uint8_t>(64, 0), "", ""},
      {"an entry of no data", with(Header(3, 0, 0), 9), "", ""},
      {"later entries are not judged",
       [] {
         std::vector<uint8_t> bytes = Header(3, 0, 4);
         bytes.resize(12, 1);
         // This claims 16777215 bytes in a file of 30, yet the file passes because its first entry
         // fits.
         const auto second = Header(3, 0, 0xFFFFFF);
         bytes.insert(bytes.end(), second.begin(), second.end());
         bytes.resize(30, 2);
         return bytes;
       }(),
       "", ""},
      {"empty", {}, "", "f.bin does not look like a BIN archive: a file of 0 bytes holds no entry"},
      {"the trailer alone", std::vector<uint8_t>(8, 0), "",
       "f.bin does not look like a BIN archive: a file of 8 bytes holds no entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream stream(c.bytes);
    EXPECT_EQ(WhyNotBinArchive(stream, "f.bin"), c.why);
    EXPECT_EQ(WhyNotBinArchive(stream, "f.bin", true), c.why_with_entry);
    // Both checks leave the stream at its start, so a scan can follow without a seek.
    EXPECT_EQ(stream.Position(), 0);
    // Answers as the strict form does: false for an empty file or a lone trailer, where the
    // lenient form has no objection.
    EXPECT_EQ(LooksLikeBinArchive(c.bytes.data(), c.bytes.size(), c.bytes.size()),
              c.why_with_entry.empty());
    // Refusal follows the lenient form, so files too short to hold an entry are let through.
    if (c.why.empty()) {
      EXPECT_NO_THROW(RefuseUnlikeArchive(stream, "f.bin"));
    } else {
      EXPECT_THROW(RefuseUnlikeArchive(stream, "f.bin"), NotBinArchiveError);
    }
  }
}

TEST(EntryNaming, FollowsKindAndInfo) {
  struct Case {
    uint8_t kind;
    uint16_t info;
    bool compressed;
    const char* extension;
  };
  // For kind 16 the info decides: 0xFEFF is still compressed and named "tim", while from 0xFF00 on
  // the entry is raw and takes its kind number as extension. Kind 17 is "met" whatever the info,
  // and the other kinds here use their number.
  const Case cases[] = {
      {16, 0x0000, true, "tim"},  {16, 0x0010, true, "tim"}, {16, 0xFEFF, true, "tim"},
      {16, 0xFF00, false, "16"},  {16, 0xFFFF, false, "16"}, {17, 0x0000, false, "met"},
      {17, 0xFFFF, false, "met"}, {0, 0x0010, false, "0"},   {255, 0x0010, false, "255"},
      {15, 0x0010, false, "15"},  {1, 0, false, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.info));
    EXPECT_EQ(IsCompressedEntry(c.kind, c.info), c.compressed);
    EXPECT_EQ(EntryExtension(c.kind, c.info), c.extension);
  }
}

// Five is a minimum width, not a limit: a sixth digit is kept rather than cut.
TEST(EntryNaming, IndexHasAtLeastFiveDigits) {
  EXPECT_EQ(EntryFileName(1, "tim"), "00001.tim");
  EXPECT_EQ(EntryFileName(12, "3"), "00012.3");
  EXPECT_EQ(EntryFileName(1000, "met"), "01000.met");
  EXPECT_EQ(EntryFileName(99999, "0"), "99999.0");
  EXPECT_EQ(EntryFileName(123456, "255"), "123456.255");
}

// One rule reads every entry file name: five or more digits, a point, letters and digits. A
// name of that form gives an index and an extension (what pack's list check and extract go
// by); it is an entry's own file, the one unpack writes and so may overwrite, only as
// EntryFileName spells it.
TEST(EntryFileNames, OneRuleReadsThemAndOnlyTheEntrysOwnSpellingIsItsFile) {
  std::vector<BinEntry> entries(3);
  entries[0].kind = kCompressedKind;  // 00001.tim
  entries[1].kind = 17;               // 00002.met
  entries[2].kind = 3;                // 00003.3
  struct Case {
    std::string name;
    bool parses;
    uint64_t index;
    std::string extension;
    size_t file_of;  // the entry whose own file name it is, 0 for none
  };
  // Parsing is looser than ownership. "000003.3" parses as index 3, but EntryFileName writes
  // "00003.3", so it belongs to no entry. An index too large for 64 bits becomes UINT64_MAX
  // instead of wrapping round to a small number that could match an entry.
  const std::vector<Case> cases = {
      {"00001.tim", true, 1, "tim", 1},
      {"00002.met", true, 2, "met", 2},
      {"00003.3", true, 3, "3", 3},
      {"000003.3", true, 3, "3", 0},     // index 3 spelt with six digits
      {"00001.met", true, 1, "met", 0},  // entry 1's index, another extension
      {"00001.TIM", true, 1, "TIM", 0},
      {"00004.3", true, 4, "3", 0},  // beyond the entries
      {"00000.tim", true, 0, "tim", 0},
      {"123456.255", true, 123456, "255", 0},
      {"99999999999999999999999.3", true, UINT64_MAX, "3", 0},
      {"0001.tim", false, 0, "", 0},
      {"00001.", false, 0, "", 0},
      {"00001", false, 0, "", 0},
      {"00001.tim.bak", false, 0, "", 0},
      {"x00001.tim", false, 0, "", 0},
      {"sub/00001.tim", false, 0, "", 0},
      {"00001.t m", false, 0, "", 0},
      {"00001.t-m", false, 0, "", 0},
      {"", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = ParseEntryFileName(c.name);
    ASSERT_EQ(parts.has_value(), c.parses);
    if (parts) {
      EXPECT_EQ(parts->index, c.index);
      EXPECT_EQ(parts->extension, c.extension);
    }
    // Entries are numbered from 1 here, which leaves 0 free to mean none, also for names that do
    // not parse.
    EXPECT_EQ(EntryNumberOfFileName(c.name, entries), c.file_of);
  }
  // Every name made is read back as its index and extension.
  for (const int32_t index : {1, 99999, 100000, 536870912}) {
    // 99999 and 100000 lie on either side of the step from five digits to six.
    const auto parts = ParseEntryFileName(EntryFileName(index, "tim"));
    ASSERT_TRUE(parts.has_value()) << index;
    EXPECT_EQ(parts->index, static_cast<uint64_t>(index));
  }
}

TEST(ScanBinArchive, UnreadableHeaderRaisesStreamReadError) {
  // A stream that claims more bytes than it delivers.
  class ShortStream final : public Stream {
   public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
      // Seeking to the end reports 100 bytes, enough for the scan to expect a header, while Read
      // delivers none.
      if (origin == SeekOrigin::kEnd) return position_ = 100 + offset;
      if (origin == SeekOrigin::kCurrent) return position_ += offset;
      return position_ = offset;
    }

   private:
    int64_t position_ = 0;
  };
  ShortStream stream;
  // Caught by hand because the message is checked as well as the type.
  try {
    ScanBinArchive(stream);
    FAIL() << "no error";
  } catch (const StreamReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

}  // namespace
}  // namespace binrepack
