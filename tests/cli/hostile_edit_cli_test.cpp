// Hostile files met by the commands that read an archive or replace a file, run as a user runs
// them: files that are no archive, targets their user may not write (as an unprivileged owner),
// originals that are no archive, entry files pack refuses, a disk that fills up.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/small_disk.h"
#include "common/archive_builder.h"
#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/tim_builder.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::BuildTim;
using testing::GeneratedTim;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::RunResult;
using testing::SampleBytes;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr uid_t kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

RunResult Binrepack(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::RunBinrepack(dir, args);
}

// Runs the program as the unprivileged user nobody (the tests run as root, who may write
// anything); standard output and error are opened by the calling shell.
RunResult RunAsNobody(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        ShellQuote(std::getenv("BINREPACK_EXE"));
  // Appended piece by piece: gcc 12 warns falsely (-Wstringop-overflow) on chains of +.
  for (const auto& arg : args) {
    command += ' ';
    command += ShellQuote(arg);
  }
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  command += " </dev/null >";
  command += ShellQuote(out.string());
  command += " 2>";
  command += ShellQuote(err.string());
  const int raw = std::system(command.c_str());
  RunResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

bool CanRunAsNobody() {
  return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

// Hands everything under `dir` (the folder included) to nobody.
void HandToNobody(const fs::path& dir) {
  ASSERT_EQ(::lchown(dir.c_str(), kNobody, kNobody), 0);
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0) << item.path();
  }
}

// "game.bin" of three entries (the second compressed), unpacked into "game.bin_extract".
ArchiveBuilder ThreeEntries() {
  ArchiveBuilder builder;
  builder.Raw(3, 0, SampleBytes(700, 1))
      .Compressed(SampleBytes(3000, 2))
      .Raw(17, 0, SampleBytes(64, 3));
  return builder;
}

void MakeUnpacked(const TempDir& dir) {
  ThreeEntries().WriteTo(dir / "game.bin");
  const RunResult run = Binrepack(dir, {"unpack", "-q", (dir / "game.bin").string()});
  ASSERT_EQ(run.status, 0) << run.err;
}

bool MakeIso(const TempDir& dir, const std::map<std::string, std::vector<uint8_t>>& files,
             const fs::path& iso) {
  const fs::path tree = dir / ("tree_" + iso.filename().string());
  fs::create_directories(tree);
  for (const auto& [name, content] : files) WriteFileBytes(tree / name, content);
  const std::string command = "xorriso -as mkisofs -quiet -o " + ShellQuote(iso.string()) + " " +
                              ShellQuote(tree.string()) + " >/dev/null 2>&1";
  const bool made = std::system(command.c_str()) == 0;
  fs::remove_all(tree);
  return made;
}

// Random bytes: the first entry header claims far more than the file holds.
std::vector<uint8_t> NoArchive() {
  std::vector<uint8_t> bytes = SampleBytes(4096, 9);
  bytes[4] = 0x10;
  bytes[5] = 0x32;
  bytes[6] = 0x54;
  bytes[7] = 0x76;  // 0x76543210 bytes claimed
  return bytes;
}

// Every command that replaces a file refuses a target its user may not write, naming it, and
// leaves it as it was. Run as the target's unprivileged owner.
TEST(ReadOnlyTargets, EveryCommandThatReplacesAFileRefusesOne) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as an unprivileged user";
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const TempDir&)> make;  // the arguments
    std::string target;                                            // in the test folder
  };
  const auto tim_a = BuildTim(GeneratedTim(0, 16, 1, 4, 4, 1));
  const auto tim_b = BuildTim(GeneratedTim(0, 16, 1, 4, 4, 2));
  // A PNG of tim_b, to import into a TIM holding tim_a.
  auto picture = [&](const TempDir& dir, const fs::path& png) {
    WriteFileBytes(dir / "b.tim", tim_b);
    const RunResult run = Binrepack(dir, {"tim", "export", (dir / "b.tim").string(), png.string()});
    EXPECT_EQ(run.status, 0) << run.err;
  };
  const Case cases[] = {
      {"pack",
       [](const TempDir& dir) {
         MakeUnpacked(dir);
         WriteFileBytes(dir / "game.bin_extract" / "00001.3", SampleBytes(100, 5));
         return std::vector<std::string>{"pack", "--no-backup", (dir / "game.bin").string()};
       },
       "game.bin"},
      {"replace",
       [](const TempDir& dir) {
         ThreeEntries().WriteTo(dir / "game.bin");
         WriteFileBytes(dir / "new.bin", SampleBytes(100, 5));
         return std::vector<std::string>{"replace", "--no-backup", (dir / "game.bin").string(), "1",
                                         (dir / "new.bin").string()};
       },
       "game.bin"},
      {"restore",
       [](const TempDir& dir) {
         ThreeEntries().WriteTo(dir / "game.bin.orig");
         ArchiveBuilder other;
         other.Raw(3, 0, SampleBytes(50, 7));
         other.WriteTo(dir / "game.bin");
         return std::vector<std::string>{"restore", (dir / "game.bin").string()};
       },
       "game.bin"},
      {"tim import",
       [&](const TempDir& dir) {
         WriteFileBytes(dir / "a.tim", tim_a);
         picture(dir, dir / "b.png");
         return std::vector<std::string>{"tim", "import", (dir / "b.png").string(),
                                         (dir / "a.tim").string()};
       },
       "a.tim"},
      {"images import",
       [&](const TempDir& dir) {
         fs::create_directory(dir / "f");
         WriteFileBytes(dir / "f" / "00001.tim", tim_a);
         picture(dir, dir / "f" / "00001.png");
         return std::vector<std::string>{"images", "import", (dir / "f").string()};
       },
       "f/00001.tim"},
      {"disc replace",
       [](const TempDir& dir) {
         EXPECT_TRUE(MakeIso(dir, {{"A.BIN", SampleBytes(3000, 1)}}, dir / "disc.iso"));
         WriteFileBytes(dir / "new.bin", SampleBytes(2000, 2));
         return std::vector<std::string>{"disc", "replace", (dir / "disc.iso").string(), "/A.BIN",
                                         (dir / "new.bin").string()};
       },
       "disc.iso"},
      {"inflate OUT",
       [](const TempDir& dir) {
         WriteFileBytes(dir / "in.raw", {0x03, 0x00});  // an empty final fixed block
         WriteFileBytes(dir / "out.bin", SampleBytes(10, 1));
         return std::vector<std::string>{"inflate", (dir / "in.raw").string(),
                                         (dir / "out.bin").string()};
       },
       "out.bin"},
      {"deflate OUT",
       [](const TempDir& dir) {
         WriteFileBytes(dir / "in.bin", SampleBytes(100, 1));
         WriteFileBytes(dir / "out.raw", SampleBytes(10, 1));
         return std::vector<std::string>{"deflate", (dir / "in.bin").string(),
                                         (dir / "out.raw").string()};
       },
       "out.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> args = c.make(dir);
    const fs::path target = dir / c.target;
    HandToNobody(dir.path());
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = ReadFileBytes(target);
    const RunResult run = RunAsNobody(dir, args);
    EXPECT_NE(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, target.string())) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, "ermission denied")) << run.out << run.err;
    EXPECT_EQ(ReadFileBytes(target), before);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
}

// A file that does not look like an archive is refused by every archive command, and read
// all the same with --force.
TEST(NotAnArchive, EveryArchiveCommandRefusesItUnlessForced) {
  struct Case {
    std::vector<std::string> args;  // ARCHIVE is appended where "@" stands
    bool forced_runs;               // with --force the command reads the file to its end
  };
  const Case cases[] = {
      {{"list", "@"}, true},
      {{"verify", "@"}, false},  // reads it and reports the entry past the end
      {{"unpack", "@"}, false},
      {{"status", "@"}, false},
      {{"extract", "@", "1"}, false},
      {{"replace", "@", "1", "new.bin"}, false},
      {{"pack", "@"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir dir;
    const fs::path file = dir / "random.bin";
    WriteFileBytes(file, NoArchive());
    WriteFileBytes(dir / "new.bin", SampleBytes(10, 1));
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "@" ? file.string() : arg == "new.bin" ? (dir / arg).string() : arg);
    }
    if (c.args.front() == "status" || c.args.front() == "pack") {
      fs::create_directory(dir / "random.bin_extract");
      WriteFileBytes(dir / "random.bin_extract" / "_filelist.txt", {});
    }
    const bool had_folder = fs::exists(dir / "random.bin_extract");
    RunResult run = Binrepack(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "binrepack: " + file.string() +
                           " does not look like a BIN archive: its first entry claims 1985229328 "
                           "bytes in a file of 4096 (--force reads it all the same)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fs::exists(dir / "random.bin_extract"), had_folder) << "unpack creates no folder";
    EXPECT_EQ(ReadFileBytes(file), NoArchive());
    args.push_back("--force");
    run = Binrepack(dir, args);
    EXPECT_FALSE(Contains(run.err, "does not look like")) << run.err;
    if (c.forced_runs) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Contains(run.out, "(runs past the end of the archive)")) << run.out;
    }
  }
}

// restore puts back only an original that looks like an archive (a CD image's: one that opens
// as one), reached through a link only when it leads to a regular file beside the archive.
TEST(RestoreCommand, OnlyAnArchiveBesideItIsPutBack) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // makes game.bin.orig (and what it needs)
    std::string refusal;                       // empty: restored
  };
  const Case cases[] = {
      {"text file",
       [](const TempDir& dir) {
         WriteFileBytes(dir / "game.bin.orig",
                        {'h', 'i', '\n', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'});
       },
       "does not look like a BIN archive: its first entry claims"},
      {"empty file", [](const TempDir& dir) { WriteFileBytes(dir / "game.bin.orig", {}); },
       "does not look like a BIN archive: a file of 0 bytes holds no entry"},
      {"link to an archive outside the folder",
       [](const TempDir& dir) {
         fs::create_directory(dir / "elsewhere");
         ThreeEntries().WriteTo(dir / "elsewhere" / "other.bin");
         fs::create_symlink(dir / "elsewhere" / "other.bin", dir / "game.bin.orig");
       },
       ", outside the archive's folder: nothing is restored"},
      {"link to a system file",
       [](const TempDir& dir) { fs::create_symlink("/etc/passwd", dir / "game.bin.orig"); },
       "outside the archive's folder: nothing is restored"},
      {"dangling link",
       [](const TempDir& dir) { fs::create_symlink("gone.bin", dir / "game.bin.orig"); },
       "is a symbolic link to nothing: nothing is restored"},
      {"link to a FIFO",
       [](const TempDir& dir) {
         ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         fs::create_symlink("pipe", dir / "game.bin.orig");
       },
       "is a symbolic link to a named pipe (FIFO): nothing is restored"},
      {"image that is no CD image",
       [](const TempDir& dir) {
         // "CD001" where an image's volume descriptor is, and nothing an image needs.
         std::vector<uint8_t> bytes(40000, 0xFF);
         const std::string id =
             "\x01"
             "CD001";
         std::copy(id.begin(), id.end(), bytes.begin() + 16 * 2048);
         WriteFileBytes(dir / "game.bin.orig", bytes);
       },
       ": nothing is restored"},
      {"archive", [](const TempDir& dir) { ThreeEntries().WriteTo(dir / "game.bin.orig"); }, ""},
      {"link to an archive beside it",
       [](const TempDir& dir) {
         ThreeEntries().WriteTo(dir / "kept.bin");
         fs::create_symlink("kept.bin", dir / "game.bin.orig");
       },
       ""},
      {"CD image",
       [](const TempDir& dir) {
         EXPECT_TRUE(MakeIso(dir, {{"A.BIN", SampleBytes(3000, 1)}}, dir / "game.bin.orig"));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ArchiveBuilder now;
    now.Raw(3, 0, SampleBytes(20, 4));
    now.WriteTo(dir / "game.bin");
    c.make(dir);
    const RunResult run = Binrepack(dir, {"restore", (dir / "game.bin").string()});
    if (c.refusal.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFileBytes(dir / "game.bin"), ReadFileBytes(dir / "game.bin.orig"));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Contains(run.err, c.refusal)) << run.err;
      EXPECT_TRUE(Contains(run.err, (dir / "game.bin").string() + " is unchanged")) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(ReadFileBytes(dir / "game.bin"), now.Build());
    }
  }
}

// status reports an entry file that pack would refuse as such, with pack's reason, and
// --exit-code gives 2 for it; before, a link outside counted as unchanged and a FIFO as changed.
TEST(StatusCommand, AFilePackRefusesIsReportedAsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& outside)> make;  // 00001.3
    std::string reason;
  };
  const Case cases[] = {
      {"link outside the folder holding the same bytes",
       [](const fs::path& folder, const fs::path& outside) {
         fs::copy_file(folder / "00001.3", outside);
         fs::remove(folder / "00001.3");
         fs::create_symlink(outside, folder / "00001.3");
       },
       "is a symbolic link to "},
      {"named pipe",
       [](const fs::path& folder, const fs::path&) {
         fs::remove(folder / "00001.3");
         ASSERT_EQ(::mkfifo((folder / "00001.3").c_str(), 0600), 0);
       },
       "00001.3 is a named pipe (FIFO), not a regular file: only regular files are packed"},
      {"folder",
       [](const fs::path& folder, const fs::path&) {
         fs::remove(folder / "00001.3");
         fs::create_directory(folder / "00001.3");
       },
       "00001.3 is a folder, not a regular file: only regular files are packed"},
      {"link to a device",
       [](const fs::path& folder, const fs::path&) {
         fs::remove(folder / "00001.3");
         fs::create_symlink("/dev/zero", folder / "00001.3");
       },
       "00001.3 is a character device, not a regular file: only regular files are packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeUnpacked(dir);
    const fs::path folder = dir / "game.bin_extract";
    c.make(folder, dir / "outside.3");
    RunResult run = Binrepack(dir, {"status", "--exit-code", (dir / "game.bin").string()});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "refused by pack  00001.3: 00001.3 ")) << run.out;
    EXPECT_TRUE(Contains(run.out, c.reason)) << run.out;
    EXPECT_TRUE(Contains(run.out,
                         "3 entries: 2 unchanged, 0 changed, 0 missing, 0 left out of "
                         "the file list, 1 refused by pack\n"))
        << run.out;
    run = Binrepack(dir, {"status", "--json", (dir / "game.bin").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "\"refused\": 1,")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\"state\": \"refused by pack\", \"reason\": ")) << run.out;
    // And pack does refuse it.
    run = Binrepack(dir, {"pack", (dir / "game.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, c.reason)) << run.err;
  }
}

// The hint for a CD image given to an archive command proposes a file that looks like an
// archive, not the largest .BIN; when none does, it says so.
TEST(DiscHint, ProposesAFileThatLooksLikeAnArchive) {
  TempDir dir;
  ArchiveBuilder builder = ThreeEntries();
  const std::map<std::string, std::vector<uint8_t>> with_archive = {
      {"BIG.BIN", NoArchive()}, {"DATA.DAT", builder.Build()}, {"A.TXT", {'h', 'i'}}};
  const std::map<std::string, std::vector<uint8_t>> without = {{"A.TXT", SampleBytes(5000, 3)},
                                                               {"B.BIN", NoArchive()}};
  if (!MakeIso(dir, with_archive, dir / "game.iso") || !MakeIso(dir, without, dir / "nobin.iso"))
    GTEST_SKIP() << "xorriso cannot make images here";
  RunResult run = Binrepack(dir, {"list", (dir / "game.iso").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "use binrepack disc extract " + (dir / "game.iso").string() +
                                    " /DATA.DAT DATA.DAT to take the archive out of it"))
      << run.err;
  run = Binrepack(dir, {"unpack", (dir / "nobin.iso").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, (dir / "nobin.iso").string() +
                                    ": this is a CD image, and none of its files looks like a BIN "
                                    "archive (binrepack disc list "))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "to take the archive out of it")) << run.err;
}

// replace warns as pack does when a file that is no TIM goes into a compressed entry; pack's
// warning names ten files and counts the rest.
TEST(NonTimWarning, ReplaceWarnsAndPackCountsPastTen) {
  TempDir dir;
  ArchiveBuilder builder;
  for (int i = 0; i < 13; ++i) builder.Compressed(BuildTim(GeneratedTim(0, 16, 1, 4, 4, i)));
  builder.WriteTo(dir / "game.bin");
  WriteFileBytes(dir / "text.txt", {'n', 'o', ' ', 't', 'i', 'm'});
  RunResult run =
      Binrepack(dir, {"replace", (dir / "game.bin").string(), "2", (dir / "text.txt").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "binrepack: warning: " + (dir / "text.txt").string() +
                                    " goes into compressed entry 2 but is not a well-formed TIM"))
      << run.err;

  ASSERT_EQ(Binrepack(dir, {"unpack", "-q", (dir / "game.bin").string()}).status, 0);
  for (int i = 1; i <= 13; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.tim", i);
    WriteFileBytes(dir / "game.bin_extract" / name, SampleBytes(40, static_cast<uint32_t>(i)));
  }
  run = Binrepack(dir, {"pack", "-q", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  size_t lines = 0;
  for (const char ch : run.err) lines += ch == '\n';
  EXPECT_EQ(lines, 11u) << run.err;
  EXPECT_TRUE(Contains(run.err, "00010.tim goes into compressed entry 10")) << run.err;
  EXPECT_FALSE(Contains(run.err, "00011.tim")) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "binrepack: warning: 3 more files go into compressed entries but "
                       "are not well-formed TIMs\n"))
      << run.err;
}

// replace refuses new content that is the archive itself or its original.
TEST(ReplaceCommand, TheTargetIsNotItsOwnInput) {
  struct Case {
    const char* what;
    std::function<fs::path(const TempDir&)> input;
    std::string said;
  };
  const Case cases[] = {
      {"the archive", [](const TempDir& dir) { return dir / "game.bin"; }, "is the archive itself"},
      {"its original", [](const TempDir& dir) { return dir / "game.bin.orig"; },
       "is the archive's original"},
      {"a link to the archive",
       [](const TempDir& dir) {
         fs::create_symlink("game.bin", dir / "link.bin");
         return dir / "link.bin";
       },
       "is the archive itself"},
      {"a hard link to the original",
       [](const TempDir& dir) {
         fs::create_hard_link(dir / "game.bin.orig", dir / "hard.bin");
         return dir / "hard.bin";
       },
       "is the archive's original"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ThreeEntries().WriteTo(dir / "game.bin");
    ThreeEntries().WriteTo(dir / "game.bin.orig");
    const fs::path input = c.input(dir);
    const auto before = ReadFileBytes(dir / "game.bin");
    const RunResult run =
        Binrepack(dir, {"replace", (dir / "game.bin").string(), "1", input.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "The new content " + input.string() + " " + c.said)) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "game.bin"), before);
  }
}

// An ARCHIVE.orig that is no file (a dangling link, a folder, a named pipe) would keep no
// original: pack and replace refuse until the name is cleared, and --no-backup goes ahead.
TEST(NoBackup, AnOriginalThatKeepsNothingIsRefusedUntilCleared) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& orig)> make;
    std::string is;
  };
  const Case cases[] = {
      {"dangling link", [](const fs::path& orig) { fs::create_symlink("gone.bin", orig); },
       "is a symbolic link to nothing"},
      {"folder", [](const fs::path& orig) { fs::create_directory(orig); }, "is a folder"},
      {"named pipe", [](const fs::path& orig) { ASSERT_EQ(::mkfifo(orig.c_str(), 0600), 0); },
       "is a named pipe (FIFO)"},
  };
  for (const Case& c : cases) {
    for (const std::string command : {"pack", "replace"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + command);
      TempDir dir;
      MakeUnpacked(dir);
      const fs::path archive = dir / "game.bin";
      const fs::path orig = dir / "game.bin.orig";
      WriteFileBytes(dir / "game.bin_extract" / "00001.3", SampleBytes(90, 8));
      c.make(orig);
      std::vector<std::string> args = {command, archive.string()};
      if (command == "replace") {
        args.push_back("1");
        args.push_back((dir / "game.bin_extract" / "00001.3").string());
      }
      const auto before = ReadFileBytes(archive);
      RunResult run = Binrepack(dir, args);
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(Contains(run.err, "binrepack: " + orig.string() + " " + c.is +
                                        ", where the archive as it was would be kept: remove or "
                                        "rename it (or give --no-backup to keep no original)"))
          << run.err;
      EXPECT_TRUE(Contains(run.err, "binrepack: " + archive.string() + " is unchanged\n"))
          << run.err;
      EXPECT_EQ(ReadFileBytes(archive), before);
      args.push_back("--no-backup");
      run = Binrepack(dir, args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(ReadFileBytes(archive), before);
    }
  }
}

// images import follows a link only to a TIM inside the folder, as pack does: the file
// outside is left alone and the picture is refused with the reason.
TEST(ImagesImport, ALinkLeadingOutsideIsNotWrittenThrough) {
  TempDir dir;
  const auto tim_a = BuildTim(GeneratedTim(0, 16, 1, 4, 4, 1));
  const auto tim_b = BuildTim(GeneratedTim(0, 16, 1, 4, 4, 2));
  fs::create_directory(dir / "f");
  fs::create_directory(dir / "f" / "sub");
  WriteFileBytes(dir / "outside.tim", tim_a);
  WriteFileBytes(dir / "f" / "sub" / "inside.tim", tim_a);
  fs::create_symlink("../outside.tim", dir / "f" / "00002.tim");
  fs::create_symlink("sub/inside.tim", dir / "f" / "00003.tim");
  WriteFileBytes(dir / "b.tim", tim_b);
  for (const std::string png : {"00002.png", "00003.png"}) {
    const RunResult run =
        Binrepack(dir, {"tim", "export", (dir / "b.tim").string(), (dir / "f" / png).string()});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const RunResult run = Binrepack(dir, {"images", "import", (dir / "f").string()});
  EXPECT_TRUE(Contains(
      run.out + run.err,
      "it is a symbolic link to " + (dir / "outside.tim").string() + ", outside the folder"))
      << run.out << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "outside.tim"), tim_a);
  EXPECT_TRUE(fs::is_symlink(dir / "f" / "00002.tim"));
  // A link to a TIM inside the folder is followed.
  EXPECT_EQ(ReadFileBytes(dir / "f" / "sub" / "inside.tim"), tim_b);
}

using testing::SmallDisk;

// A disk that fills up under replace or restore: the message names the file and says the
// archive is unchanged, as pack's does.
TEST(FullDisk, ReplaceAndRestoreNameTheArchiveAndSayItIsUnchanged) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // in the disk's folder
    std::string said;
  };
  const Case cases[] = {
      {"replace",
       {"replace", "--no-backup", "game.bin", "1", "big.bin"},
       "cannot write the new archive beside "},
      {"restore", {"restore", "game.bin"}, "Cannot restore "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SmallDisk disk(dir / "disk", "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const fs::path folder = dir / "disk";
    ArchiveBuilder small;
    small.Raw(3, 0, SampleBytes(100, 1));
    small.WriteTo(folder / "game.bin");
    const auto before = ReadFileBytes(folder / "game.bin");
    // 600 KiB on a disk of 1 MiB: a new archive of the same size cannot be written beside it.
    ArchiveBuilder big;
    big.Raw(3, 0, SampleBytes(600 << 10, 2));
    big.WriteTo(folder / "game.bin.orig");
    WriteFileBytes(dir / "big.bin", SampleBytes(600 << 10, 3));
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "game.bin"  ? (folder / arg).string()
                     : arg == "big.bin" ? (dir / arg).string()
                                        : arg);
    }
    // Either the original or the filler leaves too little room for the new archive.
    if (c.args.front() == "replace") {
      fs::remove(folder / "game.bin.orig");
      WriteFileBytes(folder / "filler", SampleBytes(600 << 10, 4));
    }
    const RunResult run = Binrepack(dir, args);
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string archive = (folder / "game.bin").string();
    EXPECT_TRUE(Contains(run.err, c.said + archive)) << run.err;
    EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
    EXPECT_TRUE(Contains(run.err, "binrepack: " + archive + " is unchanged\n")) << run.err;
    EXPECT_EQ(ReadFileBytes(folder / "game.bin"), before);
  }
}

}  // namespace
}  // namespace binrepack
