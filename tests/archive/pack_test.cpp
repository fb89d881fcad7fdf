// Pack: the archive written from an unpacked folder, and the archive kept whole on every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <csignal>
#endif

#include "archive/entry_content.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "archive/verify.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/error.h"
#include "pack_fixture.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::EntryData;
using testing::Le32;
using testing::PackFixture;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::ScanBytes;
using testing::WriteFileBytes;

// Keeps what Pack reports, one element in each vector per completed entry, so index i in names,
// numbers and counts belongs to the same call. It can also ask Pack to stop.
class RecordingObserver : public ArchiveObserver {
 public:
  void EntryCompleted(const std::string& name, int number, int count) override {
    names.push_back(name);
    numbers.push_back(number);
    counts.push_back(count);
  }
  // The length of names serves as the counter of completed entries. With stop_after at 3 the
  // answer turns true once the third entry is recorded and stays true; 0 would ask for a stop
  // before any entry.
  bool StopRequested() override {
    return stop_after >= 0 && static_cast<int>(names.size()) >= stop_after;
  }

  std::vector<std::string> names;
  std::vector<int> numbers;
  std::vector<int> counts;
  // A negative value turns the stop off, so an observer left as built lets the run finish.
  int stop_after = -1;
};

// Every kind of entry: compressed ones (also of empty content and of more than one block's
// window), raw kind 16, met, an empty entry, kinds 3 and 255.
ArchiveBuilder Mixed() {
  // The tests use these entries by position, so changing their order, kinds or lengths breaks the
  // expected names, line numbers and sizes below. Kind 16 alone does not make an entry compressed:
  // Info 0xFF00 makes the third one raw, named 00003.16, while 0xFEFF and 0x0001 give .tim
  // entries.
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(5000, 1))
      .Raw(17, 0x1234, SampleBytes(64, 2))
      .Raw(16, 0xFF00, SampleBytes(40, 3))
      .Compressed(SampleBytes(70000, 4), 0xFEFF)
      .Raw(3, 7, {})
      .Compressed({}, 0x0001)
      .Raw(255, 0xFFFF, SampleBytes(12, 5));
  return builder;
}

// What the layout of every packed archive must be: entries on multiples of 4, each one found
// where the previous one ends by its size field, and the 8 zero bytes last.
void ExpectPackedLayout(const std::vector<uint8_t>& bytes, const std::vector<BinEntry>& scan) {
  // The last entry is read below, so an empty scan has to end the check here. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_FALSE(scan.empty());
  ASSERT_EQ(bytes.size() % 4, 0u);
  for (size_t i = 0; i < scan.size(); ++i) {
    // The messages count from 1, as entry numbers and file names do.
    EXPECT_EQ(scan[i].offset % 4, 0u) << i + 1;
    EXPECT_EQ(scan[i].size % 4, 0u) << i + 1;
  }
  const BinEntry& last = scan.back();
  // An 8-byte header, the data and the 8-byte trailer must reach exactly to the end, so nothing
  // can follow the last entry unnoticed. Adding in 64 bits keeps a large offset and size from
  // wrapping round to a plausible sum.
  ASSERT_EQ(uint64_t{last.offset} + 8 + last.size + 8, bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()), std::vector<uint8_t>(8, 0));
}

// A compressed entry's data: a deflate stream that inflates to `content`, then fewer than 4 zeros.
void ExpectDeflated(const std::vector<uint8_t>& data, const std::vector<uint8_t>& content,
                    const std::string& name) {
  std::vector<uint8_t> inflated;
  // Receives the length of the deflate stream itself, which can be shorter than the data because
  // of the padding.
  size_t consumed = 0;
  ASSERT_TRUE(testing::ZlibRawInflate(data.data(), data.size(), inflated, &consumed)) << name;
  EXPECT_EQ(inflated, content) << name;
  // Guards the unsigned subtractions below, which would wrap if more were consumed than is there.
  // For a 4001-byte stream stored in 4004 bytes the difference is 3, and those 3 bytes must be
  // zero.
  ASSERT_LE(consumed, data.size());
  EXPECT_LT(data.size() - consumed, 4u) << name;
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + static_cast<long>(consumed), data.end()),
            std::vector<uint8_t>(data.size() - consumed, 0))
      << name;
}

TEST(PackTest, UnpackedFolderPacksToTheSameEntries) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  // 0640 differs from the mode a new file commonly gets, so finding it again after the pack shows
  // that the old archive's mode was carried over.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(fixture.archive(), mode, fs::perm_options::replace);
  RecordingObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer);

  const auto& built = builder.entries();
  const std::vector<std::string> names = {"00001.tim", "00002.met", "00003.16", "00004.tim",
                                          "00005.3",   "00006.tim", "00007.255"};
  EXPECT_EQ(observer.names, names);
  EXPECT_EQ(observer.numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // The total is the same in each call: 7, known from the first entry on.
  EXPECT_EQ(observer.counts, std::vector<int>(7, 7));

  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  // The loop indexes scan and built together, so their lengths must agree first.
  ASSERT_EQ(scan.size(), built.size());
  ExpectPackedLayout(bytes, scan);
  for (size_t i = 0; i < scan.size(); ++i) {
    EXPECT_EQ(scan[i].kind, built[i].kind) << i;
    EXPECT_EQ(scan[i].info, built[i].info) << i;
    // The name is worked out from the entry's kind, Info and number, which counts from 1: kind 17
    // as second entry gives 00002.met.
    EXPECT_EQ(scan[i].Name(static_cast<int32_t>(i + 1)), built[i].name) << i;
    // Compressed entries are compared by what they inflate to, since the same content can have
    // more than one valid deflate stream. Raw data must match byte for byte.
    if (IsCompressedEntry(scan[i].kind, scan[i].info)) {
      ExpectDeflated(EntryData(bytes, scan[i]), built[i].content,
                     scan[i].Name(static_cast<int32_t>(i + 1)));
    } else {
      EXPECT_EQ(EntryData(bytes, scan[i]), built[i].stored) << i;
    }
  }
  EXPECT_EQ(fs::status(fixture.archive()).permissions(), mode);
  // Finding game.bin alone shows that no temporary file stays beside it after a successful pack.
  EXPECT_EQ(fixture.ArchiveFolder(), std::vector<std::string>{"game.bin"});
}

TEST(PackTest, UnpackPackUnpackGivesBackTheSameFiles) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  // Two separate folders keep the files from before and after the pack apart, so the second unpack
  // cannot hide a difference by overwriting the first.
  const fs::path first = fixture.root() / "first";
  const fs::path second = fixture.root() / "second";
  NullObserver observer;
  Unpack(fixture.archive(), first, observer);
  Pack(fixture.archive(), first, observer);
  // Checks the packed archive on its own before unpacking it, so a broken entry shows up here as
  // well as in the file comparison.
  EXPECT_TRUE(Verify(fixture.archive(), observer).Sound());
  Unpack(fixture.archive(), second, observer);
  const auto scan = ScanBytes(fixture.ArchiveBytes());
  ASSERT_EQ(scan.size(), builder.entries().size());
  for (size_t i = 0; i < scan.size(); ++i) {
    // One name, taken from the packed archive, is looked up in both folders, so a changed kind or
    // Info would also show up as a file that is not in the first one.
    const std::string name = scan[i].Name(static_cast<int32_t>(i + 1));
    EXPECT_EQ(ReadFileBytes(second / name), ReadFileBytes(first / name)) << name;
  }
}

// Raw files are copied by the calling thread in pieces of 1 MiB, straight after the header it
// wrote: one of several pieces lands whole and in its place, on one thread and on several.
TEST(PackTest, ArchiveOfRawEntriesIsWrittenByteForByte) {
  ArchiveBuilder builder;
  builder.Raw(17, 0x0102, SampleBytes(400, 1))
      .Raw(16, 0xFF00, SampleBytes(4, 2))
      .Raw(0, 0, {})
      .Raw(3, 0x0010, SampleBytes((3 << 20) + 12, 4))
      .Raw(255, 0xFFFF, SampleBytes(4096, 3));
  PackFixture fixture(builder);
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    NullObserver observer;
    PackOptions options;
    options.jobs = jobs;
    Pack(fixture.archive(), fixture.folder(), observer, options);
    EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
  }
}

TEST(PackTest, LinesRemovedFromTheEndGiveAShorterArchive) {
  const ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  // Lines are numbered from 1, so this drops the last two of seven and leaves five lines for an
  // archive of seven entries.
  fixture.DropLines({6, 7});
  NullObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.force = true});
  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  ASSERT_EQ(scan.size(), 5u);
  ExpectPackedLayout(bytes, scan);
  // The fifth entry has no data, so the archive now ends with a bare 8-byte header followed by the
  // trailer.
  EXPECT_EQ(scan.back().Name(static_cast<int32_t>(scan.size())), "00005.3");
  EXPECT_LT(bytes.size(), fixture.original().size());
}

TEST(PackTest, ALineRemovedFromTheMiddleShiftsThePairing) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  fixture.DropLines({2});
  RecordingObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.force = true});
  EXPECT_EQ(observer.names, (std::vector<std::string>{"00001.tim", "00003.16", "00004.tim",
                                                      "00005.3", "00006.tim", "00007.255"}));
  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  ASSERT_EQ(scan.size(), 6u);
  ExpectPackedLayout(bytes, scan);
  // Entry k keeps the kind and Info of the k-th entry scanned, and holds the file of line k.
  for (size_t k = 0; k < scan.size(); ++k) {
    EXPECT_EQ(scan[k].kind, built[k].kind) << k;
    EXPECT_EQ(scan[k].info, built[k].info) << k;
  }
  // The name follows from the header's kind, 17, and the position, not from the file that was
  // packed, which was 00003.16.
  EXPECT_EQ(scan[1].Name(2), "00002.met");
  EXPECT_EQ(EntryData(bytes, scan[1]), built[2].stored);   // raw 16 file, now a met entry
  // The third header has kind 16 with Info 0xFF00, so the 70000 bytes of 00004.tim go in as they
  // are, without deflate.
  EXPECT_EQ(EntryData(bytes, scan[2]), built[3].content);  // inflated image, stored raw
  // The fourth header marks a compressed entry, and the empty file 00005.3 lands in it. Even no
  // content needs a valid deflate stream, so the data must inflate to nothing and not simply be
  // missing.
  ExpectDeflated(EntryData(bytes, scan[3]), {}, "empty file compressed");
  EXPECT_EQ(scan[4].size, 0u);  // empty image content, raw kind 3
  // The sixth header, Info 0x0001, makes the entry compressed, so the 12 raw bytes of 00007.255
  // come out deflated.
  ExpectDeflated(EntryData(bytes, scan[5]), built[6].stored, "raw file compressed");
}

TEST(PackTest, ARawFileOfAnotherLengthMovesTheLaterEntries) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  const auto bigger = SampleBytes(200, 9);
  // The list line still says 64 bytes. The file now has 200, and the checks below expect the size
  // to come from the file.
  WriteFileBytes(fixture.folder() / "00002.met", bigger);
  NullObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer);
  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  ASSERT_EQ(scan.size(), built.size());
  ExpectPackedLayout(bytes, scan);
  EXPECT_EQ(scan[1].size, 200u);
  EXPECT_EQ(EntryData(bytes, scan[1]), bigger);
  // 200 is a multiple of 4, so the next header follows the 8-byte header and the data with no
  // padding between.
  EXPECT_EQ(scan[2].offset, scan[1].offset + 8 + 200);
  EXPECT_EQ(EntryData(bytes, scan[2]), built[2].stored);
  EXPECT_EQ(EntryData(bytes, scan[6]), built[6].stored);
}

TEST(PackTest, ARawLengthOffTheMultipleOf4IsRecordedRoundedUp) {
  const ArchiveBuilder builder = Mixed();
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  // 13 bytes test padding before another entry, and the 5 bytes below test it before the trailer,
  // where extra zeros could be taken for the end of the archive.
  const auto odd = SampleBytes(13, 10);
  const auto last = SampleBytes(5, 11);
  WriteFileBytes(fixture.folder() / "00002.met", odd);
  WriteFileBytes(fixture.folder() / "00007.255", last);
  NullObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer);
  const auto bytes = fixture.ArchiveBytes();
  const auto scan = ScanBytes(bytes);
  // No entry is lost or made up from padding and trailer.
  ASSERT_EQ(scan.size(), built.size());
  ExpectPackedLayout(bytes, scan);
  for (size_t i = 0; i < scan.size(); ++i)
    EXPECT_EQ(scan[i].Name(static_cast<int32_t>(i + 1)), built[i].name);
  auto padded = odd;
  // 13 rounds up to 16. The size field has to hold 16 as well: a scan that steps by 13 would look
  // for the next header inside the padding.
  padded.resize(16, 0);
  EXPECT_EQ(EntryData(bytes, scan[1]), padded);
  auto last_padded = last;
  // 5 rounds up to 8, so three zeros come before the 8 zero bytes of the trailer and count as data
  // of the entry.
  last_padded.resize(8, 0);
  EXPECT_EQ(EntryData(bytes, scan[6]), last_padded);
  EXPECT_EQ(EntryData(bytes, scan[2]), built[2].stored);
}

TEST(PackTest, CompressedDataOf4001BytesIsRecordedAs4004) {
  // Noise hardly compresses, so its deflate length follows its length: find 4001 bytes of output.
  std::mt19937 random(7);
  // The standard fixes the sequence of mt19937 for a given seed, so each run searches the same
  // noise.
  std::vector<uint8_t> noise(4100);
  for (auto& byte : noise) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> content;
  std::vector<uint8_t> deflated;
  // The loop is entered because deflated starts empty, and it stops at the first length that gives
  // 4001 bytes, leaving content and deflated as a matching pair. The bound keeps the copy within
  // the 4100 bytes of noise.
  for (size_t length = 3900; length <= noise.size() && deflated.size() != 4001; ++length) {
    content.assign(noise.begin(), noise.begin() + static_cast<long>(length));
    MemoryView source(content.data(), static_cast<int64_t>(content.size()));
    MemoryStream destination;
    // The entry is compared with this output byte for byte further down, so the test holds only
    // while Pack deflates with the same result as this call.
    DeflateDefault(source, destination);
    deflated = destination.Bytes();
  }
  // Separates a failed search from a failed pack: if the encoder's output lengths change, the
  // range of lengths needs adjusting, not Pack.
  ASSERT_EQ(deflated.size(), 4001u) << "no length of noise deflates to 4001 bytes";

  ArchiveBuilder builder;
  builder.Compressed(content).Raw(17, 0, SampleBytes(8, 1));
  PackFixture fixture(builder);
  NullObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer);
  const auto bytes = fixture.ArchiveBytes();
  // The first header, 4001 bytes padded to 4004, the second header, its 8 bytes of data and the
  // trailer, 4036 in all.
  ASSERT_EQ(bytes.size(), 8u + 4004 + 8 + 8 + 8);
  EXPECT_EQ(Le32(bytes, 4), 4004u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 8 + 4001), deflated);
  // The stream fills bytes 8 to 4008, so the padding is bytes 4009 to 4011 and the next header
  // starts at 4012.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4009, bytes.begin() + 4012),
            std::vector<uint8_t>(3, 0));
  EXPECT_EQ(bytes[4012], 17);  // the next entry's header right after the padding
}

TEST(PackTest, AFirstOffsetAbove0KeepsTheBytesBeforeIt) {
  ArchiveBuilder builder;
  builder
      .Raw(5, 0x0505, SampleBytes(12, 1))  // 0 .. 20
      .Raw(6, 0x0606, SampleBytes(20, 2))  // 20 .. 48
      .Raw(7, 0x0707, SampleBytes(8, 3));  // 48 .. 64
  const auto& built = builder.entries();
  PackFixture fixture(builder);
  // The list holds the last two entries, the first one's offset edited to 22.
  fixture.WriteList(FileListLine(22, 2, 20, "00002.6") + FileListLine(48, 3, 8, "00003.7"));
  NullObserver observer;
  Pack(fixture.archive(), fixture.folder(), observer, PackOptions{.force = true});
  const auto bytes = fixture.ArchiveBytes();
  const auto& original = fixture.original();
  // 24 bytes kept or filled, 8 + 20 for the first file, 8 + 8 for the second and 8 for the
  // trailer: 76.
  ASSERT_EQ(bytes.size(), 24u + 28 + 16 + 8);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 22),
            std::vector<uint8_t>(original.begin(), original.begin() + 22));
  // Bytes 22 and 23 belong to the old second entry's header but lie past the offset, so they
  // become zero filling and not copies.
  EXPECT_EQ(bytes[22], 0);
  EXPECT_EQ(bytes[23], 0);
  // The first file is written at 24 with the kind and Info of the first entry scanned.
  EXPECT_EQ(bytes[24], 5);
  // The size field lies 4 bytes into the header that starts at 24, and the data follows from 32 to
  // 51.
  EXPECT_EQ(Le32(bytes, 28), 20u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 52), built[1].stored);
  // The second header starts at 24 + 28 = 52 and takes kind 6 from the second entry scanned,
  // although the file it holds came from the third.
  EXPECT_EQ(bytes[52], 6);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 60, bytes.begin() + 68), built[2].stored);
}

#ifndef _WIN32
// Iterating opens a descriptor of its own, which is counted too. Both counts of a comparison
// include it, so only the difference means anything.
size_t OpenFileCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}
#else
// Without a count to take, both sides are 0 and the descriptor check passes trivially.
size_t OpenFileCount() { return 0; }
#endif

// The archive and its folder after a pack that must have failed.
void ExpectUntouched(const PackFixture& fixture, size_t open_files) {
  // The caller must take open_files after the fixture is set up and before Pack runs; otherwise
  // the count would mix in descriptors that are not Pack's.
  EXPECT_EQ(fixture.ArchiveBytes(), fixture.original());
  EXPECT_EQ(fixture.ArchiveFolder(), std::vector<std::string>{"game.bin"});
  EXPECT_EQ(OpenFileCount(), open_files);
}

TEST(PackTest, EveryRefusalLeavesTheArchiveAsItWas) {
  // spoil changes the files on disk before the pack, and message is a part of the expected error
  // text, so paths that differ from run to run can be left out.
  struct Refusal {
    const char* what;
    std::function<void(const PackFixture&)> spoil;
    std::string message;
  };
  auto replace_name = [](const PackFixture& fixture, const std::string& from,
                         const std::string& to) {
    std::string text = fixture.ListText();
    // Replaces the first occurrence only. If the text is not in the list, find gives npos and
    // replace throws, so a case cannot pass with an unspoiled list.
    text.replace(text.find(from), from.size(), to);
    fixture.WriteList(text);
  };
  auto symlink_as = [](const fs::path& target, const fs::path& link) {
    // create_symlink fails when the name exists, so the unpacked file has to go first.
    fs::remove(link);
    fs::create_symlink(target, link);
  };
  const std::vector<Refusal> refusals = {
      {"missing list", [](const PackFixture& f) { fs::remove(f.folder() / kFileListName); },
       kFileListName},
      {"malformed line",
       [&](const PackFixture& f) { replace_name(f, "00002.met\t64\r\n", "00002.met\t64x\r\n"); },
       "_filelist.txt line 2: ''64x'' is not a valid integer value"},
      {"empty list", [](const PackFixture& f) { f.WriteList(""); }, "has no lines"},
      {"too many lines",
       [](const PackFixture& f) {
         // An eighth line for seven entries. It names a file that exists, so the number of lines
         // is what is wrong.
         f.WriteList(f.ListText() + FileListLine(0x10000, 8, 4, "00001.tim"));
       },
       "_filelist.txt has more lines than the archive has 7 entries"},
      {"parent folder",
       [&](const PackFixture& f) { replace_name(f, "00002.met", "../a/game.bin"); },
       "_filelist.txt line 2: \"../a/game.bin\" is not a file inside the folder"},
      {"parent folder, other separator",
       [&](const PackFixture& f) { replace_name(f, "00004.tim", "sub\\..\\..\\a\\game.bin"); },
       "line 4: \"sub\\..\\..\\a\\game.bin\" is not a file inside the folder"},
      {"absolute path",
       [&](const PackFixture& f) {
         // The absolute path changes with the temporary folder, so the expected text stops at the
         // opening quote.
         replace_name(f, "00003.16", fs::absolute(f.archive()).string());
       },
       "line 3: \""},
      {"drive prefix", [&](const PackFixture& f) { replace_name(f, "00007.255", "C:00007.255"); },
       "line 7: \"C:00007.255\" is not a file inside the folder"},
      {"empty name", [&](const PackFixture& f) { replace_name(f, "00005.3", ""); },
       "line 5: the line names no file"},
      {"missing file", [](const PackFixture& f) { fs::remove(f.folder() / "00006.tim"); },
       "line 6: Cannot open file"},
      {"folder in a file's place",
       [](const PackFixture& f) {
         fs::remove(f.folder() / "00007.255");
         fs::create_directory(f.folder() / "00007.255");
       },
       "line 7: 00007.255 is a folder, not a regular file"},
      {"named pipe",
       [](const PackFixture& f) {
         fs::remove(f.folder() / "00002.met");
         // A plain open for reading waits until a pipe has a writer. Pack has to look at the type
         // before opening like that, or this case would hang instead of failing.
         ASSERT_EQ(mkfifo((f.folder() / "00002.met").c_str(), 0600), 0);
       },
       "line 2: 00002.met is a named pipe (FIFO), not a regular file"},
      {"device through a link",
       [&](const PackFixture& f) { symlink_as("/dev/zero", f.folder() / "00003.16"); },
       "line 3: 00003.16 is a character device, not a regular file"},
      {"device node",
       [](const PackFixture& f) {
         fs::remove(f.folder() / "00003.16");
         // A copy of /dev/null's node; mknod needs privileges.
         if (mknod((f.folder() / "00003.16").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
           symlink("/dev/null", (f.folder() / "00003.16").c_str());
       },
       "line 3: 00003.16 is a character device, not a regular file"},
      {"link to a file outside the folder",
       [&](const PackFixture& f) { symlink_as(f.archive(), f.folder() / "00004.tim"); },
       "line 4: 00004.tim is a symbolic link to "},
      {"file in a linked folder outside",
       [&](const PackFixture& f) {
         fs::create_directory(f.root() / "elsewhere");
         fs::copy_file(f.folder() / "00002.met", f.root() / "elsewhere" / "00002.met");
         // Here the listed file itself is regular and the link is a folder on the way to it, so
         // checking only the last part of the path would miss it.
         fs::create_directory_symlink(f.root() / "elsewhere", f.folder() / "sub");
         replace_name(f, "00002.met", "sub/00002.met");
       },
       "line 2: sub/00002.met is a symbolic link to "},
      {"first offset beyond the archive's end",
       [](const PackFixture& f) { f.WriteList(FileListLine(0xF0000000, 1, 4, "00001.tim")); },
       "_filelist.txt line 1: the first offset, F0000000, lies beyond the end of the archive"},
      {"first offset beyond the end, not the first line as written",
       [](const PackFixture& f) {
         f.WriteList("0FFFFFFF\t2\t00002.met\t4\r\n" + FileListLine(0x10000000, 1, 4, "00001.tim") +
                     "0fffff00\t3\t00003.16\t4\r\n");
       },
       "_filelist.txt line 3: the first offset, 0FFFFF00, lies beyond the end of the archive"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    // A fresh fixture for each case, so that one spoiled folder does not affect the next.
    PackFixture fixture(Mixed());
    refusal.spoil(fixture);
    const size_t open_files = OpenFileCount();
    RecordingObserver observer;
    try {
      Pack(fixture.archive(), fixture.folder(), observer);
      // Reached only if Pack returns. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "packed";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos) << error.what();
    }
    // The refusal has to come before the first entry is completed, even when the bad line is the
    // last one.
    EXPECT_TRUE(observer.names.empty());
    ExpectUntouched(fixture, open_files);
  }
}

TEST(PackTest, AMissingArchiveIsReportedAndNothingIsCreated) {
  PackFixture fixture(Mixed());
  fs::remove(fixture.archive());
  NullObserver observer;
  EXPECT_THROW(Pack(fixture.archive(), fixture.folder(), observer), FileOpenError);
  // Neither a new game.bin nor a temporary file may appear in the archive's folder.
  EXPECT_TRUE(fs::is_empty(fixture.archive().parent_path()));
}

TEST(PackTest, AStopBetweenEntriesLeavesTheArchiveAsItWas) {
  PackFixture fixture(Mixed());
  const size_t open_files = OpenFileCount();
  RecordingObserver observer;
  // Three of the seven entries are done when the stop is seen, so part of the new archive is
  // already packed and has to be given up.
  observer.stop_after = 3;
  EXPECT_THROW(Pack(fixture.archive(), fixture.folder(), observer), RunCancelled);
  EXPECT_EQ(observer.names.size(), 3u);
  ExpectUntouched(fixture, open_files);
}

// A listed file that shrinks while pack runs is named, and the archive stays as it was.
// A file cut or lengthened just before pack comes to it: packing the length it was checked
// with would cut it short or drop what it holds now. Raw files, and compressed files above the
// size read whole (8 MiB), are copied or deflated in pieces by the calling thread and checked
// there; the compressed files below it are read whole on a worker.
TEST(PackTest, AFileThatChangesSizeDuringPackIsNamed) {
  struct Case {
    const char* what;
    std::string name;
    int line;
    bool grow;
    bool large;
  };
  const Case cases[] = {{"raw shrinks", "00002.met", 2, false, false},
                        {"compressed shrinks", "00004.tim", 4, false, false},
                        {"raw grows", "00002.met", 2, true, false},
                        {"compressed grows", "00004.tim", 4, true, false},
                        {"large raw grows", "00002.met", 2, true, true},
                        {"large compressed grows", "00004.tim", 4, true, true},
                        {"large compressed shrinks", "00004.tim", 4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder builder = Mixed();
    PackFixture fixture(builder);
    if (c.large) WriteFileBytes(fixture.folder() / c.name, SampleBytes(9 << 20, 7));
    // Changes the file just before pack comes to it.
    class Changer final : public ArchiveObserver {
     public:
      Changer(fs::path file, int before, bool grow)
          : file_(std::move(file)), before_(before), grow_(grow) {}
      void EntryCompleted(const std::string&, int number, int) override {
        if (number != before_ - 1) return;
        const auto size = fs::file_size(file_);
        fs::resize_file(file_, grow_ ? size + 100 : size / 2);
      }

     private:
      fs::path file_;
      int before_;
      bool grow_;
    } changer(fixture.folder() / c.name, c.line, c.grow);
    const auto length = fs::file_size(fixture.folder() / c.name);
    const size_t open_files = OpenFileCount();
    try {
      // One thread: with more, the file may be read before the observer changes it.
      PackOptions one_thread;
      one_thread.jobs = 1;
      Pack(fixture.archive(), fixture.folder(), changer, one_thread);
      ADD_FAILURE() << "packed";
    } catch (const EntryError& e) {
      EXPECT_EQ(e.number(), c.line);
      const std::string said =
          c.grow ? " grew while it was packed"
                 : " shrank while it was packed: " + std::to_string(length) + " bytes expected, " +
                       std::to_string(length / 2) + " found";
      EXPECT_NE(std::string(e.what()).find(c.name + " (line " + std::to_string(c.line) +
                                           " of the file list)" + said),
                std::string::npos)
          << e.what();
    }
    ExpectUntouched(fixture, open_files);
  }
}

// Files above the size read whole go by another route (deflated in pieces straight into the
// new archive, the size field filled in afterwards): the archive is the same bytes as from
// memory, whatever the number of threads.
TEST(PackTest, ALargeCompressedFileIsWrittenAsFromMemory) {
  ArchiveBuilder builder = Mixed();
  PackFixture fixture(builder);
  const std::vector<uint8_t> large = SampleBytes(9 << 20, 11);
  WriteFileBytes(fixture.folder() / "00004.tim", large);
  MemoryView source(large.data(), static_cast<int64_t>(large.size()));
  MemoryStream deflated;
  DeflateDefault(source, deflated);
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    NullObserver observer;
    PackOptions options;
    options.jobs = jobs;
    Pack(fixture.archive(), fixture.folder(), observer, options);
    const auto bytes = fixture.ArchiveBytes();
    const auto scan = ScanBytes(bytes);
    ASSERT_GE(scan.size(), 4u);
    ExpectPackedLayout(bytes, scan);
    EXPECT_EQ(scan[3].size, (deflated.Size() + 3) & ~int64_t{3});
    std::vector<uint8_t> data = EntryData(bytes, scan[3]);
    data.resize(static_cast<size_t>(deflated.Size()));
    EXPECT_TRUE(deflated.Bytes() == data);
    EXPECT_TRUE(testing::ZlibRawInflate(data) == large);
  }
}

// What pack does when what it compressed does not decode to the file (a fault of the
// compressor, made here by changing the deflate data before the check): nothing is written,
// no ARCHIVE.orig is left, and the message names the entry and asks for a report.
TEST(PackTest, CompressedDataThatDoesNotDecodeNeverBecomesAnArchive) {
  struct Case {
    const char* what;
    size_t entry;  // 0-based
    size_t byte;   // flipped in the deflate data
  };
  const Case cases[] = {{"first block's header", 0, 0}, {"in the data", 3, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackFixture fixture(Mixed());
    const auto before = fixture.ArchiveBytes();
    NullObserver observer;
    PackOptions options;
    options.keep_original = true;
    options.tamper_for_test = [&](size_t entry, uint8_t* data, size_t size) {
      if (entry == c.entry && c.byte < size) data[c.byte] ^= 0x10;
    };
    const std::string name = c.entry == 0 ? "00001.tim" : "00004.tim";
    try {
      Pack(fixture.archive(), fixture.folder(), observer, options);
      ADD_FAILURE() << "packed";
    } catch (const UndecodedEntryError& e) {
      EXPECT_EQ(std::string(e.what()),
                "internal error: the compressed entry " + name +
                    " did not decode to its file; the archive is unchanged. This is a fault of "
                    "binrepack: please report it with that file (" +
                    (fixture.folder() / name).string() + ").");
    }
    EXPECT_TRUE(fixture.ArchiveBytes() == before);
    EXPECT_FALSE(fs::exists(fs::path(fixture.archive().string() + ".orig")));
    // The same pack without the change writes the archive.
    options.tamper_for_test = nullptr;
    EXPECT_NO_THROW(Pack(fixture.archive(), fixture.folder(), observer, options));
  }
}

#ifndef _WIN32
// Files of this process cannot grow past `limit` bytes while it lives: a disk that fills up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(PackTest, AWriteFailingMidwayLeavesTheArchiveAsItWas) {
  // A first, undisturbed pack finds the length of the result, from which the later limits are
  // worked out.
  size_t packed_size = 0;
  {
    PackFixture fixture(Mixed());
    NullObserver observer;
    Pack(fixture.archive(), fixture.folder(), observer);
    packed_size = fixture.ArchiveBytes().size();
  }
  // In the first header, in the data of a raw entry, in a compressed one, in the trailer.
  for (const size_t limit : {size_t{3}, size_t{200}, packed_size / 2, packed_size - 1}) {
    SCOPED_TRACE(limit);
    // Built before the limit is lowered, because the fixture has to write its own files in full.
    PackFixture fixture(Mixed());
    const size_t open_files = OpenFileCount();
    NullObserver observer;
    {
      // Lives only for this block, so the limit is lifted before the archive is compared and
      // before the next fixture is written.
      FileSizeLimit full(limit);
      try {
        Pack(fixture.archive(), fixture.folder(), observer);
        ADD_FAILURE() << "packed";
      } catch (const Error& error) {
        // The system's reason, and where: the new archive beside game.bin.
        const std::string message = error.what();
        // "File too large" is the system's text for EFBIG, the error a write gets at the limit
        // when the signal is ignored.
        EXPECT_NE(message.find("Stream write error (File too large)"), std::string::npos)
            << message;
        EXPECT_NE(message.find("cannot write the new archive beside"), std::string::npos)
            << message;
      }
    }
    ExpectUntouched(fixture, open_files);
  }
}
#endif

}  // namespace
}  // namespace binrepack
