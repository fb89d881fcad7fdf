// Putting a new version of a file into a CD image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  // If the ISO tool placed GAME.BIN behind the movie, there would be no free space to grow into
  // and the test would prove nothing.
  ASSERT_GT(movie.sector, disc.Entry("/DATA/GAME.BIN").sector);
  // The content is 15181 bytes. The three existing Form 2 sectors take 3 * 2324 = 6972, and the
  // other 8209 need five Form 1 sectors of 2048, which makes 8 sectors.
  const auto content = Pattern(3 * kForm2DataSize + 4 * 2048 + 17, 8);
  const auto result = ReplaceFile(disc.bin, "/DATA/MOVIE.STR", disc.NewFile(content), {});
  EXPECT_FALSE(result.relocated);
  EXPECT_EQ(result.new_sector, movie.sector);
  EXPECT_EQ(result.new_sectors, 8u);
  EXPECT_EQ(result.new_size, 8u * 2048);  // a file with Form 2 sectors counts 2048 per sector
  EXPECT_EQ(result.new_volume_size, result.old_volume_size);
  const auto after = ReadFileBytes(disc.bin);
  EXPECT_EQ(after.size(), disc.before.size());
  // The old last sector lies inside the file now, without its marks; the new sectors are
  // Form 1 data sectors and the last of them has the marks.
  EXPECT_EQ(RawSector(after, movie.sector + 2)[kSubmodeOffset], 0x28);
  for (uint32_t i = 3; i < 8; ++i) {
    EXPECT_EQ(RawSector(after, movie.sector + i)[kSubmodeOffset], i == 7 ? 0x89 : 0x08) << i;
  }
  auto extracted = Extract(disc.bin, "/DATA/MOVIE.STR");
  // The directory size counts whole sectors, so the exact length is lost and extraction returns
  // 17212 bytes, padding included. The content is compared after cutting that off.
  ASSERT_EQ(extracted.size(), 3u * kForm2DataSize + 5 * 2048);
  extracted.resize(content.size());
  EXPECT_EQ(extracted, content);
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
  // A Form 2 sector's EDC lies behind its data, at 24 + 2324 = 2348. Zero there means that the
  // sector carries none.
  std::memset(raw.data() + size_t{movie.sector} * kRawSectorSize + 2348, 0, 4);
  WriteFileBytes(disc.bin, raw);
  const auto content = Pattern(2 * kForm2DataSize + 100, 4);
  const auto result = ReplaceFile(disc.bin, "/DATA/MOVIE.STR", disc.NewFile(content), {});
  EXPECT_EQ(result.new_sectors, 3u);
  EXPECT_EQ(result.new_size, 3u * 2048);
  const auto after = ReadFileBytes(disc.bin);
  const uint8_t* first = RawSector(after, movie.sector);
  EXPECT_EQ(KindOf(first), SectorKind::kMode2Form2);
  // The sector's data changed, yet the field must stay zero; the next sector had an EDC and must
  // have one again.
  EXPECT_EQ(GetLittle32(first + 2348), 0u);
  EXPECT_NE(GetLittle32(RawSector(after, movie.sector + 1) + 2348), 0u);
  auto extracted = Extract(disc.bin, "/DATA/MOVIE.STR");
  ASSERT_EQ(extracted.size(), 3u * kForm2DataSize);
  extracted.resize(content.size());
  EXPECT_EQ(extracted, content);
  ExpectSoundEverywhere(disc.bin);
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
  // The primary descriptor is sector 16, its root directory record starts at byte 156, and the
  // extent is 2 bytes into the record.
  const uint32_t root = GetLittle32(&disc.iso[16 * 2048 + 156 + 2]);
  const auto a = disc.Entry("/A.DAT");
  const auto b = disc.Entry("/B.DAT");
  const struct {
    uint32_t extent;
    const char* expected;
  } cases[] = {
      {root, "the file system uses for its own structures"},
      {b.sector - 1, "the file system uses for another file"},
  };
  for (const auto& c : cases) {
    auto iso = disc.iso;
    const std::string key = "A.DAT;1";
    // The name is 33 bytes into its record, so stepping back gives the record's start. Joliet
    // names have zero bytes between the letters, so this key cannot match there and only the
    // primary tree is altered.
    const auto at = std::search(iso.begin(), iso.end(), key.begin(), key.end()) - iso.begin() - 33;
    // Confirms that the match is really A.DAT's record before it is patched.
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
