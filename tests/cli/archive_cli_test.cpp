// binrepack unpack and binrepack list, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <thread>

#include "common/archive_builder.h"
#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/tim_builder.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;

using Run = testing::RunResult;

Run Binrepack(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::RunBinrepack(dir, args);
}

std::string ReadText(const fs::path& path) { return testing::ReadFileText(path); }

ArchiveBuilder SmallArchive() {
  // The tests below spell out what this gives: names 00001.tim, 00002.met, 00003.16 and 00004.tim,
  // two compressed entries and raw ones of 64 + 32 = 96 bytes. A change here has to be made in
  // those texts too. Kind 16 with info FF00 is a raw entry, and its name ends in .16 and not .tim.
  ArchiveBuilder builder;
  builder.Compressed(SampleBytes(6000, 1))
      .Raw(17, 0x0001, SampleBytes(64, 2))
      .Raw(16, 0xFF00, SampleBytes(32, 3))
      .Compressed(SampleBytes(300, 4), 0x0022);
  return builder;
}

TEST(UnpackCommand, PrintsEachEntryThenComplete) {
  TempDir dir;
  const auto builder = SmallArchive();
  builder.WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"unpack", (dir / "game.bin").string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "00001.tim\n00002.met\n00003.16\n00004.tim\nComplete!\n");
  EXPECT_EQ(run.err, "") << "no progress line when standard error is not a terminal";
  for (const auto& entry : builder.entries()) {
    EXPECT_EQ(ReadFileBytes(dir / "out" / entry.name), entry.content) << entry.name;
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "_filelist.txt"));
}

TEST(UnpackCommand, ProgressLineOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script(1) for a terminal";
  const char* exe = std::getenv("BINREPACK_EXE");
  ASSERT_NE(exe, nullptr) << "BINREPACK_EXE is not set";
  TempDir dir;
  SmallArchive().WriteTo(dir / "game.bin");
  // script(1) runs the command on a pseudo-terminal; its output holds both streams.
  std::string inner = testing::ShellQuote(exe);
  inner += " unpack ";
  inner += testing::ShellQuote((dir / "game.bin").string());
  std::string command = "script -qec ";
  command += testing::ShellQuote(inner);
  command += " /dev/null >";
  command += testing::ShellQuote((dir / "tty.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = ReadText(dir / "tty.txt");
  EXPECT_NE(out.find("\r\x1b[K1/4 entries"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\x1b[K4/4 entries"), std::string::npos) << out;
  EXPECT_NE(out.find("00004.tim"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\x1b[KComplete!"), std::string::npos)
      << "the line is cleared before the last words";
  EXPECT_NE(out.find("4/4 entries  "), std::string::npos);

  // A longer run: every line gives the share done, the last 100%; at most ten lines a second
  // (with the first and the last), whatever the number of entries.
  ArchiveBuilder many;
  for (uint32_t k = 0; k < 3000; ++k) many.Compressed(SampleBytes(4000, k));
  many.WriteTo(dir / "many.bin");
  inner =
      testing::ShellQuote(exe) + " unpack -j 1 " + testing::ShellQuote((dir / "many.bin").string());
  command = "script -qec " + testing::ShellQuote(inner) + " /dev/null >" +
            testing::ShellQuote((dir / "tty2.txt").string());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string text = ReadText(dir / "tty2.txt");
  const std::regex line(
      R"(\r\x1b\[K(\d+)/3000 entries  [0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B  (\d+)%)");
  int lines = 0;
  std::string last_percent;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    ++lines;
    last_percent = (*it)[2];
  }
  EXPECT_GE(lines, 2) << text.substr(0, 400);
  EXPECT_EQ(last_percent, "100");
  EXPECT_LE(lines, 10 * seconds + 2) << lines << " lines in " << seconds << " s";
}

TEST(UnpackCommand, FolderDefaultsToArchiveExtract) {
  TempDir dir;
  SmallArchive().WriteTo(dir / "game.bin");
  // With no folder given, the program takes the archive's path with _extract added, next to the
  // archive and not in the working folder.
  const auto run = Binrepack(dir, {"unpack", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "game.bin_extract" / "00004.tim"));
}

TEST(UnpackCommand, FailureNamesTheEntryAndExitsOne) {
  TempDir dir;
  auto builder = SmallArchive();
  // Entry 5 records 5000 bytes with 40 in the file. The four entries before it are whole, so their
  // names are printed and their files and lines stay, but Complete! is not printed.
  builder.Verbatim(3, 0, SampleBytes(40, 5), 5000).Trailer(false);
  builder.WriteTo(dir / "cut.bin");
  const auto run = Binrepack(dir, {"unpack", (dir / "cut.bin").string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "00001.tim\n00002.met\n00003.16\n00004.tim\n");
  EXPECT_EQ(
      run.err,
      "binrepack: 00005.3 (entry 5): Stream read error: the data runs past the end of the "
      "archive (5000 bytes recorded, 40 present)\nbinrepack: the first 4 entries of 5 are in " +
          (dir / "out").string() + "\n");
  const std::string list = ReadText(dir / "out" / "_filelist.txt");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4) << list;
}

TEST(UnpackCommand, MissingArchiveAndUsageErrors) {
  TempDir dir;
  const auto missing = (dir / "missing.bin").string();
  const auto run = Binrepack(dir, {"unpack", missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "binrepack: Cannot open file \"" + missing + "\". No such file or directory\n");
  // Status 2 is for a command line that lacks an argument, status 1 for a run that failed, such as
  // one on an archive that does not exist.
  EXPECT_EQ(Binrepack(dir, {"unpack"}).status, 2);
  EXPECT_EQ(Binrepack(dir, {"list"}).status, 2);
  EXPECT_EQ(Binrepack(dir, {"list", missing}).status, 1);
}

TEST(ListCommand, OneRowPerEntryAndTotals) {
  TempDir dir;
  const auto builder = SmallArchive();
  builder.WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"list", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto& e = builder.entries();
  char expected[2000];
  // The compressed sizes and the offsets after them come from the builder, as they depend on what
  // zlib produces; a raw entry has the same size in both columns. The totals add stored sizes, not
  // unpacked ones, and 96 is the two raw entries, 64 + 32.
  std::snprintf(expected, sizeof expected,
                "  index  offset    kind  info        size    unpacked  name          compressed  "
                "image\n"
                "      1  %08X    16  0010  %10u  %10zu  00001.tim     yes\n"
                "      2  %08X    17  0001          64          64  00002.met     no\n"
                "      3  %08X    16  FF00          32          32  00003.16      no\n"
                "      4  %08X    16  0022  %10u  %10zu  00004.tim     yes\n"
                "4 entries, %u bytes: 2 compressed (%u bytes), 2 raw (96 bytes)\n",
                e[0].offset, e[0].size, e[0].content.size(), e[1].offset, e[2].offset, e[3].offset,
                e[3].size, e[3].content.size(), e[0].size + e[3].size + 96, e[0].size + e[3].size);
  EXPECT_EQ(run.out, expected);
}

// Entries that are TIMs, compressed or raw, show their pixel mode and size, also behind a
// 256-colour palette (the image block's header beyond the first 512 bytes); others show none.
TEST(ListCommand, ShowsTheModeAndSizeOfTims) {
  TempDir dir;
  ArchiveBuilder builder;
  // The fourth value is the width in 16-bit units and the fifth the height. At 8 bits a pixel 8
  // units hold 16 pixels, at 16 bits 6 units hold 6, and at 4 bits 3 units hold 12, which gives
  // the 16x4, 6x2 and 12x5 expected below.
  builder.Compressed(testing::BuildTim(testing::GeneratedTim(1, 256, 1, 8, 4, 1)))
      .Raw(16, 0xFF00, testing::BuildTim(testing::GeneratedTim(2, 0, 0, 6, 2, 2)))
      .Compressed(SampleBytes(300, 3))
      .Compressed(testing::BuildTim(testing::GeneratedTim(0, 16, 2, 3, 5, 4)), 0x0022);
  builder.WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"list", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(run.out.substr(start, end - start));
  }
  // The heading, four entries and the totals line; lines[1] is therefore entry 1.
  ASSERT_EQ(lines.size(), 6u) << run.out;
  auto ends_with = [](const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(lines[1], "00001.tim     yes         TIM 16x4 8-bit indexed")) << lines[1];
  EXPECT_TRUE(ends_with(lines[2], "00002.16      no          TIM 6x2 16-bit direct")) << lines[2];
  EXPECT_TRUE(ends_with(lines[3], "00003.tim     yes")) << lines[3];
  EXPECT_TRUE(ends_with(lines[4], "00004.tim     yes         TIM 12x5 4-bit indexed")) << lines[4];
  const auto json = Binrepack(dir, {"list", "--json", (dir / "game.bin").string()});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\": \"00001.tim\", \"compressed\": true, \"past_end\": false, "
                          "\"tim\": {\"mode\": \"8-bit indexed\", \"width\": 16, \"height\": 4}}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\": \"00003.tim\", \"compressed\": true, \"past_end\": false, "
                          "\"tim\": null}"),
            std::string::npos)
      << json.out;
}

// Many entries of very different sizes, decoded on several threads: each row in its place, with
// its own unpacked size, and the entries that do not decode marked as such.
TEST(ListCommand, ManyEntriesKeepTheirOrder) {
  TempDir dir;
  ArchiveBuilder builder;
  std::vector<std::string> unpacked;
  for (uint32_t i = 0; i < 300; ++i) {
    if (i % 37 == 5) {
      builder.Verbatim(16, 0x0010, {0xFF, 0xFF, 0xFF, 0xFF}, 4);  // not deflate data
      unpacked.push_back("?");
      continue;
    }
    const size_t size = (i % 7 == 0) ? 200000 + i : 10 + i * 3;
    builder.Compressed(SampleBytes(size, i));
    unpacked.push_back(std::to_string(size));
  }
  builder.WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"list", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);  // the column names
  for (size_t i = 0; i < unpacked.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    std::istringstream fields(line);
    std::string index, offset, kind, info, size, shown;
    fields >> index >> offset >> kind >> info >> size >> shown;
    EXPECT_EQ(index, std::to_string(i + 1));
    EXPECT_EQ(shown, unpacked[i]) << line;
    EXPECT_EQ(line.find("(does not decode)") != std::string::npos, unpacked[i] == "?") << line;
  }
}

TEST(ListCommand, JsonForScripts) {
  TempDir dir;
  ArchiveBuilder builder;
  // Offsets count the 8-byte header: entry 1 takes 8 + 64 = 72 bytes, entry 2 starts there, and
  // its header and 4 bytes end the archive at 84. It records 99 bytes, so past_end is true and the
  // unpacked size is null, and list still exits with 0, as it reports such an entry and does not
  // fail on it.
  builder.Raw(17, 0x0001, SampleBytes(64, 2)).Verbatim(16, 0x0010, {1, 2, 3, 4}, 99).Trailer(false);
  builder.WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"list", "--json", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected =
      "{\n  \"archive\": \"" + (dir / "game.bin").string() +
      "\",\n  \"archive_size\": 84,\n  \"entries\": [\n"
      "    {\"index\": 1, \"offset\": 0, \"kind\": 17, \"info\": 1, \"size\": 64, "
      "\"unpacked_size\": 64, \"name\": "
      "\"00001.met\", "
      "\"compressed\": false, \"past_end\": false, \"tim\": null},\n"
      "    {\"index\": 2, \"offset\": 72, \"kind\": 16, \"info\": 16, \"size\": 99, "
      "\"unpacked_size\": null, \"name\": "
      "\"00002.tim\", "
      "\"compressed\": true, \"past_end\": true, \"tim\": null}\n"
      "  ],\n  \"count\": 2,\n  \"compressed_count\": 1,\n  \"compressed_bytes\": 99,\n"
      "  \"raw_count\": 1,\n  \"raw_bytes\": 64\n}\n";
  EXPECT_EQ(run.out, expected);

  testing::WriteFileBytes(dir / "empty.bin", {});
  const auto empty = Binrepack(dir, {"list", "--json", (dir / "empty.bin").string()});
  EXPECT_NE(empty.out.find("\"entries\": [],\n  \"count\": 0,"), std::string::npos) << empty.out;
}

// Runs the program in a child process: `prepare` runs in the child before the program starts
// (limits, signals); the child is killed after `seconds`, which counts as a failure to end.
Run RunChild(const TempDir& dir, const std::vector<std::string>& args,
             const std::function<void()>& prepare, int seconds = 20) {
  const char* exe = std::getenv("BINREPACK_EXE");
  EXPECT_NE(exe, nullptr);
  (void)dir;
  // Pipes, not files: a file-size limit set in the child does not cut its messages. What the
  // tests print fits a pipe's buffer.
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // What prepare sets outlasts execv: resource limits stay, and a signal set to be ignored
    // remains ignored in the new program, whereas a handler function would be reset.
    prepare();
    std::vector<char*> argv = {const_cast<char*>(exe)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stream flushing of the
    // copied test process, which could otherwise print the tests' buffered output a second time;
    // 127 is what a shell returns for a command it cannot find.
    _exit(127);
  }
  // The parent must give up its write ends: while one is open, read in drain would wait for more
  // and never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  int status = 0;
  bool ended = false;
  // Polls every 10 ms, 100 times a second: 20 seconds are 2000 rounds. A blocking waitpid could
  // hang the whole test run on a program that does not end.
  for (int wait = 0; wait < seconds * 100; ++wait) {
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fd);
    return text;
  };
  const std::string out = drain(out_pipe[0]);
  // A child ended by a signal has no exit status and gives -1, which no test here expects.
  return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, drain(err_pipe[0])};
}

// Unpack names an entry before it writes the entry's list line: with the list's write failing
// (files limited to 40 bytes: the second line does not fit), the second name is still printed.
TEST(UnpackCommand, NamesAnEntryBeforeItsListLineAndGivesTheWriteReason) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.Raw(1, 0, {1, 2, 3, 4}).Raw(2, 0, {5, 6, 7, 8}).Raw(3, 0, {9, 10, 11, 12});
  builder.WriteTo(dir / "a.bin");
  const auto run = RunChild(dir, {"unpack", (dir / "a.bin").string(), (dir / "out").string()}, [] {
    // Past the size limit the kernel sends SIGXFSZ, which by default ends the process; once it is
    // ignored, the write fails with EFBIG, the "File too large" of the message.
    std::signal(SIGXFSZ, SIG_IGN);
    // A list line here has 22 bytes (8 + 1 + 1 + 1 + 7 + 1 + 1 + 2): one fits into 40, two need
    // 44. The entry files have 4 bytes each and stay well below the limit.
    rlimit limit{40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "00001.1\n00002.2\n");
  EXPECT_EQ(run.err.rfind("binrepack: Cannot write the file list " +
                              (dir / "out" / "_filelist.txt").string() +
                              ": Stream write error (File too large)\n",
                          0),
            0u)
      << run.err;
}

TEST(ArchiveCommands, AnArchiveThatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
  fs::create_directory(dir / "pipe.bin_extract");
  for (const std::string command : {"list", "unpack", "verify", "pack"}) {
    SCOPED_TRACE(command);
    const auto run = RunChild(
        dir, {command, (dir / "pipe.bin").string()}, [] {}, 10);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("binrepack: Cannot open file \"" + (dir / "pipe.bin").string() +
                                "\". It is a named pipe (FIFO), not a regular file\n",
                            0),
              0u)
        << run.err;
  }
  EXPECT_TRUE(fs::is_empty(dir / "pipe.bin_extract"));
}

// The file list is read only when it is a regular file inside the folder, as the entry files
// are: a named pipe would block status and pack for ever (the child is killed after 10
// seconds, a failure), a device never end, and a link to a file elsewhere is no list of this
// folder. A link to a regular file inside the folder is followed.
TEST(ArchiveCommands, AFileListThatIsNotARegularFileInsideTheFolderIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& list, const fs::path& outside)> make;
    std::string reason;  // after "The file list LIST is "
  };
  const std::string only = ": only a regular file inside the folder is read as the file list\n";
  const Case cases[] = {
      {"named pipe",
       [](const fs::path& list, const fs::path&) {
         fs::remove(list);
         ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
       },
       "a named pipe (FIFO), not a regular file"},
      {"link to a named pipe",
       [](const fs::path& list, const fs::path& outside) {
         ASSERT_EQ(mkfifo((outside / "pipe").c_str(), 0600), 0);
         fs::remove(list);
         fs::create_symlink(outside / "pipe", list);
       },
       "a symbolic link to OUTSIDE/pipe, a named pipe (FIFO), not a regular file"},
      {"link to a device",
       [](const fs::path& list, const fs::path&) {
         fs::remove(list);
         fs::create_symlink("/dev/zero", list);
       },
       "a symbolic link to /dev/zero, a character device, not a regular file"},
      {"link to a list outside",
       [](const fs::path& list, const fs::path& outside) {
         fs::copy_file(list, outside / "list.txt");
         fs::remove(list);
         fs::create_symlink(outside / "list.txt", list);
       },
       "a symbolic link to OUTSIDE/list.txt, outside the folder"},
      {"folder",
       [](const fs::path& list, const fs::path&) {
         fs::remove(list);
         fs::create_directory(list);
       },
       "a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SmallArchive().WriteTo(dir / "game.bin");
    const fs::path folder = dir / "game.bin_extract";
    ASSERT_EQ(Binrepack(dir, {"unpack", "-q", (dir / "game.bin").string()}).status, 0);
    const fs::path list = folder / "_filelist.txt";
    const fs::path outside = dir / "elsewhere";
    fs::create_directory(outside);
    c.make(list, fs::canonical(outside));
    std::string reason = c.reason;
    if (const size_t at = reason.find("OUTSIDE"); at != std::string::npos)
      reason.replace(at, 7, fs::canonical(outside).string());
    const std::string refusal =
        "binrepack: The file list " + list.string() + " is " + reason + only;
    const auto archive_before = ReadFileBytes(dir / "game.bin");
    for (const std::string command : {"status", "pack"}) {
      SCOPED_TRACE(command);
      const auto run = RunChild(
          dir, {command, (dir / "game.bin").string()}, [] {}, 10);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind(refusal, 0), 0u) << run.err;
    }
    EXPECT_EQ(ReadFileBytes(dir / "game.bin"), archive_before);
    EXPECT_FALSE(fs::exists(dir / "game.bin.orig"));
  }
  // A link to the list kept under another name in the folder is read.
  TempDir dir;
  SmallArchive().WriteTo(dir / "game.bin");
  const fs::path folder = dir / "game.bin_extract";
  ASSERT_EQ(Binrepack(dir, {"unpack", "-q", (dir / "game.bin").string()}).status, 0);
  fs::rename(folder / "_filelist.txt", folder / "list.txt");
  fs::create_symlink("list.txt", folder / "_filelist.txt");
  const auto status = RunChild(
      dir, {"status", (dir / "game.bin").string()}, [] {}, 10);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("4 entries: 4 unchanged"), std::string::npos) << status.out;

  // A list of 2 GiB (sparse) is read no further than pack reads one, with the address space
  // limited to about 300 MB: status read it whole.
  if (testing::kAddressSanitized) return;
  testing::WriteFileBytes(folder / "list.txt", {});
  fs::resize_file(folder / "list.txt", uintmax_t{2} << 30);
  for (const std::string command : {"status", "pack"}) {
    SCOPED_TRACE(command);
    const auto run = RunChild(dir, {command, (dir / "game.bin").string()}, [] {
      rlimit space{300000 * 1024, 300000 * 1024};
      setrlimit(RLIMIT_AS, &space);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("binrepack: " + (folder / "_filelist.txt").string() +
                                " line 1: the line is longer than 1048576 bytes: this is not a "
                                "file list\n",
                            0),
              0u)
        << run.err;
  }
}

// With the address space limited to about 300 MB, the commands that work on several threads
// run at their default thread count (each thread's own heap took 64 MB, so they could not
// start), and when more threads are asked for than can start (64 stacks of 8 MB), they go on
// with those that did and say so.
TEST(ArchiveCommands, WorkUnderAnAddressSpaceLimitWithTheThreadsThatCanStart) {
  if (testing::kAddressSanitized) GTEST_SKIP() << "a limit on the address space stops ASan";
  TempDir dir;
  ArchiveBuilder builder;
  for (uint32_t k = 0; k < 100; ++k) builder.Compressed(SampleBytes(20000, k));
  builder.WriteTo(dir / "game.bin");
  const std::string archive = (dir / "game.bin").string();
  const auto limited = [] {
    rlimit space{300000 * 1024, 300000 * 1024};
    setrlimit(RLIMIT_AS, &space);
    rlimit stack{8 << 20, 8 << 20};
    setrlimit(RLIMIT_STACK, &stack);
  };
  const std::regex fewer(
      "binrepack: warning: (only [0-9]+|no) of the 64 threads asked for could start \\(Resource "
      "temporarily unavailable\\): going on with ([0-9]+|this thread alone)\n");
  for (const std::string jobs : {"", "64"}) {
    SCOPED_TRACE("-j " + jobs);
    auto with_jobs = [&jobs](std::vector<std::string> args) {
      if (!jobs.empty()) args.insert(args.end(), {"-j", jobs});
      return args;
    };
    const std::string folder = (dir / ("out" + jobs)).string();
    const auto verify = RunChild(dir, with_jobs({"verify", archive}), limited);
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "100 entries, 100 compressed: all sound\n");
    const auto unpack = RunChild(dir, with_jobs({"unpack", "-q", archive, folder}), limited);
    EXPECT_EQ(unpack.status, 0) << unpack.err;
    // Again over the same folder: every entry file is read first, on as many threads, to find
    // edits.
    const auto again = RunChild(dir, with_jobs({"unpack", "-q", archive, folder}), limited);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFileBytes(fs::path(folder) / "00100.tim"), SampleBytes(20000, 99));
    const auto status = RunChild(dir, with_jobs({"status", archive, folder}), limited);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("100 entries: 100 unchanged"), std::string::npos) << status.out;
    // list takes no thread count: every core, which start under the limit.
    const auto list = RunChild(dir, {"list", archive}, limited);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_NE(list.out.find("100 entries, "), std::string::npos) << list.out;
    for (const testing::RunResult* run : {&verify, &unpack, &again, &status}) {
      if (jobs.empty()) {
        EXPECT_EQ(run->err, "");
      } else {
        EXPECT_TRUE(std::regex_match(run->err, fewer)) << run->err;
      }
    }
  }
  const auto pack =
      RunChild(dir, {"pack", "-q", "--no-backup", archive, (dir / "out").string()}, limited);
  EXPECT_EQ(pack.status, 0) << pack.err;
}

// With 16 descriptors, unpack and status keep as many entry files open as they can (as pack
// does), whatever the thread count asked for; unpacking again over the same folder reads
// every entry file to find edits, and finds none.
TEST(ArchiveCommands, UnpackStatusAndPackKeepWithinTheDescriptorLimit) {
  // The sanitizers' checks of memory open pipes of their own, and fail at random without them.
  if (testing::kAddressSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  TempDir dir;
  ArchiveBuilder builder;
  for (uint32_t k = 0; k < 200; ++k) builder.Compressed(SampleBytes(3000, k));
  builder.WriteTo(dir / "game.bin");
  const std::string archive = (dir / "game.bin").string();
  const std::string folder = (dir / "out").string();
  const auto limited = [] {
    rlimit descriptors{16, 16};
    setrlimit(RLIMIT_NOFILE, &descriptors);
  };
  for (const std::string jobs : {"4", "15"}) {
    SCOPED_TRACE("-j " + jobs);
    for (int time = 0; time < 2; ++time) {
      const auto unpack = RunChild(dir, {"unpack", "-q", "-j", jobs, archive, folder}, limited);
      EXPECT_EQ(unpack.status, 0) << unpack.err;
      EXPECT_EQ(unpack.err, "");
    }
    EXPECT_EQ(ReadFileBytes(fs::path(folder) / "00200.tim"), SampleBytes(3000, 199));
    const auto status = RunChild(dir, {"status", "-j", jobs, archive, folder}, limited);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("200 entries: 200 unchanged"), std::string::npos) << status.out;
    const auto pack =
        RunChild(dir, {"pack", "-q", "--no-backup", "-j", jobs, archive, folder}, limited);
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err.find("Too many open files"), std::string::npos) << pack.err;
    const auto again = RunChild(dir, {"status", "-j", jobs, archive, folder}, limited);
    EXPECT_NE(again.out.find("200 entries: 200 unchanged"), std::string::npos) << again.out;
  }
}

// More than a million entries (8 MB of zeros) is no archive of the game: every command refuses
// it unless --max-entries raises the limit.
TEST(ArchiveCommands, MaxEntriesLimitsEveryCommand) {
  TempDir dir;
  // 8000016 / 8 = 1000002 zeroed headers. The last one closes the archive, which leaves 1000001
  // entries of size 0, one more than the limit.
  testing::WriteFileBytes(dir / "zeros.bin", std::vector<uint8_t>(8000016, 0));
  fs::create_directory(dir / "x");
  testing::WriteFileBytes(dir / "x" / "_filelist.txt", {});
  const std::string refusal =
      "binrepack: 1000001 entries: this does not look like a BIN archive (at most 1000000 are "
      "read)\nbinrepack: if it is one all the same, --max-entries N reads up to N entries\n";
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"unpack"}, {"verify"}, {"pack", "", (dir / "x").string()}};
  // Copied because the archive's path is filled in: pack takes it before the folder, in the place
  // kept for it, and the other commands take it last.
  for (auto args : commands) {
    SCOPED_TRACE(args[0]);
    if (args.size() > 1) {
      args[1] = (dir / "zeros.bin").string();
    } else {
      args.push_back((dir / "zeros.bin").string());
    }
    const auto run = Binrepack(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(refusal, 0), 0u) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "zeros.bin_extract"));
  const auto listed =
      Binrepack(dir, {"list", "--max-entries", "1000001", (dir / "zeros.bin").string()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\n1000001 entries, 0 bytes: 0 compressed"), std::string::npos);
  // Zero is no usable limit and counts as a usage error, not as a failed run.
  EXPECT_EQ(Binrepack(dir, {"list", "--max-entries", "0", (dir / "zeros.bin").string()}).status, 2);
}

TEST(ListCommand, OneEntryIsCountedInTheSingular) {
  TempDir dir;
  ArchiveBuilder builder;
  builder.Raw(3, 0, {1, 2, 3, 4});
  builder.WriteTo(dir / "one.bin");
  const auto run = Binrepack(dir, {"list", (dir / "one.bin").string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n1 entry, 4 bytes: 0 compressed (0 bytes), 1 raw (4 bytes)\n"),
            std::string::npos)
      << run.out;
}

// A folder the user may not create is named with the reason, not as a file list that could
// not be created in it. Run as nobody: the tests run as root.
TEST(UnpackCommand, AFolderWithoutPermissionIsNamedWithTheReason) {
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to run as an unprivileged user";
  TempDir dir;
  SmallArchive().WriteTo(dir / "game.bin");
  // The other user must be able to enter the folder and read the archive, or the run would fail on
  // those first; writing stays with the owner, so creating the output folder is what is denied.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "game.bin", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
  const auto out = dir / "out";
  // The shell opens the error file before setpriv drops root, so the unprivileged program writes
  // to a descriptor it already has. The option --clear-groups removes root's extra groups, which
  // could still grant access.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              testing::ShellQuote(std::getenv("BINREPACK_EXE")) + " unpack " +
                              testing::ShellQuote((dir / "game.bin").string()) + " " +
                              testing::ShellQuote(out.string()) + " >/dev/null 2>" +
                              testing::ShellQuote("/tmp/binrepack_permission_err.txt");
  const int raw = std::system(command.c_str());
  const std::string err = ReadText("/tmp/binrepack_permission_err.txt");
  fs::remove("/tmp/binrepack_permission_err.txt");
  // system() returns a wait status, from which the program's exit code has to be taken.
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(err, "binrepack: Cannot create the folder " + out.string() + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace binrepack
