// binrepack disc ... and the archive commands given a CD image, run as a user runs them.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/small_disk.h"
#include "common/run_binrepack.h"
#include "disc/iso9660.h"
#include "disc/sector.h"
#include "sample_disc.h"

namespace binrepack::disc {
namespace {

namespace fs = std::filesystem;
using testing::LibcdioReadSectors;
using testing::Pattern;
using testing::Q;
using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::SampleDisc;
using testing::Shell;
using testing::WriteBinCue;
using testing::WriteFileBytes;

// Each expected text below is matched as a plain substring, letter for letter, so changing the
// wording, spacing or punctuation of a message in the program means changing it here too.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DiscCommands, ArchiveCommandsPointAtDiscExtract) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto bin = disc.dir / "game.bin";
  const auto before = ReadFileBytes(bin);
  // This is the folder unpack would fill for game.bin and pack would read back. It is made empty
  // beforehand so that the is_empty check at the end shows that no command unpacked anything into
  // it.
  fs::create_directories(disc.dir / "game.bin_extract");
  // The three names reach a disc by different routes: a cue sheet that points at the raw image,
  // the raw image itself, and a plain ISO. The refusal has to repeat the name as the user gave it,
  // so for the cue sheet it must not name game.bin instead.
  for (const fs::path& image : {cue, bin, disc.iso_path}) {
    for (const char* command : {"unpack", "list", "pack", "verify"}) {
      SCOPED_TRACE(image.string() + " " + command);
      const auto run = RunBinrepack(disc.dir, {command, image.string()});
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Has(run.err, image.string() +
                                   ": this is a CD image; use binrepack disc extract " +
                                   image.string() + " /DATA/GAME.BIN GAME.BIN"))
          << run.err;
      EXPECT_TRUE(Has(run.err, "or binrepack open " + image.string() + " to take it out"))
          << run.err;
      // The refusal belongs on stderr alone. A script that reads the output of list must not take
      // the message for a listing.
      EXPECT_EQ(run.out, "");
    }
  }
  // Catches pack writing over the image before or despite the refusal, which the exit status alone
  // would not show.
  EXPECT_EQ(ReadFileBytes(bin), before);
  EXPECT_TRUE(fs::is_empty(disc.dir / "game.bin_extract"));
  // An archive is still an archive.
  WriteFileBytes(disc.dir / "archive.bin", disc.files.at("DATA/GAME.BIN"));
  // The archive gets the same .bin ending as the raw image refused above, so the two have to be
  // told apart by their content and not by their name.
  EXPECT_EQ(RunBinrepack(disc.dir, {"list", (disc.dir / "archive.bin").string()}).status, 0);
}

TEST(DiscCommands, ListAndExtract) {
  SampleDisc disc;
  // The two tests that expect Form 2 sectors in MOVIE.STR, this one and the padding test at the
  // end, build the image with Raw(true); the others take the default.
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw(true));
  const auto game = disc.Entry("/DATA/GAME.BIN");
  // The demo archive's size, right-aligned in its column as the listing prints it.
  const std::string archive_size = std::to_string(disc.files.at("DATA/GAME.BIN").size());
  // The 8000 bytes are A.DAT and B.DAT together: B.DAT has 3000, which leaves 5000 for A.DAT. The
  // 6144 bytes are MOVIE.STR, 3 times 2048.
  const std::string total = std::to_string(8000 + disc.files.at("DATA/GAME.BIN").size() + 6144);
  auto run = RunBinrepack(disc.dir, {"disc", "list", cue.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The size column is 13 characters wide. A five-digit archive size therefore gets 8 spaces
  // between the sector number and the size. Building the padding from the length keeps the test
  // right if the demo archive grows by a digit.
  EXPECT_TRUE(Has(run.out, std::to_string(game.sector) +
                               std::string(13 - archive_size.size(), ' ') + archive_size +
                               "    1  /DATA/GAME.BIN\n"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "6144    2  /DATA/MOVIE.STR\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "4 files, " + total + " bytes")) << run.out;

  run = RunBinrepack(disc.dir, {"disc", "list", cue.string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      Has(run.out, "{\"path\": \"/DATA/GAME.BIN\", \"sector\": " + std::to_string(game.sector) +
                       ", \"size\": " + archive_size + ", \"form\": 1}"))
      << run.out;
  // The exact text is checked above in any case. Parsing it as real JSON needs python3, so a
  // trivial program is run first, and a machine without the interpreter skips this part instead of
  // failing.
  if (Shell("python3 -c 1").status == 0) {
    WriteFileBytes(disc.dir / "list.json", std::vector<uint8_t>(run.out.begin(), run.out.end()));
    const auto parsed = Shell(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(len(d[\"files\"]), d[\"files\"][3][\"form\"])' " +
        Q(disc.dir / "list.json"));
    // Four files, and the fourth one has form 2. This also fixes the order of the listing, since
    // index 3 must be MOVIE.STR.
    EXPECT_EQ(parsed.out, "4 2\n");
  }

  const auto out = disc.dir / "out" / "game.bin";
  fs::create_directories(out.parent_path());
  // The path is in lower case, has a backslash (written twice for C++), no leading slash and the
  // ISO version suffix. All of it must still lead to /DATA/GAME.BIN.
  run = RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "data\\game.bin;1", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(out), disc.files.at("DATA/GAME.BIN"));
  // Without OUT: the file's name, in the current folder.
  const auto here = Shell("cd " + Q(disc.dir / "out") + " && " + Q(std::getenv("BINREPACK_EXE")) +
                          " disc extract " + Q(cue) + " /B.DAT");
  ASSERT_EQ(here.status, 0) << here.out;
  EXPECT_EQ(ReadFileBytes(disc.dir / "out" / "B.DAT"), disc.files.at("B.DAT"));
  // Never over the image itself.
  const auto before = ReadFileBytes(disc.dir / "game.bin");
  // The command names the cue sheet while the output is game.bin, so comparing the two arguments
  // would not find the clash. The program has to compare the output with the data file the sheet
  // points at.
  run = RunBinrepack(disc.dir,
                     {"disc", "extract", cue.string(), "/A.DAT", (disc.dir / "game.bin").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "is the image itself")) << run.err;
  EXPECT_EQ(ReadFileBytes(disc.dir / "game.bin"), before);
  run = RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/NOPE.BIN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "no file \"/NOPE.BIN\" in the image")) << run.err;
}

TEST(DiscCommands, VerifyFindsACorruptedByteAndReplaceMendsIt) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto bin = disc.dir / "game.bin";
  auto run = RunBinrepack(disc.dir, {"disc", "verify", cue.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "all sound")) << run.out;

  // Byte 1000 of a raw sector lies in its user data, which both the EDC and the ECC cover, so both
  // must be reported. The XOR changes the byte whatever it held. The sector number is widened to
  // size_t so that the product is not computed in 32 bits.
  const auto b = disc.Entry("/B.DAT");
  auto bytes = ReadFileBytes(bin);
  bytes[size_t{b.sector} * kRawSectorSize + 1000] ^= 0x40;
  WriteFileBytes(bin, bytes);
  run = RunBinrepack(disc.dir, {"disc", "verify", bin.string()});
  EXPECT_EQ(run.status, 1);
  char address[16];
  // Disc addresses are minute:second:frame, with 75 frames to a second and so 4500 to a minute.
  // They start counting before sector 0, hence the offset.
  const uint32_t at = b.sector + kAddressOffset;
  std::snprintf(address, sizeof address, "%02u:%02u:%02u", at / 4500, at / 75 % 60, at % 75);
  EXPECT_TRUE(
      Has(run.out, "sector " + std::to_string(b.sector) + " (" + address + "): bad EDC, bad ECC\n"))
      << run.out;
  // Exactly one sector may be counted: the damage must not spill over to the second sector of
  // B.DAT or to other files.
  EXPECT_TRUE(Has(run.out, "1 sector is bad")) << run.out;

  WriteFileBytes(disc.dir / "b.dat", disc.files.at("B.DAT"));
  // The original content is written back, so length and place stay the same: 3000 bytes are 2048
  // plus 952, which makes 2 sectors. The verify that follows passes only if the rewritten sectors
  // also have a matching EDC and ECC.
  run = RunBinrepack(disc.dir,
                     {"disc", "replace", cue.string(), "/B.DAT", (disc.dir / "b.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "/B.DAT: 3000 bytes in 2 sectors at sector " + std::to_string(b.sector) +
                               " (was 3000 bytes in 2 sectors); 2 "
                               "directory records updated"))
      << run.out;
  run = RunBinrepack(disc.dir, {"disc", "verify", cue.string()});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST(DiscCommands, ReplaceRefusesThenRelocatesWithAWarning) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto before = ReadFileBytes(disc.dir / "game.bin");
  WriteFileBytes(disc.dir / "a.dat", Pattern(9000, 3));  // 5 sectors where 3 are free
  auto run = RunBinrepack(
      disc.dir, {"disc", "replace", cue.string(), "/A.DAT", (disc.dir / "a.dat").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "\"/A.DAT\" needs 5 sectors, but only 3 are free")) << run.err;
  // The refusal must come before anything is written. It also means that the --relocate run below
  // starts from the same image.
  EXPECT_EQ(ReadFileBytes(disc.dir / "game.bin"), before);
  run = RunBinrepack(disc.dir, {"disc", "replace", "--relocate", cue.string(), "/A.DAT",
                                (disc.dir / "a.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Moving the file is a success with status 0, so the warning on stderr is the user's only notice
  // that its sector number has changed. The extract below goes by path and so must find the file
  // at its new place.
  EXPECT_TRUE(Has(run.err, "warning: /A.DAT moved from sector"));
  EXPECT_TRUE(Has(run.err, "a game that reads the file by sector number will not find it"));
  EXPECT_TRUE(Has(run.out, "; volume ")) << run.out;
  run = RunBinrepack(disc.dir,
                     {"disc", "extract", cue.string(), "/A.DAT", (disc.dir / "back.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Pattern is called again with the arguments used for a.dat, so this relies on it giving the
  // same bytes for the same arguments.
  EXPECT_EQ(ReadFileBytes(disc.dir / "back.dat"), Pattern(9000, 3));
}

// The whole loop: the archive out of the image, unpacked, edited, packed, and put back.
TEST(DiscCommands, ExtractUnpackPackReplaceGivesThePackedArchive) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto archive = disc.dir / "work" / "GAME.BIN";
  fs::create_directories(archive.parent_path());
  auto run =
      RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/DATA/GAME.BIN", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunBinrepack(disc.dir, {"unpack", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Edit one raw entry: a few more bytes.
  fs::path edited;
  for (const auto& item : fs::directory_iterator(archive.string() + "_extract")) {
    const auto ext = item.path().extension().string();
    // Directory iteration has no defined order. Taking the smallest path makes every run edit the
    // same entry. The .tim and .txt files are passed over because the test wants a raw entry to
    // which bytes can simply be added.
    if (ext != ".tim" && ext != ".txt" && (edited.empty() || item.path() < edited)) {
      edited = item.path();
    }
  }
  ASSERT_FALSE(edited.empty());
  auto entry = ReadFileBytes(edited);
  // The entry grows instead of only changing, so pack has to cope with a new size, and the archive
  // put back is not the one that was taken out.
  entry.insert(entry.end(), 64, 0x42);
  WriteFileBytes(edited, entry);
  run = RunBinrepack(disc.dir, {"pack", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // These bytes are the reference for the rest of the test: what the refused extract must keep,
  // and what must come back out of the image after the replace.
  const auto packed = ReadFileBytes(archive);
  EXPECT_NE(packed, disc.files.at("DATA/GAME.BIN"));
  // Taken out again over the packed archive: refused, the packed archive kept.
  run =
      RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/DATA/GAME.BIN", archive.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, archive.string() + " exists and differs from /DATA/GAME.BIN of " +
                               cue.string() + "; it is unchanged (--force replaces it)"))
      << run.err;
  EXPECT_EQ(ReadFileBytes(archive), packed);
  // Over a file that holds the same bytes it is nothing to refuse; --force replaces.
  const auto copy = disc.dir / "copy.bin";
  WriteFileBytes(copy, disc.files.at("DATA/GAME.BIN"));
  run = RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/DATA/GAME.BIN", copy.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "already there")) << run.out;
  run = RunBinrepack(disc.dir,
                     {"disc", "extract", "--force", cue.string(), "/DATA/GAME.BIN", archive.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(archive), disc.files.at("DATA/GAME.BIN"));
  // The forced extract has just put the original archive back over the edited one. Without this
  // line the replace below would write the old content, and the comparison with packed would fail.
  WriteFileBytes(archive, packed);

  run =
      RunBinrepack(disc.dir, {"disc", "replace", cue.string(), "/DATA/GAME.BIN", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/DATA/GAME.BIN",
                                (disc.dir / "again.bin").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(disc.dir / "again.bin"), packed);
  run = RunBinrepack(disc.dir, {"disc", "verify", cue.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  // libcdio reads the same archive from the image.
  const auto game = disc.Entry("/DATA/GAME.BIN");
  // The replace ran without --relocate, so the archive must still begin at the sector the sample
  // gives for it. Whole sectors are read, for example 10 for 20000 bytes, and the resize cuts off
  // the filling after the archive's last byte.
  auto read = LibcdioReadSectors(cue, game.sector, disc::SectorsFor(packed.size()), disc.dir / "s");
  read.resize(packed.size());
  EXPECT_EQ(read, packed);
  run = RunBinrepack(disc.dir, {"verify", (disc.dir / "again.bin").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Gives the address as verify prints it. With the standard offset of 150, sector 300 becomes 450:
// minute 0, second 450 / 75 = 6, frame 0, so "00:06:00".
std::string AddressOf(uint32_t lba) {
  char address[16];
  const uint32_t at = lba + kAddressOffset;
  std::snprintf(address, sizeof address, "%02u:%02u:%02u", at / 4500, at / 75 % 60, at % 75);
  return address;
}

// A file whose extent runs past the image's end is marked, and the listing fails, however the
// image is named: a plain image, a raw one, or a raw one through its cue sheet.
TEST(DiscCommands, ListMarksAFilePastTheEndInEveryLayout) {
  SampleDisc disc;
  auto iso = disc.iso;
  const std::string key = "GAME.BIN;1";
  // In an ISO 9660 directory record the name starts at byte 33, so stepping back 33 from the name
  // gives the start of the record. The search takes the first match and expects the name to be
  // there.
  const auto at = std::search(iso.begin(), iso.end(), key.begin(), key.end()) - iso.begin() - 33;
  // The extent's sector number is at byte 2 of the record, stored in both byte orders, and both
  // copies are changed together. Only the local copy of the ISO is altered, not the one in the
  // sample.
  PutBoth32(&iso[at + 2], 4000000);
  WriteFileBytes(disc.dir / "past.iso", iso);
  const auto cue = WriteBinCue(disc.dir.path(), "past", testing::ToRaw(iso, 2));
  for (const fs::path& image : {disc.dir / "past.iso", disc.dir / "past.bin", cue}) {
    SCOPED_TRACE(image.string());
    const auto run = RunBinrepack(disc.dir, {"disc", "list", image.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.out, "4000000"));
    // The form stands in the sector itself, which cannot be read here, so the column shows a
    // question mark. The file is still listed, with the details on stderr and status 1.
    EXPECT_TRUE(Has(run.out, "?  /DATA/GAME.BIN  (cannot be read; see below)")) << run.out;
    EXPECT_TRUE(Has(run.err, image.string() +
                                 ", sector 4000000: the file \"/DATA/GAME.BIN\" (10 sectors from "
                                 "sector 4000000) runs past the end of the image"))
        << run.err;
  }
}

// What verify reports of sectors that are no data sectors: a mode byte that is no mode, a Mode 0
// sector that holds data, a sector without sync inside the data; and what it passes: an empty
// Mode 0 sector, and the audio after the data of an image given without its cue sheet (through
// the sheet, the audio track is no part of the data track).
TEST(DiscCommands, VerifyTellsImpossibleModesAndAudioFromTheData) {
  SampleDisc disc;
  const auto raw = disc.Raw();
  const uint32_t data_sectors = static_cast<uint32_t>(raw.size() / kRawSectorSize);
  const uint32_t b = disc.Entry("/B.DAT").sector;
  const auto audio = Pattern(300 * kRawSectorSize, 5);
  // Each case damages its own copy of the image through change, then runs verify on the cue sheet
  // or on the bin as cue says. The name is more than a label: the last check of the loop reads it.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>& bin)> change;
    bool cue;
    int status;
    std::string expected;
  };
  auto mode = [&](uint8_t value, bool clear) {
    // The returned function outlives this call, so it must copy value and clear; holding them by
    // reference would leave it with dead parameters.
    return [=](std::vector<uint8_t>& bin) {
      uint8_t* s = bin.data() + size_t{b} * kRawSectorSize;
      s[kModeOffset] = value;
      // The first 16 bytes are the sync pattern and the header with the address and mode. Clearing
      // only what follows leaves a well-formed Mode 0 sector that is really empty, the one variant
      // here that verify accepts.
      if (clear) std::memset(s + 16, 0, kRawSectorSize - 16);
    };
  };
  auto with_audio = [&](std::vector<uint8_t>& bin) {
    bin.insert(bin.end(), audio.begin(), audio.end());
  };
  const std::string sector_b = "sector " + std::to_string(b) + " (" + AddressOf(b) + "): ";
  // In the case without sync, byte 3 is one of the 0xFF bytes of the sync pattern, so setting it
  // to 0 breaks the pattern. At least the second sector of B.DAT follows with its sync intact, so
  // the gap must be reported as a bad sector and not taken for the start of audio.
  const std::vector<Case> cases = {
      {"mode 3", mode(3, false), false, 1,
       sector_b + "mode byte 3: a data sector of an impossible mode\n"},
      {"mode 0xFF", mode(0xFF, false), false, 1,
       sector_b + "mode byte 255: a data sector of an impossible mode\n"},
      {"mode 0 with data", mode(0, false), false, 1,
       sector_b + "Mode 0 (an empty sector) but holds data: a data sector of an impossible mode\n"},
      {"mode 0, empty", mode(0, true), false, 0, ", 1 empty): all sound\n"},
      {"no sync inside the data",
       [&](std::vector<uint8_t>& bin) { bin[size_t{b} * kRawSectorSize + 3] = 0; }, false, 1,
       sector_b + "no sync pattern\n"},
      {"audio after the data", with_audio, false, 0,
       "the 300 sectors from sector " + std::to_string(data_sectors) + " (" +
           AddressOf(data_sectors) + ") on have no sync pattern: the rest looks like audio"},
      {"audio after the data, with a bad data sector",
       [&](std::vector<uint8_t>& bin) {
         // Both changes are made so that the audio at the end cannot hide an error in the data
         // before it: the run must fail and still mention the audio.
         with_audio(bin);
         mode(3, false)(bin);
       },
       false, 1, sector_b + "mode byte 3"},
      {"audio after the data, through the cue sheet", with_audio, true, 0,
       std::to_string(data_sectors) + " sectors ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage from one does not carry over to the next.
    auto bin = raw;
    c.change(bin);
    WriteFileBytes(disc.dir / "game.bin", bin);
    // Times in a cue sheet count from the start of the file, while AddressOf adds the lead of 150
    // sectors, so 150 is taken off first. With 400 data sectors, AddressOf(250) gives 00:05:25,
    // which is 5 * 75 + 25 = 400, the first audio sector.
    const std::string cue =
        "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 " +
        AddressOf(data_sectors - 150) + "\n";
    WriteFileBytes(disc.dir / "game.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
    const auto image = disc.dir / (c.cue ? "game.cue" : "game.bin");
    const auto run = RunBinrepack(disc.dir, {"disc", "verify", image.string()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.expected)) << run.out;
    // An equality, so it checks both ways: the remark about audio must appear when the case's name
    // begins with "audio" and the bin is given directly, and must not appear otherwise. Renaming a
    // case can therefore change what is expected of it.
    EXPECT_EQ(Has(run.out, "looks like audio"), std::string(c.name).find("audio") == 0 && !c.cue)
        << run.out;
  }
}

using testing::SmallDisk;

// A full disk under disc replace and disc extract: the message names the file that could not
// be written and says the target is as it was (or was not made), and nothing is left beside it.
TEST(DiscCommands, FullDiskNamesTheFileAndLeavesTheTarget) {
  SampleDisc disc;
  const auto raw = disc.Raw();
  // The disk holds one and a half images: enough for the image itself, but not for a second one
  // written beside it, so the replace must run out of space midway.
  SmallDisk disk(disc.dir / "disk", "size=" + std::to_string(raw.size() + raw.size() / 2));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const fs::path bin = disc.dir / "disk" / "game.bin";
  const auto cue = WriteBinCue(disc.dir / "disk", "game", raw);
  WriteFileBytes(disc.dir / "b.dat", disc.files.at("B.DAT"));
  auto run = RunBinrepack(
      disc.dir, {"disc", "replace", cue.string(), "/B.DAT", (disc.dir / "b.dat").string()});
  EXPECT_EQ(run.status, 1);
  // The command was given the cue sheet, yet the message must name the bin, since that is the file
  // that would have been replaced.
  EXPECT_TRUE(Has(run.err, "cannot write the new image beside " + bin.string() +
                               ": Stream write error (No space left on device); " + bin.string() +
                               " is unchanged"))
      << run.err;
  EXPECT_EQ(ReadFileBytes(bin), raw);
  size_t files = 0;
  for (const auto& item : fs::directory_iterator(disc.dir / "disk")) files += !item.is_directory();
  // Only game.bin and game.cue may remain. A partly written new image left behind would make it
  // three.
  EXPECT_EQ(files, 2u);

  // The image elsewhere; the disk too small for the archive taken out of it.
  const auto elsewhere = WriteBinCue(disc.dir.path(), "other", raw);
  fs::remove(bin);
  // Removing the image frees its space, and the fill file takes all but about 8192 bytes of the
  // disk. The archive needs 10 sectors, more than 18000 bytes, so it cannot fit, while the
  // three-byte file of the second round can.
  WriteFileBytes(disc.dir / "disk" / "fill",
                 std::vector<uint8_t>(raw.size() + raw.size() / 2 - 8192, 1));
  const fs::path out = disc.dir / "disk" / "GAME.BIN";
  // The order matters: the first round needs a path with no file, and the second puts a file
  // there. In the first, a partial output left behind would fail the exists check.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over a file" : "a new file");
    if (existed) WriteFileBytes(out, {1, 2, 3});
    std::vector<std::string> args = {"disc", "extract", elsewhere.string(), "/DATA/GAME.BIN",
                                     out.string()};
    // The existing three bytes differ from the archive, so without --force the extract would be
    // refused for that reason and would not get as far as the full disk.
    if (existed) args.push_back("--force");
    run = RunBinrepack(disc.dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "cannot write " + out.string() +
                                 ": Stream write error (No space left on device); " + out.string() +
                                 (existed ? " is unchanged" : " was not made")))
        << run.err;
    EXPECT_EQ(fs::exists(out), existed);
    if (existed) {
      EXPECT_EQ(ReadFileBytes(out), (std::vector<uint8_t>{1, 2, 3}));
    }
  }
}

// An archive is told from an image by a whole primary volume descriptor, not by "CD001" at
// byte 32769 (which an archive may hold); --force reads even an image as an archive.
TEST(DiscCommands, ArchivesHoldingCD001AreArchivesAndForceReadsAnImage) {
  SampleDisc disc;
  auto archive = disc.files.at("DATA/GAME.BIN");
  // The archive is shorter than 32768 bytes, so it is lengthened with zeros to make room for the
  // marker behind its own content. The listing must still work with this tail.
  archive.resize(40000, 0);
  // The first seven bytes of a primary volume descriptor: type 1, the identifier, version 1. They
  // go to byte 32768, the start of sector 16 at 2048 bytes each. The zeros after them make the
  // rest of the descriptor invalid.
  const uint8_t id[] = {1, 'C', 'D', '0', '0', '1', 1};
  std::copy(std::begin(id), std::end(id), archive.begin() + 32768);
  WriteFileBytes(disc.dir / "cd001.bin", archive);
  auto run = RunBinrepack(disc.dir, {"list", (disc.dir / "cd001.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Has(run.err, "CD image")) << run.err;

  const auto folder = disc.dir / "out";
  run = RunBinrepack(disc.dir, {"extract", disc.iso_path.string(), "1", "-o", folder.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "this is a CD image")) << run.err;
  // The refusal must come before the output folder is made, so that a mistaken command leaves
  // nothing behind.
  EXPECT_FALSE(fs::exists(folder));
  run = RunBinrepack(disc.dir,
                     {"extract", "--force", disc.iso_path.string(), "1", "-o", folder.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Has(run.err, "CD image")) << run.err;
  // With --force the run must do real work and not just drop the message, so something has to have
  // been written.
  EXPECT_FALSE(fs::is_empty(folder));
}

// A Form 2 file takes whole sectors: content that stops inside one is refused, naming --pad,
// which fills the sector with zeros and says so.
TEST(DiscCommands, ReplacePadsAForm2FileOnlyWhenAsked) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw(true));
  const auto before = ReadFileBytes(disc.dir / "game.bin");
  WriteFileBytes(disc.dir / "short.str", Pattern(100, 4));
  // Kept in a variable so that the second run differs from the first by --pad alone.
  const std::vector<std::string> args = {"disc", "replace", cue.string(), "/DATA/MOVIE.STR",
                                         (disc.dir / "short.str").string()};
  auto run = RunBinrepack(disc.dir, args);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "short.str: 100 bytes, but \"/DATA/MOVIE.STR\" has Form 2 sectors"))
      << run.err;
  EXPECT_TRUE(Has(run.err, "(--pad fills them with zeros)")) << run.err;
  EXPECT_EQ(ReadFileBytes(disc.dir / "game.bin"), before);
  auto padded = args;
  padded.push_back("--pad");
  run = RunBinrepack(disc.dir, padded);
  ASSERT_EQ(run.status, 0) << run.err;
  // A Form 2 sector holds 2324 bytes here, so content of 100 bytes needs 2324 - 100 = 2224 zeros.
  // The note goes to stderr although the run succeeds, because the file on the disc is no longer
  // exactly the one given.
  EXPECT_TRUE(Has(run.err,
                  "short.str padded with 2224 zero bytes to fill the last Form 2 "
                  "sector of /DATA/MOVIE.STR"))
      << run.err;
  run = RunBinrepack(disc.dir, {"disc", "extract", cue.string(), "/DATA/MOVIE.STR",
                                (disc.dir / "back.str").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto expected = Pattern(100, 4);
  // The extract gives back the whole sector, zeros included: the 100 bytes come back as 2324. The
  // original length is not restored.
  expected.resize(kForm2DataSize, 0);
  EXPECT_EQ(ReadFileBytes(disc.dir / "back.str"), expected);
}

}  // namespace
}  // namespace binrepack::disc
