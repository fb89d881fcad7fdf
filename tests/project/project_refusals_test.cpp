// What open refuses, and how run finds its emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_fixture.h"
#include "project/project.h"

namespace binrepack::testing {
namespace {

// Drives the binrepack command on small disc images made in a temporary folder and checks its exit
// status, its messages and the files left on disk. The tests follow a project's order: open turns
// an image into a project folder, build writes a new image next to that folder, and run starts an
// emulator on it. Refusals are expected to return status 1 and to leave existing files as they
// were. The splitting of an emulator command is tested by direct calls, with no process started.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Expectations below depend on this sample: its 18940 bytes appear in a message, and its entry
// 00007.5 must unpack to 96 bytes.
std::vector<uint8_t> Demo() {
  return ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin");
}

TEST(ProjectOpen, SaysWhichArchiveWhenNoneOrSeveral) {
  TempDir dir;
  // IMAGE in message stands for the image's path, which is known only while the case runs. An
  // empty chosen skips the check of the settings.
  struct Case {
    const char* name;
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> extra;
    int status;
    std::string message;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"none", {{"A.DAT", Pattern(5000, 1)}}, {}, 1,
       "no file of IMAGE looks like a BIN archive", ""},
      {"two", {{"DATA/ONE.BIN", Demo()}, {"DATA/TWO.DAT", Demo()}, {"X.DAT", Pattern(900, 2)}},
       {}, 1, "2 files of IMAGE look like BIN archives; say which with --archive PATH:\n"
       "  /DATA/ONE.BIN (18940 bytes)\n  /DATA/TWO.DAT (18940 bytes)", ""},
      {"two, chosen", {{"DATA/ONE.BIN", Demo()}, {"DATA/TWO.DAT", Demo()}},
       {"--archive", "data/two.dat"}, 0, "", "Path=/DATA/TWO.DAT"},
      {"chosen, not an archive", {{"DATA/ONE.BIN", Demo()}, {"X.DAT", Pattern(900, 2)}},
       {"--archive", "/X.DAT"}, 1, "/X.DAT in IMAGE does not look like a BIN archive; these "
       "files do:\n  /DATA/ONE.BIN", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image =
        MakeIso(dir / ("tree" + std::to_string(n)), c.files, dir / ("d" + std::to_string(n) + ".iso"));
    // The increment belongs in this last use of n, so that the first case gets tree0, d0.iso and
    // p0 together.
    const fs::path folder = dir / ("p" + std::to_string(n++));
    std::vector<std::string> args = {"open", image.string(), folder.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunBinrepack(dir, args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    std::string message = c.message;
    if (const auto at = message.find("IMAGE"); at != std::string::npos) {
      message.replace(at, 5, image.string());
    }
    // An empty part is found at position 0 of any text, so the case that succeeds passes here
    // whatever stderr holds.
    EXPECT_TRUE(Has(run.err, message)) << run.err;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(folder));
    }
    // The argument was data/two.dat, in lower case and without a leading slash; the settings must
    // hold /DATA/TWO.DAT, as the image spells it.
    if (!c.chosen.empty()) {
      EXPECT_TRUE(Has(ReadFileText(folder / "binrepack.ini"), c.chosen));
    }
  }
}

TEST(ProjectOpen, RefusesAnExistingProjectUnlessForced) {
  TempDir dir;
  const fs::path image = MakeIso(dir / "tree", {{"GAME.BIN", Demo()}}, dir / "game.iso");
  const std::vector<uint8_t> image_bytes = ReadFileBytes(image);
  auto run = RunBinrepack(dir, {"open", image.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path folder = dir / "game_mod";
  const fs::path edited = folder / "GAME.BIN_extract" / "00007.5";
  // Three bytes in place of the entry's 96 mark the file as edited: they must survive the refused
  // open and be gone after the forced one.
  WriteFileBytes(edited, {1, 2, 3});

  run = RunBinrepack(dir, {"open", image.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, folder.string() + " holds a project already")) << run.err;
  EXPECT_EQ(ReadFileBytes(edited), (std::vector<uint8_t>{1, 2, 3}));

  run = RunBinrepack(dir, {"open", image.string(), "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(edited).size(), 96u);
  EXPECT_EQ(ReadFileBytes(image), image_bytes);  // open only reads the image

  // A build of a folder that is no project says how to make one.
  run = RunBinrepack(dir, {"build", (dir / "tree").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "holds no project (no binrepack.ini); make one with: binrepack open"))
      << run.err;
}

// A picture the import refuses stops the build before anything is written, with the reason.
TEST(ProjectBuild, RefusedPictureStopsBeforeWriting) {
  TempDir dir;
  const fs::path image = MakeIso(dir / "tree", {{"GAME.BIN", Demo()}}, dir / "game.iso");
  ASSERT_EQ(RunBinrepack(dir, {"open", image.string()}).status, 0);
  const fs::path unpacked = dir / "game_mod" / "GAME.BIN_extract";
  // 00002.tim is 128x96: a picture of another size does not fit it.
  fs::copy_file(unpacked / "00009.png", unpacked / "00002.png",
                fs::copy_options::overwrite_existing);
  const auto tim = ReadFileBytes(unpacked / "00002.tim");
  const auto run = RunBinrepack(dir, {"build", (dir / "game_mod").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "1 picture would be refused by the import; nothing was written:\n"
                           "  00002.png -> 00002.tim: "))
      << run.err;
  // The folder is game_mod with an underscore, the built image game-mod.iso with a hyphen. With
  // the wrong name this check would pass and prove nothing.
  EXPECT_FALSE(fs::exists(dir / "game-mod.iso"));
  EXPECT_EQ(ReadFileBytes(unpacked / "00002.tim"), tim);
}

// The emulator may still be working when run returns, so its record is polled for: up to 400
// sleeps of 50 ms, 20 seconds in all. A timeout gives an empty string, which fails the caller's
// comparison. A file that exists is taken as complete, so it must appear in one step.
std::string WaitForText(const fs::path& file) {
  for (int i = 0; i < 400 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(file) ? ReadFileText(file) : std::string();
}

// --emulator, then the window's [Run] Command=, then the known emulators on PATH.
TEST(ProjectRun, FindsTheEmulator) {
  TempDir dir;
  const fs::path image = MakeIso(dir / "tree", {{"GAME.BIN", Demo()}}, dir / "game.iso");
  ASSERT_EQ(RunBinrepack(dir, {"open", image.string()}).status, 0);
  const std::string folder = (dir / "game_mod").string();
  auto run = RunBinrepack(dir, {"run", folder, "--emulator", "true"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "no image built yet in " + folder)) << run.err;
  ASSERT_EQ(RunBinrepack(dir, {"build", folder}).status, 0);
  const std::string built = (dir / "game-mod.iso").string();

  // Stand-ins that record their name and arguments.
  fs::create_directories(dir / "bin");
  for (const char* name : {"duckstation", "pcsx-redux", "other"}) {
    std::ofstream(dir / "bin" / name) << "#!/bin/sh\nprintf '%s\\n' " << name
                                      << " \"$@\" > \"$RECORD.part\"; mv \"$RECORD.part\" \"$RECORD\"\n";
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
  }
  fs::create_directories(dir / "config" / "binrepack");
  struct Case {
    const char* name;
    std::string ini;  // the window's settings, empty for none
    std::vector<std::string> extra;
    std::string expected;
  };
  const std::string other = (dir / "bin" / "other").string();
  // The second case places the image path through {image}. The third has no placeholder, so the
  // path comes last, after --fast, and the duckstation of the settings must not run.
  const std::vector<Case> cases = {
      {"on PATH: the first known one there", "", {}, "duckstation\n" + built + "\n"},
      {"the window's setting", "[Form4]\nForm4_Width=800\n[Run]\nCommand=\"" + other +
       "\" -x \"{image}\"\n", {}, "other\n-x\n" + built + "\n"},
      {"--emulator over the setting", "[Run]\nCommand=duckstation\n",
       {"--emulator", "pcsx-redux --fast"}, "pcsx-redux\n--fast\n" + built + "\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ini = dir / "config" / "binrepack" / "binrepack-gui.ini";
    fs::remove(ini);
    if (!c.ini.empty()) std::ofstream(ini) << c.ini;
    const fs::path record = dir / ("args" + std::to_string(n++) + ".txt");
    std::vector<std::string> args = {"run", folder};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run = RunBinrepackUnder("XDG_CONFIG_HOME=" + Q(dir / "config") + " RECORD=" + Q(record) +
                                " PATH=" + Q(dir / "bin") + ":/usr/bin:/bin",
                            dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Started ")) << run.out;
    EXPECT_EQ(WaitForText(record), c.expected);
  }

  // None found; one that cannot be started.
  run = RunBinrepackUnder("XDG_CONFIG_HOME=" + Q(dir / "none") + " PATH=" + Q(dir / "empty"), dir,
                          {"run", folder});
  // Neither none nor empty was created, so there is no setting to read and no program to find.
  // PATH omits /usr/bin, where a real emulator could be installed.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "no emulator found on PATH (looked for mednafen, duckstation")) << run.err;
  run = RunBinrepack(dir, {"run", folder, "--emulator", (dir / "missing-emulator").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "cannot start " + (dir / "missing-emulator").string() +
                               ": No such file or directory"))
      << run.err;
}

TEST(ProjectRun, SplitsACommandWithoutAShell) {
  using project::EmulatorArguments;
  using V = std::vector<std::string>;
  // The path goes in after the splitting, so its space does not cut it in two.
  EXPECT_EQ(EmulatorArguments("emu -a {image}", "/g/x y.cue"), (V{"emu", "-a", "/g/x y.cue"}));
  // Single quotes, double quotes and a backslash each keep a space inside a word. No word is
  // {image}, so the path is added at the end.
  EXPECT_EQ(EmulatorArguments("'/opt/my emu/run' \"--a b\" x\\ y", "/i"),
            (V{"/opt/my emu/run", "--a b", "x y", "/i"}));
  // The placeholder counts only as a whole word: {image}.cue stays as written and the path is
  // still added. The $ and the ; are ordinary characters here.
  EXPECT_EQ(EmulatorArguments("emu {image}.cue $HOME;ls", "/i"),
            (V{"emu", "{image}.cue", "$HOME;ls", "/i"}));
  EXPECT_THROW(EmulatorArguments("emu 'open", "/i"), Error);
  EXPECT_THROW(EmulatorArguments("   ", "/i"), Error);
}

}  // namespace
}  // namespace binrepack::testing

namespace binrepack::testing {
namespace {

// A cue sheet with an audio track in a file of its own: the new sheet names the new data file
// and the audio file as it is, which is not copied.
TEST(ProjectBuild, NewCueSheetReferencesTheOtherFilesAsTheyAre) {
  TempDir dir;
  const fs::path iso = MakeIso(dir / "tree", {{"GAME.BIN", Demo()}, {"A.DAT", Pattern(3000, 5)}},
                               dir / "made.iso");
  WriteFileBytes(dir / "game.bin", ToRaw(ReadFileBytes(iso), 2));
  const std::vector<uint8_t> audio = Pattern(10 * disc::kRawSectorSize, 6);
  WriteFileBytes(dir / "track 02.bin", audio);
  const std::string sheet =
      "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"track 02.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
      "    INDEX 01 00:02:00\r\n";
  WriteFileBytes(dir / "game.cue", std::vector<uint8_t>(sheet.begin(), sheet.end()));
  ASSERT_EQ(RunBinrepack(dir, {"open", (dir / "game.cue").string()}).status, 0);
  // The 96 bytes match the entry's unpacked size, so the edit changes its content but not its
  // length.
  WriteFileBytes(dir / "game_mod" / "GAME.BIN_extract" / "00007.5", Pattern(96, 7));
  const auto run = RunBinrepack(dir, {"build", (dir / "game_mod").string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The whole text is compared, line ends and indexes included: the one difference from the first
  // sheet is game.bin becoming game-mod.bin.
  EXPECT_EQ(ReadFileText(dir / "game-mod.cue"),
            "FILE \"game-mod.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
            "FILE \"track 02.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
            "    INDEX 01 00:02:00\r\n");
  size_t files = 0;
  // The iterator does not descend, so the files inside tree and game_mod are not counted. Each
  // bool adds 0 or 1.
  for (const auto& item : fs::directory_iterator(dir.path())) files += item.is_regular_file();
  // made.iso; game.cue, game.bin, track 02.bin; game-mod.cue, game-mod.bin; no copy of the audio
  EXPECT_EQ(files, 6u);
  EXPECT_EQ(ReadFileBytes(dir / "track 02.bin"), audio);
  // libcdio reads the new sheet: two tracks, the file system of the first.
  const auto info = Shell("cd-info --no-header --no-device-info --cue-file " +
                          Q(dir / "game-mod.cue"));
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("audio"), std::string::npos) << info.out;
  EXPECT_EQ(LibcdioListing(dir / "game-mod.cue", true).size(), 2u);
}

}  // namespace
}  // namespace binrepack::testing
