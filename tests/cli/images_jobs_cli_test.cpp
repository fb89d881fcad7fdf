// images export and import on several threads: the same pictures, TIMs and output as on one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::TempDir;
using testing::WriteFileBytes;

std::map<std::string, std::vector<uint8_t>> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& item : fs::directory_iterator(folder)) {
    files[item.path().filename().string()] = ReadFileBytes(item.path());
  }
  return files;
}

TEST(ImagesJobs, SameResultWhateverTheThreads) {
  if (!fs::exists("/usr/bin/convert-im6.q16")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const fs::path demo = fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin";
  std::vector<std::map<std::string, std::vector<uint8_t>>> exported, imported;
  std::vector<std::string> export_out, import_out;
  for (const char* jobs : {"1", "4", ""}) {
    SCOPED_TRACE(jobs);
    const fs::path folder = dir / (std::string("x") + jobs);
    ASSERT_EQ(RunBinrepack(dir, {"unpack", demo.string(), folder.string()}).status, 0);
    std::vector<std::string> args = {"images", "export", folder.string()};
    if (*jobs) args.insert(args.end(), {"-j", jobs});
    auto run = RunBinrepack(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    export_out.push_back(run.out);
    exported.push_back(FolderBytes(folder));
    // Pictures edited by another program: a 16-bit and a 4-bit indexed TIM take the change; a
    // picture of another size is refused. The editor writes no time into them, which would make
    // the folders of runs in different seconds differ.
    for (const char* png : {"00001.png", "00009.png"}) {
      const std::string command = "/usr/bin/convert-im6.q16 '" + (folder / png).string() +
                                  "' -fill 'rgb(255,0,0)' -draw 'point 3,3' -define png:exclude-chunks=date,time '" +
                                  (folder / png).string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    WriteFileBytes(folder / "00002.png", ReadFileBytes(folder / "00004.png"));
    args[1] = "import";
    run = RunBinrepack(dir, args);
    import_out.push_back(run.out + run.err);
    imported.push_back(FolderBytes(folder));
  }
  EXPECT_NE(export_out[0].find("Exported 6 TIMs to PNG"), std::string::npos) << export_out[0];
  EXPECT_NE(import_out[0].find("Imported 2, unchanged 3, refused 1 (6 pictures)"),
            std::string::npos)
      << import_out[0];
  for (size_t i = 1; i < exported.size(); ++i) {
    EXPECT_EQ(export_out[i], export_out[0]);
    EXPECT_EQ(exported[i], exported[0]);
    EXPECT_EQ(import_out[i], import_out[0]);
    EXPECT_EQ(imported[i], imported[0]);
  }
  const auto refused = RunBinrepack(dir, {"images", "export", (dir / "x1").string(), "-j", "0"});
  EXPECT_EQ(refused.status, 2) << refused.err;
}

}  // namespace
}  // namespace binrepack
