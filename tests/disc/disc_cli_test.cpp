// binrepack disc ... and the archive commands given a CD image, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/run_binrepack.h"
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

// Drives the program from the command line against small sample images and checks its exit status,
// its two output streams and the bytes it leaves on disk. Each test builds its own SampleDisc,
// writes a raw image with a cue sheet into that disc's folder and then runs commands in sequence,
// so a later step works on what an earlier one wrote. Expected sectors and original contents come
// from the SampleDisc, not from the program's output. Has looks for a plain substring, which pins
// the wording that matters and leaves the rest of the output free.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DiscCommands, ArchiveCommandsPointAtDiscExtract) {
  SampleDisc disc;
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw());
  const auto bin = disc.dir / "game.bin";
  const auto before = ReadFileBytes(bin);
  // The folder unpack would write to, made beforehand and left empty. A file turning up in it
  // would show that a command went to work on the image instead of refusing it.
  fs::create_directories(disc.dir / "game.bin_extract");
  for (const fs::path& image : {cue, bin, disc.iso_path}) {
    for (const char* command : {"unpack", "list", "pack", "verify"}) {
      SCOPED_TRACE(image.string() + " " + command);
      // Four commands on three images. The path must come back in the message exactly as it was
      // passed, both at the start and inside the suggested command.
      const auto run = RunBinrepack(disc.dir, {command, image.string()});
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Has(run.err, image.string() +
                                   ": this is a CD image; use binrepack disc extract " +
                                   image.string() + " /DATA/GAME.BIN GAME.BIN"))
          << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(ReadFileBytes(bin), before);
  EXPECT_TRUE(fs::is_empty(disc.dir / "game.bin_extract"));
  // An archive is still an archive.
  WriteFileBytes(disc.dir / "archive.bin", disc.files.at("DATA/GAME.BIN"));
  // This file shares the .bin extension with the image refused above, so the decision has to rest
  // on content and not on the name.
  EXPECT_EQ(RunBinrepack(disc.dir, {"list", (disc.dir / "archive.bin").string()}).status, 0);
}

TEST(DiscCommands, ListAndExtract) {
  SampleDisc disc;
  // Raw(true) gives MOVIE.STR Form 2 sectors, which the listing must show as form 2 while GAME.BIN
  // stays at form 1.
  const auto cue = WriteBinCue(disc.dir.path(), "game", disc.Raw(true));
  const auto game = disc.Entry("/DATA/GAME.BIN");
  // The demo archive's size, right-aligned in its column as the listing prints it.
  const std::string archive_size = std::to_string(disc.files.at("DATA/GAME.BIN").size());
  // A.DAT and B.DAT make up the 8000 bytes (5000 + 3000), and MOVIE.STR the 6144 (3 * 2048). The
  // Form 2 file is counted by its directory size, not by the larger user data its sectors hold.
  const std::string total = std::to_string(8000 + disc.files.at("DATA/GAME.BIN").size() + 6144);
  auto run = RunBinrepack(disc.dir, {"disc", "list", cue.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The size ends 13 columns after the sector number: a five-digit size gets 8 spaces in front.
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
  // Without python3 the parse is skipped, and the substring check above is what remains for the
  // JSON.
  if (Shell("python3 -c 1").status == 0) {
    WriteFileBytes(disc.dir / "list.json", std::vector<uint8_t>(run.out.begin(), run.out.end()));
    // Prints the file count and the form of the fourth entry, so the order of the entries matters
    // here too.
    const auto parsed = Shell(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(len(d[\"files\"]), d[\"files\"][3][\"form\"])' " +
        Q(disc.dir / "list.json"));
    EXPECT_EQ(parsed.out, "4 2\n");
  }

  const auto out = disc.dir / "out" / "game.bin";
  fs::create_directories(out.parent_path());
  // Lower case, a backslash and a version suffix at once: the lookup has to see past the three of
  // them.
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
  // The input is the cue sheet and OUT is the .bin it names. Comparing the two arguments would not
  // catch this; the sheet's data file has to be compared.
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

  const auto b = disc.Entry("/B.DAT");
  auto bytes = ReadFileBytes(bin);
  // XOR flips one bit, so the byte changes whatever it held. Offset 1000 lies in the sector's user
  // data, which both EDC and ECC cover, hence both are reported.
  bytes[size_t{b.sector} * kRawSectorSize + 1000] ^= 0x40;
  WriteFileBytes(bin, bytes);
  run = RunBinrepack(disc.dir, {"disc", "verify", bin.string()});
  EXPECT_EQ(run.status, 1);
  char address[16];
  const uint32_t at = b.sector + kAddressOffset;
  // Minutes, seconds and frames at 75 frames a second, so 4500 to the minute: 200 gives 00:02:50.
  std::snprintf(address, sizeof address, "%02u:%02u:%02u", at / 4500, at / 75 % 60, at % 75);
  EXPECT_TRUE(
      Has(run.out, "sector " + std::to_string(b.sector) + " (" + address + "): bad EDC, bad ECC\n"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "1 sector is bad")) << run.out;

  // The same content goes back: 3000 bytes take 2 sectors (2048 + 952). Writing them anew brings
  // data and codes into agreement again. Two records change because the primary and the Joliet
  // tree each have one for the file.
  WriteFileBytes(disc.dir / "b.dat", disc.files.at("B.DAT"));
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
  // Four sectors hold 8192 bytes, so 9000 need a fifth.
  WriteFileBytes(disc.dir / "a.dat", Pattern(9000, 3));  // 5 sectors where 3 are free
  auto run = RunBinrepack(
      disc.dir, {"disc", "replace", cue.string(), "/A.DAT", (disc.dir / "a.dat").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "\"/A.DAT\" needs 5 sectors, but only 3 are free")) << run.err;
  // A refusal that came after a partial write would show up here.
  EXPECT_EQ(ReadFileBytes(disc.dir / "game.bin"), before);
  run = RunBinrepack(disc.dir, {"disc", "replace", "--relocate", cue.string(), "/A.DAT",
                                (disc.dir / "a.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Moving counts as success, status 0, so the caution goes to standard error, apart from the
  // summary on standard output.
  EXPECT_TRUE(Has(run.err, "warning: /A.DAT moved from sector"));
  EXPECT_TRUE(Has(run.err, "a game that reads the file by sector number will not find it"));
  EXPECT_TRUE(Has(run.out, "; volume ")) << run.out;
  run = RunBinrepack(disc.dir,
                     {"disc", "extract", cue.string(), "/A.DAT", (disc.dir / "back.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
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
  // Directory iteration has no fixed order; keeping the smallest path makes repeated runs edit the
  // same entry.
  for (const auto& item : fs::directory_iterator(archive.string() + "_extract")) {
    const auto ext = item.path().extension().string();
    if (ext != ".tim" && ext != ".txt" && (edited.empty() || item.path() < edited)) {
      edited = item.path();
    }
  }
  ASSERT_FALSE(edited.empty());
  auto entry = ReadFileBytes(edited);
  entry.insert(entry.end(), 64, 0x42);
  WriteFileBytes(edited, entry);
  run = RunBinrepack(disc.dir, {"pack", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto packed = ReadFileBytes(archive);
  // Guards the comparison further down: had the edit not reached the archive, an untouched image
  // would pass it too.
  EXPECT_NE(packed, disc.files.at("DATA/GAME.BIN"));

  // Without --relocate the grown archive must fit in the sectors free at its present place.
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
  // The sector comes from the SampleDisc, not from the rewritten image, so this also relies on the
  // archive having stayed where it was.
  auto read = LibcdioReadSectors(cue, game.sector, disc::SectorsFor(packed.size()), disc.dir / "s");
  // cd-read delivers whole sectors; the filler after the archive's last byte is cut off before
  // comparing.
  read.resize(packed.size());
  EXPECT_EQ(read, packed);
  run = RunBinrepack(disc.dir, {"verify", (disc.dir / "again.bin").string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

}  // namespace
}  // namespace binrepack::disc
