// binrepack unpack and binrepack list, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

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

using Run = testing::RunResult;

Run Binrepack(const TempDir& dir, const std::vector<std::string>& args) {
  return testing::RunBinrepack(dir, args);
}

std::string ReadText(const fs::path& path) { return testing::ReadFileText(path); }

ArchiveBuilder SmallArchive() {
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
}

TEST(UnpackCommand, FolderDefaultsToArchiveExtract) {
  TempDir dir;
  SmallArchive().WriteTo(dir / "game.bin");
  const auto run = Binrepack(dir, {"unpack", (dir / "game.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "game.bin_extract" / "00004.tim"));
}

TEST(UnpackCommand, FailureNamesTheEntryAndExitsOne) {
  TempDir dir;
  auto builder = SmallArchive();
  builder.Verbatim(3, 0, SampleBytes(40, 5), 5000).Trailer(false);
  builder.WriteTo(dir / "cut.bin");
  const auto run = Binrepack(dir, {"unpack", (dir / "cut.bin").string(), (dir / "out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "00001.tim\n00002.met\n00003.16\n00004.tim\n");
  EXPECT_EQ(run.err,
            "binrepack: Stream read error\nbinrepack: stopped at entry 5 of 5 (00005.3); the 4 "
            "entries before it are in " +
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
  std::snprintf(expected, sizeof expected,
                "  index  offset    kind  info        size    unpacked  name          compressed\n"
                "      1  %08X    16  0010  %10u  %10zu  00001.tim     yes\n"
                "      2  %08X    17  0001          64          64  00002.met     no\n"
                "      3  %08X    16  FF00          32          32  00003.16      no\n"
                "      4  %08X    16  0022  %10u  %10zu  00004.tim     yes\n"
                "4 entries, %u bytes: 2 compressed (%u bytes), 2 raw (96 bytes)\n",
                e[0].offset, e[0].size, e[0].content.size(), e[1].offset, e[2].offset, e[3].offset,
                e[3].size, e[3].content.size(), e[0].size + e[3].size + 96, e[0].size + e[3].size);
  EXPECT_EQ(run.out, expected);
}

TEST(ListCommand, JsonForScripts) {
  TempDir dir;
  ArchiveBuilder builder;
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
      "\"compressed\": false, \"past_end\": false},\n"
      "    {\"index\": 2, \"offset\": 72, \"kind\": 16, \"info\": 16, \"size\": 99, "
      "\"unpacked_size\": null, \"name\": "
      "\"00002.tim\", "
      "\"compressed\": true, \"past_end\": true}\n"
      "  ],\n  \"count\": 2,\n  \"compressed_count\": 1,\n  \"compressed_bytes\": 99,\n"
      "  \"raw_count\": 1,\n  \"raw_bytes\": 64\n}\n";
  EXPECT_EQ(run.out, expected);

  testing::WriteFileBytes(dir / "empty.bin", {});
  const auto empty = Binrepack(dir, {"list", "--json", (dir / "empty.bin").string()});
  EXPECT_NE(empty.out.find("\"entries\": [],\n  \"count\": 0,"), std::string::npos) << empty.out;
}

}  // namespace
}  // namespace binrepack
