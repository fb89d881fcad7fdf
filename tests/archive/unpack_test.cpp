/*
 * Builds small archives with ArchiveBuilder, unpacks them into temporary folders and compares the
 * result with what the builder recorded about its entries. RecordingObserver notes each completed
 * entry and, given a limit, asks for a stop once that many are done. ExpectUnpacked checks the
 * first `count` entries and a file list of exactly that length, so the same helper serves full,
 * failed and stopped runs. CountFiles complements it by showing files that should not be there.
 * The failure tests rest on one rule: entries are finished in order, and what was finished before
 * the error or stop stays on disk with its lines.
 */
#include "archive/unpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_list.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"
#include "deflate/common/base.h"
#include "io/error.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::BuiltEntry;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using testing::ZlibParams;

// One EntryCompleted call as it arrived; `number` counts from 1, so the entry at index 0 is
// expected as number 1.
struct Completed {
  std::string name;
  int number;
  int count;
};

class RecordingObserver final : public ArchiveObserver {
 public:
  explicit RecordingObserver(int stop_after = -1) : stop_after_(stop_after) {}
  void EntryCompleted(const std::string& name, int number, int count) override {
    completed.push_back({name, number, count});
  }
  bool StopRequested() override {
    // The test for a negative limit has to come first: with the default of -1, the size comparison
    // alone would hold at once and stop the run before its first entry.
    return stop_after_ >= 0 && static_cast<int>(completed.size()) >= stop_after_;
  }
  std::vector<Completed> completed;

 private:
  int stop_after_;
};

// The file list unpack should write for the first `count` built entries, formatted here.
std::string ExpectedList(const std::vector<BuiltEntry>& entries, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    char line[300];
    // The offset is eight upper-case hex digits and the number starts at 1: an entry at offset 31
    // in first place gives "0000001F", a tab, "1", a tab, the name, a tab, the size, then CR LF.
    std::snprintf(line, sizeof line, "%08X\t%zu\t%s\t%u\r\n", entries[i].offset, i + 1,
                  entries[i].name.c_str(), entries[i].size);
    text += line;
  }
  return text;
}

std::string ReadText(const fs::path& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Checks the first `count` entry files and the file list's lines for them.
void ExpectUnpacked(const fs::path& folder, const std::vector<BuiltEntry>& entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // A failed ASSERT returns from this helper only, so the file list goes unchecked and the
    // calling test carries on with its next statement.
    ASSERT_TRUE(fs::is_regular_file(folder / entries[i].name)) << entries[i].name;
    EXPECT_EQ(ReadFileBytes(folder / entries[i].name), entries[i].content) << entries[i].name;
  }
  // The whole text is compared, so a line for an entry past `count` fails here as much as a
  // missing one.
  EXPECT_EQ(ReadText(folder / kFileListName), ExpectedList(entries, count));
}

// Counts whatever lies directly in the folder, the file list included, without going into
// subfolders. A folder that does not exist makes the iterator throw.
size_t CountFiles(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder)) ++n;
  return n;
}

// Open descriptors of this process, to see that a failed run closes what it opened.
size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code error;
  // The iterator's own descriptor is open while it counts, but it adds the same to both counts
  // being compared. The error_code forms keep a failed read from throwing; the loop then ends with
  // what it has.
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++n;
  return n;
}

ArchiveBuilder MixedArchive() {
  ZlibParams stored;
  // Level 0 makes zlib emit stored blocks, so the inflater has to copy bytes rather than decode
  // symbols.
  stored.level = 0;
  ZlibParams fast;
  fast.level = 1;
  ZlibParams huffman_only;
  // No string matches: the stream holds literals only, Huffman coded.
  huffman_only.strategy = Z_HUFFMAN_ONLY;
  ZlibParams fixed;
  // Rules out dynamic Huffman codes, so the decoder's built-in code tables are used.
  fixed.strategy = Z_FIXED;
  ZlibParams small_window;
  // A window of 2^9 = 512 bytes, so matches reach back no further than that.
  small_window.window_bits = 9;
  ArchiveBuilder builder;
  // Twelve entries, with compressed and raw ones mixed. Both kinds include one with empty content,
  // which must still give a file and a line. The tests that stop or swap folders after entry 3
  // need more than three entries here.
  builder.Compressed(SampleBytes(70000, 1))
      .Raw(17, 0x0001, SampleBytes(1024, 2))
      .Compressed(SampleBytes(40000, 3), 0x0000, stored)
      .Raw(0, 0, {})
      .Compressed(SampleBytes(5001, 4), 0xFEFF, fast)
      .Raw(16, 0xFF00, SampleBytes(2048, 5))
      .Compressed(SampleBytes(3000, 6), 0x0010, huffman_only)
      .Raw(255, 0xFFFF, SampleBytes(12, 7))
      .Compressed(SampleBytes(9000, 8), 0x0123, fixed)
      .Compressed({}, 0x0010)
      .Compressed(SampleBytes(100000, 9), 0x0010, small_window)
      .Raw(3, 0x0002, SampleBytes(4, 10));
  return builder;
}

TEST(Unpack, MixedArchiveFileByFile) {
  TempDir dir;
  const auto builder = MixedArchive();
  builder.WriteTo(dir / "game.bin");
  RecordingObserver observer;
  Unpack(dir / "game.bin", dir / "out", observer);

  const auto& entries = builder.entries();
  ExpectUnpacked(dir / "out", entries, entries.size());
  // The extra one is the file list; a leftover working file would raise the count.
  EXPECT_EQ(CountFiles(dir / "out"), entries.size() + 1);
  ASSERT_EQ(observer.completed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(observer.completed[i].name, entries[i].name);
    EXPECT_EQ(observer.completed[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(observer.completed[i].count, static_cast<int>(entries.size()));
  }
}

TEST(Unpack, ArchiveWithoutEntriesGivesAnEmptyList) {
  // A file of no bytes and one of eight zero bytes both count as archives without entries: the run
  // succeeds and still creates the list, with nothing in it.
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(8, 0)}) {
    TempDir dir;
    WriteFileBytes(dir / "empty.bin", bytes);
    RecordingObserver observer;
    Unpack(dir / "empty.bin", dir / "out", observer);
    EXPECT_TRUE(observer.completed.empty());
    EXPECT_EQ(CountFiles(dir / "out"), 1u);
    EXPECT_TRUE(ReadFileBytes(dir / "out" / kFileListName).empty());
  }
}

TEST(Unpack, SecondRunReplacesEntriesAndListAndLeavesOtherFiles) {
  TempDir dir;
  const auto builder = MixedArchive();
  builder.WriteTo(dir / "game.bin");
  fs::create_directory(dir / "out");
  // Far longer than what replaces it: entry 2 has 1024 bytes, so a file written over without being
  // cut would keep 0x5A bytes at its end and fail the comparison.
  const std::vector<uint8_t> longer(200000, 0x5A);
  WriteFileBytes(dir / "out" / builder.entries()[1].name, longer);
  WriteFileBytes(dir / "out" / kFileListName, longer);
  WriteFileBytes(dir / "out" / "notes.txt", {'k', 'e', 'e', 'p'});
  RecordingObserver first, second;
  // The entry file of other content is an edit: replaced only when asked for.
  Unpack(dir / "game.bin", dir / "out", first, UnpackOptions{.force = true});
  // A folder given with a trailing separator names the same folder.
  Unpack(dir / "game.bin", (dir / "out").string() + "/", second);
  // Checked after the second run, which has no `force` and must accept the files the first run
  // left, since they already hold the entries' content.
  ExpectUnpacked(dir / "out", builder.entries(), builder.entries().size());
  EXPECT_EQ(ReadText(dir / "out" / "notes.txt"), "keep");
}

TEST(Unpack, MissingArchiveNamesTheFileAndTheReason) {
  TempDir dir;
  RecordingObserver observer;
  const auto missing = dir / "missing.bin";
  try {
    Unpack(missing, dir / "out", observer);
    FAIL() << "no error";
  } catch (const FileOpenError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
  // The archive must be opened before the output folder is made, so a mistyped path leaves no
  // empty folder behind.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Unpack, CreatesOnlyTheLastFolderLevel) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.Raw(1, 0, {1, 2, 3, 4});
  builder.WriteTo(dir / "a.bin");
  RecordingObserver observer;
  try {
    Unpack(dir / "a.bin", dir / "x" / "y", observer);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The folder and the reason, not the file list that could not be created in it.
    EXPECT_EQ(std::string(e.what()), "Cannot create the folder " + (dir / "x" / "y").string() +
                                         ": the folder above it, " + (dir / "x").string() +
                                         ", does not exist");
  }
  // Neither level may appear: a missing parent is refused, not created on the way.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_TRUE(observer.completed.empty());
}

// Builds the good entries, then `bad`, then one more good entry that must not be written.
struct FailureCase {
  const char* what;
  // Appends the failing entry as the third one, after the two good entries the loop adds first.
  std::function<void(ArchiveBuilder&)> bad;
  bool compressed;  // an inflate error rather than data past the end
};

TEST(Unpack, FailureKeepsEarlierEntriesAndTheirLines) {
  const FailureCase cases[] = {
      {"data past the end",
       [](ArchiveBuilder& b) {
         // The entry claims 100000 bytes but only 100 are stored.
         b.Verbatim(16, 0x0010, SampleBytes(100, 1), 100000).Trailer(false);
       },
       false},
      {"size of 2^31 past the end",
       [](ArchiveBuilder& b) { b.Verbatim(7, 0, SampleBytes(100, 1), 0x80000000u).Trailer(false); },
       false},
      {"corrupt compressed entry",
       [](ArchiveBuilder& b) {
         // Block header 111: final block of the reserved type 3.
         b.Verbatim(16, 0x0010, {0x07, 0x00, 0x00, 0x00});
         b.Raw(1, 0, {1, 2, 3, 4});
       },
       true},
      {"compressed entry of size 0",
       [](ArchiveBuilder& b) {
         // Not the same as the empty Compressed entry of MixedArchive, which holds a valid stream
         // that inflates to nothing. Here there is no stream at all, which is an error.
         b.Verbatim(16, 0x0010, {});
         b.Raw(1, 0, {1, 2, 3, 4});
       },
       true},
      {"truncated compressed entry",
       [](ArchiveBuilder& b) {
         auto stream = testing::ZlibRawDeflate(SampleBytes(50000, 2));
         // Half the stream still starts correctly, so inflating gets under way and fails only when
         // the input runs out.
         stream.resize(stream.size() / 2);
         b.Verbatim(16, 0x0010, stream);
         b.Raw(1, 0, {1, 2, 3, 4});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveBuilder builder;
    builder.Compressed(SampleBytes(20000, 11)).Raw(17, 0, SampleBytes(64, 12));
    c.bad(builder);
    builder.WriteTo(dir / "bad.bin");
    RecordingObserver observer;
    // Taken just before the run and compared after the catch block, when the exception and the
    // objects of the failed run are gone.
    const size_t descriptors = OpenDescriptors();
    std::string message;
    try {
      Unpack(dir / "bad.bin", dir / "out", observer);
    } catch (const Error& e) {
      message = e.what();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "everything opened is closed";
    ASSERT_EQ(observer.completed.size(), 2u) << message;
    ExpectUnpacked(dir / "out", builder.entries(), 2);
    const auto& bad = builder.entries()[2];
    // The failing entry leaves no partial file; the message names it.
    EXPECT_FALSE(fs::exists(dir / "out" / bad.name));
    // rfind with position 0 tests for a prefix. If nothing was thrown, the message is empty and
    // this fails too.
    EXPECT_EQ(message.rfind(bad.name + " (entry 3): ", 0), 0u) << message;
    if (c.compressed) {
      EXPECT_NE(
          message.find("Inflate error, possibly a corrupted compressed stream. (Internal cause: "),
          std::string::npos)
          << message;
    } else {
      EXPECT_NE(message.find("Stream read error: the data runs past the end of the archive"),
                std::string::npos)
          << message;
    }
    // Two entry files and the list. A good entry placed after the bad one would make it four.
    EXPECT_EQ(CountFiles(dir / "out"), 3u);
  }
}

// A failing entry leaves no file at all (not an empty one), and an earlier file of its name stays
// as it was.
TEST(Unpack, AFailingEntryLeavesNoFileAndAnEarlierOneUntouched) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier file" : "no earlier file");
    TempDir dir;
    ArchiveBuilder builder;
    builder.Raw(1, 0, {1, 2, 3, 4}).Verbatim(16, 0x0010, {});
    builder.WriteTo(dir / "zero.bin");
    fs::create_directory(dir / "out");
    const std::vector<uint8_t> old_texture = SampleBytes(12000, 3);
    // The name unpack would give entry 2, so the failing entry has a file in its way.
    if (earlier) WriteFileBytes(dir / "out" / "00002.tim", old_texture);
    RecordingObserver observer;
    UnpackOptions force;  // the earlier file differs from what unpack writes
    force.force = true;
    try {
      Unpack(dir / "zero.bin", dir / "out", observer, force);
      FAIL() << "no error";
    } catch (const EntryError& e) {
      EXPECT_EQ(e.number(), 2);
      EXPECT_NE(std::string(e.what()).find("no more compressed data in stream"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(fs::exists(dir / "out" / "00002.tim"), earlier);
    if (earlier) {
      EXPECT_EQ(ReadFileBytes(dir / "out" / "00002.tim"), old_texture);
    }
    ExpectUnpacked(dir / "out", builder.entries(), 1);
    // The first entry's file and the list, plus the earlier file when there was one.
    EXPECT_EQ(CountFiles(dir / "out"), earlier ? 3u : 2u);
  }
}

TEST(Unpack, EntryFileThatCannotBeCreatedNamesIt) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.Raw(1, 0, {1, 2, 3, 4}).Raw(2, 0, {5, 6, 7, 8}).Raw(3, 0, {9, 10, 11, 12});
  builder.WriteTo(dir / "a.bin");
  fs::create_directories(dir / "out" / "00002.2");  // a folder where the file should go
  RecordingObserver observer;
  try {
    Unpack(dir / "a.bin", dir / "out", observer);
    FAIL() << "no error";
  } catch (const EntryError& e) {
    EXPECT_EQ(std::string(e.what()), "00002.2 (entry 2): Cannot create file \"" +
                                         (dir / "out" / "00002.2").string() + "\". Is a directory");
  }
  // The run ends at entry 2: the first file and its line stay, and entry 3 is not tried although
  // nothing blocks it.
  ExpectUnpacked(dir / "out", builder.entries(), 1);
  EXPECT_FALSE(fs::exists(dir / "out" / "00003.3"));
}

// The output folder moved away during the run and a link to another folder put in its place:
// the rest of the files go on into the folder itself, never through the link.
TEST(Unpack, AFolderLinkPutInTheFoldersPlaceIsNotWrittenThrough) {
  class SwappingObserver final : public ArchiveObserver {
   public:
    explicit SwappingObserver(const fs::path& dir) : dir_(dir) {}
    void EntryCompleted(const std::string&, int number, int) override {
      if (number != 3) return;
      // Entry 3 is done and the run is still going. The rename must come first, because the link
      // takes the name it frees. From here on, a file opened by the path "out" would land in
      // "elsewhere".
      fs::rename(dir_ / "out", dir_ / "moved");
      fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out");
    }

   private:
    fs::path dir_;
  };
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    // A new folder for each thread count, as the swap changes the layout for good.
    TempDir dir;
    const auto builder = MixedArchive();
    builder.WriteTo(dir / "game.bin");
    fs::create_directory(dir / "elsewhere");
    SwappingObserver observer(dir.path());
    UnpackOptions options;
    options.jobs = jobs;
    Unpack(dir / "game.bin", dir / "out", observer, options);
    EXPECT_EQ(CountFiles(dir / "elsewhere"), 0u);
    // The list is checked in the moved folder as well, so lines for entries after the swap must
    // have followed the files there.
    ExpectUnpacked(dir / "moved", builder.entries(), builder.entries().size());
    EXPECT_EQ(CountFiles(dir / "moved"), builder.entries().size() + 1);
  }
}

TEST(Unpack, StopRequestedEndsTheRunBetweenEntries) {
  TempDir dir;
  const auto builder = MixedArchive();
  builder.WriteTo(dir / "game.bin");
  // StopRequested turns true with the third completed entry, so the fourth must leave neither a
  // file nor a line.
  RecordingObserver observer(3);
  try {
    Unpack(dir / "game.bin", dir / "out", observer);
    FAIL() << "no error";
  } catch (const RunCancelled& e) {
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  EXPECT_EQ(observer.completed.size(), 3u);
  ExpectUnpacked(dir / "out", builder.entries(), 3);
  EXPECT_EQ(CountFiles(dir / "out"), 4u);
}

TEST(Unpack, MoreThanAThousandEntries) {
  TempDir dir;
  ArchiveBuilder builder;
  // The extension follows the first argument, i % 3: the last entry has i = 1002, which gives 0,
  // hence "01003.0" below. Numbers past 999 show that the five-digit padding and the order hold.
  for (int i = 0; i < 1003; ++i) builder.Raw(static_cast<uint8_t>(i % 3), 0, SampleBytes(4, i));
  builder.WriteTo(dir / "many.bin");
  NullObserver observer;
  Unpack(dir / "many.bin", dir / "out", observer);
  ExpectUnpacked(dir / "out", builder.entries(), builder.entries().size());
  EXPECT_TRUE(fs::exists(dir / "out" / "01003.0"));
}

}  // namespace
}  // namespace binrepack
