// What the program says about how it is called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

using testing::RunBinrepack;
using testing::TempDir;

// Checks how the program answers calls it cannot carry out and what its help prints. The tests run
// binrepack with a list of arguments and look at the status and the text. A usage error gives
// status 2 and points at the help of the command it happened in, or at the general help when no
// command was recognised, while asking for help gives 0. Commands are named by one word or two,
// and the messages have to give the whole name.
TEST(Usage, UnknownOrMissingCommandIsAUsageError) {
  TempDir dir;
  const auto unknown = RunBinrepack(dir, {"unpak", "game.bin"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.rfind("binrepack: unknown command 'unpak'\n", 0), 0u) << unknown.err;
  EXPECT_EQ(RunBinrepack(dir, {}).status, 2);
  EXPECT_EQ(RunBinrepack(dir, {"unpack"}).status, 2);  // ARCHIVE missing
  EXPECT_EQ(RunBinrepack(dir, {"list", "a.bin", "--no-such-option"}).status, 2);
}

// A usage error made inside a command points at that command's help; `binrepack help COMMAND`
// gives exactly what `COMMAND --help` gives.
TEST(Usage, AnErrorInACommandPointsAtItsHelp) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* hint;
  };
  // A hint names a two-word command in full. The last two rows name no known command, so they fall
  // back to the general help.
  const Case cases[] = {
      {{"unpack"}, "Run 'binrepack unpack --help' for its arguments and options.\n"},
      {{"list", "a.bin", "--no-such-option"}, "Run 'binrepack list --help'"},
      {{"tim", "import", "x.png"}, "Run 'binrepack tim import --help'"},
      {{"patch", "apply"}, "Run 'binrepack patch apply --help'"},
      {{"unpak"}, "Run 'binrepack --help' for the commands"},
      {{"help", "frob"}, "Run 'binrepack --help' for the commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto run = RunBinrepack(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
  }
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"pack"}, {"tim", "import"}, {"disc", "replace"}, {"status"}}) {
    std::vector<std::string> help = {"help"}, flag = command;
    // For tim import this compares `help tim import` with `tim import --help`.
    help.insert(help.end(), command.begin(), command.end());
    flag.push_back("--help");
    const auto by_help = RunBinrepack(dir, help);
    EXPECT_EQ(by_help.status, 0) << by_help.err;
    EXPECT_EQ(by_help.out, RunBinrepack(dir, flag).out) << command.front();
  }
  EXPECT_EQ(RunBinrepack(dir, {"help"}).out, RunBinrepack(dir, {"--help"}).out);
}

TEST(Usage, HelpListsEveryCommand) {
  TempDir dir;
  const auto help = RunBinrepack(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"unpack", "pack", "list", "verify", "inflate", "deflate"}) {
    // The spaces around the name keep a command from being found inside another: "  pack " does
    // not occur in "  unpack ".
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
}

// Every numeric option of every command, with its range: a value that is not a whole number
// in it is refused with one message, before anything is read.
TEST(Usage, NumericOptionsRefuseWhatIsNotAWholeNumberInRange) {
  struct Option {
    std::vector<std::string> command;  // the command and its operands
    std::string option;
    // The bounds are kept as text because the message quotes them; the test turns them into
    // numbers just to step past them.
    std::string low, high;
  };
  const std::vector<Option> options = {
      {{"unpack", "a.bin"}, "--jobs", "1", "256"},
      {{"pack", "a.bin"}, "--jobs", "1", "256"},
      {{"verify", "a.bin"}, "--jobs", "1", "256"},
      {{"status", "a.bin"}, "--jobs", "1", "256"},
      {{"unpack", "a.bin"}, "--max-entries", "1", "536870912"},
      {{"pack", "a.bin"}, "--max-entries", "1", "536870912"},
      {{"list", "a.bin"}, "--max-entries", "1", "536870912"},
      {{"verify", "a.bin"}, "--max-entries", "1", "536870912"},
      {{"status", "a.bin"}, "--max-entries", "1", "536870912"},
      {{"extract", "a.bin", "1"}, "--max-entries", "1", "536870912"},
      {{"replace", "a.bin", "1", "f"}, "--max-entries", "1", "536870912"},
      {{"tim", "export", "a.tim"}, "--palette", "0", "32767"},
      {{"tim", "import", "a.png", "a.tim"}, "--palette", "0", "32767"},
      {{"images", "export", "folder"}, "--palette", "0", "32767"},
      {{"images", "import", "folder"}, "--palette", "0", "32767"},
  };
  TempDir dir;
  for (const Option& option : options) {
    // One step outside each bound: 0 and 257 for --jobs, -1 and 32768 for --palette.
    const std::string below = std::to_string(std::stoll(option.low) - 1);
    const std::string above = std::to_string(std::stoll(option.high) + 1);
    // Besides the two near misses come spellings that a lenient number parser would take, such as
    // "+1", " 1" and "0x10", and a number too large for 64 bits.
    for (const std::string& value :
         {below, above, std::string("-1"), std::string("abc"), std::string(""), std::string("1.5"),
          std::string("+1"), std::string(" 1"), std::string("0x10"),
          std::string("99999999999999999999")}) {
      std::vector<std::string> args = option.command;
      args.push_back(option.option);
      args.push_back(value);
      // The operand files are never created here, so a command that opened them first would fail
      // with another message than the one expected.
      const auto run = RunBinrepack(dir, args);
      const std::string where = option.command.front() + " " + option.option + " '" + value + "'";
      EXPECT_EQ(run.status, 2) << where;
      // The command's name: its first word, and the second for the two-word commands.
      const bool two_words = option.command.front() == "tim" || option.command.front() == "images";
      const std::string name =
          option.command.front() + (two_words ? " " + option.command[1] : std::string());
      EXPECT_EQ(run.err, "binrepack: " + option.option + " takes a whole number from " +
                             option.low + " to " + option.high + " (given: \"" + value +
                             "\")\nRun 'binrepack " + name +
                             " --help' for its arguments and options.\n")
          << where;
    }
  }
  // The bounds themselves are taken.
  const std::string demo =
      (std::filesystem::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin").string();
  // The rows also cover the short form -j and a value joined with =. The last one sets the limit
  // to 9, exactly the number of entries in the demo, which is still enough.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"verify", demo, "-j", "1"},
                                             {"verify", demo, "--jobs", "256"},
                                             {"verify", demo, "--jobs=256"},
                                             {"list", demo, "--max-entries", "536870912"},
                                             {"list", demo, "--max-entries", "9"}}) {
    const auto run = RunBinrepack(dir, args);
    EXPECT_EQ(run.status, 0) << args[2] << " " << args.back() << ": " << run.err;
  }
}

}  // namespace
}  // namespace binrepack
