// Reading CD images: our reader against libcdio's, cue sheets, and hostile images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "nested_tree_iso.h"
#include "sample_disc.h"

namespace binrepack::disc {
namespace {

namespace fs = std::filesystem;
using testing::LibcdioListing;
using testing::LibcdioReadSectors;
using testing::Q;
using testing::ReadFileBytes;
using testing::SampleDisc;
using testing::Shell;
using testing::WriteBinCue;
using testing::WriteFileBytes;

// Formats each file as "path sector size" and sorts, the same shape LibcdioListing returns, so the
// two vectors can be compared with ==. Folders are left out because that listing keeps file lines
// only.
std::vector<std::string> OurListing(const fs::path& path) {
  DiscImage image = DiscImage::Open(path);
  const FileSystem fs = FileSystem::Read(image);
  std::vector<std::string> files;
  for (const auto& entry : fs.Entries()) {
    if (!entry.directory) {
      files.push_back(entry.path + " " + std::to_string(entry.sector) + " " +
                      std::to_string(entry.size));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Opens the image and reads its tree afresh on each call, so the result reflects the bytes on disk
// at that moment. A DiscError from opening, finding or extracting passes to the caller.
std::vector<uint8_t> Extract(const fs::path& path, const std::string& file) {
  DiscImage image = DiscImage::Open(path);
  const FileSystem fs = FileSystem::Read(image);
  MemoryStream out;
  ExtractFile(image, FindFile(image, fs, file), out);
  return out.TakeBytes();
}

// Runs `action` and returns the DiscError's message ("" when none was raised).
template <typename Action>
std::string ErrorOf(Action action) {
  // Other exception types pass through and fail the test. Since "" stands for "no error", a search
  // for an expected text in the result also fails when nothing was raised.
  try {
    action();
  } catch (const DiscError& e) {
    return e.what();
  }
  return "";
}

TEST(DiscReader, AgreesWithLibcdioOnPlainAndRawImages) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto expected = LibcdioListing(disc.iso_path, false);
  // Stops here unless libcdio found four files; without this, two empty listings would count as
  // agreement.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(OurListing(disc.iso_path), expected);
  EXPECT_EQ(OurListing(cue), LibcdioListing(cue, true));
  EXPECT_EQ(OurListing(disc.dir / "game.bin"), expected);  // found by the sync pattern

  for (const auto& [name, content] : disc.files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Extract(disc.iso_path, name), content);
    EXPECT_EQ(Extract(cue, name), content);
    const auto read = Shell("iso-read --no-header -i " + Q(disc.iso_path) + " -e " + Q(name) +
                            " -o " + Q(disc.dir / "oracle"));
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(ReadFileBytes(disc.dir / "oracle"), content);
    const auto entry = disc.Entry(name);
    // cd-read gives whole sectors of 2048 bytes, so the tail after the file's end has to be cut
    // before comparing. A file of 5000 bytes takes 3 sectors: 6144 bytes are read and the last
    // 1144 dropped.
    auto sectors = LibcdioReadSectors(cue, entry.sector, SectorsFor(entry.size), disc.dir / "s");
    sectors.resize(entry.size);
    EXPECT_EQ(sectors, content);
  }
}

TEST(DiscReader, FindsPathsWithoutCaseOrVersion) {
  SampleDisc disc;
  DiscImage image = DiscImage::Open(disc.iso_path);
  const FileSystem fs = FileSystem::Read(image);
  const DiscEntry* game = fs.Find("/DATA/GAME.BIN");
  ASSERT_NE(game, nullptr);
  // The spellings cover a missing leading slash, backslashes, mixed case and a ";1" version.
  // Comparing pointers shows that each finds the very same entry, not merely one with an equal
  // path.
  for (const char* spelling : {"data/game.bin", "\\Data\\Game.Bin;1", "DATA/GAME.BIN;1"}) {
    EXPECT_EQ(fs.Find(spelling), game) << spelling;
  }
  // A path must match as a whole: neither a prefix of a name nor a file's name without its folder
  // is enough. Find answers nullptr for these, while FindFile below raises a DiscError that tells
  // a folder from a missing file.
  EXPECT_EQ(fs.Find("/DATA/GAME.BI"), nullptr);
  EXPECT_EQ(fs.Find("/GAME.BIN"), nullptr);
  EXPECT_NE(ErrorOf([&] { FindFile(image, fs, "/DATA"); }).find("is a folder"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { FindFile(image, fs, "/NONE"); }).find("no file \"/NONE\""),
            std::string::npos);
}

TEST(DiscReader, Form2SectorsGiveTheirWholeUserData) {
  SampleDisc disc;
  auto raw = disc.Raw(true);
  WriteFileBytes(disc.dir / "movie.bin", raw);
  DiscImage image = DiscImage::Open(disc.dir / "movie.bin");
  const FileSystem fs = FileSystem::Read(image);
  const DiscEntry& movie = FindFile(image, fs, "/DATA/MOVIE.STR");
  EXPECT_EQ(FirstSectorKind(image, movie), SectorKind::kMode2Form2);
  EXPECT_EQ(FirstSectorKind(image, FindFile(image, fs, "/A.DAT")), SectorKind::kMode2Form1);
  MemoryStream out;
  // The length comes from the sectors' form and not from 2048 bytes per sector: 3 sectors of 2324
  // bytes give 6972 bytes, where Form 1 sectors would give at most 6144.
  EXPECT_EQ(ExtractFile(image, movie, out), 3u * kForm2DataSize);
  const auto& content = disc.files.at("DATA/MOVIE.STR");
  // The original content fills the first 2048 bytes of each 2324-byte piece, so the two sides
  // advance at different steps: for s = 1, content from byte 2048 is compared with output from
  // byte 2324.
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_TRUE(std::equal(content.begin() + s * 2048, content.begin() + (s + 1) * 2048,
                           out.Bytes().begin() + s * kForm2DataSize));
  }
}

// The place of `name`'s directory record in the plain image (the primary tree's record).
size_t RecordAt(const std::vector<uint8_t>& iso, const std::string& name) {
  // The name starts 33 bytes into a directory record, hence the subtraction at the end. The Joliet
  // tree stores names as two-byte characters, so this one-byte key can't match its records.
  const std::string key = name + ";1";
  const auto it = std::search(iso.begin(), iso.end(), key.begin(), key.end());
  EXPECT_NE(it, iso.end()) << name;
  return static_cast<size_t>(it - iso.begin()) - 33;
}

// A folder's name has no ";1" to search for, so the bare name could turn up elsewhere. The length
// byte before it and the folder bit at 25 confirm the hit. For "DATA" the length must be 4; the
// Joliet record has 8 there and is passed over. The loop's bound keeps the comparison inside the
// image.
size_t FolderRecordAt(const std::vector<uint8_t>& iso, const std::string& name) {
  // The root's record of a folder: length, ..., name length at 32, the name at 33.
  for (size_t at = 16 * 2048; at + 33 + name.size() < iso.size(); ++at) {
    if (iso[at + 32] == name.size() && std::memcmp(&iso[at + 33], name.data(), name.size()) == 0 &&
        (iso[at + 25] & 2)) {
      return at;
    }
  }
  ADD_FAILURE() << name;
  return 0;
}

TEST(DiscReader, HostileImagesGiveClearErrors) {
  SampleDisc disc;
  const auto game = disc.Entry("/DATA/GAME.BIN");
  struct Case {
    const char* name;
    // Works on the plain image with 2048-byte sectors, even when the case is then written as a raw
    // one; null leaves the bytes as they are.
    std::function<void(std::vector<uint8_t>& iso)> damage;
    bool raw;
    size_t cut_sectors;    // keep only this many sectors (0: all)
    std::string expected;  // in the message, after the image's name
  };
  // The primary descriptor is sector 16, its root directory record starts at byte 156, and a
  // record's extent is at byte 2, low byte first.
  const uint32_t root_extent = GetLittle32(&disc.iso[16 * 2048 + 156 + 2]);
  // Each case breaks one thing. Keeping game.sector + 2 sectors leaves the tree readable and cuts
  // the file itself. A record length of 20 can't hold the 33 bytes before the name. The block size
  // 2048 is 0x0800, stored low byte first at 128, so setting byte 129 to 4 makes it 0x0400, or
  // 1024.
  const std::vector<Case> cases = {
      {"not CD001", [](auto& iso) { iso[16 * 2048 + 1] = 'X'; }, true, 0,
       "sector 16: the volume descriptor is not \"CD001\""},
      {"truncated before the descriptor", nullptr, true, 10, "sector 16: past the end"},
      {"truncated inside a file", nullptr, true, game.sector + 2,
       "sector " + std::to_string(game.sector) + ": the file \"/DATA/GAME.BIN\""},
      {"directory loop",
       [&](auto& iso) {
         // The folder's record now points back at the root, so a walk that goes down into it meets
         // the root's own records again.
         const size_t at = FolderRecordAt(iso, "DATA");
         PutBoth32(&iso[at + 2], root_extent);
       },
       true, 0, "sector " + std::to_string(root_extent) + ": directory loop"},
      {"directory past the end",
       [&](auto& iso) { PutBoth32(&iso[FolderRecordAt(iso, "DATA") + 2], 4000000); }, false, 0,
       "sector 4000000: the directory \"/DATA\""},
      {"file past the end",
       [&](auto& iso) { PutBoth32(&iso[RecordAt(iso, "GAME.BIN") + 2], 4000000); }, true, 0,
       "sector 4000000: the file \"/DATA/GAME.BIN\""},
      {"broken record", [&](auto& iso) { iso[RecordAt(iso, "GAME.BIN")] = 20; }, false, 0,
       "sector " + std::to_string(game.record.sector) + ": broken directory record"},
      {"block size", [](auto& iso) { iso[16 * 2048 + 129] = 4; }, false, 0,
       "sector 16: logical blocks of 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto iso = disc.iso;
    if (c.damage) c.damage(iso);
    // Conversion follows the damage, so the offsets above stay those of the plain image and the
    // raw sectors are encoded over the damaged bytes.
    auto bytes = c.raw ? testing::ToRaw(iso, 2) : iso;
    // The cut counts in sectors of the format being written: 10 sectors are 23520 bytes of a raw
    // image but would be 20480 of a plain one.
    if (c.cut_sectors) bytes.resize(c.cut_sectors * (c.raw ? kRawSectorSize : kForm1DataSize));
    const auto path = disc.dir / (c.raw ? "bad.bin" : "bad.iso");
    WriteFileBytes(path, bytes);
    // Opening, reading the tree and extracting share one action because the cases fail at
    // different stages; whichever raises first supplies the message.
    const std::string message = ErrorOf([&] {
      DiscImage image = DiscImage::Open(path);
      const FileSystem fs = FileSystem::Read(image);
      MemoryStream out;
      ExtractFile(image, FindFile(image, fs, "/DATA/GAME.BIN"), out);
    });
    EXPECT_NE(message.find(path.string() + ", " + c.expected), std::string::npos) << message;
  }
  // A named pipe is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((disc.dir / "pipe.bin").c_str(), 0600), 0);
  EXPECT_NE(ErrorOf([&] { DiscImage::Open(disc.dir / "pipe.bin"); }).find("not a regular file"),
            std::string::npos);
  // Asking what a file is doesn't raise: where Open refuses the pipe with an error, the
  // description is just empty.
  EXPECT_EQ(DescribeDiscImage(disc.dir / "pipe.bin"), "");
  WriteFileBytes(disc.dir / "noise.bin", testing::Pattern(100000, 9));
  EXPECT_NE(ErrorOf([&] { DiscImage::Open(disc.dir / "noise.bin"); }).find("is not a CD image"),
            std::string::npos);
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CueSheet, DataTrackThenAudioInOneFile) {
  SampleDisc disc;
  auto raw = disc.Raw();
  const uint32_t data_sectors = static_cast<uint32_t>(raw.size() / kRawSectorSize);
  const auto audio = testing::Pattern(300 * kRawSectorSize, 5);
  raw.insert(raw.end(), audio.begin(), audio.end());
  WriteFileBytes(disc.dir / "two.bin", raw);
  // Turns a sector count into the sheet's minutes:seconds:frames, with 75 frames a second and 4500
  // a minute. 5000 sectors give 5000 / 4500 = 1, 66 % 60 = 6 and 5000 % 75 = 50, so "01:06:50".
  auto msf = [](uint32_t sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60,
                  sectors % 75);
    return std::string(text);
  };
  WriteText(disc.dir / "two.cue",
            "FILE \"two.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 " +
                msf(data_sectors) + "\r\n    INDEX 01 " + msf(data_sectors + 150) + "\r\n");
  DiscImage image = DiscImage::Open(disc.dir / "two.cue");
  // The data track must end at the next track's INDEX 00, where its pregap begins. Measured to
  // INDEX 01 it would come out 150 sectors too long.
  EXPECT_EQ(image.SectorCount(), data_sectors);
  EXPECT_TRUE(image.TrackFollows());
  EXPECT_EQ(OurListing(disc.dir / "two.cue"), LibcdioListing(disc.dir / "two.cue", true));
  EXPECT_EQ(Extract(disc.dir / "two.cue", "/DATA/GAME.BIN"), disc.files.at("DATA/GAME.BIN"));
  // The audio track is no part of the data track.
  EXPECT_NE(ErrorOf([&] { image.ReadSector(data_sectors); }).find("past the end"),
            std::string::npos);

  // An audio track first: the first data track is read, from its own file.
  WriteFileBytes(disc.dir / "audio.bin", audio);
  fs::create_directories(disc.dir / "tracks");
  // After the move the data can be reached only through the subfolder, so the next sheet's
  // backslash must be taken as a path separator.
  fs::rename(disc.dir / "two.bin", disc.dir / "tracks" / "data.bin");
  WriteText(disc.dir / "mixed.cue",
            "REM made by hand\nFILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"tracks\\data.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n");
  DiscImage mixed = DiscImage::Open(disc.dir / "mixed.cue");
  EXPECT_EQ(mixed.DataFile(), disc.dir / "tracks" / "data.bin");
  // What counts is a track after the data track; the audio before it in another file doesn't.
  // Relocation depends on this answer, as it is refused when a track follows.
  EXPECT_FALSE(mixed.TrackFollows());
  EXPECT_EQ(Extract(disc.dir / "mixed.cue", "/B.DAT"), disc.files.at("B.DAT"));
}

TEST(CueSheet, RefusesMissingFilesAndPathsOutOfItsFolder) {
  testing::TempDir dir;
  // No file is ever created beside the sheet. The cases naming a.bin still expect errors about the
  // sheet's text, so those must be reported ahead of the missing file.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       "which does not exist"},
      {"FILE \"../game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       "line 1: the FILE \"../game.bin\" leads out of the cue sheet's folder"},
      {"FILE \"/etc/passwd\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       "not a name relative"},
      {"FILE \"C:\\Games\\game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       "not a name relative"},
      {"FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "no data track"},
      {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", "MODE2/2336"},
      {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:99:00\n", "line 3:"},
      {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\n", "has no INDEX 01"},
      {"FLIE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
       "line 1: unknown keyword \"FLIE\""},
      {"FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDX 01 00:00:00\n",
       "line 3: unknown keyword \"INDX\""},
      {"", "lists no track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(dir / "game.cue", c.text);
    const std::string message = ErrorOf([&] { DiscImage::Open(dir / "game.cue"); });
    EXPECT_NE(message.find((dir / "game.cue").string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// Sheets as editors and rippers write them: a UTF-8 byte-order mark, CRLF line ends, and the
// keywords that do not place tracks.
TEST(CueSheet, AcceptsTheByteOrderMarkAndTheOtherKeywords) {
  SampleDisc disc;
  WriteFileBytes(disc.dir / "game.bin", disc.Raw());
  // The first literal is split after the byte-order mark because a hex escape takes in as many hex
  // digits as follow, and the F of FILE is one. The R of REM is not, so the second sheet needs no
  // split.
  const char* const sheets[] = {
      "\xEF\xBB\xBF" "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
      "\xEF\xBB\xBFREM GENRE Game\nCATALOG 0000000000000\nPERFORMER \"Someone\"\nTITLE \"A game\"\n"
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    FLAGS DCP\n    ISRC ABCDE1234567\n"
      "    PREGAP 00:00:00\n    INDEX 01 00:00:00\n    POSTGAP 00:00:00\n  SONGWRITER \"x\"\n",
      "file \"game.bin\" binary\ntrack 01 mode2/2352\nindex 01 00:00:00\n",
  };
  for (const char* sheet : sheets) {
    SCOPED_TRACE(sheet);
    WriteText(disc.dir / "game.cue", sheet);
    EXPECT_EQ(Extract(disc.dir / "game.cue", "/B.DAT"), disc.files.at("B.DAT"));
  }
}

TEST(DiscDetection, TellsImagesFromArchives) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  WriteFileBytes(disc.dir / "mode1.img", testing::ToRaw(disc.iso, 1));
  EXPECT_EQ(DescribeDiscImage(cue), "a cue sheet");
  EXPECT_EQ(DescribeDiscImage(disc.dir / "game.bin"), "a raw CD image of 2352-byte sectors");
  EXPECT_EQ(DescribeDiscImage(disc.dir / "mode1.img"), "a raw CD image of 2352-byte sectors");
  EXPECT_EQ(DescribeDiscImage(disc.iso_path), "an ISO 9660 image of 2048-byte sectors");
  // The name ends in .bin like the raw image's, but the bytes are a plain file's, so the content
  // has to decide.
  WriteFileBytes(disc.dir / "archive.bin", disc.files.at("DATA/GAME.BIN"));
  EXPECT_EQ(DescribeDiscImage(disc.dir / "archive.bin"), "");
  EXPECT_EQ(DescribeDiscImage(disc.dir / "missing.bin"), "");
  // A whole primary volume descriptor makes an image; "CD001" at byte 32769, as an archive may
  // hold it, does not, nor a descriptor whose volume or root does not fit the file.
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>& iso)> change;
    bool image;
  } descriptors[] = {
      {"as made", [](auto&) {}, true},
      {"\\x01CD001 alone",
       [](auto& iso) {
         // Leaves bytes 0 to 5, the type and "CD001", and clears the rest of the sector, so a
         // check of the signature alone would still accept it.
         std::fill(iso.begin() + 16 * 2048 + 6, iso.begin() + 17 * 2048, uint8_t{0});
       },
       false},
      {"version 2", [](auto& iso) { iso[16 * 2048 + 6] = 2; }, false},
      {"type 2", [](auto& iso) { iso[16 * 2048] = 2; }, false},
      {"volume past the end",
       [](auto& iso) {
         // The volume's sector count is held at 80 in both byte orders. One more than the file has
         // is already too many. The next case flips a bit in byte 87, the last of the
         // high-byte-first copy, so the two copies disagree.
         PutBoth32(&iso[16 * 2048 + 80], static_cast<uint32_t>(iso.size() / 2048 + 1));
       },
       false},
      {"volume sizes differ", [](auto& iso) { iso[16 * 2048 + 87] ^= 1; }, false},
      {"root past the end",
       [](auto& iso) {
         // Sectors count from 0, so an extent equal to the number of sectors is the first one past
         // the end.
         PutBoth32(&iso[16 * 2048 + 156 + 2], static_cast<uint32_t>(iso.size() / 2048));
       },
       false},
      {"root not a folder", [](auto& iso) { iso[16 * 2048 + 156 + 25] = 0; }, false},
  };
  for (const auto& d : descriptors) {
    SCOPED_TRACE(d.name);
    auto iso = disc.iso;
    // The change is made once on the plain image and then written in both formats, which must get
    // the same verdict.
    d.change(iso);
    WriteFileBytes(disc.dir / "d.iso", iso);
    EXPECT_EQ(DescribeDiscImage(disc.dir / "d.iso"),
              d.image ? "an ISO 9660 image of 2048-byte sectors" : "");
    WriteFileBytes(disc.dir / "d.bin", testing::ToRaw(iso, 2));
    EXPECT_EQ(DescribeDiscImage(disc.dir / "d.bin"),
              d.image ? "a raw CD image of 2352-byte sectors" : "");
  }
  EXPECT_EQ(DescribeDiscImage(disc.dir.path()), "");
  // A Mode 1 image reads like the others.
  EXPECT_EQ(Extract(disc.dir / "mode1.img", "/DATA/GAME.BIN"), disc.files.at("DATA/GAME.BIN"));
}

}  // namespace
}  // namespace binrepack::disc

namespace binrepack::disc {
namespace {

// A crafted tree costs what its bounds allow and no more: a chain of folders deeper than the
// bound, more records than the bound, or paths longer in all than the bound (long names deep
// down, which would make the paths' bytes grow with the square of the depth) are refused; a
// tree at the depth bound is read, and libcdio lists the same files.
TEST(DiscReader, DirectoryWalkIsBounded) {
  using testing::TreeShape;
  struct Case {
    const char* name;
    TreeShape shape;
    std::string refusal;  // empty: read
  };
  // Shapes give depth, folder name length, files and file name length. In the last case each path
  // takes 100 * 201 + 201 = 20301 bytes, so 2000 files need about 40 MB, while the depth of 100
  // and some 2100 records stay within their bounds. That leaves the path bound as the one to
  // refuse it.
  const std::vector<Case> cases = {
      {"at the depth bound", {FileSystem::kMaxDepth, 8, 3, 12}, ""},
      {"deeper",
       {FileSystem::kMaxDepth + 1, 8, 1, 12},
       "holds folders 129 levels deep; at most 128 are read"},
      {"8000 deep", {8000, 30, 1, 12}, "levels deep; at most 128 are read"},
      {"many records",
       {2, 8, static_cast<uint32_t>(FileSystem::kMaxRecords), 12},
       "more than 200000 directory records"},
      {"long paths", {100, 200, 2000, 200}, "the paths of the directory tree take more than 16 MB"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "tree.iso";
    WriteFileBytes(path, testing::NestedTreeIso(c.shape));
    const std::string message = ErrorOf([&] {
      DiscImage image = DiscImage::Open(path);
      const FileSystem fs = FileSystem::Read(image);
      // A case that should be refused has raised by now. If it did not, the message stays empty
      // and the checks after the action fail.
      if (!c.refusal.empty()) return;
      // The root has no entry of its own: 128 folders and 3 files make 131.
      EXPECT_EQ(fs.Entries().size(), c.shape.depth + c.shape.files);
      const std::string& deepest = fs.Entries().back().path;
      // The last entry is a file in the deepest folder. Each folder and the file itself add one
      // slash, so depth 128 gives 129.
      EXPECT_EQ(std::count(deepest.begin(), deepest.end(), '/'), c.shape.depth + 1) << deepest;
    });
    if (c.refusal.empty()) {
      EXPECT_EQ(message, "");
      // libcdio shows names that carry no ";1" version in lower case.
      auto listing = LibcdioListing(path, false);
      for (auto& line : listing) {
        // Only libcdio's side needs folding, as the crafted names are capitals and digits already.
        // The cast matters because toupper is undefined for negative char values.
        for (char& ch : line) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      EXPECT_TRUE(OurListing(path) == listing) << listing.size() << " files listed by libcdio";
    } else {
      // A refusal must name the image and a sector as well as the bound that was passed.
      EXPECT_NE(message.find(path.string() + ", sector "), std::string::npos) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace binrepack::disc
