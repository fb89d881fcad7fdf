// The image layer's work on several threads (pack's check of the files meant for compressed
// entries, a folder's import): the same verdicts in the same order whatever the threads. Named
// Parallel* so that the ThreadSanitizer run takes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "common/tim_builder.h"
#include "image/image_files.h"
#include "image/image_folder.h"
#include "image/pack_warning.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::BuildTim;
using testing::ReadFileBytes;
using testing::TempDir;

std::vector<uint8_t> TimOf(uint8_t value) {
  testing::TimParts parts;
  parts.flags = 2;  // 16-bit
  parts.image_w = 2;
  parts.image_h = 2;
  parts.data.assign(8, value);
  return BuildTim(parts);
}

// A TIM of 4 x 2 pixels.
std::vector<uint8_t> WideTim() {
  testing::TimParts parts;
  parts.flags = 2;
  parts.image_w = 4;
  parts.image_h = 2;
  parts.data.assign(16, 0x33);
  return BuildTim(parts);
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string Name(int k) {
  std::string digits = std::to_string(k);
  return std::string(5 - digits.size(), '0') + digits + ".tim";
}

TEST(ParallelPackWarning, SameVerdictsInTheFilesOrderWhateverTheThreads) {
  TempDir dir;
  std::vector<CompressedEntryFile> files;
  std::vector<std::string> expected;  // name, then "png" or the reason's presence
  for (int k = 1; k <= 80; ++k) {
    const fs::path path = dir / Name(k);
    switch (k % 4) {
      case 0:
        Write(path, TimOf(static_cast<uint8_t>(k)));
        break;
      case 1:
        Write(path, EncodePng(TimToPng(Tim(TimOf(1)), 0)));
        expected.push_back(Name(k) + " png");
        break;
      case 2: {
        std::vector<uint8_t> cut = TimOf(2);
        cut.resize(cut.size() - 2);
        Write(path, cut);
        expected.push_back(Name(k) + " reason");
        break;
      }
      case 3:
        // One file too large to be read beside the others: judged alone, after them.
        Write(path, k == 43 ? std::vector<uint8_t>(9 << 20, 'x') : std::vector<uint8_t>{'t', 'x'});
        expected.push_back(Name(k) + " reason");
        break;
    }
    files.push_back({path, Name(k), k});
  }
  files.push_back({dir / "00081.tim", "00081.tim", 81});  // missing: pack reports it itself
  for (const int jobs : {1, 3, 8}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> found;
    for (const NonTimFile& file : FindNonTimFiles(files, jobs)) {
      const char* verdict = file.is_png ? " png" : file.reason.empty() ? "" : " reason";
      found.push_back(file.file.name + verdict);
    }
    EXPECT_EQ(found, expected);
  }
}

TEST(ParallelImageFolder, ImportsEveryPictureAndListsThemInOrder) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int k = 1; k <= 24; ++k) {
    files.push_back(dir / Name(k));
    Write(files.back(), TimOf(0x11));
    // The picture of another TIM of that size; the 7th's is of another size.
    const std::vector<uint8_t> png =
        EncodePng(TimToPng(Tim(k == 7 ? WideTim() : TimOf(static_cast<uint8_t>(0x20 + k))), 0));
    Write(PngPathFor(files.back()), png);
  }
  const FolderImportSummary summary = ImportFolderPngs(dir.path(), files, std::nullopt, false);
  EXPECT_FALSE(summary.stopped);
  EXPECT_EQ(summary.Text(), "Imported 23, unchanged 0, refused 1 (24 pictures)");
  ASSERT_EQ(summary.items.size(), 24u);
  for (int k = 1; k <= 24; ++k) {
    const FolderImportItem& item = summary.items[static_cast<size_t>(k - 1)];
    EXPECT_EQ(item.name, Name(k));
    if (k == 7) {
      EXPECT_EQ(item.state, FolderImportItem::State::kRefused);
      EXPECT_EQ(ReadFileBytes(files[6]), TimOf(0x11));
    } else {
      EXPECT_EQ(item.state, FolderImportItem::State::kImported) << item.reason;
      EXPECT_EQ(ReadFileBytes(files[static_cast<size_t>(k - 1)]),
                TimOf(static_cast<uint8_t>(0x20 + k)));
    }
  }
}

}  // namespace
}  // namespace binrepack
