// What the program says about how it is called.
#include <gtest/gtest.h>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

using testing::RunBinrepack;
using testing::TempDir;

// Runs the program with wrong and right command lines and checks what the caller gets: status 2
// for a usage error, status 0 for help.
TEST(Usage, UnknownOrMissingCommandIsAUsageError) {
  TempDir dir;
  const auto unknown = RunBinrepack(dir, {"unpak", "game.bin"});
  EXPECT_EQ(unknown.status, 2);
  // Searching back from position 0 can match only at the start, so nothing may be printed before
  // this message.
  EXPECT_EQ(unknown.err.rfind("binrepack: unknown command 'unpak'\n", 0), 0u) << unknown.err;
  EXPECT_EQ(RunBinrepack(dir, {}).status, 2);
  EXPECT_EQ(RunBinrepack(dir, {"unpack"}).status, 2);  // ARCHIVE missing
  EXPECT_EQ(RunBinrepack(dir, {"list", "a.bin", "--no-such-option"}).status, 2);
}

TEST(Usage, HelpListsEveryCommand) {
  TempDir dir;
  const auto help = RunBinrepack(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"unpack", "pack", "list", "verify", "inflate", "deflate"}) {
    // The spaces around the name keep "pack" from being found inside "unpack".
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace binrepack
