// The edit loop over a generated archive: status, the guards of pack and unpack, the original
// kept as ARCHIVE.orig, pack keeping unchanged entries, extract and replace. Every refusal
// leaves the archive and the folder byte for byte as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "io/backup.h"
#include "archive/entry_content.h"
#include "archive/extract.h"
#include "archive/guards.h"
#include "archive/pack.h"
#include "archive/replace.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "common/zlib_oracle.h"
#include "io/error.h"
#include "pack_fixture.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::EntryData;
using testing::PackFixture;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::ScanBytes;
using testing::WriteFileBytes;

// Seven entries of every sort: compressed ones (one of more than a window, one empty), raw
// ones of kinds 17, 16, 3 (empty) and 255.
ArchiveBuilder Mixed() {
  ArchiveBuilder builder;
  // Entries 3 and 4 lie on both sides of a boundary: info 0xFF00 is raw and gives 00003.16, while
  // 0xFEFF, one less, is compressed and gives 00004.tim. The tests address these entries by
  // position and count on seven of them, so a change here shifts their expected states, names and
  // totals.
  builder.Compressed(SampleBytes(5000, 1))
      .Raw(17, 0x1234, SampleBytes(64, 2))
      .Raw(16, 0xFF00, SampleBytes(40, 3))
      .Compressed(SampleBytes(70000, 4), 0xFEFF)
      .Raw(3, 7, {})
      .Compressed({}, 0x0001)
      .Raw(255, 0xFFFF, SampleBytes(12, 5));
  return builder;
}

// Every file under a folder with its bytes.
using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Keys are paths relative to the root, so two snapshots are equal when the same files hold the
// same bytes; an added, removed or rewritten file makes them differ. Folders are not recorded, so
// an extra empty one would go unnoticed.
Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file())
      files[fs::relative(item.path(), root).string()] = ReadFileBytes(item.path());
  }
  return files;
}

// Keeps the names and warnings a run reports and can also cancel that run: StopRequested answers
// true once stop_after names have been recorded.
class Recorder : public ArchiveObserver {
 public:
  void EntryCompleted(const std::string& name, int, int) override { names.push_back(name); }
  bool StopRequested() override {
    return stop_after >= 0 && static_cast<int>(names.size()) >= stop_after;
  }
  void Warning(const std::string& message) override { warnings.push_back(message); }
  std::vector<std::string> names;
  std::vector<std::string> warnings;
  // A negative value means no stop. Zero would ask for a stop before any entry is completed,
  // because the count of names is compared with >=.
  int stop_after = -1;
};

// Edits without changing the length, so that comparing sizes is not enough to notice it: of 64
// bytes, byte 32 gets its lowest bit flipped. Empty content has no byte to flip and becomes one
// byte long instead. The vector is taken by value, so the builder's copy stays intact as the
// reference.
std::vector<uint8_t> Edited(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return {0x42};
  bytes[bytes.size() / 2] ^= 0x01;
  return bytes;
}

// --- status ---------------------------------------------------------------------------------

struct StatusCase {
  const char* name;
  // Runs on a fresh fixture before the status is asked for, so the edits of one case do not reach
  // the next.
  std::function<void(const PackFixture&)> edit;
  std::vector<EntryState> expected;  // one per entry
};

TEST(EditLoopStatus, TellsEachEntrysState) {
  using S = EntryState;
  const auto U = S::kUnchanged;
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  const std::vector<StatusCase> cases = {
      {"no edit", [](const PackFixture&) {}, {U, U, U, U, U, U, U}},
      {"one compressed entry edited",
       [&](const PackFixture& f) {
         // The flipped byte is at 35000 of 70000, past deflate's window of 32768 bytes, so a
         // comparison that ended with the first window would miss it.
         WriteFileBytes(f.folder() / "00004.tim", Edited(built[3].content));
       },
       {U, U, U, S::kChanged, U, U, U}},
      {"one raw entry edited, same length",
       [&](const PackFixture& f) {
         WriteFileBytes(f.folder() / "00002.met", Edited(built[1].stored));
       },
       {U, S::kChanged, U, U, U, U, U}},
      {"a compressed entry's file one byte longer and the empty one given a byte",
       [&](const PackFixture& f) {
         // The old content is a prefix of the new file, and the extra byte is zero like padding:
         // the entry must still count as changed. The empty entry 6 gets the same treatment,
         // growing from no bytes to one.
         auto longer = built[0].content;
         longer.push_back(0);
         WriteFileBytes(f.folder() / "00001.tim", longer);
         WriteFileBytes(f.folder() / "00006.tim", {0});
       },
       {S::kChanged, U, U, U, U, S::kChanged, U}},
      {"a compressed entry's file one byte shorter",
       [&](const PackFixture& f) {
         // The reverse case: every byte of the file agrees with the entry, and just the end of the
         // file comes too early.
         const auto& content = built[3].content;
         const std::vector<uint8_t> shorter(content.begin(), content.end() - 1);
         WriteFileBytes(f.folder() / "00004.tim", shorter);
       },
       {U, U, U, S::kChanged, U, U, U}},
      {"a missing file",
       [](const PackFixture& f) { fs::remove(f.folder() / "00003.16"); },
       {U, U, S::kMissing, U, U, U, U}},
      {"a shortened list",
       [](const PackFixture& f) {
         // The files 00006.tim and 00007.255 stay in the folder. It is the lack of a line that
         // makes their entries left out, where a line without its file would make them missing.
         f.DropLines({6, 7});
       },
       {U, U, U, U, U, S::kLeftOut, S::kLeftOut}},
      // A stored block that claims more bytes than the entry has: the entry does not decode,
      // and its untouched file differs from what could be read of it.
      {"a compressed entry of the archive that does not decode",
       [](const PackFixture& f) {
         auto bytes = f.ArchiveBytes();
         const auto scan = ScanBytes(bytes);
         // The first byte is a deflate block header of type stored, not the last block. Then come
         // the length FF FF, which is 65535, and its complement 00 00, so the header itself is
         // valid and decoding fails later, when the data runs out.
         const uint8_t stored_block[] = {0x00, 0xFF, 0xFF, 0x00, 0x00};
         // The 8 skips the entry's header, so its kind, info and size still scan as before and
         // just the compressed data is spoilt.
         std::copy(std::begin(stored_block), std::end(stored_block),
                   bytes.begin() + scan[3].offset + 8);
         WriteFileBytes(f.archive(), bytes);
       },
       {U, U, U, S::kDamaged, U, U, U}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackFixture fixture(builder);
    c.edit(fixture);
    // Taken after the edit, so the edit belongs to the expected state and any difference found
    // later comes from the status call.
    const Snapshot before = TakeSnapshot(fixture.root());
    Recorder observer;
    const StatusReport report = ArchiveStatus(fixture.archive(), fixture.folder(), observer);
    ASSERT_EQ(report.entries.size(), c.expected.size());
    std::vector<EntryState> states;
    for (const EntryStatus& entry : report.entries) states.push_back(entry.state);
    EXPECT_EQ(states, c.expected);
    // The expected totals are counted from the expected states, so a new case needs no totals of
    // its own.
    const auto count = [&](EntryState s) {
      return static_cast<int>(std::count(c.expected.begin(), c.expected.end(), s));
    };
    EXPECT_EQ(report.unchanged, count(S::kUnchanged));
    EXPECT_EQ(report.changed, count(S::kChanged));
    EXPECT_EQ(report.missing, count(S::kMissing));
    EXPECT_EQ(report.left_out, count(S::kLeftOut));
    EXPECT_EQ(report.damaged, count(S::kDamaged));
    for (const EntryStatus& entry : report.entries) {
      // A reason must be given for damaged and refused entries and must be empty in the other
      // states.
      EXPECT_EQ(entry.reason.empty(), entry.state != S::kDamaged && entry.state != S::kRefused)
          << entry.entry_name;
    }
    // Clean asks for all seven entries unchanged; a single changed, missing, left out or damaged
    // one is enough to deny it.
    EXPECT_EQ(report.Clean(), count(S::kUnchanged) == 7);
    EXPECT_EQ(TakeSnapshot(fixture.root()), before) << "status changed a file";
  }
}

TEST(EditLoopStatus, SeesAListThatDoesNotMatchAndADamagedEntry) {
  ArchiveBuilder builder = Mixed();
  // The first byte 0xFF sets the last-block flag and block type 3, which deflate reserves, so
  // decoding fails at the very first block.
  builder.Verbatim(16, 0x0010,
                   {0xFF, 0xFF, 0xFF, 0xFF});  // a compressed entry that does not decode
  PackFixture fixture(builder);
  fixture.DropLines({2});
  NullObserver observer;
  const StatusReport report = ArchiveStatus(fixture.archive(), fixture.folder(), observer);
  ASSERT_TRUE(report.mismatch.has_value());
  EXPECT_EQ(report.mismatch->line, 2u);
  EXPECT_EQ(report.mismatch->listed, "00003.16");
  EXPECT_EQ(report.mismatch->entry, "00002.met");
  // Line 7 names the damaged entry's file, now paired with entry 7: changed; entry 8 left out.
  EXPECT_EQ(report.entries[6].state, EntryState::kChanged);
  // Having no line comes before the state of the data: this entry does not decode, yet it is
  // reported as left out and not as damaged.
  EXPECT_EQ(report.entries[7].state, EntryState::kLeftOut);
}

// --- refusals -------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::function<void(const PackFixture&)> edit;
  // Called twice on the same fixture: without force it must throw GuardRefusal, then with force it
  // must go through.
  std::function<void(const PackFixture&, bool force)> run;
  const char* message;                                   // a part of the refusal's message
  std::function<void(const PackFixture&)> check_forced;  // what --force gives
};

// Asks for the original to be kept, so a pack that goes through also leaves ARCHIVE.orig beside
// the archive.
void PackWith(const PackFixture& f, bool force) {
  NullObserver observer;
  Pack(f.archive(), f.folder(), observer, PackOptions{.force = force, .keep_original = true});
}

void UnpackWith(const PackFixture& f, bool force) {
  NullObserver observer;
  Unpack(f.archive(), f.folder(), observer, UnpackOptions{.force = force});
}

// Another archive with as many entries, of other kinds from entry 2 on.
ArchiveBuilder OtherArchive() {
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(3000, 7))
      .Compressed(SampleBytes(300, 8))
      .Raw(17, 0, SampleBytes(40, 9))
      .Raw(5, 0, SampleBytes(8, 10))
      .Raw(3, 7, {})
      .Compressed({}, 0x0001)
      .Raw(255, 0xFFFF, SampleBytes(12, 5));
  return builder;
}

// For each case the folder is edited, a snapshot is taken, and the unforced run must throw with
// the expected text and change nothing. The forced run then starts from that same refused state,
// so the flag alone accounts for the different outcome.
TEST(EditLoopGuards, RefusalsLeaveEveryFileAsItWasAndForceGoesOn) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  const std::vector<RefusalCase> cases = {
      {"pack into another archive of the same size",
       [](const PackFixture& f) { OtherArchive().WriteTo(f.archive()); }, PackWith,
       "Line 2 of the file list (in offset order) names \"00002.met\" but entry 2 of the archive "
       "is 00002.tim",
       [](const PackFixture& f) { EXPECT_EQ(ScanBytes(f.ArchiveBytes()).size(), 7u); }},
      {"pack with a line deleted in the middle", [](const PackFixture& f) { f.DropLines({3}); },
       PackWith, "names \"00004.tim\" but entry 3 of the archive is 00003.16",
       [](const PackFixture& f) { EXPECT_EQ(ScanBytes(f.ArchiveBytes()).size(), 6u); }},
      {"pack a list that stops early",
       [](const PackFixture& f) {
         // The two lines left match entries 1 and 2, so no name disagrees and the count alone
         // gives the list away: 7 - 2 = 5 entries would be dropped. With one line deleted in the
         // middle, as in the case above, the name mismatch is told instead.
         f.DropLines({3, 4, 5, 6, 7});
       },
       PackWith,
       "The file list has 2 lines but the archive has 7 entries: packing would drop 5 entries, "
       "the first 00003.16",
       [](const PackFixture& f) { EXPECT_EQ(ScanBytes(f.ArchiveBytes()).size(), 2u); }},
      {"unpack over an edited folder",
       [&](const PackFixture& f) {
         // One compressed and one raw entry are edited, so the guard has to compare unpacked
         // content for the first and stored bytes for the second.
         WriteFileBytes(f.folder() / "00004.tim", Edited(built[3].content));
         WriteFileBytes(f.folder() / "00007.255", {1, 2, 3});
         fs::remove(f.folder() / kFileListName);  // the guard does not need the list
       },
       UnpackWith,
       "holds 2 entry files with edits, which unpacking would replace: 00004.tim, 00007.255",
       [&](const PackFixture& f) {
         EXPECT_EQ(ReadFileBytes(f.folder() / "00004.tim"), built[3].content);
         EXPECT_EQ(ReadFileBytes(f.folder() / "00007.255"), built[6].stored);
       }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackFixture fixture(builder);
    c.edit(fixture);
    const Snapshot before = TakeSnapshot(fixture.root());
    try {
      c.run(fixture, false);
      // Records the failure without leaving the test, so the snapshot check and the remaining
      // cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const GuardRefusal& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(TakeSnapshot(fixture.root()), before);
    c.run(fixture, true);
    c.check_forced(fixture);
  }
}

TEST(EditLoopGuards, UnpackOverAnUntouchedFolderJustWorks) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  fixture.WriteList("");  // a stale list plays no part
  const auto notes = fixture.folder() / "notes.txt";
  // A file that belongs to no entry must neither count as an edit nor be touched by unpacking.
  WriteFileBytes(notes, {'k'});
  UnpackWith(fixture, false);
  for (const auto& entry : builder.entries()) {
    EXPECT_EQ(ReadFileBytes(fixture.folder() / entry.name),
              IsCompressedEntry(entry.kind, entry.info) ? entry.content : entry.stored);
  }
  // The list was emptied above, so text in it now shows that unpack wrote it anew.
  EXPECT_NE(fixture.ListText(), "");
  EXPECT_EQ(ReadFileBytes(notes), std::vector<uint8_t>{'k'});
}

// The message lists at most ten names and counts the rest: 13 edited files give 00001.met to
// 00010.met and then "and 3 more".
TEST(EditLoopGuards, ManyEditedFilesNameTheFirstTenAndTheCount) {
  ArchiveBuilder builder;
  for (int i = 0; i < 13; ++i) builder.Raw(17, 0, SampleBytes(8, static_cast<uint32_t>(i)));
  PackFixture fixture(builder);
  // One byte in place of eight, so each of the 13 files differs from its entry whatever the sample
  // bytes are.
  for (const auto& entry : builder.entries()) WriteFileBytes(fixture.folder() / entry.name, {9});
  try {
    UnpackWith(fixture, false);
    FAIL() << "not refused";
  } catch (const GuardRefusal& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("holds 13 entry files with edits"), std::string::npos) << message;
    EXPECT_NE(message.find("00001.met, 00002.met"), std::string::npos) << message;
    EXPECT_NE(message.find("00010.met and 3 more"), std::string::npos) << message;
    // Here npos is the wanted result: the eleventh name must not appear.
    EXPECT_EQ(message.find("00011.met"), std::string::npos) << message;
  }
}

TEST(EditLoopGuards, NamesOfAnotherFormPackWithAWarning) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  // The file and its line are renamed together, so the list still leads to an existing file. The
  // new name has no entry number that could contradict the entry's position, so packing warns
  // where a name like 00003.16 on this line would be refused.
  fs::rename(fixture.folder() / "00002.met", fixture.folder() / "speech.dat");
  std::string list = fixture.ListText();
  list.replace(list.find("00002.met"), 9, "speech.dat");
  fixture.WriteList(list);
  Recorder observer;
  Pack(fixture.archive(), fixture.folder(), observer, PackOptions{});
  ASSERT_EQ(observer.warnings.size(), 1u);
  EXPECT_NE(observer.warnings[0].find("line 2 of the file list names \"speech.dat\""),
            std::string::npos)
      << observer.warnings[0];
  EXPECT_NE(observer.warnings[0].find("packed as entry 00002.met"), std::string::npos);
  const auto bytes = fixture.ArchiveBytes();
  // The renamed file's bytes end up in entry 2, by the position of its line. At 64 bytes the entry
  // needs no padding, so it can be compared directly.
  EXPECT_EQ(EntryData(bytes, ScanBytes(bytes)[1]), builder.entries()[1].stored);
}

// A name is taken when it has at least five digits, one dot and an extension: 123456.3 passes,
// 0042.tim has a digit too few. A missing extension, a second dot, a prefix, a folder or a space
// rules it out, and the result is then empty rather than an error.
TEST(EditLoopGuards, EntryFileNamesAreRecognised) {
  EXPECT_EQ(ParseEntryFileName("00042.tim")->index, 42u);
  EXPECT_EQ(ParseEntryFileName("123456.3")->extension, "3");
  for (const char* other : {"0042.tim", "00042.", "00042", "00042.tim.bak", "x00042.tim",
                            "sub/00042.tim", "00042.t m"}) {
    EXPECT_FALSE(ParseEntryFileName(other).has_value()) << other;
  }
}

// --- the original kept ----------------------------------------------------------------------

TEST(EditLoopOriginal, MadeOnceNeverReplacedAndRestored) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  const fs::path orig = OriginalPath(fixture.archive());
  NullObserver observer;
  // An edit is needed so that the packed archive surely differs from the original.
  WriteFileBytes(fixture.folder() / "00002.met", Edited(built[1].stored));
  const PackResult first =
      Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.keep_original = true});
  ASSERT_EQ(first.original_kept, orig);
  // The rename of pack leaves the old file to the link: .orig holds the archive as it was.
  EXPECT_EQ(ReadFileBytes(orig), fixture.original());
  const auto packed = fixture.ArchiveBytes();
  EXPECT_NE(packed, fixture.original());
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(orig.c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 1u);  // no longer shared with the archive
#endif

  // By now the archive holds the result of the first pack. If the second pack made .orig again, it
  // would hold that result, and the comparison below would fail.
  WriteFileBytes(fixture.folder() / "00003.16", Edited(built[2].stored));
  const PackResult second =
      Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.keep_original = true});
  EXPECT_FALSE(second.original_kept.has_value());
  EXPECT_EQ(ReadFileBytes(orig), fixture.original());

  // Restoring copies rather than moves: afterwards both the archive and .orig must hold the
  // original bytes.
  RestoreOriginal(fixture.archive());
  EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
  EXPECT_EQ(ReadFileBytes(orig), fixture.original());
  // The restored archive is a file of its own: packing it again leaves .orig alone.
  Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.keep_original = true});
  EXPECT_EQ(ReadFileBytes(orig), fixture.original());
}

TEST(EditLoopOriginal, NotMadeWithoutTheOptionAndGoneWhenPackFails) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  const fs::path orig = OriginalPath(fixture.archive());
  NullObserver quiet;
  Pack(fixture.archive(), fixture.folder(), quiet, PackOptions{});
  EXPECT_FALSE(fs::exists(orig));

  // Read again here because the first pack already rewrote the archive, so fixture.original() is
  // no longer what a failed pack must leave behind.
  const auto before = fixture.ArchiveBytes();
  Recorder stopping;
  // Three of seven entries are completed before the stop, so the pack is given up midway and has
  // to clean up after itself.
  stopping.stop_after = 3;
  EXPECT_THROW(
      Pack(fixture.archive(), fixture.folder(), stopping, PackOptions{.keep_original = true}),
      RunCancelled);
  EXPECT_EQ(fixture.ArchiveBytes(), before);
  EXPECT_FALSE(fs::exists(orig));
  // The archive's folder holds nothing else, so neither .orig nor a half-written output file
  // remains.
  EXPECT_EQ(fixture.ArchiveFolder(), std::vector<std::string>{"game.bin"});
}

TEST(EditLoopOriginal, RestoreWithoutAnOriginalIsRefused) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  // With no .orig there is nothing to restore from, so the call must fail before it touches the
  // archive.
  EXPECT_THROW(RestoreOriginal(fixture.archive()), Error);
  EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
}

// --- keep unchanged -------------------------------------------------------------------------

TEST(EditLoopKeepUnchanged, NoEditGivesTheArchiveBackByteForByte) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  NullObserver observer;
  const PackResult result =
      Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.keep_unchanged = true});
  // Counts entries 1, 4 and 6, the compressed ones. The four raw entries are unchanged too but are
  // not part of this number.
  EXPECT_EQ(result.unchanged_kept, 3);
  // zlib's deflate bytes are kept; a plain pack would compress them again with our codec.
  EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
  Pack(fixture.archive(), fixture.folder(), observer);
  EXPECT_NE(fixture.ArchiveBytes(), fixture.original());
}

TEST(EditLoopKeepUnchanged, AnUnalignedSizeFieldIsRoundedAndTheBytesKept) {
  // Another writer's layout: a compressed entry recorded with its exact, unaligned deflate
  // length and the next entry right after it.
  const auto content = SampleBytes(3001, 30);
  auto deflated = testing::ZlibRawDeflate(content);
  // Makes sure the length is not a multiple of 4 whatever zlib produced: 2000 bytes would become
  // 2001. Without this the test could pass with no rounding done.
  if (deflated.size() % 4 == 0) deflated.push_back(0);  // inflating stops before it
  const auto raw = SampleBytes(8, 31);
  const auto size = static_cast<uint32_t>(deflated.size());
  // An entry header of 8 bytes, with the size in little-endian order from byte 4. Two size bytes
  // are enough, since 3001 bytes of content deflate to far less than 65536.
  std::vector<uint8_t> archive = {
      16, 0x10, 0, 0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0};
  archive.insert(archive.end(), deflated.begin(), deflated.end());
  // The second header starts at 8 + size, which is not a multiple of 4 either.
  const auto second = static_cast<uint32_t>(archive.size());
  archive.insert(archive.end(), {17, 0, 0, 0, 8, 0, 0, 0});
  archive.insert(archive.end(), raw.begin(), raw.end());
  // Eight zero bytes close the archive.
  archive.resize(archive.size() + 8, 0);
  testing::TempDir dir;
  WriteFileBytes(dir / "game.bin", archive);
  fs::create_directory(dir / "x");
  WriteFileBytes(dir / "x" / "00001.tim", content);
  WriteFileBytes(dir / "x" / "00002.met", raw);
  // The list repeats the unaligned offset and the exact size, as they stand in this archive.
  const std::string list =
      FileListLine(0, 1, size, "00001.tim") + FileListLine(second, 2, 8, "00002.met");
  WriteFileBytes(dir / "x" / kFileListName, std::vector<uint8_t>(list.begin(), list.end()));

  NullObserver observer;
  const PackResult result =
      Pack(dir / "game.bin", dir / "x", observer, PackOptions{.keep_unchanged = true});
  // Entry 1 alone counts, because entry 2 is raw.
  EXPECT_EQ(result.unchanged_kept, 1);
  const auto bytes = ReadFileBytes(dir / "game.bin");
  const auto scan = ScanBytes(bytes);
  ASSERT_EQ(scan.size(), 2u);
  // Rounds up to the next multiple of 4: a size of 2001 becomes 2004. The added bytes must be
  // zero, and the second entry then starts at the aligned offset 8 + 2004 = 2012.
  EXPECT_EQ(scan[0].size, (size + 3) & ~uint32_t{3});
  auto padded = deflated;
  padded.resize(scan[0].size, 0);
  EXPECT_EQ(EntryData(bytes, scan[0]), padded);
  EXPECT_EQ(scan[1].offset % 4, 0u);
  EXPECT_EQ(EntryData(bytes, scan[1]), raw);
}

TEST(EditLoopKeepUnchanged, AnEditedEntryIsCompressedAgainAndTheOthersKept) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  const auto edited = Edited(built[0].content);
  WriteFileBytes(fixture.folder() / "00001.tim", edited);
  NullObserver observer;
  const PackResult result =
      Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.keep_unchanged = true});
  // Of the three compressed entries the first was edited, which leaves entries 4 and 6.
  EXPECT_EQ(result.unchanged_kept, 2);
  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  ASSERT_EQ(scan.size(), built.size());
  // Compared after inflating, because the compressed bytes depend on the codec that packed them.
  EXPECT_EQ(testing::ZlibRawInflate(EntryData(bytes, scan[0])), edited);
  for (size_t i = 1; i < scan.size(); ++i) {
    auto stored = built[i].stored;
    stored.resize(built[i].size, 0);  // the padding up to the size field
    EXPECT_EQ(EntryData(bytes, scan[i]), stored) << scan[i].Name(static_cast<int32_t>(i + 1));
  }
}

// --- one entry at a time --------------------------------------------------------------------

TEST(EditLoopOneEntry, ExtractWritesTheNamedEntriesAndNothingElse) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  const fs::path out = fixture.root() / "one";
  Recorder observer;
  // "4" and "0004" mean the same entry, which is written once. Names are reported in the order
  // asked for, entry 4 before entry 2, and not in archive order.
  Extract(fixture.archive(), {"4", "00002.met", "0004"}, out, observer, ExtractOptions{});
  EXPECT_EQ(observer.names, (std::vector<std::string>{"00004.tim", "00002.met"}));
  const Snapshot files = TakeSnapshot(out);
  // The whole folder is compared, so a file list written next to the two entries would fail the
  // test.
  EXPECT_EQ(files, (Snapshot{{"00004.tim", built[3].content}, {"00002.met", built[1].stored}}));

  // An edit there is refused like unpack's, and an entry that does not exist names why.
  WriteFileBytes(out / "00004.tim", {1});
  EXPECT_THROW(Extract(fixture.archive(), {"4"}, out, observer, ExtractOptions{}), GuardRefusal);
  EXPECT_EQ(ReadFileBytes(out / "00004.tim"), std::vector<uint8_t>{1});
  Extract(fixture.archive(), {"4"}, out, observer, ExtractOptions{.force = true});
  EXPECT_EQ(ReadFileBytes(out / "00004.tim"), built[3].content);
#ifndef _WIN32
  // A link of an entry's name is replaced, never written through.
  const fs::path target = fixture.root() / "elsewhere";
  WriteFileBytes(target, built[1].stored);
  fs::remove(out / "00002.met");
  fs::create_symlink(target, out / "00002.met");
  // Read through the link, 00002.met now holds 7 and no longer entry 2's bytes, so the guard sees
  // an edit and refuses without force.
  WriteFileBytes(target, {7});
  EXPECT_THROW(Extract(fixture.archive(), {"2"}, out, observer, ExtractOptions{}), GuardRefusal);
  Extract(fixture.archive(), {"2"}, out, observer, ExtractOptions{.force = true});
  EXPECT_FALSE(fs::is_symlink(out / "00002.met"));
  EXPECT_EQ(ReadFileBytes(out / "00002.met"), built[1].stored);
  // Had the forced extract written through the link, this file would now hold the 64 bytes of the
  // entry.
  EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>{7});
#endif
  // In turn: one past the seven entries, zero where counting starts at 1, entry 4 with the wrong
  // extension, a name without a number, and an empty name.
  for (const char* bad : {"8", "0", "00004.met", "x.tim", ""}) {
    EXPECT_THROW(Extract(fixture.archive(), {bad}, out, observer, ExtractOptions{}), Error) << bad;
  }
}

TEST(EditLoopOneEntry, ReplaceKeepsEveryOtherEntrysBytes) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  struct Case {
    const char* wanted;
    // Counts from 0, whereas the number in wanted counts from 1.
    size_t index;
    std::vector<uint8_t> content;
  };
  const std::vector<Case> cases = {
      {"1", 0, SampleBytes(9000, 20)},        // compressed, larger
      {"00004.tim", 3, SampleBytes(10, 21)},  // compressed, much smaller
      {"00002.met", 1, SampleBytes(13, 22)},  // raw, odd length: rounded up, zero-padded
      {"7", 6, {}},                           // the last entry, emptied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    PackFixture fixture(builder);
    const fs::path file = fixture.root() / "new.bin";
    WriteFileBytes(file, c.content);
    const ReplaceResult result = ReplaceEntry(fixture.archive(), c.wanted, file,
                                              ReplaceOptions{.keep_original = true, .planned = {}});
    EXPECT_EQ(result.entry_name, built[c.index].name);
    EXPECT_EQ(ReadFileBytes(OriginalPath(fixture.archive())), fixture.original());
    const auto bytes = fixture.ArchiveBytes();
    const auto scan = ScanBytes(bytes);
    ASSERT_EQ(scan.size(), built.size());
    for (size_t i = 0; i < scan.size(); ++i) {
      EXPECT_EQ(scan[i].offset % 4, 0u);
      EXPECT_EQ(scan[i].kind, built[i].kind);
      EXPECT_EQ(scan[i].info, built[i].info);
      const auto data = EntryData(bytes, scan[i]);
      if (i != c.index) {
        // The builder's stored bytes may end before the size in the header does; the gap is filled
        // with zeros before comparing.
        auto stored = built[i].stored;
        stored.resize(built[i].size, 0);
        EXPECT_EQ(data, stored) << i;
      } else if (IsCompressedEntry(built[i].kind, built[i].info)) {
        EXPECT_EQ(scan[i].size % 4, 0u);
        EXPECT_EQ(testing::ZlibRawInflate(data), c.content);
      } else {
        auto padded = c.content;
        // Rounds up to a multiple of 4: 13 bytes become 16 with three zeros at the end, and the
        // emptied entry stays at 0.
        padded.resize((padded.size() + 3) & ~size_t{3}, 0);
        EXPECT_EQ(data, padded);
      }
    }
    // The eight zero bytes that end the archive must follow the last entry even when that entry
    // itself was replaced.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()), std::vector<uint8_t>(8, 0));
  }
}

// Replace decodes what it compressed before it writes: data that does not decode to the file
// (a compressor's fault, made here by changing the data) leaves the archive as it was.
TEST(EditLoopOneEntry, ReplaceRefusesCompressedDataThatDoesNotDecode) {
  PackFixture fixture(Mixed());
  const fs::path file = fixture.root() / "new.bin";
  WriteFileBytes(file, SampleBytes(9000, 20));
  ReplaceOptions options;
  // Set so that the check for .orig at the end means something: without the option the file would
  // not be made in any case.
  options.keep_original = true;
  // Flips one bit in the middle of the compressed data, between compressing and the check that
  // decodes it.
  options.tamper_for_test = [](uint8_t* data, size_t size) { data[size / 2] ^= 0x08; };
  try {
    ReplaceEntry(fixture.archive(), "4", file, options);
    ADD_FAILURE() << "replaced";
  } catch (const UndecodedEntryError& e) {
    EXPECT_EQ(std::string(e.what()),
              "internal error: the compressed entry 00004.tim did not decode to its file; the "
              "archive is unchanged. This is a fault of binrepack: please report it with that "
              "file (" + file.string() + ").");
  }
  EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
  EXPECT_FALSE(fs::exists(OriginalPath(fixture.archive())));
}

TEST(EditLoopOneEntry, PreviewGivesTheUnpackedSizeAndTheFirstBytes) {
  const ArchiveBuilder builder = Mixed();
  const auto bytes = builder.Build();
  // The view reads from bytes, so that vector has to outlive it.
  MemoryView archive(bytes.data(), static_cast<int64_t>(bytes.size()));
  const auto scan = ScanBinArchive(archive);
  for (size_t i = 0; i < scan.size(); ++i) {
    const auto& built = builder.entries()[i];
    const auto& content = IsCompressedEntry(built.kind, built.info) ? built.content : built.stored;
    const EntryPreview preview = PreviewEntry(archive, scan[i]);
    // Expected to be true for the entry of 70000 bytes too, so it does not mean that head holds
    // all of the content.
    ASSERT_TRUE(preview.whole) << i;
    EXPECT_EQ(preview.unpacked_size, content.size());
    // The head stops at 64 bytes: entry 4 gives 64 of its 70000, entry 3 all of its 40, and an
    // empty entry none.
    EXPECT_EQ(preview.head,
              std::vector<uint8_t>(content.begin(),
                                   content.begin() + std::min<size_t>(64, content.size())));
  }
}

}  // namespace
}  // namespace binrepack
