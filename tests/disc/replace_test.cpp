// Putting a new version of a file into a CD image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "sample_disc.h"

namespace binrepack::disc {
namespace {

namespace fs = std::filesystem;
using testing::HavePython;
using testing::LibcdioListing;
using testing::LibcdioReadSectors;
using testing::OracleScript;
using testing::Pattern;
using testing::Q;
using testing::ReadFileBytes;
using testing::SampleDisc;
using testing::Shell;
using testing::WriteBinCue;
using testing::WriteFileBytes;

// Replaces files inside small CD images and checks the outcome byte by byte, through the project's
// own reader and through outside tools. Each test builds its disc in a temporary directory, calls
// ReplaceFile on it and reads the image back from disk, while the copy held in memory keeps the
// old bytes as the baseline. RawSector and RecordsNamed look at raw bytes directly, so a mistake
// shared by the project's reader and writer still shows. RawSector points into the caller's buffer
// without a bounds check, so the sector must lie inside the image. Refused and stopped
// replacements must leave the image exactly as it was.
const uint8_t* RawSector(const std::vector<uint8_t>& image, uint32_t lba) {
  return image.data() + size_t{lba} * kRawSectorSize;
}

// Opens the image afresh on each call, so it reads what the replacement left on disk and not an
// earlier view of the directory tree.
std::vector<uint8_t> Extract(const fs::path& path, const std::string& file) {
  DiscImage image = DiscImage::Open(path);
  const FileSystem fs = FileSystem::Read(image);
  MemoryStream out;
  ExtractFile(image, FindFile(image, fs, file), out);
  return out.TakeBytes();
}

// Every directory record naming `key` (a primary name or a Joliet UCS-2 name) in a raw Mode 2
// image: its extent and size in both byte orders.
struct RecordFields {
  // ISO 9660 stores these numbers twice, and readers differ in which copy they use. Keeping all
  // four values lets a test catch a record where only one byte order was updated.
  uint32_t extent_le, extent_be, size_le, size_be;
};
// Tries every byte offset as a possible record start instead of walking the tree, so it also finds
// records the tree walk would miss. The search starts at sector 16 because the sectors before it
// are the system area.
std::vector<RecordFields> RecordsNamed(const std::vector<uint8_t>& raw, const std::string& key) {
  std::vector<RecordFields> found;
  for (size_t lba = 16; lba * kRawSectorSize < raw.size(); ++lba) {
    const uint8_t* data = RawSector(raw, static_cast<uint32_t>(lba)) + kMode2DataOffset;
    for (size_t at = 0; at + 33 + key.size() <= kForm1DataSize; ++at) {
      // Byte 32 of a record is the name's length and the name starts at byte 33. The length may
      // exceed the key's, so a key also matches a longer name that begins with it, such as one
      // with a version suffix. The range check on the record length in byte 0 weeds out chance
      // matches in file data.
      if (data[at + 32] >= key.size() && std::memcmp(data + at + 33, key.data(), key.size()) == 0 &&
          data[at] >= 34 && data[at] < 255) {
        found.push_back({GetLittle32(data + at + 2), GetBig32(data + at + 6),
                         GetLittle32(data + at + 10), GetBig32(data + at + 14)});
      }
    }
  }
  return found;
}

// Joliet names are big-endian UCS-2, so each ASCII character gets a zero byte in front: "A"
// becomes 00 41. The braces matter, since they build a string of two characters, the zero
// included.
std::string Joliet(const std::string& name) {
  std::string ucs2;
  for (char c : name) ucs2 += std::string{'\0', c};
  return ucs2;
}

// Checks the sectors twice, with the project's own code and with the Python script, so that an
// error in the project's checksum code cannot vouch for itself. Without Python only the first
// check runs.
void ExpectSoundEverywhere(const fs::path& bin) {
  DiscImage image = DiscImage::Open(bin);
  const SectorReport report = VerifySectors(image);
  // The message is built only when the expectation fails, and then the list has a first element to
  // read.
  EXPECT_TRUE(report.bad.empty()) << report.bad.size() << " bad, first " << report.bad[0].sector;
  if (HavePython()) {
    const auto run = Shell("python3 " + Q(OracleScript()) + " check " + Q(bin));
    EXPECT_EQ(run.status, 0) << run.out;
    // The comma and space belong to the search text: without them "10 bad" would also match.
    EXPECT_NE(run.out.find(", 0 bad"), std::string::npos) << run.out;
  }
}

// The sample disc as a raw Mode 2 image with a cue sheet beside it, MOVIE.STR in Form 2 sectors.
// The base class has finished the ISO before this constructor runs, so Raw can build on it.
struct RawDisc : SampleDisc {
  fs::path cue;
  fs::path bin;
  std::vector<uint8_t> before;
  RawDisc() {
    cue = WriteBinCue(dir.path(), "game", Raw(true));
    bin = dir / "game.bin";
    // The baseline is read back from the file, so later comparisons are between two states of the
    // same file on disk.
    before = ReadFileBytes(bin);
  }
  // Each call overwrites the same new.dat, so a path from an earlier call sees the latest content.
  fs::path NewFile(const std::vector<uint8_t>& content) const {
    WriteFileBytes(dir / "new.dat", content);
    return dir / "new.dat";
  }
};

TEST(DiscReplace, SmallerFileInPlace) {
  RawDisc disc;
  const DiscEntry a = disc.Entry("/A.DAT");  // 5000 bytes in 3 sectors
  const auto content = Pattern(2100, 7);     // 2 sectors
  // The name is given in lower case and without the leading slash, so this also covers the lenient
  // lookup of names.
  const auto result = ReplaceFile(disc.cue, "a.dat", disc.NewFile(content), {});
  EXPECT_FALSE(result.relocated);
  EXPECT_EQ(result.new_sector, a.sector);
  EXPECT_EQ(result.new_sectors, 2u);
  EXPECT_EQ(result.records, 2u);  // the primary tree and the Joliet tree
  const auto after = ReadFileBytes(disc.bin);
  // This has to stop the test on failure, because the sector loops below index both buffers by the
  // size of one.
  ASSERT_EQ(after.size(), disc.before.size());

  EXPECT_EQ(Extract(disc.cue, "/A.DAT"), content);
  for (const std::string& key : {std::string("A.DAT;1"), Joliet("A.DAT")}) {
    const auto records = RecordsNamed(after, key);
    ASSERT_EQ(records.size(), 1u) << key;
    EXPECT_EQ(records[0].size_le, 2100u);
    EXPECT_EQ(records[0].size_be, 2100u);
    EXPECT_EQ(records[0].extent_le, a.sector);
    EXPECT_EQ(records[0].extent_be, a.sector);
  }
  // Sync, address and subheader kept; the last sector carries the old last one's marks; the
  // old extent's third sector stays as it was.
  for (uint32_t i = 0; i < 2; ++i) {
    // The first 16 bytes are sync, address and mode. The subheader starts right after them and is
    // checked through its submode bytes below.
    EXPECT_EQ(std::memcmp(RawSector(after, a.sector + i), RawSector(disc.before, a.sector + i), 16),
              0);
  }
  // 0x08 marks a data sector, and 0x89 adds end of record (0x01) and end of file (0x80). The marks
  // sat on the third sector before and must now be on the second, in both copies of the subheader,
  // which lie 4 bytes apart.
  EXPECT_EQ(RawSector(after, a.sector)[kSubmodeOffset], 0x08);
  EXPECT_EQ(RawSector(after, a.sector + 1)[kSubmodeOffset], 0x89);
  EXPECT_EQ(RawSector(after, a.sector + 1)[kSubmodeOffset + 4], 0x89);
  EXPECT_EQ(std::memcmp(RawSector(after, a.sector + 2), RawSector(disc.before, a.sector + 2),
                        kRawSectorSize),
            0);
  // Only the file's sectors and the two directory sectors changed.
  std::vector<uint32_t> changed;
  for (uint32_t lba = 0; lba * kRawSectorSize < after.size(); ++lba) {
    if (std::memcmp(RawSector(after, lba), RawSector(disc.before, lba), kRawSectorSize) != 0) {
      changed.push_back(lba);
    }
  }
  // Two sectors of the file, one directory sector of the primary tree and one of the Joliet tree.
  EXPECT_EQ(changed.size(), 4u);
  ExpectSoundEverywhere(disc.bin);
  // libcdio sees the new size and reads the new bytes.
  const auto listing = LibcdioListing(disc.cue, true);
  EXPECT_NE(
      std::find(listing.begin(), listing.end(), "/A.DAT " + std::to_string(a.sector) + " 2100"),
      listing.end());
  auto read = LibcdioReadSectors(disc.cue, a.sector, 2, disc.dir / "s");
  // Two whole sectors give 4096 bytes, so the padding after byte 2100 is cut off before comparing.
  read.resize(content.size());
  EXPECT_EQ(read, content);
}

TEST(DiscReplace, GrowsIntoFreeSectorsAfterTheLastFile) {
  RawDisc disc;
  // The last file: 3 Form 2 sectors with free sectors after them up to the volume's end.
  const DiscEntry movie = disc.Entry("/DATA/MOVIE.STR");
  ASSERT_GT(movie.sector, disc.Entry("/DATA/GAME.BIN").sector);
  const auto content = Pattern(7 * kForm2DataSize, 8);
  const auto result = ReplaceFile(disc.bin, "/DATA/MOVIE.STR", disc.NewFile(content), {});
  EXPECT_FALSE(result.relocated);
  EXPECT_EQ(result.new_sector, movie.sector);
  EXPECT_EQ(result.new_sectors, 7u);
  EXPECT_EQ(result.new_size, 7u * 2048);  // a file with Form 2 sectors counts 2048 per sector
  EXPECT_EQ(result.new_volume_size, result.old_volume_size);
  const auto after = ReadFileBytes(disc.bin);
  EXPECT_EQ(after.size(), disc.before.size());
  // The old last sector lies inside the file now, without its marks; the new sectors are
  // Form 2 sectors like the file's own, and the last of them has the marks.
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(RawSector(after, movie.sector + i)[kSubmodeOffset], i == 6 ? 0xA9 : 0x28) << i;
  }
  EXPECT_EQ(Extract(disc.bin, "/DATA/MOVIE.STR"), content);
  ExpectSoundEverywhere(disc.bin);
}

TEST(DiscReplace, LargerFileIsRefusedThenRelocated) {
  RawDisc disc;
  const DiscEntry a = disc.Entry("/A.DAT");
  const DiscEntry b = disc.Entry("/B.DAT");
  // The case depends on B.DAT starting right behind A.DAT's three sectors, which leaves no room
  // for a fourth.
  ASSERT_EQ(b.sector, a.sector + 3);
  const auto content = Pattern(7000, 9);  // 4 sectors, 3 free
  try {
    ReplaceFile(disc.cue, "/A.DAT", disc.NewFile(content), {});
    ADD_FAILURE() << "no error";
  } catch (const DiscError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("needs 4 sectors, but only 3 are free"), std::string::npos) << message;
    EXPECT_NE(message.find("--relocate"), std::string::npos) << message;
  }
  EXPECT_EQ(ReadFileBytes(disc.bin), disc.before);
  // A refusal must also clean up after itself, so the directory is searched for temporary files.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(disc.dir.path())) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string& n) { return n.find(".tmp") != std::string::npos; }),
            0);

  ReplaceOptions relocate;
  relocate.relocate = true;
  const auto result = ReplaceFile(disc.cue, "/A.DAT", disc.NewFile(content), relocate);
  // The volume fills the whole image here, so the first sector past the old end is where the moved
  // file goes and also the old volume size.
  const uint32_t old_end = static_cast<uint32_t>(disc.before.size() / kRawSectorSize);
  EXPECT_TRUE(result.relocated);
  EXPECT_EQ(result.new_sector, old_end);
  EXPECT_EQ(result.new_volume_size, old_end + 4);
  const auto after = ReadFileBytes(disc.bin);
  ASSERT_EQ(after.size(), disc.before.size() + 4 * kRawSectorSize);
  // The system area in front of the descriptors is no part of the file system and must survive a
  // relocation.
  EXPECT_EQ(std::memcmp(after.data(), disc.before.data(), 16 * kRawSectorSize), 0);
  // The old sectors stay; every record points at the new ones; the volume size follows in the
  // primary and the Joliet descriptor, both byte orders.
  EXPECT_EQ(
      std::memcmp(RawSector(after, a.sector), RawSector(disc.before, a.sector), 3 * kRawSectorSize),
      0);
  for (const std::string& key : {std::string("A.DAT;1"), Joliet("A.DAT")}) {
    const auto records = RecordsNamed(after, key);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].extent_le, old_end);
    EXPECT_EQ(records[0].extent_be, old_end);
    EXPECT_EQ(records[0].size_le, 7000u);
    EXPECT_EQ(records[0].size_be, 7000u);
  }
  for (uint32_t lba : {16u, 17u}) {
    // Byte 0 of a descriptor is its type and the identifier follows it. The volume size is at byte
    // 80 in little-endian and again at 84 in big-endian.
    const uint8_t* pvd = RawSector(after, lba) + kMode2DataOffset;
    ASSERT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
    EXPECT_EQ(GetLittle32(pvd + 80), old_end + 4) << lba;
    EXPECT_EQ(GetBig32(pvd + 84), old_end + 4) << lba;
  }
  // New sectors: sync, their own address, the file's subheader, the end marks on the last.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* s = RawSector(after, old_end + i);
    // The sync pattern, the address and the mode byte together fill all 16 bytes, so nothing
    // uninitialised is compared.
    uint8_t header[16];
    WriteSync(header);
    WriteAddress(header, old_end + i);
    header[kModeOffset] = 2;
    EXPECT_EQ(std::memcmp(s, header, 16), 0) << i;
    EXPECT_EQ(s[kSubmodeOffset], i == 3 ? 0x89 : 0x08) << i;
  }
  EXPECT_EQ(Extract(disc.cue, "/A.DAT"), content);
  // B.DAT stood in the way of growing in place, so it is the file an overlong write would have
  // damaged.
  EXPECT_EQ(Extract(disc.cue, "/B.DAT"), disc.files.at("B.DAT"));
  ExpectSoundEverywhere(disc.bin);
  const auto listing = LibcdioListing(disc.cue, true);
  EXPECT_NE(
      std::find(listing.begin(), listing.end(), "/A.DAT " + std::to_string(old_end) + " 7000"),
      listing.end());
  auto read = LibcdioReadSectors(disc.cue, old_end, 4, disc.dir / "s");
  read.resize(content.size());
  EXPECT_EQ(read, content);
}

TEST(DiscReplace, RelocationRefusedWhenATrackFollows) {
  RawDisc disc;
  auto raw = disc.before;
  const size_t data_sectors = raw.size() / kRawSectorSize;
  // The 200 added sectors of 0x11 stand in for audio and lie exactly where a relocated file would
  // be appended.
  raw.resize(raw.size() + 200 * kRawSectorSize, 0x11);
  WriteFileBytes(disc.bin, raw);
  char index[64];
  // Cue times count 75 frames a second and 4500 a minute from the start of the file, without the
  // two-second offset of sector addresses. Sector 400 would be 00:05:25.
  std::snprintf(index, sizeof index, "    INDEX 01 %02zu:%02zu:%02zu\n", data_sectors / 4500,
                data_sectors / 75 % 60, data_sectors % 75);
  const std::string cue =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n" +
      std::string(index);
  WriteFileBytes(disc.cue, std::vector<uint8_t>(cue.begin(), cue.end()));
  ReplaceOptions relocate;
  relocate.relocate = true;
  try {
    ReplaceFile(disc.cue, "/A.DAT", disc.NewFile(Pattern(7000, 1)), relocate);
    ADD_FAILURE() << "no error";
  } catch (const DiscError& e) {
    EXPECT_NE(std::string(e.what()).find("another track follows the data track"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ReadFileBytes(disc.bin), raw);
  // In place it works, and the audio stays as it was.
  ReplaceFile(disc.cue, "/A.DAT", disc.NewFile(Pattern(6000, 1)), relocate);
  const auto after = ReadFileBytes(disc.bin);
  EXPECT_TRUE(std::equal(after.end() - 200 * kRawSectorSize, after.end(),
                         raw.end() - 200 * kRawSectorSize));
  EXPECT_EQ(Extract(disc.cue, "/A.DAT"), Pattern(6000, 1));
}

TEST(DiscReplace, Form2SectorsKeepAnEmptyEdc) {
  RawDisc disc;
  const DiscEntry movie = disc.Entry("/DATA/MOVIE.STR");  // 3 Form 2 sectors
  // The first sector carries no EDC (0), the others do.
  auto raw = disc.before;
  std::memset(raw.data() + size_t{movie.sector} * kRawSectorSize + 2348, 0, 4);
  WriteFileBytes(disc.bin, raw);
  const auto content = Pattern(2 * kForm2DataSize + 100, 4);
  ReplaceOptions pad;
  pad.pad = true;
  const auto result = ReplaceFile(disc.bin, "/DATA/MOVIE.STR", disc.NewFile(content), pad);
  EXPECT_EQ(result.padding, kForm2DataSize - 100u);
  EXPECT_EQ(result.new_sectors, 3u);
  EXPECT_EQ(result.new_size, 3u * 2048);
  const auto after = ReadFileBytes(disc.bin);
  const uint8_t* first = RawSector(after, movie.sector);
  EXPECT_EQ(KindOf(first), SectorKind::kMode2Form2);
  EXPECT_EQ(GetLittle32(first + 2348), 0u);
  EXPECT_NE(GetLittle32(RawSector(after, movie.sector + 1) + 2348), 0u);
  auto extracted = Extract(disc.bin, "/DATA/MOVIE.STR");
  ASSERT_EQ(extracted.size(), 3u * kForm2DataSize);
  extracted.resize(content.size());
  EXPECT_EQ(extracted, content);
  ExpectSoundEverywhere(disc.bin);
}

// Content of several batches of sectors (read a batch at a time), ending inside its last
// sector, on a raw Mode 2 image and a plain one: libcdio reads it back whole.
TEST(DiscReplace, ContentOfManyBatchesIsWrittenWhole) {
  RawDisc disc;
  ReplaceOptions relocate;
  relocate.relocate = true;
  const auto content = Pattern(600 * 2048 + 777, 12);  // 601 sectors
  const auto result = ReplaceFile(disc.cue, "/A.DAT", disc.NewFile(content), relocate);
  ASSERT_EQ(result.new_sectors, 601u);
  EXPECT_EQ(Extract(disc.cue, "/A.DAT"), content);
  auto read = LibcdioReadSectors(disc.cue, result.new_sector, 601, disc.dir / "s");
  ASSERT_EQ(read.size(), 601u * 2048);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), read.begin()));
  EXPECT_TRUE(std::all_of(read.begin() + static_cast<std::ptrdiff_t>(content.size()), read.end(),
                          [](uint8_t b) { return b == 0; }));
  ExpectSoundEverywhere(disc.bin);

  ReplaceFile(disc.iso_path, "/A.DAT", disc.NewFile(content), relocate);
  const auto oracle = Shell("iso-read --no-header -i " + Q(disc.iso_path) + " -e /A.DAT -o " +
                            Q(disc.dir / "oracle"));
  ASSERT_EQ(oracle.status, 0) << oracle.out;
  EXPECT_EQ(ReadFileBytes(disc.dir / "oracle"), content);
}

TEST(DiscReplace, Mode1AndPlainImages) {
  SampleDisc disc;
  // Mode 1 sectors have no subheader, so this covers the path without submode marks. B.DAT's 3000
  // bytes and the new 4000 both take 2 sectors, so it fits in place.
  WriteFileBytes(disc.dir / "mode1.bin", testing::ToRaw(disc.iso, 1));
  const auto content = Pattern(4000, 3);
  WriteFileBytes(disc.dir / "new.dat", content);
  ReplaceFile(disc.dir / "mode1.bin", "/B.DAT", disc.dir / "new.dat", {});
  EXPECT_EQ(Extract(disc.dir / "mode1.bin", "/B.DAT"), content);
  ExpectSoundEverywhere(disc.dir / "mode1.bin");

  ReplaceOptions relocate;
  relocate.relocate = true;
  // 30000 bytes need 15 sectors where B.DAT has 2, so the file has to move.
  const auto big = Pattern(30000, 5);
  WriteFileBytes(disc.dir / "big.dat", big);
  const auto result = ReplaceFile(disc.iso_path, "/B.DAT", disc.dir / "big.dat", relocate);
  EXPECT_TRUE(result.relocated);
  // iso-read comes from libcdio and follows the directory record on its own, so it confirms the
  // new extent and size independently.
  const auto read = Shell("iso-read --no-header -i " + Q(disc.iso_path) + " -e /B.DAT -o " +
                          Q(disc.dir / "oracle"));
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(ReadFileBytes(disc.dir / "oracle"), big);
  EXPECT_EQ(Extract(disc.iso_path, "/DATA/GAME.BIN"), disc.files.at("DATA/GAME.BIN"));
  // Emptied: the record says 0 bytes, the sectors stay.
  WriteFileBytes(disc.dir / "empty.dat", {});
  ReplaceFile(disc.iso_path, "/A.DAT", disc.dir / "empty.dat", {});
  EXPECT_EQ(Extract(disc.iso_path, "/A.DAT"), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// Found by the fuzzer: a file record pointing at the root directory's sector; writing the file
// there would have destroyed the tree.
TEST(DiscReplace, NeverWritesOverTheFileSystemOrAnotherFile) {
  testing::SampleDisc disc;
  const uint32_t root = GetLittle32(&disc.iso[16 * 2048 + 156 + 2]);
  const auto a = disc.Entry("/A.DAT");
  const auto b = disc.Entry("/B.DAT");
  const struct {
    uint32_t extent;
    const char* expected;
  } cases[] = {
      {root, "the file system uses for its own structures"},
      {b.sector - 1, "shares its sectors with \"/B.DAT\""},
  };
  for (const auto& c : cases) {
    auto iso = disc.iso;
    const std::string key = "A.DAT;1";
    const auto at = std::search(iso.begin(), iso.end(), key.begin(), key.end()) - iso.begin() - 33;
    ASSERT_EQ(GetLittle32(&iso[at + 2]), a.sector);
    PutBoth32(&iso[at + 2], c.extent);
    const auto path = disc.dir / "bad.bin";
    testing::WriteFileBytes(path, testing::ToRaw(iso, 2));
    const auto before = testing::ReadFileBytes(path);
    testing::WriteFileBytes(disc.dir / "new.dat", testing::Pattern(3000, 1));
    try {
      ReplaceFile(path, "/A.DAT", disc.dir / "new.dat", {});
      ADD_FAILURE() << "no error";
    } catch (const DiscError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::ReadFileBytes(path), before);
  }
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// A stop (Ctrl-C on the command line) at any step leaves the image whole and no file beside it.
TEST(DiscReplace, StoppedLeavesTheImageAsItWas) {
  testing::SampleDisc disc;
  // The image has a directory to itself, so a leftover file shows in a plain count of entries;
  // new.dat stays outside it.
  const auto path = disc.dir / "image" / "game.bin";
  fs::create_directories(path.parent_path());
  testing::WriteFileBytes(path, disc.Raw());
  const auto before = testing::ReadFileBytes(path);
  // A thousand sectors give the replacement enough work to ask about stopping more than five
  // times, which the last case needs.
  testing::WriteFileBytes(disc.dir / "new.dat", testing::Pattern(1000 * 2048, 1));
  for (int allowed : {0, 1, 2, 5}) {
    SCOPED_TRACE(allowed);
    ReplaceOptions options;
    options.relocate = true;
    int asked = 0;
    // Lets the first questions pass and then says stop for good: with 2 allowed the answers are
    // false, false, true. The counter starts again for each case.
    options.stop_requested = [&] { return asked++ >= allowed; };
    try {
      ReplaceFile(path, "/DATA/GAME.BIN", disc.dir / "new.dat", options);
      ADD_FAILURE() << "not stopped";
    } catch (const DiscError& e) {
      EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::ReadFileBytes(path), before);
    // One entry means that only the image itself is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// Files that share a sector: genisoimage gives a 0-byte file the next file's sector, xorriso
// gives every 0-byte file one sector, and a crafted image may start two files at one sector.
// Only the records of the file replaced (its path in the primary and the Joliet tree) change;
// writing where another file lies is refused, and --relocate gives the file sectors of its own.
TEST(DiscReplace, FilesSharingASectorKeepTheirRecords) {
  struct Case {
    const char* name;
    const char* maker;  // "genisoimage" or "xorriso"
    std::map<std::string, std::vector<uint8_t>> files;
    std::string target;
    size_t new_size;
    std::string sharer;   // the file the refusal names
    std::string crafted;  // a file whose records are made to start at the sharer's sector
  };
  const std::vector<Case> cases = {
      {"genisoimage, the file",
       "genisoimage",
       {{"ONE.BIN", {'x'}}, {"EMPTY.DAT", {}}},
       "/ONE.BIN",
       5,
       "/EMPTY.DAT",
       ""},
      {"genisoimage, the 0-byte file",
       "genisoimage",
       {{"ONE.BIN", {'x'}}, {"EMPTY.DAT", {}}},
       "/EMPTY.DAT",
       3,
       "/ONE.BIN",
       ""},
      {"xorriso, 0-byte files",
       "xorriso",
       {{"A.DAT", {}}, {"B.DAT", {}}, {"C.DAT", {'h', 'e', 'l', 'l', 'o'}}},
       "/A.DAT",
       2000,
       "/B.DAT",
       ""},
      {"crafted, the shorter file",
       "xorriso",
       {{"BIG.DAT", Pattern(300000, 1)}, {"SMALL.DAT", Pattern(18000, 2)}},
       "/SMALL.DAT",
       100,
       "/BIG.DAT",
       "/SMALL.DAT"},
      {"crafted, the longer file",
       "xorriso",
       {{"BIG.DAT", Pattern(300000, 1)}, {"SMALL.DAT", Pattern(18000, 2)}},
       "/BIG.DAT",
       1000,
       "/SMALL.DAT",
       "/SMALL.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    fs::create_directory(dir / "tree");
    for (const auto& [name, content] : c.files) WriteFileBytes(dir / "tree" / name, content);
    const fs::path iso = dir / "disc.iso";
    const std::string maker =
        std::string(c.maker) == "xorriso" ? "xorriso -as mkisofs -quiet" : "genisoimage -quiet";
    const auto made = Shell(maker + " -J -o " + Q(iso) + " " + Q(dir / "tree"));
    ASSERT_EQ(made.status, 0) << made.out;
    if (!c.crafted.empty()) {
      auto bytes = ReadFileBytes(iso);
      DiscImage image = DiscImage::FromStream(std::make_unique<MemoryStream>(bytes), "disc.iso");
      const FileSystem fs = FileSystem::Read(image);
      const DiscEntry moved = *fs.Find(c.crafted);
      const uint32_t to = fs.Find(c.crafted == "/SMALL.DAT" ? "/BIG.DAT" : "/SMALL.DAT")->sector;
      int patched = 0;
      for (size_t at = 17 * 2048; at + 34 <= bytes.size(); ++at) {
        if (GetLittle32(&bytes[at + 2]) == moved.sector &&
            GetBig32(&bytes[at + 6]) == moved.sector &&
            GetLittle32(&bytes[at + 10]) == moved.size) {
          PutBoth32(&bytes[at + 2], to);
          ++patched;
        }
      }
      ASSERT_EQ(patched, 2);  // the primary and the Joliet record
      WriteFileBytes(iso, bytes);
    }
    std::map<std::string, std::vector<uint8_t>> contents;  // every file as read before
    for (const auto& [name, content] : c.files) contents["/" + name] = Extract(iso, "/" + name);
    const auto primary_before = LibcdioListing(iso, false, "--no-joliet");
    const auto joliet_before = LibcdioListing(iso, false);
    const auto before = ReadFileBytes(iso);
    const auto content = Pattern(c.new_size, 7);
    WriteFileBytes(dir / "new.dat", content);

    try {
      ReplaceFile(iso, c.target, dir / "new.dat", {});
      ADD_FAILURE() << "no error";
    } catch (const DiscError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + c.target + "\" shares its sectors with \"" +
                                           c.sharer + "\""),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("--relocate"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(iso), before);

    ReplaceOptions relocate;
    relocate.relocate = true;
    const auto result = ReplaceFile(iso, c.target, dir / "new.dat", relocate);
    EXPECT_TRUE(result.relocated);
    EXPECT_EQ(result.records, 2u);
    // libcdio sees the other files as they were, in both trees, and the new one in its place.
    for (const auto& [options, listing] : {std::pair{std::string("--no-joliet"), primary_before},
                                           std::pair{std::string(), joliet_before}}) {
      SCOPED_TRACE("iso-info " + options);
      auto expected = listing;
      for (auto& line : expected) {
        std::string upper = line;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.rfind(c.target + " ", 0) == 0) {
          line = line.substr(0, c.target.size()) + " " + std::to_string(result.new_sector) + " " +
                 std::to_string(c.new_size);
        }
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(LibcdioListing(iso, false, options), expected);
    }
    // genisoimage's names carry the ";1" version, xorriso's do not.
    auto read = Shell("iso-read --no-header -i " + Q(iso) + " -e '" + c.target + "' -o " +
                      Q(dir / "oracle"));
    if (read.status != 0) {
      read = Shell("iso-read --no-header -i " + Q(iso) + " -e '" + c.target + ";1' -o " +
                   Q(dir / "oracle"));
    }
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(ReadFileBytes(dir / "oracle"), content);
    for (const auto& [name, bytes] : contents) {
      EXPECT_EQ(Extract(iso, name), name == c.target ? content : bytes) << name;
    }
  }
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// A Form 2 file (MOVIE.STR: file number 1, channel 3, submode 0x28, the end marks on its last
// sector) put back longer, in place or relocated, and shorter: every sector of the new extent
// has the file's own form, numbers and submode, the end marks are on the new last sector only,
// and the file reads back as exactly the bytes put in (libcdio's cd-read agrees). Content that
// stops inside a Form 2 sector is refused unless padded.
TEST(DiscReplace, Form2FilesKeepTheirFormWherever) {
  struct Case {
    const char* name;
    size_t size;
    bool relocate, pad;
    bool relocated;
    uint32_t padding;
    std::string refusal;  // when refused
  };
  const std::vector<Case> cases = {
      {"longer, in place", 5 * kForm2DataSize, false, false, false, 0, ""},
      {"longer, relocated", 1000 * kForm2DataSize, true, false, true, 0, ""},
      {"shorter, in place", 2 * kForm2DataSize, false, false, false, 0, ""},
      {"cut short", 2 * kForm2DataSize + 10, false, false, false, 0,
       "which hold 2324 bytes each and are read back whole: its last sector would hold 2314 "
       "bytes that are not in the file (--pad fills them with zeros)"},
      {"cut short, padded", 2 * kForm2DataSize + 10, false, true, false, kForm2DataSize - 10, ""},
      {"cut short, padded, relocated", 1000 * kForm2DataSize + 1, true, true, true,
       kForm2DataSize - 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawDisc disc;
    const DiscEntry movie = disc.Entry("/DATA/MOVIE.STR");
    auto raw = disc.before;
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t* s = raw.data() + size_t{movie.sector + i} * kRawSectorSize;
      s[16] = s[20] = 1;  // file number
      s[17] = s[21] = 3;  // channel
      EncodeSector(s, SectorKind::kMode2Form2);
    }
    WriteFileBytes(disc.bin, raw);
    const auto content = Pattern(c.size, 11);
    ReplaceOptions options;
    options.relocate = c.relocate;
    options.pad = c.pad;
    ReplaceResult result;
    try {
      result = ReplaceFile(disc.cue, "/DATA/MOVIE.STR", disc.NewFile(content), options);
      EXPECT_EQ(c.refusal, "") << "no error";
    } catch (const DiscError& e) {
      EXPECT_NE(c.refusal, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_EQ(ReadFileBytes(disc.bin), raw);
      continue;
    }
    EXPECT_EQ(result.relocated, c.relocated);
    EXPECT_EQ(result.padding, c.padding);
    const uint32_t sectors = static_cast<uint32_t>((c.size + c.padding) / kForm2DataSize);
    EXPECT_EQ(result.new_sectors, sectors);
    EXPECT_EQ(result.new_size, sectors * 2048);
    const auto after = ReadFileBytes(disc.bin);
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint8_t* s = RawSector(after, result.new_sector + i);
      EXPECT_EQ(KindOf(s), SectorKind::kMode2Form2) << i;
      EXPECT_EQ(s[16], 1) << i;
      EXPECT_EQ(s[17], 3) << i;
      EXPECT_EQ(s[kSubmodeOffset], i + 1 == sectors ? 0xA9 : 0x28) << i;
      EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << i;
    }
    auto expected = content;
    expected.resize(content.size() + c.padding, 0);
    EXPECT_EQ(Extract(disc.cue, "/DATA/MOVIE.STR"), expected);
    const auto read =
        Shell("cd-read --no-header --cue-file " + Q(disc.cue) + " --mode m2f2 --start " +
              std::to_string(result.new_sector) + " --number " + std::to_string(sectors) +
              " --output-file " + Q(disc.dir / "oracle"));
    ASSERT_EQ(read.status, 0) << read.out;
    // cd-read gives 2324 bytes of each Form 2 sector from its subheader on: the subheader and
    // all but the last 8 bytes of the user data.
    const auto oracle = ReadFileBytes(disc.dir / "oracle");
    ASSERT_EQ(oracle.size(), size_t{sectors} * kForm2DataSize);
    for (uint32_t i = 0; i < sectors; ++i) {
      const uint8_t* s = oracle.data() + size_t{i} * kForm2DataSize;
      EXPECT_EQ(s[2], i + 1 == sectors ? 0xA9 : 0x28) << i;
      EXPECT_EQ(
          std::memcmp(s + 8, expected.data() + size_t{i} * kForm2DataSize, kForm2DataSize - 8), 0)
          << i;
    }
    ExpectSoundEverywhere(disc.bin);
  }
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// What replace may not write or read: a cue sheet's FILE is followed only to a regular file
// inside the sheet's folder, and the new content may not be the image (by any name) or the
// original kept beside it. Each refusal leaves every file as it was; a link inside the folder
// is written through.
TEST(DiscReplace, RefusesLinksOutOfTheFolderAndTheImageAsItsOwnInput) {
  struct Case {
    const char* name;
    // Lays out the files under `dir` (game.bin and game.cue are there); returns the image to
    // name and the new content's file.
    std::function<std::pair<fs::path, fs::path>(const fs::path& dir)> setup;
    std::string refusal;  // empty: replaced
  };
  auto new_file = [](const fs::path& dir) {
    WriteFileBytes(dir / "new.dat", Pattern(1000, 3));
    return dir / "new.dat";
  };
  auto sheet_linking = [&](const fs::path& dir, const std::string& link, const fs::path& to,
                           const std::string& file) {
    fs::create_directories(dir / "sheet");
    fs::create_symlink(to, dir / "sheet" / link);
    const std::string cue =
        "FILE \"" + file + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    WriteFileBytes(dir / "sheet" / "game.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
    return std::pair{dir / "sheet" / "game.cue", new_file(dir)};
  };
  const std::vector<Case> cases = {
      {"FILE a link to an image outside",
       [&](const fs::path& dir) {
         return sheet_linking(dir, "game.bin", "../game.bin", "game.bin");
       },
       "is a symbolic link to "},
      {"FILE in a linked folder leading out",
       [&](const fs::path& dir) { return sheet_linking(dir, "sub", "..", "sub/game.bin"); },
       "outside the cue sheet's folder"},
      {"FILE a link inside the folder",
       [&](const fs::path& dir) {
         fs::create_directories(dir / "sheet" / "images");
         fs::rename(dir / "game.bin", dir / "sheet" / "images" / "game.bin");
         return sheet_linking(dir, "game.bin", "images/game.bin", "game.bin");
       },
       ""},
      {"the image the sheet names",
       [](const fs::path& dir) {
         return std::pair{dir / "game.cue", dir / "game.bin"};
       },
       "game.bin is the image itself; give another FILE"},
      {"the sheet",
       [](const fs::path& dir) {
         return std::pair{dir / "game.cue", dir / "game.cue"};
       },
       "game.cue is the image itself"},
      {"the image, named directly",
       [](const fs::path& dir) {
         return std::pair{dir / "game.bin", dir / "game.bin"};
       },
       "game.bin is the image itself"},
      {"a link to the image",
       [](const fs::path& dir) {
         fs::create_symlink("game.bin", dir / "link.bin");
         return std::pair{dir / "game.cue", dir / "link.bin"};
       },
       "link.bin is the image itself"},
      {"a hard link to the image",
       [](const fs::path& dir) {
         fs::create_hard_link(dir / "game.bin", dir / "hard.bin");
         return std::pair{dir / "game.cue", dir / "hard.bin"};
       },
       "hard.bin is the image itself"},
      {"the image's original",
       [](const fs::path& dir) {
         fs::copy_file(dir / "game.bin", dir / "game.bin.orig");
         return std::pair{dir / "game.cue", dir / "game.bin.orig"};
       },
       "game.bin.orig is the original kept beside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawDisc disc;
    const auto [image, input] = c.setup(disc.dir.path());
    std::map<fs::path, std::vector<uint8_t>> before;
    for (const auto& item : fs::recursive_directory_iterator(disc.dir.path())) {
      if (item.is_regular_file() && !item.is_symlink())
        before[item.path()] = ReadFileBytes(item.path());
    }
    ReplaceOptions relocate;
    relocate.relocate = true;
    try {
      ReplaceFile(image, "/B.DAT", input, relocate);
      EXPECT_EQ(c.refusal, "") << "no error";
    } catch (const DiscError& e) {
      EXPECT_NE(c.refusal, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    for (const auto& [path, bytes] : before) {
      const bool written = c.refusal.empty() && path.filename() == "game.bin";
      EXPECT_EQ(ReadFileBytes(path) == bytes, !written) << path;
    }
    if (c.refusal.empty()) {
      EXPECT_TRUE(fs::is_symlink(disc.dir / "sheet" / "game.bin"));
      EXPECT_EQ(Extract(image, "/B.DAT"), Pattern(1000, 3));
    }
  }
}

}  // namespace
}  // namespace binrepack::disc
