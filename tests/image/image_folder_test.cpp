// The folder-wide work shared by the command line and the window: pack's check of the files
// meant for compressed entries, and the export and import of a folder's TIMs with a stop.
#include "image/image_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "common/tim_builder.h"
#include "image/image_files.h"
#include "image/pack_warning.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::BuildTim;
using testing::TempDir;

// Runs the folder-wide TIM work on small temporary folders: finding files that are no TIMs, and
// exporting to and importing from PNG with a stop flag. SmallTim supplies a minimal valid picture
// of 2 by 2 pixels at 2 bytes each, hence its 8 data bytes, and the tests use it whole, cut short
// or turned into a PNG. The second test runs in stages on one folder, and its import needs the
// PNGs that the export before it wrote.
std::vector<uint8_t> SmallTim() {
  testing::TimParts parts;
  parts.flags = 2;  // 16-bit
  parts.image_w = 2;
  parts.image_h = 2;
  parts.data.assign(8, 0x11);
  return BuildTim(parts);
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next call reads them.
void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(PackWarning, NamesEveryFileThatIsNoTim) {
  TempDir dir;
  Write(dir / "00001.tim", SmallTim());
  // A PNG under a .tim name shows that the check goes by content and not by extension.
  Write(dir / "00002.tim", EncodePng(TimToPng(Tim(SmallTim()), 0)));  // a picture
  std::vector<uint8_t> cut = SmallTim();
  // Two bytes less removes the last pixel, so the lengths in the header promise more than the file
  // holds.
  cut.resize(cut.size() - 2);
  Write(dir / "00003.tim", cut);
  Write(dir / "00004.tim", {'t', 'e', 'x', 't'});
#ifndef _WIN32
  // Opening a pipe that has no writer would hang the test, so the check has to recognise it
  // without opening it.
  ASSERT_EQ(mkfifo((dir / "00005.tim").string().c_str(), 0600), 0);  // never opened: it blocks
#endif
  std::vector<CompressedEntryFile> files;
  for (int k = 1; k <= 6; ++k) {  // 00006.tim is missing: pack reports that itself
    const std::string name = "0000" + std::to_string(k) + ".tim";
    // Entry numbers are twice the file's number, so a mix-up with the position in the list shows:
    // 00003.tim is entry 6.
    files.push_back({dir / name, name, k * 2});
  }
  const std::vector<NonTimFile> found = FindNonTimFiles(files);
  // Only files 2, 3 and 4 count; the pipe and the missing file are passed over.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].file.name, "00002.tim");
  EXPECT_TRUE(found[0].is_png);
  EXPECT_EQ(found[1].file.entry_number, 6);
  EXPECT_FALSE(found[1].is_png);
  // The reason says what is wrong, without repeating that it is no TIM.
  EXPECT_EQ(found[1].reason.find("not a well-formed TIM"), std::string::npos) << found[1].reason;
  EXPECT_NE(found[1].reason.find("at byte"), std::string::npos) << found[1].reason;
  EXPECT_EQ(found[2].file.name, "00004.tim");
}

TEST(ImageFolder, StopsBetweenFilesAndSaysSo) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int k = 1; k <= 3; ++k) {
    files.push_back(dir / ("0000" + std::to_string(k) + ".tim"));
    Write(files.back(), SmallTim());
  }
  std::atomic<bool> stop{true};
  const FolderExportSummary stopped = ExportFolderTims(dir.path(), files, 0, false, {}, &stop);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.AllExported());
  EXPECT_FALSE(fs::exists(dir / "00001.png"));

  stop = false;
  std::vector<std::string> written;
  const FolderExportSummary summary = ExportFolderTims(
      dir.path(), files, 0, false,
      [&written](const FolderExportEvent& event) {
        if (event.kind == FolderExportEvent::Kind::kWritten) written.push_back(event.png_name);
      },
      &stop);
  EXPECT_EQ(written, (std::vector<std::string>{"00001.png", "00002.png", "00003.png"}));
  EXPECT_EQ(summary.Text("hint"), "Exported 3 TIMs to PNG; 0 entry files are not TIMs");

  stop = true;
  const FolderImportSummary none = ImportFolderPngs(dir.path(), files, std::nullopt, false, &stop);
  EXPECT_TRUE(none.stopped);
  EXPECT_EQ(none.imported + none.unchanged + none.refused, 0u);
  // A stale temporary file of a TIM (its writer gone) stays while nothing is imported, and goes
  // with the import that follows.
  Write(dir / "00002.tim.0123456789ab.tmp", SmallTim());
  EXPECT_TRUE(fs::exists(dir / "00002.tim.0123456789ab.tmp"));
  stop = false;
  const FolderImportSummary all = ImportFolderPngs(dir.path(), files, std::nullopt, false, &stop);
  EXPECT_FALSE(all.stopped);
  EXPECT_EQ(all.Text(), "Imported 0, unchanged 3, refused 0 (3 pictures)");
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(dir / "00002.tim.0123456789ab.tmp"));
#endif
}

// The pack warning judges a file from its first KiBs: what that says of each file is what reading
// it whole says, for TIMs whose image header lies within those KiBs and for those whose long
// palette block puts it further on.
TEST(ImageFiles, CheckTimFileSaysWhatReadTimFileSays) {
  using testing::GeneratedTim;
  TempDir dir;
  const auto with = [](testing::TimParts parts, const std::function<void(testing::TimParts&)>& f) {
    f(parts);
    return BuildTim(parts);
  };
  const testing::TimParts small = GeneratedTim(0, 16, 1, 4, 4, 1);
  const testing::TimParts long_palette = GeneratedTim(1, 256, 16, 8, 8, 2);  // 8 KiB of colours
  std::vector<uint8_t> small_cut = BuildTim(small);
  small_cut.pop_back();
  std::vector<uint8_t> long_cut = BuildTim(long_palette);
  long_cut.pop_back();
  std::vector<uint8_t> long_no_image = BuildTim(long_palette);
  long_no_image.resize(8 + 12 + 256 * 16 * 2 + 5);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"well-formed", BuildTim(small)},
      {"well-formed after a long palette", BuildTim(long_palette)},
      {"data cut short", small_cut},
      {"data cut short after a long palette", long_cut},
      {"image header cut short after a long palette", long_no_image},
      {"image length wrong", with(small, [](testing::TimParts& p) { p.image_length = 12; })},
      {"image length wrong after a long palette",
       with(long_palette, [](testing::TimParts& p) { p.image_length = 12; })},
      {"palette length wrong", with(small, [](testing::TimParts& p) { p.palette_length = 40; })},
      {"unknown mode", with(small, [](testing::TimParts& p) { p.flags = 8 | 5; })},
      {"another ID", with(small, [](testing::TimParts& p) { p.id = 0x11; })},
      {"empty", {}},
  };
  const auto verdict = [](const std::function<void()>& read) -> std::string {
    try {
      read();
      return "well-formed";
    } catch (const TimFormatError& e) {
      return std::string("TimFormatError: ") + e.what();
    } catch (const TimTooLargeError& e) {
      return std::string("TimTooLargeError: ") + e.what();
    }
  };
  std::set<std::string> verdicts;
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    const fs::path path = dir / "t.tim";
    Write(path, bytes);
    const std::string whole = verdict([&] { ReadTimFile(path); });
    EXPECT_EQ(verdict([&] { CheckTimFile(path); }), whole);
    verdicts.insert(whole);
  }
  EXPECT_EQ(verdicts.size(), files.size() - 1);  // both well-formed files say the same
  // A file with the TIM ID beyond the size of any TIM is refused unread, by both.
  std::vector<uint8_t> start = BuildTim(small);
  Write(dir / "huge.tim", start);
  fs::resize_file(dir / "huge.tim", kMaxTimFileSize + 1);
  const std::string huge = verdict([&] { CheckTimFile(dir / "huge.tim"); });
  EXPECT_EQ(huge, verdict([&] { ReadTimFile(dir / "huge.tim"); }));
  EXPECT_EQ(huge.rfind("TimTooLargeError: ", 0), 0u) << huge;
}

}  // namespace
}  // namespace binrepack

namespace binrepack {
namespace {

// A PNG whose header says 65535 x 4096 pixels (a gigabyte decoded) and whose picture data is not
// even zlib: decoding it would fail with a PngError about the data, not about the size.
std::vector<uint8_t> HugeHeaderPng() {
  PngImage small;
  small.kind = PngImage::Kind::kRgb;
  small.width = small.height = 1;
  small.pixels = {1, 2, 3};
  std::vector<uint8_t> png = EncodePng(small);
  // IHDR's width and height, then its CRC made right again.
  const uint8_t size[8] = {0, 0, 0xFF, 0xFF, 0, 0, 0x10, 0};
  std::copy(size, size + 8, png.begin() + 16);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  const std::string text(png.begin(), png.end());
  const size_t idat = text.find("IDAT");
  png[idat + 4] ^= 0xFF;  // no zlib header any more, CRC made right below
  crc = 0xFFFFFFFFu;
  const uint32_t length = uint32_t{png[idat - 4]} << 24 | uint32_t{png[idat - 3]} << 16 |
                          uint32_t{png[idat - 2]} << 8 | png[idat - 1];
  for (size_t i = idat; i < idat + 4 + length; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i)
    png[idat + 4 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(ImageFiles, PictureOfAnotherSizeIsRefusedFromItsHeaderWithoutDecoding) {
  TempDir dir;
  const std::vector<uint8_t> png = HugeHeaderPng();
  EXPECT_EQ(ReadPngSize(png).width, 65535u);
  Write(dir / "t.tim", SmallTim());
  Write(dir / "t.png", png);
  try {
    ImportIntoTimFile(dir / "t.png", dir / "t.tim", std::nullopt, false);
    ADD_FAILURE() << "imported";
  } catch (const TimImportError& e) {
    EXPECT_NE(std::string(e.what()).find("the picture is 65535 x 4096 pixels, the TIM is 2 x 2"),
              std::string::npos)
        << e.what();
  }
  // status and pack see it as an edit that the import refuses, for the same reason.
  const std::vector<PictureNotImported> found =
      FindPicturesNotImported(dir.path(), {dir / "t.tim"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].png_name, "t.png");
  EXPECT_NE(found[0].refusal.find("65535 x 4096"), std::string::npos) << found[0].refusal;
  EXPECT_EQ(testing::ReadFileBytes(dir / "t.tim"), SmallTim());
}

}  // namespace
}  // namespace binrepack
