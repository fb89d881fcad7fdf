// binrepack tim and images commands, and pack's warning about files that are not TIMs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "common/tim_builder.h"
#include "image/png.h"
#include "image/tim.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::BuildTim;
using testing::GeneratedTim;
using testing::ReadFileBytes;
using testing::RunBinrepack;
using testing::TempDir;

// Runs the binrepack program as a user would and checks its exit status, its output and the files
// it leaves, for the conversions between TIM and PNG. Tests build small TIMs or unpack a copy of
// the demo archive, then chain several commands in one temporary folder. A later run works on what
// the earlier ones left, so the order of steps matters. Where a command must refuse, the target is
// usually compared byte for byte with a copy taken before it. Refused or kept files give status 1,
// while mere warnings leave it at 0.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Opening truncates, so a file already there is replaced whole, and an empty vector leaves a
  // file of 0 bytes. The tests of 2 GiB files start from such an empty file and then extend it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Changes one pixel of a PNG file (an index, or the red of a colour picture).
void EditPng(const fs::path& path, size_t pixel, uint8_t value) {
  PngImage png = DecodePng(ReadFileBytes(path));
  // Each pixel takes Channels() values in a row, so the product is the first value of the pixel:
  // with three channels pixel 2 starts at 6, with one at 2. Pixels count from the top left along
  // the row, and `pixel` must lie inside the picture.
  png.pixels[pixel * png.Channels()] = value;
  WriteBytes(path, EncodePng(png));
}

TEST(TimCommand, InfoTellsModeSizePalettesAndWhatIsWrong) {
  TempDir dir;
  // Two palettes of 16 colours sit side by side in one 32-colour row, and a width of 3 units of 16
  // bits gives 3 x 4 = 12 pixels of 4 bits. The last argument adds the 2 trailing bytes.
  testing::TimParts parts = GeneratedTim(0, 32, 1, 3, 5, 4, 2);
  // Palette 1 starts 16 colours to the right of palette 0, so the report must place it at x = 64 +
  // 16 = 80.
  parts.palette_x = 64;
  WriteBytes(dir / "two.tim", BuildTim(parts));
  // The file header is whole, with the ID 0x10 and flags 9 (8-bit pixels and a palette), but only
  // 1 byte follows where the palette block's 12-byte header should begin. That is why the message
  // points at byte 8.
  WriteBytes(dir / "bad.tim", {0x10, 0, 0, 0, 9, 0, 0, 0, 1});
  auto run =
      RunBinrepack(dir, {"tim", "info", (dir / "two.tim").string(), (dir / "bad.tim").string()});
  EXPECT_EQ(run.status, 1);
  for (const char* part : {"two.tim: well-formed TIM, 4-bit indexed, 12 x 5 pixels",
                           "image block: VRAM 320,0, W 3 x H 5", "2 palettes of 16 colours",
                           "palette 1 (VRAM 80,480): 0000 8000", "trailing bytes: 2",
                           "bad.tim: not a well-formed TIM: the palette block's 12-byte header is "
                           "cut short (1 byte left) (at byte 8)"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
  }
  run = RunBinrepack(dir, {"tim", "info", "--json", (dir / "two.tim").string()});
  EXPECT_EQ(run.status, 0);
  for (const char* part :
       {"\"well_formed\": true", "\"mode\": 0", "\"width\": 12", "\"palette_count\": 2",
        "{\"x\": 80, \"y\": 480, \"colours\": [0, 32768"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part << "\n" << run.out;
  }
}

// Files of 2 GiB (sparse), one no TIM by its ID and one that claims to be a TIM, are judged by
// their first bytes, with the address space limited to about 300 MB: read whole, either of
// them ran out of memory.
TEST(TimCommand, FilesAreJudgedByTheirFirstBytesWithoutReadingThemWhole) {
  if (testing::kAddressSanitized) GTEST_SKIP() << "a limit on the address space stops ASan";
  TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const fs::path other = folder / "00001.bin";
  const fs::path claims = folder / "00002.tim";
  const fs::path small = folder / "00003.tim";
  // The 2 is widened before the shift because 2 << 30 is 2147483648, one more than a 32-bit int
  // holds. The refusal text below spells out the same number.
  constexpr uintmax_t kLength = uintmax_t{2} << 30;
  WriteBytes(other, {});
  // These 8 bytes pass for the start of a 16-bit TIM, so the ID check lets the file through and
  // its length is what gets it refused. The other file reads as zeros throughout, hence the ID
  // 0x00000000 in its message.
  WriteBytes(claims, {0x10, 0, 0, 0, 2, 0, 0, 0});
  fs::resize_file(other, kLength);
  fs::resize_file(claims, kLength);
  WriteBytes(small, BuildTim(GeneratedTim(0, 16, 1, 2, 4, 1, 0)));
  ASSERT_EQ(RunBinrepack(dir, {"tim", "export", small.string()}).status, 0);
  // Import goes by the PNGs it finds, so both large files need a picture of the same stem. The one
  // beside 00001.bin is left out of the summary, since that entry is no TIM: 1 unchanged and 1
  // refused make the 2 pictures.
  fs::copy_file(folder / "00003.png", folder / "00001.png");
  fs::copy_file(folder / "00003.png", folder / "00002.png");
  const std::string not_tim =
      other.string() + ": not a well-formed TIM: the ID is 0x00000000, not 0x00000010 (at byte 0)";
  const std::string too_long =
      "the file is 2147483648 bytes long, more than the 16 MiB (16777216 bytes) read as a TIM: no "
      "TIM comes near that (the console's video memory holds 1 MiB), so it is not read";
  // ulimit -v counts units of 1024 bytes, so this is about 307 million bytes: room for the
  // program, but far less than either 2 GiB file.
  const std::string limit = "ulimit -v 300000;";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;  // what standard output holds; what standard error begins with
  };
  const Case cases[] = {
      {{"tim", "info", other.string(), claims.string()},
       not_tim + "\n" + claims.string() + ": " + too_long + "\n",
       ""},
      {{"tim", "export", other.string(), (dir / "a.png").string()}, "", "binrepack: " + not_tim},
      {{"tim", "export", claims.string(), (dir / "a.png").string()},
       "",
       "binrepack: " + claims.string() + ": " + too_long},
      {{"tim", "import", (folder / "00003.png").string(), other.string()},
       "",
       "binrepack: " + not_tim},
      {{"tim", "import", (folder / "00003.png").string(), claims.string()},
       "",
       "binrepack: " + claims.string() + ": " + too_long},
      {{"images", "export", folder.string()},
       "Exported 0 TIMs to PNG, 1 already up to date, 1 refused; 1 entry file is not a TIM\n",
       "binrepack: 00002.tim: not exported: " + too_long + "\n"},
      {{"images", "import", folder.string()},
       "Imported 0, unchanged 1, refused 1 (2 pictures)\nrefused: 00002.png -> 00002.tim: " +
           too_long + "\n",
       "binrepack: 1 picture was not imported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto run = testing::RunBinrepackUnder(limit, dir, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
  EXPECT_EQ(fs::file_size(other), kLength);
  EXPECT_EQ(fs::file_size(claims), kLength);
  EXPECT_FALSE(fs::exists(dir / "a.png"));

  // Nor is a 2 GiB file where the PNG goes read to be compared: it is kept, or replaced with
  // --overwrite.
  const fs::path png = dir / "large.png";
  WriteBytes(png, {});
  fs::resize_file(png, kLength);
  auto run =
      testing::RunBinrepackUnder(limit, dir, {"tim", "export", small.string(), png.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "binrepack: " + png.string() + " exists and shows another picture than " +
                         small.string() +
                         " (edits not imported yet?); it is kept: import it, move it away, or "
                         "export with --overwrite\n");
  EXPECT_EQ(fs::file_size(png), kLength);
  run = testing::RunBinrepackUnder(limit, dir,
                                   {"tim", "export", "--overwrite", small.string(), png.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Equal bytes also prove that the old 2 GiB were dropped and not just written over at the front.
  EXPECT_EQ(ReadFileBytes(png), ReadFileBytes(folder / "00003.png"));
}

// A command that runs out of memory says which it was and that its target is unchanged: here
// a TIM of almost 16 MiB, the largest read, with the address space limited to 16 MB (the
// program starts in about 8).
TEST(TimCommand, RunningOutOfMemoryNamesTheCommandAndLeavesTheFile) {
  if (testing::kAddressSanitized) GTEST_SKIP() << "a limit on the address space stops ASan";
  TempDir dir;
  testing::TimParts parts;
  parts.flags = 2;  // 16-bit direct
  parts.image_w = 2048;
  parts.image_h = 4095;
  // 2048 x 4095 pixels of 2 bytes are 16773120 bytes, and the file header and block header add 8 +
  // 12. That makes 16773140, just below the 16777216 read as a TIM; one more row of 4096 bytes
  // would be refused for its length instead of running out of memory.
  parts.data.assign(size_t{2048} * 4095 * 2, 0x34);
  const std::vector<uint8_t> large = BuildTim(parts);
  WriteBytes(dir / "large.tim", large);
  WriteBytes(dir / "small.tim", BuildTim(GeneratedTim(0, 16, 1, 2, 4, 1, 0)));
  ASSERT_EQ(RunBinrepack(dir, {"tim", "export", (dir / "small.tim").string()}).status, 0);
  // 16000 units of 1024 bytes are 16384000, less than the file alone, so reading it whole cannot
  // succeed.
  const std::string limit = "ulimit -v 16000;";
  auto run = testing::RunBinrepackUnder(limit, dir, {"tim", "info", (dir / "large.tim").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "binrepack: out of memory: 'tim info' stopped, and it changes no file\n");
  run = testing::RunBinrepackUnder(
      limit, dir, {"tim", "import", (dir / "small.png").string(), (dir / "large.tim").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "binrepack: out of memory: 'tim import' stopped, and the file it was to replace is "
            "unchanged\n");
  EXPECT_EQ(ReadFileBytes(dir / "large.tim"), large);
  // Without the limit the same file is read.
  run = RunBinrepack(dir, {"tim", "info", (dir / "large.tim").string()});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(TimCommand, ExportImportRoundTripEditAndRefusal) {
  TempDir dir;
  const auto original = BuildTim(GeneratedTim(0, 16, 2, 4, 4, 6));
  const fs::path tim = dir / "t.tim";
  WriteBytes(tim, original);
  // Palette 1 out and in: the same bytes.
  auto run = RunBinrepack(dir, {"tim", "export", tim.string(), "--palette", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path png = dir / "t.png";
  ASSERT_TRUE(HasPngSignature(ReadFileBytes(png)));
  // The PNG carries the number of its palette as text. The import below is given no --palette, so
  // this text is how it can know that the picture belongs to palette 1.
  EXPECT_EQ(DecodePng(ReadFileBytes(png)).Text("TIM palette"), "1");
  run = RunBinrepack(dir, {"tim", "import", png.string(), tim.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "unchanged")) << run.out;
  EXPECT_EQ(ReadFileBytes(tim), original);

  // An edited PNG is kept by a new export, and goes in by import.
  const auto edited = static_cast<uint8_t>((Tim(original).Index(0, 0) + 1) & 15);
  EditPng(png, 0, edited);
  run = RunBinrepack(dir, {"tim", "export", tim.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "it is kept")) << run.err;
  run = RunBinrepack(dir, {"tim", "import", png.string(), tim.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "rewritten")) << run.out;
  EXPECT_EQ(Tim(ReadFileBytes(tim)).Index(0, 0), edited);
  EXPECT_EQ(ReadFileBytes(tim).size(), original.size());

  // A picture of another size is refused, naming both sizes; the TIM stays as it was.
  const auto before = ReadFileBytes(tim);
  WriteBytes(dir / "other.tim", BuildTim(GeneratedTim(0, 16, 1, 5, 4, 6)));
  ASSERT_EQ(RunBinrepack(dir, {"tim", "export", (dir / "other.tim").string()}).status, 0);
  run = RunBinrepack(dir, {"tim", "import", (dir / "other.png").string(), tim.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "the picture is 20 x 4 pixels, the TIM is 16 x 4")) << run.err;
  EXPECT_EQ(ReadFileBytes(tim), before);
  // 2 is the first number past palettes 0 and 1. It lies within the option's own range, so the
  // answer is status 1 from the command and not the usage error's 2.
  run = RunBinrepack(dir, {"tim", "export", tim.string(), "--overwrite", "--palette", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "palette 2 is past the TIM's palettes")) << run.err;
  EXPECT_EQ(ReadFileBytes(tim), before);
  // Never over the TIM itself, even when told to overwrite.
  run = RunBinrepack(dir, {"tim", "export", tim.string(), tim.string(), "--overwrite"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "would replace the TIM file itself")) << run.err;
  EXPECT_EQ(ReadFileBytes(tim), before);
  // Neither the successful nor the refused runs may leave a temporary file behind. The files of
  // this test lie directly in the folder, so subfolders need no search.
  for (const auto& item : fs::directory_iterator(dir.path())) {
    EXPECT_NE(item.path().extension(), ".tmp") << item.path();
  }
}

// The demo archive unpacked into `dir`/demo.bin_extract.
fs::path UnpackDemo(const TempDir& dir) {
  // The sample is copied because unpack puts its folder next to the archive; working on the copy
  // keeps the source tree unchanged.
  const fs::path archive = dir / "demo.bin";
  fs::copy_file(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin", archive);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed unpack is
  // recorded and the caller carries on with the folder's path.
  EXPECT_EQ(RunBinrepack(dir, {"unpack", archive.string()}).status, 0);
  return dir / "demo.bin_extract";
}

TEST(ImagesCommand, DemoFolderGoesOutAndBackUnchangedWithEveryPalette) {
  TempDir dir;
  const fs::path folder = UnpackDemo(dir);
  // Taken before any export, so it holds just what unpack wrote and no PNG. The loop at the end
  // compares each of these files after all the exports and imports.
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& item : fs::directory_iterator(folder)) {
    before[item.path().filename().string()] = ReadFileBytes(item.path());
  }
  auto run = RunBinrepack(dir, {"images", "export", folder.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "Exported 6 TIMs to PNG; 3 entry files are not TIMs")) << run.out;
  run = RunBinrepack(dir, {"images", "import", folder.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "Imported 0, unchanged 6, refused 0 (6 pictures)")) << run.out;
  // The TIM of two palettes, through its second palette.
  const fs::path two = folder / "00009.tim";
  ASSERT_EQ(Tim(ReadFileBytes(two)).PaletteCount(), 2);
  run = RunBinrepack(dir,
                     {"tim", "export", two.string(), (dir / "p1.png").string(), "--palette", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunBinrepack(dir, {"tim", "import", (dir / "p1.png").string(), two.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(folder / name), bytes) << name;
}

TEST(ImagesCommand, ImportRewritesEditedPicturesAndOneRefusalStopsNoOther) {
  TempDir dir;
  const fs::path folder = dir / "f";
  fs::create_directory(folder);
  const int modes[] = {0, 1, 2, 3, 4};
  for (const int mode : modes) {
    // A 4-bit TIM needs 16 colours and an 8-bit one 256; the other modes get none here. Width 6
    // counts units of 16 bits, so the pictures are 24, 12, 6 and 4 pixels wide for modes 0 to 3.
    const uint16_t clut = mode == 0 ? 16 : mode == 1 ? 256 : 0;
    WriteBytes(folder / ("0000" + std::to_string(mode) + ".tim"),
               BuildTim(GeneratedTim(mode, clut, 1, 6, 3, 40 + mode)));
  }
  WriteBytes(folder / "00005.3", BuildTim(GeneratedTim(1, 256, 1, 2, 2, 9)));  // a TIM by content
  auto run = RunBinrepack(dir, {"images", "export", folder.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The mixed-mode TIM is remarked on but still exported, and the status stays 0. Its PNG is one
  // of the 6 pictures counted below.
  EXPECT_TRUE(Contains(run.err, "00004.tim: mixed-mode TIM")) << run.err;
  EXPECT_TRUE(fs::exists(folder / "00005.png"));

  const auto before_3 = ReadFileBytes(folder / "00003.tim");
  EditPng(folder / "00000.png", 1, 7);
  EditPng(folder / "00005.png", 0, 200);
  EditPng(folder / "00002.png", 2, 0x10);
  // A picture of another size in place of 00003's.
  WriteBytes(folder / "00003.png", ReadFileBytes(folder / "00000.png"));
  // Exporting again keeps every edited picture.
  const auto edited_0 = ReadFileBytes(folder / "00000.png");
  run = RunBinrepack(dir, {"images", "export", folder.string()});
  EXPECT_EQ(run.status, 1);
  // The four are 00000, 00002, 00003 and 00005. 00001 and 00004 still match their TIMs and are not
  // counted as kept.
  EXPECT_TRUE(Contains(run.out, "4 kept (use --overwrite to replace)")) << run.out;
  EXPECT_TRUE(Contains(run.err, "00000.png kept")) << run.err;
  EXPECT_EQ(ReadFileBytes(folder / "00000.png"), edited_0);
  run = RunBinrepack(dir, {"images", "import", folder.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "00000.tim\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "00002.tim\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "00005.3\n")) << run.out;
  // Imported are 00000, 00002 and 00005, unchanged are 00001 and 00004, and 00003 is refused for
  // its size.
  EXPECT_TRUE(Contains(run.out, "Imported 3, unchanged 2, refused 1 (6 pictures)")) << run.out;
  EXPECT_TRUE(Contains(run.out,
                       "refused: 00003.png -> 00003.tim: the picture is 24 x 3 pixels, "
                       "the TIM is 4 x 3"))
      << run.out;
  EXPECT_TRUE(Contains(run.err, "1 picture was not imported")) << run.err;
  EXPECT_EQ(ReadFileBytes(folder / "00003.tim"), before_3);
  EXPECT_EQ(Tim(ReadFileBytes(folder / "00000.tim")).Index(1, 0), 7);
  EXPECT_EQ(Tim(ReadFileBytes(folder / "00005.3")).Index(0, 0), 200);
  // Imported again: nothing left to do but the refusal.
  run = RunBinrepack(dir, {"images", "import", folder.string()});
  // The 3 imported before now count as unchanged with the other 2, so importing twice changes
  // nothing further.
  EXPECT_TRUE(Contains(run.out, "Imported 0, unchanged 5, refused 1")) << run.out;
}

const fs::path kEditorPngs = fs::path(BINREPACK_SOURCE_DIR) / "tests/image/editor_pngs";

TEST(ImagesCommand, StatusAndPackTellOfEditedPicturesNotImported) {
  TempDir dir;
  const fs::path folder = UnpackDemo(dir);
  const std::string archive = (dir / "demo.bin").string();
  ASSERT_EQ(RunBinrepack(dir, {"images", "export", folder.string()}).status, 0);
  auto run = RunBinrepack(dir, {"status", archive, "--exit-code"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(Contains(run.out, "edited picture")) << run.out;
  // An edit whose colour has no free entry (approximated), and one that only re-saves.
  fs::copy_file(kEditorPngs / "09_im_dot.png", folder / "00009.png",
                fs::copy_options::overwrite_existing);
  fs::copy_file(kEditorPngs / "04_im_plain.png", folder / "00004.png",
                fs::copy_options::overwrite_existing);
  run = RunBinrepack(dir, {"status", archive, "--exit-code"});
  // All nine entries are unchanged, so the 1 comes from the waiting picture alone. The re-saved
  // 00004.png shows the same picture as its TIM and is not named.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "9 unchanged")) << run.out;
  EXPECT_TRUE(Contains(run.out, "\nedited picture not imported: 00009.png\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "00004.png")) << run.out;
  run = RunBinrepack(dir, {"status", archive, "--json"});
  EXPECT_TRUE(Contains(run.out,
                       "\"pictures_not_imported\": [\n    {\"picture\": \"00009.png\", "
                       "\"tim\": \"00009.tim\", \"refusal\": null}"))
      << run.out;
  run = RunBinrepack(dir, {"pack", archive});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "warning: edited picture not imported: 00009.png (00009.tim is "
                       "packed as it is"))
      << run.err;
  // Imported with an approximation: then it counts as imported.
  run = RunBinrepack(dir, {"images", "import", folder.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The TIM cannot hold the new colour exactly, so PNG and TIM still differ in one pixel. Status
  // must not report the picture for that, or it would ask for the same import over and over.
  EXPECT_TRUE(Contains(run.out, "1 pixel approximated")) << run.out;
  run = RunBinrepack(dir, {"status", archive, "--exit-code"});
  EXPECT_EQ(run.status, 1);  // the TIM changed, the picture is in
  EXPECT_TRUE(Contains(run.out, "changed    00009.tim")) << run.out;
  EXPECT_FALSE(Contains(run.out, "edited picture")) << run.out;
  run = RunBinrepack(dir, {"pack", archive});
  EXPECT_FALSE(Contains(run.err, "edited picture")) << run.err;
}

TEST(ImagesCommand, UndecidedPaletteIsRefusedNamingTheCommandThatImportsIt) {
  TempDir dir;
  const fs::path folder = UnpackDemo(dir);
  ASSERT_EQ(RunBinrepack(dir, {"images", "export", folder.string()}).status, 0);
  // GIMP dropped the text; a colour drawn in its indexed map is in neither palette.
  {
    PngImage gimp = DecodePng(ReadFileBytes(kEditorPngs / "09p1_gimp_plain.png"));
    ASSERT_EQ(gimp.kind, PngImage::Kind::kIndexed);
    // Changing the palette entry of the middle pixel makes sure that the green is really used. In
    // an unused entry it would not matter, since the choice of palette goes by the colours the
    // picture uses.
    gimp.palette[gimp.pixels[gimp.pixels.size() / 2]] = {0, 255, 0, 255};
    WriteBytes(folder / "00009.png", EncodePng(gimp));
  }
  fs::copy_file(kEditorPngs / "04_im_dot.png", folder / "00004.png",
                fs::copy_options::overwrite_existing);
  const auto before = ReadFileBytes(folder / "00009.tim");
  auto run = RunBinrepack(dir, {"images", "import", folder.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "00004.tim\n  palette 0: 1 colour changed")) << run.out;
  const std::string command = "binrepack tim import " + (folder / "00009.png").string() + " " +
                              (folder / "00009.tim").string() + " --palette N";
  EXPECT_TRUE(Contains(run.out,
                       "refused: 00009.png -> 00009.tim: the PNG names no palette (its "
                       "\"TIM palette\" text is missing) and none of the 2 palettes "
                       "holds every colour it uses; import it with: " +
                           command + "\n"))
      << run.out;
  EXPECT_EQ(ReadFileBytes(folder / "00009.tim"), before);
  // tim import says the same; with the palette named it goes in, palette 0 kept.
  run = RunBinrepack(
      dir, {"tim", "import", (folder / "00009.png").string(), (folder / "00009.tim").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "name the palette with --palette N")) << run.err;
  run = RunBinrepack(dir, {"tim", "import", (folder / "00009.png").string(),
                           (folder / "00009.tim").string(), "--palette", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "; palette 0 kept as it was")) << run.out;
  const Tim old_tim(before), new_tim(ReadFileBytes(folder / "00009.tim"));
  // Naming palette 1 lets the import change that palette, but all 16 colours of the other must
  // survive.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(new_tim.PaletteColour(0, i), old_tim.PaletteColour(0, i));
  // A text that names no palette: refused, naming what it says.
  PngImage png = DecodePng(ReadFileBytes(folder / "00004.png"));
  // A reader that stopped at the first letter would take this for palette 1, so the whole text has
  // to be a plain number. No --palette is given below, so the text alone decides.
  png.texts = {{"TIM palette", "1e9"}};
  WriteBytes(dir / "named.png", EncodePng(png));
  run = RunBinrepack(
      dir, {"tim", "import", (dir / "named.png").string(), (folder / "00004.tim").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err,
                       "the PNG's \"TIM palette\" text says \"1e9\", which is not a "
                       "palette of this TIM (it has 1 palette, number 0)"))
      << run.err;
}

TEST(ImagesCommand, FifoInAPicturesPlaceIsLeftAloneWithoutHanging) {
  TempDir dir;
  const fs::path folder = dir / "f";
  fs::create_directory(folder);
  const auto tim = BuildTim(GeneratedTim(2, 0, 0, 3, 3, 1));
  WriteBytes(folder / "00001.tim", tim);
  WriteBytes(folder / "00002.tim", tim);
  // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
  // command that opened it without looking at its type first would hang the test.
  ASSERT_EQ(mkfifo((folder / "00001.png").c_str(), 0644), 0);
  auto run = RunBinrepack(dir, {"images", "export", folder.string(), "--overwrite"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "00001.png exists and is not a regular file")) << run.err;
  EXPECT_TRUE(fs::is_fifo(folder / "00001.png"));
  EXPECT_TRUE(fs::is_regular_file(folder / "00002.png"));  // the others go on
  run = RunBinrepack(dir, {"images", "import", folder.string()});
  // Import passes over the FIFO without counting it as a refusal, unlike export, which needed the
  // place for its own file.
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = RunBinrepack(dir, {"tim", "info", (folder / "00001.png").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.out, "\". Not a regular file")) << run.out;
  EXPECT_EQ(ReadFileBytes(folder / "00001.tim"), tim);
}

TEST(PackCommand, WarnsAboutAPngSavedUnderATimName) {
  TempDir dir;
  const fs::path folder = UnpackDemo(dir);
  ASSERT_EQ(RunBinrepack(dir, {"images", "export", folder.string()}).status, 0);
  // The entry's file keeps its .tim name but now holds PNG bytes, so only a look at the content
  // can tell.
  fs::copy_file(folder / "00004.png", folder / "00004.tim", fs::copy_options::overwrite_existing);
  std::ofstream(folder / "00002.tim", std::ios::binary | std::ios::app) << "";  // still a TIM
  auto run = RunBinrepack(dir, {"pack", (dir / "demo.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;  // a warning, not a refusal
  EXPECT_TRUE(Contains(run.err,
                       "warning: 00004.tim goes into compressed entry 4 but is not a "
                       "well-formed TIM: it is a PNG file"))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "00002.tim")) << run.err;
  EXPECT_FALSE(Contains(run.err, "00006")) << run.err;  // a raw kind-16 entry is not checked
  EXPECT_TRUE(Contains(run.out, "Complete!"));
}

}  // namespace
}  // namespace binrepack
