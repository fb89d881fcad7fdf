// Files as they come from elsewhere: links, named pipes, devices, absurd sizes and counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/extract.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "archive/verify.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using testing::ZlibParams;

std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ListText(const fs::path& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

ArchiveBuilder ThreeEntries() {
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(3000, 1)).Raw(17, 1, SampleBytes(64, 2)).Raw(3, 0, {1, 2, 3, 4});
  return builder;
}

TEST(EntryTable, RowsHoldNoNameAndAreMadeOnDemand) {
  // A million rows must stay small: no string per row.
  static_assert(sizeof(BinEntry) <= 12);
  BinEntry entry;
  entry.kind = 16;
  entry.info = 0x10;
  EXPECT_EQ(entry.Name(1), "00001.tim");
  entry.kind = 3;
  EXPECT_EQ(entry.Name(1234567), "1234567.3");
}

TEST(EntryTable, MoreEntriesThanTheLimitAreCountedAndRefused) {
  // 80 zero bytes: an entry every 8 bytes while more than 8 remain.
  const std::vector<uint8_t> zeros(80, 0);
  MemoryView view(zeros.data(), static_cast<int64_t>(zeros.size()));
  EXPECT_EQ(ScanBinArchive(view, 9).size(), 9u);
  view.SetPosition(0);
  try {
    ScanBinArchive(view, 8);
    FAIL() << "no error";
  } catch (const TooManyEntriesError& e) {
    EXPECT_EQ(e.count(), 9u);
    EXPECT_EQ(std::string(e.what()).rfind("9 entries: this does not look like a BIN archive", 0),
              0u)
        << e.what();
  }
}

TEST(EntryTable, ScanReadsAcrossItsBufferAsEntryByEntry) {
  // Entries of many sizes, so headers straddle every buffer boundary, and one far jump.
  ArchiveBuilder builder;
  for (int i = 0; i < 6000; ++i)
    builder.Raw(static_cast<uint8_t>(i), 0, SampleBytes(4 * (i % 23), i));
  builder.Raw(9, 0, SampleBytes(300000, 1)).Raw(10, 0, SampleBytes(8, 2));
  TempDir dir;
  builder.WriteTo(dir / "many.bin");
  FileStream file((dir / "many.bin").string(), FileMode::kOpenReadShared);
  const auto entries = ScanBinArchive(file);
  ASSERT_EQ(entries.size(), builder.entries().size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].offset, builder.entries()[i].offset) << i;
    ASSERT_EQ(entries[i].size, builder.entries()[i].size) << i;
    ASSERT_EQ(entries[i].kind, builder.entries()[i].kind) << i;
  }
}

TEST(EntryTable, EveryOperationAppliesTheLimitBeforeWritingAnything) {
  TempDir dir;
  const auto builder = ThreeEntries();
  builder.WriteTo(dir / "game.bin");
  const auto original = ReadFileBytes(dir / "game.bin");
  fs::create_directory(dir / "x");
  NullObserver observer;
  const std::string expected = "3 entries: this does not look like a BIN archive";
  EXPECT_EQ(
      MessageOf([&] { Unpack(dir / "game.bin", dir / "out", observer, 2); }).rfind(expected, 0),
      0u);
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(MessageOf([&] { Verify(dir / "game.bin", observer, 2); }).rfind(expected, 0), 0u);
  EXPECT_EQ(MessageOf([&] { Pack(dir / "game.bin", dir / "x", observer, 2); }).rfind(expected, 0),
            0u);
  EXPECT_EQ(ReadFileBytes(dir / "game.bin"), original);
  EXPECT_EQ(Contents(dir.path()), (std::vector<std::string>{"game.bin", "x"}));
}

// An archive that is a named pipe would block, a device never end: each operation refuses it
// at once, naming what it is.
TEST(ArchiveFile, OnlyARegularFileIsRead) {
  struct Case {
    const char* what;
    std::function<fs::path(const TempDir&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"named pipe",
       [](const TempDir& dir) {
         EXPECT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
         return dir / "pipe.bin";
       },
       "It is a named pipe (FIFO), not a regular file"},
      {"device through a link",
       [](const TempDir& dir) {
         fs::create_symlink("/dev/zero", dir / "zero.bin");
         return dir / "zero.bin";
       },
       "It is a character device, not a regular file"},
      {"folder",
       [](const TempDir& dir) {
         fs::create_directory(dir / "folder.bin");
         return dir / "folder.bin";
       },
       "It is a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path archive = c.make(dir);
    fs::create_directory(dir / "x");
    WriteFileBytes(dir / "x" / kFileListName, {});
    NullObserver observer;
    const std::string expected = "Cannot open file \"" + archive.string() + "\". " + c.reason;
    // Run off the test's thread: before the mend a named pipe blocks for ever.
    auto run = [&](std::function<void()> operation) {
      auto done = std::async(std::launch::async, [&] { return MessageOf(operation); });
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        std::abort();
      }
      return done.get();
    };
    EXPECT_EQ(run([&] { Unpack(archive, dir / "out", observer); }), expected);
    EXPECT_EQ(run([&] { Verify(archive, observer); }), expected);
    EXPECT_EQ(run([&] { Pack(archive, dir / "x", observer); }), expected);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// A link in the output folder named like an entry file or the list is replaced, never written
// through: not even when it points at the archive being unpacked.
TEST(UnpackLinks, ALinkNamedLikeAnOutputIsReplacedNotFollowed) {
  TempDir dir;
  const auto builder = ThreeEntries();
  builder.WriteTo(dir / "DATA.BIN");
  const auto archive = ReadFileBytes(dir / "DATA.BIN");
  WriteFileBytes(dir / "outside.txt", {'k', 'e', 'e', 'p'});
  fs::create_directory(dir / "out");
  fs::create_symlink("../DATA.BIN", dir / "out" / "00001.tim");
  fs::create_symlink(dir / "outside.txt", dir / "out" / "00002.met");
  fs::create_symlink(dir / "outside.txt", dir / "out" / kFileListName);
  fs::create_symlink(dir / "missing.txt", dir / "out" / "00003.3");  // dangling
  NullObserver observer;
  // Links to other content count as edits: refused untouched unless forced, then replaced.
  EXPECT_THROW(Unpack(dir / "DATA.BIN", dir / "out", observer), GuardRefusal);
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "00001.tim"));
  UnpackOptions force;
  force.force = true;
  Unpack(dir / "DATA.BIN", dir / "out", observer, force);
  EXPECT_EQ(ReadFileBytes(dir / "DATA.BIN"), archive);
  EXPECT_EQ(ReadFileBytes(dir / "outside.txt"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir / "missing.txt"));
  for (const auto& entry : builder.entries()) {
    EXPECT_FALSE(fs::is_symlink(dir / "out" / entry.name)) << entry.name;
    EXPECT_EQ(ReadFileBytes(dir / "out" / entry.name), entry.content) << entry.name;
  }
  EXPECT_FALSE(fs::is_symlink(dir / "out" / kFileListName));
  EXPECT_EQ(ParseFileList(ListText(dir / "out" / kFileListName), false).size(), 3u);
}

// An entry file or the list that would be the archive itself is refused before anything is
// written: `unpack 00003.3 .` and a hard link under the list's name.
TEST(UnpackLinks, AnOutputThatIsTheArchiveItselfIsRefused) {
  struct Case {
    const char* what;
    std::string archive_name;  // in the output folder
    std::string hard_link;     // another name of the archive in the folder, or none
  };
  const Case cases[] = {
      {"archive named like its third entry", "00003.3", ""},
      {"hard link named like the list", "DATA.BIN", kFileListName},
      {"hard link named like an entry", "DATA.BIN", "00002.met"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "out");
    const fs::path archive = dir / "out" / c.archive_name;
    ThreeEntries().WriteTo(archive);
    if (!c.hard_link.empty()) fs::create_hard_link(archive, dir / "out" / c.hard_link);
    const auto before = Contents(dir / "out");
    const auto bytes = ReadFileBytes(archive);
    NullObserver observer;
    const std::string message = MessageOf([&] { Unpack(archive, dir / "out", observer); });
    EXPECT_NE(message.find("is the archive itself and would be overwritten"), std::string::npos)
        << message;
    EXPECT_EQ(ReadFileBytes(archive), bytes);
    EXPECT_EQ(Contents(dir / "out"), before) << "nothing written";
  }
}

// extract refuses to write an entry over the archive it reads, by any path to it, even when
// forced: before, `extract 00003.3 3 -o .` with --force replaced the archive by its entry.
TEST(ExtractLinks, AnOutputThatIsTheArchiveItselfIsRefusedEvenWhenForced) {
  struct Case {
    const char* what;
    std::string archive_name;  // in "out"
    std::string hard_link;     // another name of the archive in "out", or none
    bool through_links;        // the archive and the folder named through symbolic links
  };
  const Case cases[] = {
      {"archive named like its third entry", "00003.3", "", false},
      {"the same through a link to the folder and one to the archive", "00003.3", "", true},
      {"hard link named like an entry", "DATA.BIN", "00003.3", false},
  };
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ""));
      TempDir dir;
      fs::create_directory(dir / "out");
      ThreeEntries().WriteTo(dir / "out" / c.archive_name);
      if (!c.hard_link.empty()) {
        fs::create_hard_link(dir / "out" / c.archive_name, dir / "out" / c.hard_link);
      }
      fs::path archive = dir / "out" / c.archive_name;
      fs::path folder = dir / "out";
      if (c.through_links) {
        fs::create_directory_symlink("out", dir / "folder_link");
        fs::create_symlink(archive, dir / "archive_link");
        archive = dir / "archive_link";
        folder = dir / "folder_link";
      }
      const auto before = Contents(dir / "out");
      const auto bytes = ReadFileBytes(dir / "out" / c.archive_name);
      NullObserver observer;
      const std::string message = MessageOf([&] {
        Extract(archive, {"2", "3"}, folder, observer, ExtractOptions{.force = force});
      });
      EXPECT_EQ(message, "Cannot extract " + archive.string() + " into " + folder.string() + ": " +
                             (folder / "00003.3").string() +
                             " is the archive itself and would be overwritten; extract into "
                             "another folder");
      EXPECT_EQ(ReadFileBytes(dir / "out" / c.archive_name), bytes);
      EXPECT_EQ(Contents(dir / "out"), before) << "nothing written";
    }
  }
  // A symbolic link of the entry's name is replaced, not written through: the archive stays.
  TempDir dir;
  ThreeEntries().WriteTo(dir / "DATA.BIN");
  const auto bytes = ReadFileBytes(dir / "DATA.BIN");
  fs::create_directory(dir / "out");
  fs::create_symlink(dir / "DATA.BIN", dir / "out" / "00003.3");
  NullObserver observer;
  Extract(dir / "DATA.BIN", {"3"}, dir / "out", observer, ExtractOptions{.force = true});
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "00003.3"));
  EXPECT_EQ(ReadFileBytes(dir / "out" / "00003.3"), ThreeEntries().entries()[2].content);
  EXPECT_EQ(ReadFileBytes(dir / "DATA.BIN"), bytes);
}

// extract's refusal of files with edits speaks of extracting, not unpacking.
TEST(ExtractLinks, TheRefusalOfEditedFilesNamesExtracting) {
  TempDir dir;
  ThreeEntries().WriteTo(dir / "DATA.BIN");
  fs::create_directory(dir / "out");
  WriteFileBytes(dir / "out" / "00003.3", {'e', 'd', 'i', 't'});
  NullObserver observer;
  EXPECT_EQ(
      MessageOf([&] { Extract(dir / "DATA.BIN", {"3"}, dir / "out", observer, ExtractOptions{}); }),
      (dir / "out").string() +
          " holds 1 entry file with edits, which extracting would replace: 00003.3");
}

TEST(UnpackFolder, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  TempDir dir;
  ThreeEntries().WriteTo(dir / "game.bin");
  WriteFileBytes(dir / "file", {1});
  NullObserver observer;
  EXPECT_EQ(MessageOf([&] { Unpack(dir / "game.bin", dir / "file" / "out", observer); }),
            "Cannot create the folder " + (dir / "file" / "out").string() + ": Not a directory");
  EXPECT_EQ(MessageOf([&] { Unpack(dir / "game.bin", dir / "file", observer); }),
            "Cannot unpack into " + (dir / "file").string() + ": it exists and is not a folder");
}

// Large entries go through in pieces: a raw one copied in chunks, a compressed one of more
// than the in-memory size inflated from the archive file itself.
TEST(UnpackLarge, EntriesLargerThanTheBuffersComeOutWhole) {
  TempDir dir;
  ZlibParams stored;
  stored.level = 0;  // stored blocks: a compressed entry as large as its content
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(9 << 20, 1), 0x0010, stored)
      .Raw(5, 0, SampleBytes((3 << 20) + 4, 2))
      .Compressed(SampleBytes(100000, 3));
  builder.WriteTo(dir / "big.bin");
  ASSERT_GT(builder.entries()[0].size, 8u << 20);
  NullObserver observer;
  Unpack(dir / "big.bin", dir / "out", observer);
  for (const auto& entry : builder.entries()) {
    EXPECT_EQ(ReadFileBytes(dir / "out" / entry.name), entry.content) << entry.name;
  }
  EXPECT_TRUE(Verify(dir / "big.bin", observer).Sound());
}

// A list that names more lines than the archive has entries is refused as soon as it has read
// them: here from a pipe whose writer never closes it.
TEST(FileListRead, StopsOnceItHasMoreLinesThanEntries) {
  TempDir dir;
  const fs::path pipe = dir / "list";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::FILE* out = std::fopen(pipe.c_str(), "w");
    if (!out) return;
    for (int i = 0; i < 5; ++i) std::fputs(FileListLine(4 * i, i + 1, 4, "x").c_str(), out);
    std::fflush(out);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::fclose(out);
  });
  auto read = std::async(std::launch::async,
                         [&] { return MessageOf([&] { ReadFileList(pipe, true, 3); }); });
  const bool stopped = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  done = true;
  writer.join();
  ASSERT_TRUE(stopped) << "read the list to its end";
  EXPECT_EQ(read.get(),
            "The file list " + pipe.string() + " has more lines than the archive has 3 entries");
}

TEST(DisplayedNames, ControlsAreEscapedAndLongNamesShortened) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"00001.tim", "00001.tim"},
      {"a\x1b[31mred", "a\\x1B[31mred"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"del\x7f", "del\\x7F"},
      {"caf\xC3\xA9.tim", "caf\xC3\xA9.tim"},  // UTF-8 stays
      {"c1 \xC2\x9B"
       "2J",
       "c1 \\xC2\\x9B2J"},                                        // C1 control (CSI)
      {"bad \xFF\xC3", "bad \\xFF\\xC3"},                         // not UTF-8
      {"rtl \xE2\x80\xAEgpj.exe", "rtl \\xE2\\x80\\xAEgpj.exe"},  // direction override
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.name), c.shown) << c.shown;
  const std::string long_name = std::string(150, 'a') + std::string(150, 'b') + ".tim";
  const std::string shown = DisplayName(long_name);
  EXPECT_EQ(shown.size(), 200u);
  EXPECT_EQ(shown, std::string(98, 'a') + "..." + std::string(95, 'b') + ".tim");
  EXPECT_EQ(DisplayName(std::string(200, 'x')), std::string(200, 'x'));
}

}  // namespace
}  // namespace binrepack
