// The one-step loop on images made at test time: open -> edit -> build -> run, read back with
// libcdio and zlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/bin_archive.h"
#include "common/zlib_oracle.h"
#include "disc/disc_fixture.h"
#include "disc/files.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/stream.h"

namespace binrepack::testing {
namespace {

using disc::kRawSectorSize;

// A game disc: /A.DAT, then /DATA/GAME.BIN (the demo archive, 10 sectors) followed at once by
// /DATA/MOVIE.STR (Form 2 sectors on the raw image) and /DATA/ZZZ.DAT.
struct GameDisc {
  TempDir dir;
  bool raw = false;
  // Keys are paths inside the image without the leading slash, so the tests look up "/A.DAT" under
  // "A.DAT".
  std::map<std::string, std::vector<uint8_t>> files;
  fs::path image;                  // the cue sheet or the .iso
  std::vector<fs::path> originals;  // every file of the original image
  // The bytes of each file in originals as the constructor left them. The tests compare against
  // this snapshot, because an in-place build overwrites the data file on disk.
  std::map<fs::path, std::vector<uint8_t>> before;

  // Builds a plain ISO first and, for a raw disc, converts it sector by sector, so both kinds
  // carry the same file tree. A.DAT takes 3 sectors, the movie 3 and ZZZ.DAT 2.
  explicit GameDisc(bool raw_image) : raw(raw_image) {
    files["A.DAT"] = Pattern(5000, 1);
    files["DATA/GAME.BIN"] =
        ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin");
    files["DATA/MOVIE.STR"] = Pattern(3 * 2048, 3);
    files["DATA/ZZZ.DAT"] = Pattern(3000, 4);
    const fs::path iso_path = MakeIso(dir / "tree", files, dir / "made.iso");
    const std::vector<uint8_t> iso = ReadFileBytes(iso_path);
    // The bytes are already in memory. With the file gone, the test folder holds no image besides
    // the one written below.
    fs::remove(iso_path);
    if (!raw) {
      image = dir / "game.iso";
      WriteFileBytes(image, iso);
      originals = {image};
    } else {
      // The ISO builder chose where the files lie, so their sectors are read back from the file
      // system instead of being assumed.
      auto read = disc::DiscImage::FromStream(std::make_unique<MemoryStream>(iso), "made.iso");
      const auto fs = disc::FileSystem::Read(read);
      std::vector<std::pair<uint32_t, uint32_t>> extents;
      // The order matters: extents[2] is taken as the movie below, so a name added before it would
      // mark the wrong file as Form 2.
      for (const char* name : {"/A.DAT", "/DATA/GAME.BIN", "/DATA/MOVIE.STR", "/DATA/ZZZ.DAT"}) {
        const auto* entry = fs.Find(name);
        extents.push_back({entry->sector, disc::SectorsFor(entry->size)});
      }
      const auto movie = extents[2];
      image = WriteBinCue(dir.path(), "game", ToRaw(iso, 2, [=](uint32_t lba) -> uint8_t {
                            // Submode byte for an ordinary data sector. The movie's sectors get
                            // 0x28 instead, which adds the Form 2 bit (0x20).
                            uint8_t submode = 0x08;
                            if (lba >= movie.first && lba < movie.first + movie.second) {
                              submode = 0x28;
                            }
                            for (const auto& [first, count] : extents) {
                              // The last sector of each file also gets the end marks. For a file
                              // at sector 100 with 3 sectors, that is sector 102 (102 + 1 == 100 +
                              // 3), giving 0x89 for a data file and 0xA9 for the movie.
                              if (lba + 1 == first + count) submode |= 0x81;
                            }
                            return submode;
                          }));
      originals = {image, dir / "game.bin"};
    }
    // Taken last, once each original file is complete on disk.
    for (const auto& file : originals) before[file] = ReadFileBytes(file);
  }

  // The project folder that the open command makes beside the image. Both kinds of image have the
  // stem "game", so one path serves them all.
  fs::path Folder() const { return dir / "game_mod"; }
  fs::path Unpacked() const { return Folder() / "GAME.BIN_extract"; }
};

// The file `path` of an image, read by libcdio: iso-read for an .iso, cd-read through the cue
// sheet (Form 1 sectors) for a raw image.
std::vector<uint8_t> LibcdioFile(const fs::path& image, bool cue, const std::string& path,
                                 const fs::path& scratch) {
  if (!cue) {
    const auto run =
        Shell("iso-read -i " + Q(image) + " -e " + ShellQuote(path) + " -o " + Q(scratch));
    EXPECT_EQ(run.status, 0) << run.out;
    auto bytes = ReadFileBytes(scratch);
    // Callers pass the same scratch path again and again. Removing the file keeps one read's bytes
    // from being taken for the result of a later read that failed.
    fs::remove(scratch);
    return bytes;
  }
  for (const std::string& line : LibcdioListing(image, true)) {
    char name[512];
    unsigned sector = 0, size = 0;
    // A listing line is read as path, first sector and size in bytes. The width 511 leaves room
    // for the terminating zero in name[512], and the path must match in full.
    if (std::sscanf(line.c_str(), "%511s %u %u", name, &sector, &size) != 3 || path != name) {
      continue;
    }
    auto bytes = LibcdioReadSectors(image, sector, disc::SectorsFor(size), scratch);
    // Whole sectors were read, so the padding is cut off: a file of 3000 bytes comes back as 2
    // sectors, 4096 bytes, and is trimmed to 3000.
    bytes.resize(size);
    return bytes;
  }
  // Records the failure without stopping the test. The empty result then fails the caller's
  // comparison as well.
  ADD_FAILURE() << path << " not listed by libcdio in " << image;
  return {};
}

// Each entry's header and data.
std::vector<std::vector<uint8_t>> EntryBytes(const std::vector<uint8_t>& archive,
                                             std::vector<BinEntry>* table = nullptr) {
  MemoryStream stream(archive);
  const std::vector<BinEntry> entries = ScanBinArchive(stream);
  std::vector<std::vector<uint8_t>> out;
  for (const BinEntry& entry : entries) {
    // An entry is an 8-byte header followed by its data. The end is held to the archive's size, so
    // a table entry that claims more than there is gives a shorter slice instead of a read past
    // the end.
    const size_t end = std::min(archive.size(), size_t{entry.offset} + 8 + entry.size);
    out.emplace_back(archive.begin() + entry.offset, archive.begin() + end);
  }
  // The table keeps the order of the returned slices, so table[i] describes out[i].
  if (table) *table = entries;
  return out;
}

// Waits (bounded) for a file the detached stand-in emulator writes.
std::string WaitForFile(const fs::path& file) {
  // At most 400 waits of 50 ms, about 20 seconds. After that the function returns an empty string,
  // so a program that never started shows up as a failed comparison and not as a hang.
  for (int i = 0; i < 400 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(file) ? ReadFileText(file) : std::string();
}

// A stand-in emulator: records its arguments, one a line, in args.txt beside itself.
fs::path StandInEmulator(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path script = folder / name;
  // The script writes to args.txt.part and then renames it, so args.txt appears only when it is
  // complete and WaitForFile cannot pick up half of it. The temporary stream closes at the end of
  // this statement, before the script is run; a script still open for writing may be refused by
  // the system.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (folder / "args.txt").string()
                        << ".part\"\nmv \"" << (folder / "args.txt").string() << ".part\" \""
                        << (folder / "args.txt").string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Looks for the exact path that the picture edit runs, so the check and the command must be
// changed together.
bool HaveImageMagick() { return fs::exists("/usr/bin/convert-im6.q16"); }

struct LoopCase {
  const char* name;
  bool raw;
  bool in_place;
};

// Each case gets a fresh disc and goes through its stages in order. Later stages rely on what
// earlier ones left on disk: the edited entries, the first built image and, in place, the kept
// original.
TEST(ProjectLoop, OpenEditBuildRunOnEachKindOfImage) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick (convert-im6.q16) is not installed";
  const LoopCase cases[] = {
      {"plain ISO, new image beside", false, false},
      {"raw Mode 2 with a cue, new image beside", true, false},
      {"raw Mode 2 with a cue, in place", true, true},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameDisc disc(c.raw);
    // Must be read before the first build, since an in-place build changes this very image.
    const auto old_listing = LibcdioListing(disc.image, c.raw);
    const auto opened = RunBinrepack(disc.dir, {"open", disc.image.string()});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    // The 9 entries here and the size 18940 below belong to the demo archive and are written out
    // by hand, while the CRC is computed. Another sample file would need new numbers here and new
    // entry names and indices further down.
    EXPECT_NE(opened.out.find("Unpacked 9 entries"), std::string::npos) << opened.out;
    const std::string ini = ReadFileText(disc.Folder() / "binrepack.ini");
    EXPECT_NE(ini.find("Path=/DATA/GAME.BIN"), std::string::npos) << ini;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", ZlibCrc32(disc.files["DATA/GAME.BIN"]));
    EXPECT_NE(ini.find(std::string("CRC32=") + crc), std::string::npos) << ini;
    EXPECT_NE(ini.find("Size=18940"), std::string::npos) << ini;
    EXPECT_EQ(ReadFileBytes(disc.Folder() / "GAME.BIN"), disc.files["DATA/GAME.BIN"]);

    // One raw entry edited in place, one picture edited with another program.
    std::vector<uint8_t> raw_entry = ReadFileBytes(disc.Unpacked() / "00005.3");
    // Overwrites five bytes without changing the entry's length, so this edit alone cannot make
    // the archive grow.
    std::memcpy(raw_entry.data() + 100, "HELLO", 5);
    WriteFileBytes(disc.Unpacked() / "00005.3", raw_entry);
    const auto drawn = Shell("/usr/bin/convert-im6.q16 " + Q(disc.Unpacked() / "00001.png") +
                             " -fill 'rgb(255,0,0)' -draw 'point 3,3' " +
                             Q(disc.Unpacked() / "00001.png"));
    ASSERT_EQ(drawn.status, 0) << drawn.out;
    // Read after the PNG was edited but before the build, so a difference later shows that the
    // build itself turned the picture back into the TIM file.
    const std::vector<uint8_t> tim_before = ReadFileBytes(disc.Unpacked() / "00001.tim");

    // The same arguments serve the first build, the refused one and the repeat; the relocating
    // build adds one option to a copy.
    std::vector<std::string> build = {"build", disc.Folder().string()};
    if (c.in_place) build.push_back("--in-place");
    const auto built = RunBinrepack(disc.dir, build);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Summary: 2 of 9 entries changed"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("Verified:"), std::string::npos) << built.out;
    const std::vector<uint8_t> tim_after = ReadFileBytes(disc.Unpacked() / "00001.tim");
    EXPECT_NE(tim_after, tim_before) << "the edited picture was not imported";

    // new_image is what a player or libcdio opens, the cue sheet or the ISO. new_data below is the
    // file that holds the sectors. They differ only for raw images, and byte comparisons use
    // new_data.
    const fs::path new_image = c.in_place ? disc.image
                               : c.raw    ? disc.dir / "game-mod.cue"
                                          : disc.dir / "game-mod.iso";
    const fs::path new_data = c.raw ? new_image.parent_path() / (c.in_place ? "game.bin"
                                                                             : "game-mod.bin")
                                    : new_image;
    ASSERT_TRUE(fs::exists(new_data));
    // The original stays as it was (in place: as IMAGE.orig of its data file).
    if (c.in_place) {
      EXPECT_EQ(ReadFileBytes(disc.dir / "game.bin.orig"), disc.before[disc.dir / "game.bin"]);
      // In place, only the data file is replaced. The cue sheet names the same game.bin and so
      // stays byte for byte the same.
      EXPECT_EQ(ReadFileBytes(disc.image), disc.before[disc.image]);
    } else {
      for (const auto& file : disc.originals) {
        EXPECT_EQ(ReadFileBytes(file), disc.before[file]) << file;
      }
    }
    if (c.raw && !c.in_place) {
      // The new cue sheet must name the new data file; if it still named game.bin, opening it
      // would load the unmodified game.
      EXPECT_NE(ReadFileText(new_image).find("FILE \"game-mod.bin\" BINARY"), std::string::npos)
          << ReadFileText(new_image);
    }

    // Every sector's checks, by the independent checker.
    if (c.raw && HavePython()) {
      const auto checked = Shell("python3 " + Q(OracleScript()) + " check " + Q(new_data));
      EXPECT_EQ(checked.status, 0) << checked.out;
      EXPECT_NE(checked.out.find(", 0 bad"), std::string::npos) << checked.out;
    }

    // The archive as libcdio reads it: the two edits, every other entry byte for byte.
    const std::vector<uint8_t> archive =
        LibcdioFile(new_image, c.raw, "/DATA/GAME.BIN", disc.dir / "read.bin");
    std::vector<BinEntry> table;
    const auto old_entries = EntryBytes(disc.files["DATA/GAME.BIN"]);
    const auto new_entries = EntryBytes(archive, &table);
    ASSERT_EQ(new_entries.size(), old_entries.size());
    for (size_t i = 0; i < new_entries.size(); ++i) {
      // Unpacked files are numbered from 1 and the vector from 0, so 00001 (the picture) is index
      // 0 and 00005 (the raw entry) is index 4. Both are checked on their own below.
      if (i == 0 || i == 4) continue;
      EXPECT_EQ(new_entries[i], old_entries[i]) << "entry " << i + 1;
    }
    EXPECT_EQ(std::vector<uint8_t>(new_entries[4].begin() + 8, new_entries[4].end()), raw_entry);
    std::vector<uint8_t> inflated;
    // The picture is stored as a raw deflate stream after the 8-byte header. It is inflated with
    // zlib and compared with the TIM file, so the check does not depend on how the packer chose to
    // compress it.
    ASSERT_TRUE(ZlibRawInflate(new_entries[0].data() + 8, table[0].size, inflated));
    EXPECT_EQ(inflated, tim_after);

    // Every other file, as libcdio reads it, and on the raw image every sector of it; the
    // listing is the same but for the archive's size.
    auto without_archive = [](std::vector<std::string> listing) {
      for (auto& line : listing) {
        // Drops only the last field, the size: "/DATA/GAME.BIN 30 18940" becomes "/DATA/GAME.BIN
        // 30". The sector stays in the comparison, so an archive that moved would still be
        // noticed.
        if (line.rfind("/DATA/GAME.BIN ", 0) == 0) line = line.substr(0, line.rfind(' '));
      }
      return listing;
    };
    EXPECT_EQ(without_archive(LibcdioListing(new_image, c.raw)), without_archive(old_listing));
    for (const char* path : {"/A.DAT", "/DATA/ZZZ.DAT"}) {
      const std::string key = std::string(path).substr(1);
      EXPECT_EQ(LibcdioFile(new_image, c.raw, path, disc.dir / "read.bin"), disc.files[key])
          << path;
    }
    // On the raw image the movie is in Form 2 sectors, which LibcdioFile does not read. There the
    // sector comparison below covers it.
    if (!c.raw) {
      EXPECT_EQ(LibcdioFile(new_image, false, "/DATA/MOVIE.STR", disc.dir / "read.bin"),
                disc.files["DATA/MOVIE.STR"]);
    }
    {
      const std::vector<uint8_t> now = ReadFileBytes(new_data);
      const std::vector<uint8_t>& was = disc.before[c.raw ? disc.dir / "game.bin" : disc.image];
      const size_t sector_size = c.raw ? kRawSectorSize : 2048;
      // The positions come from the original image and are applied to both, so the check fails if
      // a file was moved as well as if its contents changed.
      auto read = disc::DiscImage::FromStream(std::make_unique<MemoryStream>(was), "original");
      const auto fs = disc::FileSystem::Read(read);
      for (const char* path : {"/A.DAT", "/DATA/MOVIE.STR", "/DATA/ZZZ.DAT"}) {
        const auto* entry = fs.Find(path);
        ASSERT_NE(entry, nullptr);
        // On the raw image this counts full raw sectors, so headers and check bytes are compared
        // along with the data. On an ISO, sector 30 starts at 30 * 2048 = 61440.
        const size_t from = entry->sector * sector_size;
        const size_t to = from + disc::SectorsFor(entry->size) * sector_size;
        // Stops here if the new image is too short, because the comparison below would otherwise
        // read past its end.
        ASSERT_LE(to, now.size());
        EXPECT_TRUE(std::equal(now.begin() + from, now.begin() + to, was.begin() + from))
            << path << " changed in the new image";
      }
    }

    // Outgrowing: refused before anything is written, saying by how much and what to do.
    const std::vector<uint8_t> image_before = ReadFileBytes(new_data);
    // The archive's 10 sectors hold 20480 bytes, so an entry of 40000 bytes cannot fit whatever
    // the other entries take.
    WriteFileBytes(disc.Unpacked() / "00005.3", Pattern(40000, 9));
    const auto outgrown = RunBinrepack(disc.dir, build);
    EXPECT_EQ(outgrown.status, 1) << outgrown.out;
    EXPECT_NE(outgrown.err.find("bytes too many"), std::string::npos) << outgrown.err;
    EXPECT_NE(outgrown.err.find("--preset"), std::string::npos) << outgrown.err;
    EXPECT_NE(outgrown.err.find("--relocate"), std::string::npos) << outgrown.err;
    EXPECT_EQ(outgrown.out.find("Image written"), std::string::npos) << outgrown.out;
    EXPECT_EQ(ReadFileBytes(new_data), image_before);
    if (!c.in_place) {
      for (const auto& file : disc.originals) EXPECT_EQ(ReadFileBytes(file), disc.before[file]);
    }
    // A refused build must not leave its temporary file behind either.
    EXPECT_FALSE(fs::exists(disc.Folder() / ".binrepack-build.tmp"));
    // Puts the fitting entry back; without this the repeated build would be refused too.
    WriteFileBytes(disc.Unpacked() / "00005.3", raw_entry);

    // Built again, the image is the same bytes (in place too: it starts from IMAGE.orig).
    const auto again = RunBinrepack(disc.dir, build);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(ReadFileBytes(new_data), image_before);

    // Run: the stand-in emulator gets the built image as one argument.
    const fs::path emulator = StandInEmulator(disc.dir / "emu dir", "stand-in");
    const auto ran = RunBinrepack(
        disc.dir, {"run", disc.Folder().string(), "--emulator",
                   "'" + emulator.string() + "' --fullscreen {image} -last"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    // The emulator runs detached, so the run command may return before the arguments are written.
    // The {image} placeholder must have become the full path, while the options around it stay
    // separate arguments.
    EXPECT_EQ(WaitForFile(disc.dir / "emu dir" / "args.txt"),
              "--fullscreen\n" + new_image.string() + "\n-last\n");

    // With --relocate the archive that outgrew its sectors moves to the end, with the warning.
    const std::vector<uint8_t> large = Pattern(40000, 9);
    WriteFileBytes(disc.Unpacked() / "00005.3", large);
    std::vector<std::string> relocate = build;
    relocate.push_back("--relocate");
    const auto moved = RunBinrepack(disc.dir, relocate);
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
    // The build succeeds with status 0, yet the warning must still be on the error stream.
    EXPECT_NE(moved.err.find("a game that reads the file by sector number will not find it"),
              std::string::npos)
        << moved.err;
    const auto relocated = EntryBytes(
        LibcdioFile(new_image, c.raw, "/DATA/GAME.BIN", disc.dir / "read.bin"));
    ASSERT_EQ(relocated.size(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(relocated[4].begin() + 8, relocated[4].end()), large);
    EXPECT_EQ(relocated[1], old_entries[1]);
    // ZZZ.DAT lies behind the archive's old place, so it would suffer if the larger archive were
    // written there after all.
    EXPECT_EQ(LibcdioFile(new_image, c.raw, "/DATA/ZZZ.DAT", disc.dir / "read.bin"),
              disc.files["DATA/ZZZ.DAT"]);
  }
}

struct PatchCase {
  const char* name;
  bool raw;
  bool in_place;
  const char* patch;  // the file build --patch writes
};

// build --patch: the patch turns the original's data file into the built one, applied with
// binrepack and, for VCDIFF, with xdelta3.
TEST(ProjectLoop, BuildPatchTurnsTheOriginalIntoTheBuiltImage) {
  // Asked once for all cases. The PPF case does not need the tool, so a missing xdelta3 fails only
  // the VCDIFF cases.
  const bool have_xdelta = Shell("xdelta3 -V").status == 0;
  const PatchCase cases[] = {
      {"plain ISO, xdelta", false, false, "mod.xdelta"},
      {"raw Mode 2 with a cue, PPF", true, false, "mod.ppf"},
      {"raw Mode 2 with a cue, in place, vcdiff", true, true, "mod.vcdiff"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameDisc disc(c.raw);
    const auto opened = RunBinrepack(disc.dir, {"open", disc.image.string()});
    ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
    std::vector<uint8_t> raw_entry = ReadFileBytes(disc.Unpacked() / "00005.3");
    std::memcpy(raw_entry.data() + 100, "HELLO", 5);
    WriteFileBytes(disc.Unpacked() / "00005.3", raw_entry);

    // The patch is made between data files, so for a raw image this is game.bin and not the cue
    // sheet.
    const fs::path original_data = c.raw ? disc.dir / "game.bin" : disc.image;
    const std::vector<uint8_t> original = disc.before[original_data];
    const fs::path new_data = c.in_place ? original_data
                              : c.raw    ? disc.dir / "game-mod.bin"
                                         : disc.dir / "game-mod.iso";

    // A name without a known format is refused before anything is built.
    const auto unknown =
        RunBinrepack(disc.dir, {"build", disc.Folder().string(), "--patch",
                                (disc.dir / "mod.zip").string()});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("name it .xdelta, .vcdiff or .ppf"), std::string::npos)
        << unknown.err;
    // Nothing may be left from the refused build: no patch and no new image under either name. For
    // the in-place case, the comparison of the original's bytes below is what counts.
    EXPECT_FALSE(fs::exists(disc.dir / "mod.zip"));
    EXPECT_FALSE(fs::exists(disc.dir / "game-mod.iso"));
    EXPECT_FALSE(fs::exists(disc.dir / "game-mod.bin"));
    EXPECT_EQ(ReadFileBytes(original_data), original);

    const fs::path patch = disc.dir / c.patch;
    std::vector<std::string> build = {"build", disc.Folder().string(), "--patch", patch.string()};
    if (c.in_place) build.push_back("--in-place");
    const auto built = RunBinrepack(disc.dir, build);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Patch written: " + patch.string()), std::string::npos) << built.out;
    const std::vector<uint8_t> modified = ReadFileBytes(new_data);
    // If the build changed nothing, the patch checks that follow would pass without proving
    // anything.
    ASSERT_NE(modified, original);
    const std::vector<uint8_t> patch_bytes = ReadFileBytes(patch);
    // The edit is a few bytes, so a patch of a quarter of the image or more means that unchanged
    // data was stored in it.
    EXPECT_LT(patch_bytes.size(), modified.size() / 4) << "the patch carries the whole image";

    // A player's own copy of the original, patched by binrepack.
    const fs::path copy = disc.dir / "player" / original_data.filename();
    fs::create_directories(copy.parent_path());
    // Written from the snapshot in memory, because after an in-place build game.bin on disk is
    // already the modified image.
    WriteFileBytes(copy, original);
    const auto applied =
        RunBinrepack(disc.dir, {"patch", "apply", patch.string(), copy.string(),
                                (disc.dir / "player" / "patched").string()});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_EQ(ReadFileBytes(disc.dir / "player" / "patched"), modified);
    // The apply command was given a separate output path, so its input must stay unchanged.
    EXPECT_EQ(ReadFileBytes(copy), original);

    // And by xdelta3.
    if (std::string(c.patch).find(".ppf") == std::string::npos) {
      if (!have_xdelta) {
        ADD_FAILURE() << "xdelta3 is not installed (scripts/common.sh installs it)";
        continue;
      }
      const auto theirs = Shell("xdelta3 -d -f -s " + Q(copy) + " " + Q(patch) + " " +
                                Q(disc.dir / "player" / "theirs"));
      ASSERT_EQ(theirs.status, 0) << theirs.out;
      EXPECT_EQ(ReadFileBytes(disc.dir / "player" / "theirs"), modified);
    }

    // Built again after an in-place build, the patch still starts from the original kept.
    if (c.in_place) {
      // By now game.bin is the modified image. Only a patch computed from the kept game.bin.orig
      // can equal the first one; starting from game.bin would leave no difference to record.
      const auto again = RunBinrepack(disc.dir, build);
      ASSERT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_NE(again.out.find("from " + (disc.dir / "game.bin.orig").string()),
                std::string::npos)
          << again.out;
      EXPECT_EQ(ReadFileBytes(patch), patch_bytes);
    }
  }
}

}  // namespace
}  // namespace binrepack::testing
