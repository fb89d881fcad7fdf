// binrepack pack and binrepack verify, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/file_list.h"
#include "common/archive_builder.h"
#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;

using testing::RunResult;

RunResult Binrepack(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::RunBinrepack(dir, args);
}

std::string ReadText(const fs::path& path) { return testing::ReadFileText(path); }

// The archive "game.bin" in its own folder and its unpacked folder "game.bin_extract" beside it.
struct Unpacked {
  // Lays out on disk what an unpack would leave: the archive, one file for each entry, and the
  // list file naming them in entry order. The tests then edit this folder and run pack on it.
  explicit Unpacked(const ArchiveBuilder& builder)
      : archive(dir / "data" / "game.bin"), folder(dir / "data" / "game.bin_extract") {
    fs::create_directories(folder);
    original = builder.Build();
    WriteFileBytes(archive, original);
    std::string list;
    int index = 0;
    for (const auto& entry : builder.entries()) {
      // Kind 16 with an info of 0xFF00 or more is held as it is. The third entry of RawArchive has
      // info 0xFF00, so its stored bytes are written, while an entry with info 0x0010 gets its
      // decompressed content.
      const bool compressed = entry.kind == 16 && entry.info < 0xFF00;
      WriteFileBytes(folder / entry.name, compressed ? entry.content : entry.stored);
      // The index is raised before use, so the list counts from 1, as the file names do.
      list += FileListLine(entry.offset, ++index, entry.size, entry.name);
    }
    WriteFileBytes(folder / kFileListName, std::vector<uint8_t>(list.begin(), list.end()));
  }

  // Names of everything beside the archive, the unpacked folder included. Directory order is
  // unspecified, so they are sorted; comparing the whole list then catches a leftover temporary
  // file or an unexpected backup.
  std::vector<std::string> ArchiveFolder() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(archive.parent_path())) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay the first member: archive and folder are initialized from it, and members are
  // initialized in the order they are declared.
  TempDir dir;
  fs::path archive;
  fs::path folder;
  // The archive's bytes before any command runs, against which the failure tests compare the file.
  std::vector<uint8_t> original;
};

// Three entries, none compressed: 00001.met of 64 bytes, 00002.3 of 32 bytes and 00003.16, which
// is empty.
ArchiveBuilder RawArchive() {
  ArchiveBuilder builder;
  builder.Raw(17, 0x0001, SampleBytes(64, 1)).Raw(3, 0, SampleBytes(32, 2)).Raw(16, 0xFF00, {});
  return builder;
}

TEST(PackCliTest, PacksTheDefaultFolderPrintingEachName) {
  Unpacked unpacked(RawArchive());
  // A 48-byte file takes the place of the 32-byte entry, so the packed archive must grow by
  // exactly 48 - 32 = 16 bytes.
  WriteFileBytes(unpacked.folder / "00002.3", SampleBytes(48, 7));
  const RunResult run = Binrepack(unpacked.dir, {"pack", unpacked.archive.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The first pack keeps the archive it replaces.
  const fs::path orig = unpacked.archive.string() + ".orig";
  EXPECT_EQ(run.out,
            "00001.met\n00002.3\n00003.16\nOriginal kept as " + orig.string() + "\nComplete!\n");
  EXPECT_EQ(run.err, "");  // standard error is no terminal: no progress line
  const auto bytes = ReadFileBytes(unpacked.archive);
  EXPECT_EQ(bytes.size(), unpacked.original.size() + 16);
  EXPECT_EQ(unpacked.ArchiveFolder(),
            (std::vector<std::string>{"game.bin", "game.bin.orig", "game.bin_extract"}));
}

TEST(PackCliTest, PacksAnotherFolderAndVerifiesTheResult) {
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(30000, 1))
      .Raw(17, 2, SampleBytes(20, 2))
      .Compressed(SampleBytes(100, 3));
  Unpacked unpacked(builder);
  const fs::path other = unpacked.dir / "edited";
  // With the default folder gone, pack can succeed only by reading the folder given as its second
  // argument.
  fs::rename(unpacked.folder, other);
  const RunResult pack =
      Binrepack(unpacked.dir, {"pack", "--no-backup", unpacked.archive.string(), other.string()});
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.out, "00001.tim\n00002.met\n00003.tim\nComplete!\n");
  const RunResult verify = Binrepack(unpacked.dir, {"verify", unpacked.archive.string()});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out, "3 entries, 2 compressed: all sound\n");
}

// A listed file that is missing must fail the whole pack. The byte comparison and the folder
// listing together show that neither a half-written archive nor a .orig copy is left.
TEST(PackCliTest, AFailureLeavesTheArchiveAndSaysSo) {
  Unpacked unpacked(RawArchive());
  fs::remove(unpacked.folder / "00002.3");
  const RunResult run = Binrepack(unpacked.dir, {"pack", unpacked.archive.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("Complete!"), std::string::npos);
  // rfind with position 0 matches only at the start of the text, so this checks the prefix.
  EXPECT_EQ(run.err.rfind("binrepack: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("00002.3"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is unchanged"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(unpacked.archive), unpacked.original);
  EXPECT_EQ(unpacked.ArchiveFolder(), (std::vector<std::string>{"game.bin", "game.bin_extract"}));
}

// Enough work for a signal to come before the end: 400 files of 64 KiB to deflate.
ArchiveBuilder LongWork() {
  ArchiveBuilder builder;
  // Each entry stores just four bytes, which keeps the archive quick to build; the load comes from
  // the files of WriteLongWorkFiles, 400 x 64 KiB = 25 MiB in all.
  for (int i = 0; i < 400; ++i) builder.Verbatim(16, 0x0010, {3, 0, 0, 0});
  return builder;
}

// Replaces the entry files the Unpacked constructor wrote, so it has to run after it and with the
// same builder. The entry's offset goes in as the second argument of SampleBytes, so no two calls
// get the same arguments.
void WriteLongWorkFiles(const Unpacked& unpacked, const ArchiveBuilder& builder) {
  for (const auto& entry : builder.entries()) {
    WriteFileBytes(unpacked.folder / entry.name,
                   SampleBytes(64 * 1024, static_cast<uint32_t>(entry.offset)));
  }
}

// Pack stopped midway by each signal: the archive stays as it was and nothing is left beside
// it. SIGINT, SIGTERM, SIGHUP and SIGPIPE stop it between entries ("Cancelled"); the first
// three then end with 128 plus the signal's number, as shells expect, a closed pipe with 1;
// SIGKILL cannot be caught, and the temporary file, which has no name, goes with the process.
TEST(PackCliTest, ASignalMidwayLeavesTheArchiveAndNothingBesideIt) {
  // status is the expected exit code and is read only where handled is true; a process killed by
  // SIGKILL has none.
  struct Case {
    int signal;
    bool handled;
    int status;
  };
  // For example SIGINT is 2, so 128 + 2 = 130; SIGTERM is 15 and gives 143; SIGHUP is 1 and gives
  // 129.
  const Case cases[] = {{SIGINT, true, 130},
                        {SIGTERM, true, 143},
                        {SIGHUP, true, 129},
                        {SIGPIPE, true, 1},
                        {SIGKILL, false, 0}};
  const auto builder = LongWork();
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Unpacked unpacked(builder);
    WriteLongWorkFiles(unpacked, builder);
    // Both output files lie outside the data folder, so they never show up in ArchiveFolder.
    const fs::path out = unpacked.dir / "stdout.txt";
    const fs::path err = unpacked.dir / "stderr.txt";
    const char* exe = std::getenv("BINREPACK_EXE");
    ASSERT_NE(exe, nullptr);
    // The test starts the process itself because it needs the process id to signal it while it
    // runs; Binrepack gives back a result only once the command has ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      // An ignored signal stays ignored across exec. Without this reset, a test run started under
      // nohup, for instance, would hand pack an ignored SIGHUP.
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
      execl(exe, exe, "pack", "--no-backup", unpacked.archive.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child at once, so it neither goes on running
      // the test nor flushes output buffers copied from the parent.
      _exit(127);
    }
    // Signal once the first entry is written.
    for (int wait = 0; wait < 3000 && ReadText(out).find('\n') == std::string::npos; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, c.signal);
    int status = 0;
    // Once the child is reaped it can write no more, so the output files and the archive checked
    // below are final.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.handled) {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
      EXPECT_EQ(WEXITSTATUS(status), c.status);
      EXPECT_NE(ReadText(err).find("Cancelled"), std::string::npos) << ReadText(err);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    const std::string printed = ReadText(out);
    EXPECT_EQ(printed.find("Complete!"), std::string::npos);
    // The first name, "00001.tim", has 9 characters and its newline makes 10.
    EXPECT_GE(printed.size(), 10u);  // at least the first name
    fs::remove(out);
    fs::remove(err);
    EXPECT_EQ(ReadFileBytes(unpacked.archive), unpacked.original);
    EXPECT_EQ(unpacked.ArchiveFolder(), (std::vector<std::string>{"game.bin", "game.bin_extract"}));
  }
}

// `pack ... | head -1`: the closed pipe stops pack cleanly, and the archive stays as it was.
TEST(PackCliTest, AClosedOutputPipeStopsPackCleanly) {
  const auto builder = LongWork();
  Unpacked unpacked(builder);
  WriteLongWorkFiles(unpacked, builder);
  const char* exe = std::getenv("BINREPACK_EXE");
  ASSERT_NE(exe, nullptr);
  const fs::path status_file = unpacked.dir / "status.txt";
  // head leaves after one line, so a later write by pack meets a closed pipe. PIPESTATUS belongs
  // to bash, hence the explicit bash -c, and its element 0 is pack's own status instead of head's.
  // Paths are quoted once for the inner script, and the script once more to pass as a single
  // argument.
  const std::string command =
      "bash -c " + testing::ShellQuote(testing::ShellQuote(exe) + " pack " +
                                       testing::ShellQuote(unpacked.archive.string()) + " 2>" +
                                       testing::ShellQuote((unpacked.dir / "err.txt").string()) +
                                       " | head -1 >/dev/null; echo ${PIPESTATUS[0]} >" +
                                       testing::ShellQuote(status_file.string()));
  // This is the status of the closing echo and says nothing of pack, whose status is read from the
  // file.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(status_file), "1\n") << ReadText(unpacked.dir / "err.txt");
  EXPECT_NE(ReadText(unpacked.dir / "err.txt").find("Cancelled"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(unpacked.archive), unpacked.original);
  EXPECT_EQ(unpacked.ArchiveFolder(), (std::vector<std::string>{"game.bin", "game.bin_extract"}));
}

TEST(PackCliTest, UsageErrorsExitWith2) {
  TempDir dir;
  EXPECT_EQ(Binrepack(dir, {"pack"}).status, 2);
  EXPECT_EQ(Binrepack(dir, {"verify"}).status, 2);
}

// Entry 2 holds bytes that do not inflate, and entry 4 declares 5000 bytes but stores 12. Entries
// 1 and 3 are sound, so verify has to go on past the first damage to report both.
TEST(VerifyCliTest, NamesEveryDamagedEntryAndFails) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(3000, 1))
      .Verbatim(16, 0x0010, {0xFF, 0xFF, 0xFF, 0xFF})
      .Raw(3, 0, SampleBytes(16, 2))
      .Verbatim(17, 0, SampleBytes(12, 3), 5000)
      .Trailer(false);
  builder.WriteTo(dir / "bad.bin");
  const RunResult run = Binrepack(dir, {"verify", (dir / "bad.bin").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("00002.tim (entry 2, offset "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Inflate error"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("00004.met (entry 4, offset "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("runs past the end"), std::string::npos) << run.out;
  // The broken entry 2 still counts as compressed, since its kind and info say so; with entry 1
  // that makes two.
  EXPECT_NE(run.out.find("4 entries, 2 compressed: 2 entries are damaged\n"), std::string::npos)
      << run.out;
}

TEST(VerifyCliTest, AMissingArchiveFails) {
  TempDir dir;
  const RunResult run = Binrepack(dir, {"verify", (dir / "missing.bin").string()});
  EXPECT_EQ(run.status, 1);
  // A file that cannot be opened is reported on standard error, unlike damaged entries, which are
  // part of the result on standard output.
  EXPECT_NE(run.err.find("missing.bin"), std::string::npos) << run.err;
}

// -q prints nothing but errors and warnings: no names, no progress, no summary.
TEST(QuietCliTest, UnpackPackAndVerifyPrintNothingWhenAllIsWell) {
  Unpacked unpacked(RawArchive());
  const std::string archive = unpacked.archive.string();
  const std::vector<std::vector<std::string>> commands = {
      {"unpack", "-q", archive, (unpacked.dir / "again").string()},
      {"pack", "--quiet", archive},
      {"verify", "-q", archive}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const RunResult run = Binrepack(unpacked.dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // Shows that the quiet unpack did its work and was not merely silent.
  EXPECT_TRUE(fs::is_regular_file(unpacked.dir / "again" / "00002.3"));
  // Errors still show.
  fs::remove(unpacked.folder / "00002.3");
  const RunResult failed = Binrepack(unpacked.dir, {"pack", "-q", archive});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("00002.3"), std::string::npos) << failed.err;
}

TEST(VerifyCliTest, CountsAndEmptyFiles) {
  TempDir dir;
  ArchiveBuilder one;
  one.Compressed(SampleBytes(300, 1));
  one.WriteTo(dir / "one.bin");
  const RunResult sound = Binrepack(dir, {"verify", (dir / "one.bin").string()});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, "1 entry, 1 compressed: all sound\n");
  ArchiveBuilder bad;
  bad.Verbatim(16, 0x0010, {0xFF, 0xFF, 0xFF, 0xFF});
  bad.WriteTo(dir / "bad.bin");
  const RunResult damaged = Binrepack(dir, {"verify", (dir / "bad.bin").string()});
  EXPECT_EQ(damaged.status, 1);
  // The leading newline requires the summary to start a line of its own, after the line about the
  // damaged entry.
  EXPECT_NE(damaged.out.find("\n1 entry, 1 compressed: 1 entry is damaged\n"), std::string::npos)
      << damaged.out;
  // A file of no bytes and one of 8 zero bytes both count as holding no entries, which is a
  // failure and not a sound archive.
  for (const size_t size : {size_t{0}, size_t{8}}) {
    WriteFileBytes(dir / "empty.bin", std::vector<uint8_t>(size, 0));
    const RunResult empty = Binrepack(dir, {"verify", (dir / "empty.bin").string()});
    EXPECT_EQ(empty.status, 1) << size;
    EXPECT_EQ(empty.out, "no entries\n") << size;
  }
}

TEST(PackCliTest, AMissingArchiveIsNotCalledUnchanged) {
  TempDir dir;
  // The folder exists, so the missing archive is what pack stumbles on. The exact comparison
  // leaves no room for the "is unchanged" note that other failures carry.
  fs::create_directory(dir / "nofile.bin_extract");
  const RunResult run = Binrepack(dir, {"pack", (dir / "nofile.bin").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "binrepack: Cannot open file \"" + (dir / "nofile.bin").string() +
                         "\". No such file or directory\n");
}

// A listed name is the user's text: on the terminal its control characters are escaped.
TEST(PackCliTest, ListedNamesAreShownWithControlsEscaped) {
  ArchiveBuilder builder;
  builder.Raw(17, 0x0001, SampleBytes(64, 1));
  Unpacked unpacked(builder);
  // ESC ] 0 ; text BEL is the sequence that sets a terminal's window title; printed raw, it would
  // act on the terminal.
  const std::string name = "a\x1b]0;title\x07.met";
  fs::rename(unpacked.folder / "00001.met", unpacked.folder / name);
  // The renamed file needs a list line with its new name; offset 0, index 1 and size 64 are those
  // of the only entry.
  const std::string list = FileListLine(0, 1, 64, name);
  WriteFileBytes(unpacked.folder / kFileListName, std::vector<uint8_t>(list.begin(), list.end()));
  const RunResult run = Binrepack(unpacked.dir, {"pack", "--no-backup", unpacked.archive.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each control byte becomes four visible characters, such as \x1B for ESC, and the rest of the
  // name is printed as it is.
  EXPECT_EQ(run.out, "a\\x1B]0;title\\x07.met\nComplete!\n");
}

}  // namespace
}  // namespace binrepack
