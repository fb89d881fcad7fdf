// binrepack deflate, run as a program: its output inflates with zlib to the input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::testing {
namespace {

// Runs the deflate command through the shell and checks what it writes against independent
// decoders. Each test makes its own temporary folder, writes the sample input there, builds a
// command line from options and quoted paths, and then compares exit codes and files. Plain
// deflate output goes through zlib, Deflate64 output through the library's own Inflate. The
// program is the one BINREPACK_EXE names, or else binrepack as the shell finds it.
std::string Exe() {
  const char* exe = std::getenv("BINREPACK_EXE");
  return exe ? exe : "binrepack";
}

// Runs the program with the parts of a command line, joined by spaces.
int RunExe(std::initializer_list<std::string> parts) {
  // The parts join the command unquoted, so options and redirections such as "2>" keep their
  // meaning to the shell; paths must come through Quoted. An empty part adds just a space.
  std::string command = Exe();
  for (const std::string& part : parts) {
    command.append(" ");
    command.append(part);
  }
  const int rc = std::system(command.c_str());
  // Without a normal exit there is no exit code, and -1 equals none of the codes the tests expect.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quoted(const std::filesystem::path& p) {
  std::string quoted = "'";
  quoted.append(p.string());
  quoted.append("'");
  return quoted;
}

std::vector<uint8_t> SampleInput() {
  std::vector<uint8_t> data;
  // The byte pattern repeats every 251 bytes but shifts each 1000: i = 1000 gives 247 ^ 1 = 246.
  // With the 2000 copies of the 46-byte text below, the input is 212000 bytes, several times the
  // 32 KiB window of deflate.
  for (int i = 0; i < 120000; ++i) data.push_back(static_cast<uint8_t>((i % 251) ^ (i / 1000)));
  const std::string text = "a texture entry of the archive, packed again; ";
  for (int i = 0; i < 2000; ++i) data.insert(data.end(), text.begin(), text.end());
  return data;
}

TEST(DeflateCli, FilesPipesAndOptions) {
  TempDir dir;
  const auto input = SampleInput();
  WriteFileBytes(dir / "in.bin", input);
  const std::string in = Quoted(dir / "in.bin");
  // Each pair holds the options and the name of the output file. The runs after the loop read
  // "plain" and "stored" again, so those two names must stay.
  const std::pair<std::string, std::string> cases[] = {
      {"", "plain"},
      {"--preset x", "x"},
      {"--preset 0", "stored"},
      {"--blocks static", "static"},
      {"--blocks dynamic --adler32", "dynamic"},
      {"--preset s --blocks all", "s"},
  };
  for (const auto& [options, name] : cases) {
    const auto out = dir / (name + std::string(".deflate"));
    ASSERT_EQ(RunExe({"deflate", options, in, Quoted(out)}), 0) << options;
    EXPECT_EQ(ZlibRawInflate(ReadFileBytes(out)), input) << options;
  }
  // Standard input to standard output gives the same bytes as files.
  ASSERT_EQ(RunExe({"deflate - - <", in, ">", Quoted(dir / "piped.deflate")}), 0);
  EXPECT_EQ(ReadFileBytes(dir / "piped.deflate"), ReadFileBytes(dir / "plain.deflate"));
  // Stored blocks from a source that cannot seek.
  ASSERT_EQ(RunExe({"deflate --preset 0 -", Quoted(dir / "piped0.deflate"), "<", in}), 0);
  EXPECT_EQ(ReadFileBytes(dir / "piped0.deflate"), ReadFileBytes(dir / "stored.deflate"));
  // Deflate64 data decodes with our decoder in Deflate64 mode.
  ASSERT_EQ(RunExe({"deflate --deflate64", in, Quoted(dir / "d64.deflate")}), 0);
  const auto d64 = ReadFileBytes(dir / "d64.deflate");
  DeflateHelper helper;
  // The flag is added to the options already set, which keeps the helper's defaults.
  helper.SetOptions(helper.Options() | kOptDeflate64);
  MemoryView packed(d64.data(), static_cast<int64_t>(d64.size()));
  MemoryStream restored;
  Inflate(packed, restored, &helper);
  EXPECT_EQ(restored.Bytes(), input);
}

// A user's report: three bytes that occur nowhere else, then 30000 bytes of a 64-symbol
// alphabet, once written as a stream that did not decode. Through files and pipes alike, what
// the command writes (and has checked itself) decodes with zlib to the input.
TEST(DeflateCli, TheReportedInputDecodesThroughFilesAndPipes) {
  TempDir dir;
  // The deflate fuzz target's regression input: 4 bytes of settings, then the data.
  auto input = ReadFileBytes(std::filesystem::path(BINREPACK_SOURCE_DIR) /
                             "fuzz/regression/deflate/eddea76794df02ea9c84d2111e5b993f743904a9");
  ASSERT_EQ(input.size(), 30007u);
  input.erase(input.begin(), input.begin() + 4);
  WriteFileBytes(dir / "repro.bin", input);
  const std::string in = Quoted(dir / "repro.bin");
  const std::pair<std::string, std::string> routes[] = {
      {"file to file", in + " " + Quoted(dir / "a.z")},
      {"pipe to file", "- " + Quoted(dir / "b.z") + " < " + in},
      {"file to pipe", in + " - | cat > " + Quoted(dir / "c.z")},
      {"pipe to pipe", "- - < " + in + " | cat > " + Quoted(dir / "d.z")},
  };
  const char* outs[] = {"a.z", "b.z", "c.z", "d.z"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(routes[i].first);
    ASSERT_EQ(RunExe({"deflate", routes[i].second}), 0);
    std::vector<uint8_t> out;
    const auto stream = ReadFileBytes(dir / outs[i]);
    ASSERT_TRUE(ZlibRawInflate(stream.data(), stream.size(), out));
    EXPECT_TRUE(out == input);
  }
}

TEST(DeflateCli, VerboseSizesAndErrors) {
  TempDir dir;
  const auto input = SampleInput();
  WriteFileBytes(dir / "in.bin", input);
  const auto err = dir / "err.txt";
  ASSERT_EQ(RunExe({"deflate -v", Quoted(dir / "in.bin"), Quoted(dir / "out.deflate"), "2>",
                    Quoted(err)}),
            0);
  const auto packed = ReadFileBytes(dir / "out.deflate");
  char expected[160];
  // The checksum and the first size belong to the uncompressed input, the second size to the file
  // written.
  std::snprintf(expected, sizeof expected, "crc32 0x%08X, %zu bytes in, %zu bytes out\n",
                ZlibCrc32(input), input.size(), packed.size());
  const auto text = ReadFileBytes(err);
  EXPECT_EQ(std::string(text.begin(), text.end()), expected);

  // A bad option value exits with 2, while a file that cannot be read, further down, exits with 1.
  EXPECT_EQ(
      RunExe({"deflate --preset q", Quoted(dir / "in.bin"), Quoted(dir / "o"), "2>/dev/null"}), 2);
  EXPECT_EQ(
      RunExe({"deflate --blocks none", Quoted(dir / "in.bin"), Quoted(dir / "o"), "2>/dev/null"}),
      2);
  ASSERT_EQ(RunExe({"deflate", Quoted(dir / "missing"), Quoted(dir / "o"), "2>", Quoted(err)}), 1);
  const auto message = ReadFileBytes(err);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 11), "binrepack: ");
  // The three failed runs above all name this output, so its absence covers each of them.
  EXPECT_FALSE(std::filesystem::exists(dir / "o"));

  // The same file as IN and OUT is refused and left as it was.
  ASSERT_EQ(RunExe({"deflate", Quoted(dir / "in.bin"), Quoted(dir / "in.bin"), "2>", Quoted(err)}),
            1);
  const auto same = ReadFileBytes(err);
  EXPECT_EQ(std::string(same.begin(), same.end()),
            "binrepack: IN and OUT are the same file: " + (dir / "in.bin").string() + "\n");
  EXPECT_EQ(ReadFileBytes(dir / "in.bin"), input);
}

// A named pipe cannot be positioned: both commands read it as it comes.
TEST(CodecCli, NamedPipeSources) {
  TempDir dir;
  const auto input = SampleInput();
  WriteFileBytes(dir / "in.bin", input);
  const std::string fifo = Quoted(dir / "fifo");
  // Opening a named pipe for writing blocks until a reader opens it, so cat runs in the background
  // and the program then starts as the reader.
  const std::string feed =
      "mkfifo " + fifo + " && (cat " + Quoted(dir / "in.bin") + " > " + fifo + " &) && ";
  ASSERT_EQ(std::system((feed + Exe() + " deflate " + fifo + " " + Quoted(dir / "packed")).c_str()),
            0);
  EXPECT_EQ(ZlibRawInflate(ReadFileBytes(dir / "packed")), input);
  // mkfifo fails on a path that exists, so the pipe goes before the second round makes it again.
  std::filesystem::remove(dir / "fifo");
  const std::string feed_packed =
      "mkfifo " + fifo + " && (cat " + Quoted(dir / "packed") + " > " + fifo + " &) && ";
  ASSERT_EQ(
      std::system((feed_packed + Exe() + " inflate " + fifo + " " + Quoted(dir / "back")).c_str()),
      0);
  EXPECT_EQ(ReadFileBytes(dir / "back"), input);
}

}  // namespace
}  // namespace binrepack::testing
