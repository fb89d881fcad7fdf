// -q on every command that prints more than its result: standard output stays empty, the work
// is done as without it, and errors still reach standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

struct QuietCase {
  std::vector<std::string> args;  // with "-q" where the flag goes
  bool again = true;  // the same command run again without -q prints something (false: it
                      // would fail or do something else the second time)
};

// Runs each command quietly and then, where a second run makes sense, without the flag. All the
// rows share one folder and build on each other's files.
TEST(Quiet, EveryCommandPrintsNothingButErrors) {
  TempDir dir;
  const auto demo = ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin");
  WriteFileBytes(dir / "demo.bin", demo);
  std::vector<uint8_t> changed = demo;
  // XOR with a nonzero value always alters the byte, so the two files have the same size and
  // differ in one place, which gives the patch commands something to carry.
  changed[changed.size() / 2] ^= 0x5A;
  WriteFileBytes(dir / "changed.bin", changed);
  fs::create_directories(dir / "tree" / "DATA");
  WriteFileBytes(dir / "tree" / "DATA" / "GAME.BIN", demo);
  // The image holds a copy of the demo archive as /DATA/GAME.BIN, the path the disc rows use.
  const std::string made = "xorriso -as mkisofs -quiet -V QUIET -o " +
                           ShellQuote((dir / "game.iso").string()) + " " +
                           ShellQuote((dir / "tree").string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(made.c_str()), 0) << "xorriso could not make the image";

  const auto at = [&dir](const std::string& name) { return (dir / name).string(); };
  // The folder is the one unpack picks when it is given none: the archive's path with "_extract"
  // added.
  const std::string archive = at("demo.bin"), folder = at("demo.bin_extract"), iso = at("game.iso");
  // The order matters: unpack makes the folder the tim and images rows read, tim export writes the
  // PNG that tim import takes, patch create writes the file for patch info and apply, and open
  // makes the project that build needs. disc extract comes before disc replace, so it reads the
  // archive first put in the image.
  const std::vector<QuietCase> cases = {
      {{"unpack", "-q", archive}},
      {{"list", "-q", archive}},
      {{"list", "--quiet", "--json", archive}},
      {{"status", "-q", archive}},
      {{"extract", "-q", archive, "1", "-o", at("one")}},
      {{"tim", "info", "-q", folder + "/00001.tim"}},
      {{"tim", "export", "-q", folder + "/00001.tim", at("t.png")}},
      {{"tim", "import", "-q", at("t.png"), folder + "/00001.tim"}},
      {{"images", "export", "-q", folder}},
      {{"images", "import", "-q", folder}},
      {{"replace", "-q", archive, "1", folder + "/00001.tim"}},
      {{"restore", "-q", archive}, false},
      {{"patch", "create", "-q", archive, at("changed.bin"), at("p.xdelta")}, false},
      {{"patch", "info", "-q", at("p.xdelta")}},
      {{"patch", "apply", "-q", at("p.xdelta"), archive, at("patched.bin")}, false},
      {{"disc", "list", "-q", iso}},
      {{"disc", "verify", "-q", iso}},
      {{"disc", "extract", "-q", iso, "/DATA/GAME.BIN", at("game.bin")}},
      {{"disc", "replace", "-q", iso, "/DATA/GAME.BIN", archive}},
      {{"open", "-q", iso, at("project")}, false},
      {{"build", "-q", at("project")}},
  };
  for (const QuietCase& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    const auto quiet = RunBinrepack(dir, c.args);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    if (!c.again) continue;
    std::vector<std::string> loud;
    for (const auto& arg : c.args) {
      // Both spellings are dropped, since one row uses --quiet.
      if (arg != "-q" && arg != "--quiet") loud.push_back(arg);
    }
    const auto run = RunBinrepack(dir, loud);
    EXPECT_EQ(run.status, 0) << run.err;
    // A command that prints nothing anyway would pass the quiet check without proving anything
    // about the flag.
    EXPECT_NE(run.out, "") << "prints nothing even without -q";
  }
  // The work was done: the files the quiet commands were to write are there.
  for (const char* written : {"one/00001.tim", "t.png", "demo.bin_extract/00001.png", "p.xdelta",
                              "patched.bin", "game.bin", "project/binrepack.ini"}) {
    EXPECT_TRUE(fs::exists(dir / written)) << written;
  }
  // The patch made and applied quietly has to turn the archive into the changed file, byte for
  // byte.
  EXPECT_EQ(ReadFileBytes(dir / "patched.bin"), changed);
  EXPECT_EQ(ReadFileBytes(dir / "game.bin"), demo);
}

// Each command fails on a missing or malformed file, and the message must go to standard error
// alone, with status 1.
TEST(Quiet, ErrorsAreStillPrinted) {
  TempDir dir;
  // Ten bytes of plain text: the file opens, so the failure comes from its content, and the
  // message starts with its path.
  WriteFileBytes(dir / "not.tim", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'M', '\n'});
  const std::string missing = (dir / "missing.bin").string();
  const struct {
    std::vector<std::string> args;
    std::string error;  // the start of what standard error says
  } cases[] = {
      {{"list", "-q", missing}, "binrepack: "},
      {{"tim", "info", "-q", (dir / "not.tim").string()},
       "binrepack: " + (dir / "not.tim").string()},
      {{"disc", "list", "-q", (dir / "missing.iso").string()}, "binrepack: "},
      {{"patch", "info", "-q", missing}, "binrepack: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto run = RunBinrepack(dir, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
  }
  // -q and -v say opposite things.
  EXPECT_EQ(RunBinrepack(dir, {"status", "-q", "-v", missing}).status, 2);
}

// On a terminal the progress line is what -q takes away besides standard output: script(1) runs
// the command on a pseudo-terminal, and its output holds both streams.
TEST(Quiet, NoProgressLineOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script(1) for a terminal";
  const char* exe = std::getenv("BINREPACK_EXE");
  ASSERT_NE(exe, nullptr) << "BINREPACK_EXE is not set";
  TempDir dir;
  WriteFileBytes(dir / "demo.bin",
                 ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin"));
  const std::string folder = (dir / "demo.bin_extract").string();
  ASSERT_EQ(RunBinrepack(dir, {"unpack", "-q", (dir / "demo.bin").string()}).status, 0);
  // Runs images export with the given words and returns all that the terminal received. For
  // script, -q drops its own start and end messages, -e passes on the command's exit status and -c
  // names the command; the typescript goes to /dev/null and the output is caught in tty.txt. The
  // words are pasted into a shell command, so paths must come already quoted.
  const auto on_terminal = [&](const std::string& words) {
    // Both calls work on the same folder, so the second one finds the PNGs of the first;
    // --overwrite is given for that.
    const std::string inner = ShellQuote(exe) + " images export --overwrite " + words;
    const std::string command = "script -qec " + ShellQuote(inner) + " /dev/null >" +
                                ShellQuote((dir / "tty.txt").string());
    EXPECT_EQ(std::system(command.c_str()), 0) << words;
    const auto bytes = ReadFileBytes(dir / "tty.txt");
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string loud = on_terminal(ShellQuote(folder));
  // Carriage return and ESC [ K go back to the start of the line and erase it, which is how a
  // progress line is redrawn. Finding it here shows that the terminal was recognized, without
  // which the empty output below would prove nothing.
  EXPECT_NE(loud.find("\r\x1b[K"), std::string::npos) << loud;
  EXPECT_NE(loud.find("entry files"), std::string::npos) << loud;
  EXPECT_EQ(on_terminal("-q " + ShellQuote(folder)), "");
}

}  // namespace
}  // namespace binrepack
