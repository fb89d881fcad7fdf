// binrepack patch create/apply/info as a user runs them, with xdelta3 as the independent
// VCDIFF reader and writer: generated originals (an ISO 9660 image holding the demo archive, a
// raw Mode 2 image of it, the archive itself) under a table of modifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/run_binrepack.h"
#include "common/temp_dir.h"
#include "disc/disc_fixture.h"

namespace binrepack::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A linear congruential generator, so one seed gives the same bytes on every run and a failing
// case can be repeated. The multiplication wraps modulo 2^32, which is defined for unsigned
// values.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods:
    // bit 0 would merely alternate, which would hand the compressors a pattern.
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// The decimal digits with commas between groups of three, the form `patch info` is expected to
// print sizes in.
std::string GroupedSize(size_t size) {
  std::string digits = std::to_string(size), grouped;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where a multiple of three digits is still to come: 1234567 gets one before
    // '2' (6 left) and one before '5' (3 left), giving 1,234,567. Without k > 0 a length such as
    // 123 would start with a comma.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

// Where the first window's Adler-32 lies in a VCDIFF patch whose header is `header` bytes.
size_t FirstChecksumOffset(const Bytes& v, size_t header) {
  // `header` is the index of the first window's indicator byte, so the walk starts there and steps
  // over each field of the window up to the checksum. The window has to carry a checksum: the
  // result is simply the place after the section lengths.
  size_t k = header;
  const uint8_t indicator = v[k++];
  // Steps over one VCDIFF integer: seven bits to a byte, with the high bit set on each byte but
  // the last. 0x83 0x80 0x00 is thus passed as one integer of three bytes. Its value is not needed
  // here.
  auto integer = [&] {
    while (v[k] & 0x80) ++k;
    ++k;
  };
  // Bit 0x01 says that the window copies from a segment of the original. Without it the two
  // segment fields are absent, and skipping them anyway would give an offset too far on.
  if (indicator & 0x01) {
    integer();  // the segment's size
    integer();  // and position
  }
  integer();  // the encoding's length
  integer();  // the target window's size
  ++k;        // the delta indicator
  integer();  // the three sections' lengths
  integer();
  integer();
  return k;
}

// Found through the source folder fixed at build time, so the tests do not depend on the working
// directory they are started in.
Bytes DemoArchive() { return ReadFileBytes(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin"); }

// The demo archive with one entry rebuilt (bytes appended to its file, then packed).
Bytes RebuiltArchive(const TempDir& dir) {
  // Unpacking puts demo.bin_extract next to the archive, so the archive gets a folder of its own,
  // apart from the files Originals() writes to `dir`.
  const fs::path archive = dir / "rebuild" / "demo.bin";
  fs::create_directories(archive.parent_path());
  WriteFileBytes(archive, DemoArchive());
  // EXPECT and not ASSERT here and below: the fatal form returns without a value, which does not
  // compile in a function returning Bytes.
  EXPECT_EQ(RunBinrepack(dir, {"unpack", "-q", archive.string()}).status, 0);
  const fs::path entry = archive.parent_path() / "demo.bin_extract" / "00001.tim";
  Bytes content = ReadFileBytes(entry);
  const std::string extra = "rebuilt entry";
  content.insert(content.end(), extra.begin(), extra.end());
  WriteFileBytes(entry, content);
  // Packs the changed entry back into the same archive path, which is then read as the result.
  const RunResult packed = RunBinrepack(dir, {"pack", "-q", "--no-backup", archive.string()});
  EXPECT_EQ(packed.status, 0) << packed.err;
  return ReadFileBytes(archive);
}

struct Original {
  std::string name;
  Bytes bytes;
  // The same image with the rebuilt archive in place of the demo one.
  Bytes rebuilt;
};

// The three originals, made once for every test.
const std::vector<Original>& Originals() {
  // Built by the first call and kept until the program ends, so the runs of binrepack happen once
  // per test process and pointers into the vector stay valid. The order iso, raw, archive is
  // relied on by index: CaseName() names the cases by it, and PatchFiles takes element 0 as the
  // ISO.
  static const std::vector<Original> originals = [] {
    TempDir dir;
    const Bytes rebuilt = RebuiltArchive(dir);
    WriteFileBytes(dir / "rebuilt.bin", rebuilt);
    const fs::path iso = MakeIso(dir / "tree", {{"DATA/DEMO.BIN", DemoArchive()}}, dir / "demo.iso");
    const Bytes iso_bytes = ReadFileBytes(iso);
    const Bytes raw_bytes = ToRaw(iso_bytes, 2);
    std::vector<Original> list;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"iso", iso_bytes}, {"raw", raw_bytes}, {"archive", DemoArchive()}}) {
      // For the archive itself the rebuilt archive already is the changed file. The two images
      // need a `disc replace` to get it in place of their demo one.
      Bytes changed = rebuilt;
      if (name != "archive") {
        const fs::path image = dir / (name + (name == "iso" ? ".iso" : ".bin"));
        WriteFileBytes(image, bytes);
        const RunResult replaced = RunBinrepack(
            dir, {"disc", "replace", "--relocate", image.string(), "/DATA/DEMO.BIN", (dir / "rebuilt.bin").string()});
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        // `disc replace` works on the image file itself, so the changed image is read back from
        // the path the original bytes were written to.
        changed = ReadFileBytes(image);
      }
      list.push_back({name, bytes, changed});
    }
    return list;
  }();
  return originals;
}

// One way to change an original. `make` returns a new vector and leaves its argument alone, since
// the Original is shared by all the tests of the process.
struct Modification {
  std::string name;
  std::function<Bytes(const Original&)> make;
};

// The order and the number of entries matter: the suite below picks them by index with Range(0,
// 7). An entry added here is not run until that range is widened, and one removed would leave an
// index past the end.
const std::vector<Modification>& Modifications() {
  static const std::vector<Modification> list = {
      {"entry_rebuilt", [](const Original& o) { return o.rebuilt; }},
      {"start", [](const Original& o) {
         Bytes b = o.bytes;
         // XOR with a constant other than 0 changes each of the 16 bytes whatever it held, so this
         // case cannot turn into a patch without changes.
         for (size_t k = 0; k < 16; ++k) b[k] ^= 0x5A;
         return b;
       }},
      {"middle", [](const Original& o) {
         Bytes b = o.bytes;
         const Bytes noise = Noise(300, 7);
         // Overwrites 300 bytes and keeps the length. The original has to be at least 600 bytes
         // long for the copy to stay inside the vector.
         std::copy(noise.begin(), noise.end(), b.begin() + static_cast<long>(b.size() / 2));
         return b;
       }},
      {"end", [](const Original& o) {
         Bytes b = o.bytes;
         // The last 40 bytes take the low byte of their own index. The change reaches the very
         // last byte, so a patch that stops short of the end shows up.
         for (size_t k = b.size() - 40; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k);
         return b;
       }},
      {"growth", [](const Original& o) {
         Bytes b = o.bytes;
         // The original stays whole as a prefix and 70,000 new bytes follow. For PPF this means
         // that none of the original's own bytes change, which matters to the check in
         // PpfAppliesAndIsTakenBack.
         const Bytes noise = Noise(70000, 3);
         b.insert(b.end(), noise.begin(), noise.end());
         return b;
       }},
      {"shrinking", [](const Original& o) { return Bytes(o.bytes.begin(), o.bytes.end() - 3000); }},
      {"no_change", [](const Original& o) { return o.bytes; }},
  };
  return list;
}

// Runs the tool instead of looking for its file, so an xdelta3 that is there but cannot start
// counts as missing too.
bool HaveXdelta() { return Shell("xdelta3 -V").status == 0; }

// Files in `folder`, to show that a refused command left nothing behind.
std::vector<std::string> Listing(const fs::path& folder) {
  // Names without contents and without going into subfolders. A directory is read in no fixed
  // order, so the names are sorted to let two listings be compared with ==.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One original under one modification: the parameter is the index into Originals() and the index
// into Modifications(). Each test gets its own folder with both files written out, while the
// originals themselves are shared.
class PatchTable : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body, so the two
    // pointers are not used while still null.
    if (!HaveXdelta()) GTEST_SKIP() << "xdelta3 is not installed";
    original_ = &Originals()[std::get<0>(GetParam())];
    modification_ = &Modifications()[std::get<1>(GetParam())];
    modified_ = modification_->make(*original_);
    WriteFileBytes(dir_ / "original", original_->bytes);
    WriteFileBytes(dir_ / "modified", modified_);
  }

  // Applies `patch` with binrepack to a fresh copy of the original, into OUT; returns OUT's bytes.
  Bytes ApplyWithUs(const fs::path& patch, const std::vector<std::string>& extra = {}) {
    WriteFileBytes(dir_ / "target", original_->bytes);
    // The test with xdelta3's patches calls this several times. An OUT left from the call before
    // would otherwise pass for the result of this one.
    fs::remove(dir_ / "out");
    std::vector<std::string> args = {"patch", "apply", patch.string(), (dir_ / "target").string(), (dir_ / "out").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = RunBinrepack(dir_, args);
    EXPECT_EQ(run.status, 0) << run.err;
    // With an OUT given, the target is input alone, so it has to hold the original's bytes still.
    EXPECT_EQ(ReadFileBytes(dir_ / "target"), original_->bytes) << "the target was changed";
    // A missing OUT comes back as no bytes, so the caller's comparison with the modified file
    // reports the failure in place of an attempt to read a file that is not there.
    return fs::exists(dir_ / "out") ? ReadFileBytes(dir_ / "out") : Bytes{};
  }

  TempDir dir_;
  const Original* original_ = nullptr;
  const Modification* modification_ = nullptr;
  Bytes modified_;
};

// Checks the writer twice over: by our own reader, and by xdelta3, which would expose an error
// that our writer and reader share.
TEST_P(PatchTable, VcdiffMadeByUsIsReadByUsAndByXdelta3) {
  const fs::path patch = dir_ / "p.xdelta";
  const RunResult made = RunBinrepack(dir_, {"patch", "create", (dir_ / "original").string(),
                                             (dir_ / "modified").string(), patch.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(ApplyWithUs(patch), modified_);
  const ShellResult theirs = Shell("xdelta3 -d -f -s " + Q(dir_ / "original") + " " + Q(patch) + " " + Q(dir_ / "theirs"));
  ASSERT_EQ(theirs.status, 0) << theirs.out;
  EXPECT_EQ(ReadFileBytes(dir_ / "theirs"), modified_);
  // Without LZMA as well.
  const RunResult plain = RunBinrepack(dir_, {"patch", "create", "--no-compress", (dir_ / "original").string(),
                                              (dir_ / "modified").string(), (dir_ / "plain.vcdiff").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ShellResult plain_theirs =
      Shell("xdelta3 -d -f -s " + Q(dir_ / "original") + " " + Q(dir_ / "plain.vcdiff") + " " + Q(dir_ / "theirs"));
  // "theirs" still holds the output of the first decoding, which has the same expected bytes. This
  // status shows that the comparison below is about the second patch.
  ASSERT_EQ(plain_theirs.status, 0) << plain_theirs.out;
  EXPECT_EQ(ReadFileBytes(dir_ / "theirs"), modified_);
}

TEST_P(PatchTable, VcdiffMadeByXdelta3IsAppliedByUs) {
  // The default settings, no secondary compression of the sections, and the highest level, so that
  // the reader meets differently built patches of the same change.
  for (const std::string options : {"", "-S none", "-9"}) {
    const fs::path patch = dir_ / "x.xdelta";
    const ShellResult made = Shell("xdelta3 -e -f " + options + " -s " + Q(dir_ / "original") + " " +
                                   Q(dir_ / "modified") + " " + Q(patch));
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(ApplyWithUs(patch), modified_) << "xdelta3 " << options;
  }
}

TEST_P(PatchTable, PpfAppliesAndIsTakenBack) {
  const fs::path patch = dir_ / "p.ppf";
  const RunResult made = RunBinrepack(dir_, {"patch", "create", "--undo", "--description", "table case",
                                             (dir_ / "original").string(), (dir_ / "modified").string(), patch.string()});
  // PPF records put bytes at offsets and have no way to cut a file, so `create` must refuse a
  // smaller result, point to xdelta and leave no patch. There is nothing to apply then, and the
  // case ends here.
  if (modified_.size() < original_->bytes.size()) {
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("xdelta"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(patch));
    return;
  }
  ASSERT_EQ(made.status, 0) << made.err;
  // A file too small for the block check whose own bytes are unchanged (the undo data checks
  // those) gives a patch with nothing to check.
  const bool nothing_to_check = original_->bytes.size() < 0x9320 + 1024 &&
                                std::equal(original_->bytes.begin(), original_->bytes.end(), modified_.begin());
  // Such a patch must first be refused with a hint at --force and without an OUT. The same patch
  // is then applied with --force below.
  if (nothing_to_check) {
    WriteFileBytes(dir_ / "target", original_->bytes);
    const RunResult refused = RunBinrepack(dir_, {"patch", "apply", patch.string(), (dir_ / "target").string(), (dir_ / "out").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
  const std::vector<std::string> force = nothing_to_check ? std::vector<std::string>{"--force"} : std::vector<std::string>{};
  const Bytes patched = ApplyWithUs(patch, force);
  EXPECT_EQ(patched, modified_);
  // Taken back in place: the original's bytes again (a file that grew keeps its length, which
  // PPF does not record).
  fs::copy_file(dir_ / "out", dir_ / "patched", fs::copy_options::overwrite_existing);
  std::vector<std::string> undo = {"patch", "apply", "--undo", "--no-backup", patch.string(), (dir_ / "patched").string()};
  undo.insert(undo.end(), force.begin(), force.end());
  const RunResult undone = RunBinrepack(dir_, undo);
  ASSERT_EQ(undone.status, 0) << undone.err;
  const Bytes back = ReadFileBytes(dir_ / "patched");
  ASSERT_EQ(back.size(), modified_.size());
  // The comparison covers the original's length. In the growth case the 70,000 added bytes are
  // still at the end after the undo.
  EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(original_->bytes.size())), original_->bytes);
  // --no-backup has to hold for an undo as well as for a normal apply.
  EXPECT_FALSE(fs::exists(dir_ / "patched.orig"));
}

// Turns (1, 3) into "raw_end". The names of the originals are written out because googletest asks
// for case names while it registers the tests: calling Originals() here would run binrepack and
// build the images before any test starts. Names may hold letters, digits and underscores, and
// must differ from each other.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  static const std::vector<std::string> originals = {"iso", "raw", "archive"};
  return originals[std::get<0>(info.param)] + "_" + Modifications()[std::get<1>(info.param)].name;
}

// Range leaves out its end, so this makes 3 x 7 = 21 cases of each TEST_P. The ends must follow
// the sizes of Originals() and Modifications().
INSTANTIATE_TEST_SUITE_P(Cases, PatchTable,
                         ::testing::Combine(::testing::Range<size_t>(0, 3), ::testing::Range<size_t>(0, 7)),
                         CaseName);

// The ISO with its middle changed, for the tests that need one patch.
class PatchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveXdelta()) GTEST_SKIP() << "xdelta3 is not installed";
    original_ = Originals()[0].bytes;
    modified_ = original_;
    const Bytes noise = Noise(5000, 11);
    // Bytes 100,000 to 104,999 change, and the length stays. That is clear of the PPF check block
    // (37,664 to 38,687), so a copy that is already patched still passes that check; the tests
    // that apply twice or undo rest on this.
    std::copy(noise.begin(), noise.end(), modified_.begin() + 100000);
    WriteFileBytes(dir_ / "original.iso", original_);
    WriteFileBytes(dir_ / "modified.iso", modified_);
  }
  // Makes a patch named `patch` in the test's folder, with the options in `extra` ahead of the
  // paths. The format follows from the name's extension unless --format is among them. The result
  // is returned unchecked, as some tests expect a refusal.
  RunResult Create(const std::string& patch, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"patch", "create"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {(dir_ / "original.iso").string(), (dir_ / "modified.iso").string(), (dir_ / patch).string()});
    return RunBinrepack(dir_, args);
  }
  TempDir dir_;
  Bytes original_, modified_;
};

TEST_F(PatchFiles, ApplyWithoutOutReplacesTargetAndKeepsItsOriginal) {
  for (const std::string name : {"p.xdelta", "p.ppf"}) {
    ASSERT_EQ(Create(name).status, 0);
    const fs::path target = dir_ / "game.iso";
    WriteFileBytes(target, original_);
    // An existing .orig is kept as it is, so the one left by the xdelta round would make the
    // backup check of the PPF round pass without a backup having been made.
    fs::remove(dir_ / "game.iso.orig");
    const RunResult run = RunBinrepack(dir_, {"patch", "apply", (dir_ / name).string(), target.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(target), modified_) << name;
    EXPECT_EQ(ReadFileBytes(dir_ / "game.iso.orig"), original_) << name;
    // The user has to be told where the original went.
    EXPECT_NE(run.out.find("game.iso.orig"), std::string::npos) << run.out;
    // Applied again (the changed bytes are outside every check, so the patched copy passes and
    // gets the same bytes): the first .orig is never replaced.
    const RunResult again = RunBinrepack(dir_, {"patch", "apply", (dir_ / name).string(), target.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFileBytes(target), modified_);
    EXPECT_EQ(ReadFileBytes(dir_ / "game.iso.orig"), original_);
  }
  // --no-backup keeps nothing.
  WriteFileBytes(dir_ / "other.iso", original_);
  ASSERT_EQ(RunBinrepack(dir_, {"patch", "apply", "--no-backup", (dir_ / "p.xdelta").string(), (dir_ / "other.iso").string()}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "other.iso"), modified_);
  EXPECT_FALSE(fs::exists(dir_ / "other.iso.orig"));
}

TEST_F(PatchFiles, InfoShowsFormatDescriptionSizesAndChecks) {
  ASSERT_EQ(Create("p.xdelta").status, 0);
  ASSERT_EQ(Create("p.ppf", {"--undo", "--description", "Translation 1.0"}).status, 0);
  const RunResult vcdiff = RunBinrepack(dir_, {"patch", "info", (dir_ / "p.xdelta").string()});
  ASSERT_EQ(vcdiff.status, 0) << vcdiff.err;
  EXPECT_NE(vcdiff.out.find("VCDIFF"), std::string::npos);
  // The file names alone are stored, without their folders. They also let the user see which file
  // the patch belongs to.
  EXPECT_NE(vcdiff.out.find("made from: original.iso"), std::string::npos) << vcdiff.out;
  EXPECT_NE(vcdiff.out.find("makes: modified.iso"), std::string::npos) << vcdiff.out;
  EXPECT_NE(vcdiff.out.find(GroupedSize(modified_.size())), std::string::npos) << vcdiff.out;
  EXPECT_NE(vcdiff.out.find("Adler-32"), std::string::npos);
  // xdelta3 reads the names the same way.
  const ShellResult header = Shell("xdelta3 printhdrs " + Q(dir_ / "p.xdelta"));
  // The same names in xdelta3's own layout of the application header: the modified file first,
  // then the original.
  EXPECT_NE(header.out.find("modified.iso//original.iso/"), std::string::npos) << header.out;
  const RunResult ppf = RunBinrepack(dir_, {"patch", "info", (dir_ / "p.ppf").string()});
  ASSERT_EQ(ppf.status, 0) << ppf.err;
  EXPECT_NE(ppf.out.find("PPF 3.0"), std::string::npos);
  EXPECT_NE(ppf.out.find("description: Translation 1.0"), std::string::npos) << ppf.out;
  EXPECT_NE(ppf.out.find("block at 0x9320"), std::string::npos) << ppf.out;
  EXPECT_NE(ppf.out.find("undo data: yes"), std::string::npos) << ppf.out;
}

TEST_F(PatchFiles, FileIdDizOfAnOldPatchIsShown) {
  // A PPF 2.0 patch as older tools wrote it: the size, the block, one record, a FILE_ID.DIZ.
  Bytes patch = {'P', 'P', 'F', '2', '0', 1};
  const std::string description = "Old translation";
  patch.insert(patch.end(), description.begin(), description.end());
  // The description is padded with spaces to 50 bytes, which with the 6 bytes before it makes 56.
  // The next field is found by position, so the padding cannot be left out.
  patch.resize(56, ' ');
  const uint32_t size = static_cast<uint32_t>(original_.size());
  // The size of the file the patch is for, in four bytes with the lowest first.
  for (int k = 0; k < 4; ++k) patch.push_back(static_cast<uint8_t>(size >> (8 * k)));
  // The block is copied from the original at 0x9320, so the patch passes its check on that file.
  patch.insert(patch.end(), original_.begin() + 0x9320, original_.begin() + 0x9320 + 1024);
  // A four-byte offset (16, lowest byte first), a one-byte length (3) and the new bytes.
  const Bytes record = {0x10, 0, 0, 0, 3, 'a', 'b', 'c'};
  patch.insert(patch.end(), record.begin(), record.end());
  const std::string diz = "@BEGIN_FILE_ID.DIZ" + std::string("Made by a team\r\nv1") + "@END_FILE_ID.DIZ";
  patch.insert(patch.end(), diz.begin(), diz.end());
  // The length of the text between the two markers, lowest byte first: 14 for "Made by a team", 2
  // for the line break and 2 for "v1" make 18. The markers are not counted.
  for (uint8_t b : {18, 0, 0, 0}) patch.push_back(b);
  WriteFileBytes(dir_ / "old.ppf", patch);
  const RunResult info = RunBinrepack(dir_, {"patch", "info", (dir_ / "old.ppf").string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("PPF 2.0"), std::string::npos);
  // The line break of the old text is shown as a plain newline, and each line is indented by two
  // spaces.
  EXPECT_NE(info.out.find("  Made by a team\n  v1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("records: 1, changing 3 bytes"), std::string::npos) << info.out;
  WriteFileBytes(dir_ / "target.iso", original_);
  const RunResult applied = RunBinrepack(dir_, {"patch", "apply", (dir_ / "old.ppf").string(), (dir_ / "target.iso").string(), (dir_ / "out.iso").string()});
  ASSERT_EQ(applied.status, 0) << applied.err;
  Bytes wanted = original_;
  wanted[0x10] = 'a';
  wanted[0x11] = 'b';
  wanted[0x12] = 'c';
  EXPECT_EQ(ReadFileBytes(dir_ / "out.iso"), wanted);
  // Its recorded size is checked.
  Bytes longer = original_;
  // One byte more at the end leaves the block and the record's place as they were, so the recorded
  // size is the one thing that can tell this file from the right one.
  longer.push_back(0);
  WriteFileBytes(dir_ / "longer.iso", longer);
  const RunResult refused = RunBinrepack(dir_, {"patch", "apply", (dir_ / "old.ppf").string(), (dir_ / "longer.iso").string(), (dir_ / "out2.iso").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("another copy"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "out2.iso"));
}

TEST_F(PatchFiles, Ppf10HasNothingToCheckAndNeedsForce) {
  // Two records: three bytes at 5, and the old run form (length 0: a byte and its count).
  // (Made in place: gcc 12 warns falsely on growing a vector of a few bytes here.)
  Bytes patch(56, ' ');
  // The header is these 6 bytes and a 50-byte description, here all spaces. PPF 1.0 has neither a
  // size nor a block after it, so the records start at byte 56.
  const uint8_t head[] = {'P', 'P', 'F', '1', '0', 0};
  std::copy(std::begin(head), std::end(head), patch.begin());
  // The first record is offset 5, length 3 and its bytes. In the second, at offset 40, length 0
  // marks a run: the byte 0x77, then how often it is written, 9.
  const Bytes records = {5, 0, 0, 0, 3, 'a', 'b', 'c', 40, 0, 0, 0, 0, 0x77, 9};
  patch.insert(patch.end(), records.begin(), records.end());
  WriteFileBytes(dir_ / "old.ppf", patch);
  WriteFileBytes(dir_ / "target.iso", original_);
  const RunResult refused = RunBinrepack(dir_, {"patch", "apply", (dir_ / "old.ppf").string(), (dir_ / "target.iso").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("PPF 1.0 patch carries nothing to check"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(dir_ / "target.iso"), original_);
  // The refusal must come before the backup is made, or a failed call would leave a stray .orig.
  EXPECT_FALSE(fs::exists(dir_ / "target.iso.orig"));
  const RunResult forced = RunBinrepack(dir_, {"patch", "apply", "--force", (dir_ / "old.ppf").string(), (dir_ / "target.iso").string()});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // --force lets the patch through but does not silence the warning.
  EXPECT_NE(forced.err.find("nothing to check"), std::string::npos) << forced.err;
  Bytes wanted = original_;
  std::copy_n("abc", 3, wanted.begin() + 5);
  std::fill_n(wanted.begin() + 40, 9, 0x77);
  EXPECT_EQ(ReadFileBytes(dir_ / "target.iso"), wanted);
  EXPECT_EQ(ReadFileBytes(dir_ / "target.iso.orig"), original_);
}

TEST_F(PatchFiles, FifoOrFolderInAnyPlaceIsRefusedWithoutBlocking) {
  ASSERT_EQ(Create("good.xdelta").status, 0);
  const fs::path fifo = dir_ / "fifo";
  // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
  // command that opened its argument before looking at its type would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = (dir_ / "good.xdelta").string(), iso = (dir_ / "original.iso").string();
  // The FIFO as target, as patch (for apply and info), as original and as modified file, and a
  // folder as target. The other arguments are good files, so the refusal can come from the odd one
  // alone.
  const std::vector<std::vector<std::string>> cases = {
      {"patch", "apply", good, fifo.string(), (dir_ / "out").string()},
      {"patch", "apply", fifo.string(), iso},
      {"patch", "apply", good, dir_.path().string()},
      {"patch", "info", fifo.string()},
      {"patch", "create", fifo.string(), iso, (dir_ / "new.xdelta").string()},
      {"patch", "create", iso, fifo.string(), (dir_ / "new.ppf").string()},
  };
  for (const auto& args : cases) {
    const RunResult run = RunBinrepack(dir_, args);
    EXPECT_EQ(run.status, 1) << args[1] << " " << args[2];
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "new.xdelta"));
  EXPECT_FALSE(fs::exists(dir_ / "new.ppf"));
  EXPECT_EQ(ReadFileBytes(dir_ / "original.iso"), original_);
}

TEST_F(PatchFiles, EmptyOriginalOrModifiedIsPatchedBothWays) {
  WriteFileBytes(dir_ / "empty", {});
  const std::string empty = (dir_ / "empty").string(), iso = (dir_ / "original.iso").string();
  // Empty to image leaves nothing to copy from, so the patch has to carry all the data. Image to
  // empty has no target bytes at all.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{empty, iso}, {iso, empty}}) {
    const fs::path patch = dir_ / "e.xdelta";
    // The second round writes over the patch of the first, so `create` has to accept an output
    // that exists.
    ASSERT_EQ(RunBinrepack(dir_, {"patch", "create", from, to, patch.string()}).status, 0);
    const ShellResult theirs = Shell("xdelta3 -d -f -s " + Q(from) + " " + Q(patch) + " " + Q(dir_ / "theirs"));
    ASSERT_EQ(theirs.status, 0) << theirs.out;
    EXPECT_EQ(ReadFileBytes(dir_ / "theirs"), ReadFileBytes(to));
    ASSERT_EQ(Shell("xdelta3 -e -f -s " + Q(from) + " " + Q(to) + " " + Q(dir_ / "x.xdelta")).status, 0);
    // Our patch and xdelta3's for the same pair go through our reader. "ours" is removed each time
    // so that an earlier result cannot stand in for a missing one.
    for (const fs::path& p : {patch, dir_ / "x.xdelta"}) {
      fs::remove(dir_ / "ours");
      const RunResult run = RunBinrepack(dir_, {"patch", "apply", p.string(), from, (dir_ / "ours").string()});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFileBytes(dir_ / "ours"), ReadFileBytes(to)) << p.filename();
    }
  }
}

TEST_F(PatchFiles, DescriptionAndSizesPpfCannotHoldAreRefused) {
  // The header has 50 bytes for the description, so 51 is the first length that does not fit.
  // Status 2 is for arguments that cannot be used, against 1 for a command refused over its files.
  EXPECT_EQ(Create("p.ppf", {"--description", std::string(51, 'x')}).status, 2);
  // Five bytes, well within the limit: what is refused is the letter outside ASCII.
  EXPECT_EQ(Create("p.ppf", {"--description", "caf\xC3\xA9"}).status, 2);
  // The extension .patch names neither format, so without --format there is nothing to choose by.
  // The same name is accepted with it below.
  EXPECT_EQ(Create("p.patch").status, 2);
  EXPECT_FALSE(fs::exists(dir_ / "p.ppf"));
  ASSERT_EQ(Create("p.patch", {"--format", "ppf"}).status, 0);
  // The fourth byte of the file is the version digit after "PPF", which shows that --format
  // decided and not the name.
  EXPECT_EQ(ReadFileBytes(dir_ / "p.patch")[3], '3');
}

// Malformed patches: each refused with a message, TARGET untouched and no OUT made.
struct Malformed {
  std::string name;
  std::string expected;  // in the message
  // Gets the two good patches and the test's folder, where the patches made by xdelta3 lie, and
  // returns the bytes to write as the bad patch. The good ones are shared by the cases, so each
  // function changes a copy.
  std::function<Bytes(const Bytes& vcdiff, const Bytes& ppf, const fs::path& dir)> make;
};

TEST_F(PatchFiles, MalformedPatchesAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(Create("good.xdelta").status, 0);
  ASSERT_EQ(Create("good.ppf", {"--undo"}).status, 0);
  // Two patches that are well formed but which our reader must not simply apply: one with DJW as
  // its secondary compressor, one without checksums (-n).
  ASSERT_EQ(Shell("xdelta3 -e -f -S djw -s " + Q(dir_ / "original.iso") + " " + Q(dir_ / "modified.iso") + " " + Q(dir_ / "djw.xdelta")).status, 0);
  ASSERT_EQ(Shell("xdelta3 -e -f -n -s " + Q(dir_ / "original.iso") + " " + Q(dir_ / "modified.iso") + " " + Q(dir_ / "nosum.xdelta")).status, 0);
  const Bytes vcdiff = ReadFileBytes(dir_ / "good.xdelta");
  const Bytes ppf = ReadFileBytes(dir_ / "good.ppf");
  // The header's length: magic, indicator, secondary id, application header.
  const size_t header = 4 + 1 + 1 + 1 + static_cast<size_t>(vcdiff[6]);
  // Offsets used below. VCDIFF: 3 is the version, 5 the secondary compressor, `header` the first
  // window's indicator. PPF 3.0: 5 is the method, 56 the image type, 60 the start of the
  // 1,024-byte block, so records begin at 1084, each with an 8-byte offset and then its length
  // (1084 + 8).
  const std::vector<Malformed> cases = {
      {"vcdiff_truncated", "truncated", [](const Bytes& v, const Bytes&, const fs::path&) { return Bytes(v.begin(), v.begin() + static_cast<long>(v.size() / 2)); }},
      {"vcdiff_header_only", "truncated", [](const Bytes& v, const Bytes&, const fs::path&) { return Bytes(v.begin(), v.begin() + 5); }},
      {"vcdiff_version", "version", [](const Bytes& v, const Bytes&, const fs::path&) { Bytes b = v; b[3] = 1; return b; }},
      {"vcdiff_unknown_secondary", "unknown secondary compressor 9", [](const Bytes& v, const Bytes&, const fs::path&) { Bytes b = v; b[5] = 9; return b; }},
      {"vcdiff_djw", "DJW (1) is not supported", [](const Bytes&, const Bytes&, const fs::path& d) { return ReadFileBytes(d / "djw.xdelta"); }},
      {"vcdiff_window_indicator", "unknown bits", [header](const Bytes& v, const Bytes&, const fs::path&) { Bytes b = v; b[header] |= 0x40; return b; }},
      {"vcdiff_checksum", "another copy of the image: the check at byte 0 differs", [header](const Bytes& v, const Bytes&, const fs::path&) {
         Bytes b = v;
         // The last of the checksum's four bytes. The patch remains readable and its data is
         // unchanged, so the target is blamed: the first window starts at byte 0, hence the offset
         // in the message.
         b[FirstChecksumOffset(v, header) + 3] ^= 0x01;
         return b;
       }},
      {"vcdiff_window_size", "more than the", [header](const Bytes& v, const Bytes&, const fs::path&) {
         Bytes b(v.begin(), v.begin() + static_cast<long>(header));
         // After the indicator come the segment's size (0x83 0x80 0x00 is 3 x 16,384 = 49,152),
         // its position 0, the encoding's length 3 and the window's size, 0x8F 0xFF 0xFF 0x7F =
         // 33,554,431. The patch ends right there, so the size has to be refused as soon as it is
         // read, before the missing data is noticed.
         for (uint8_t x : {0x01, 0x83, 0x80, 0x00, 0x00, 0x03, 0x8F, 0xFF, 0xFF, 0x7F}) b.push_back(x);  // a 32 MiB window
         return b;
       }},
      {"vcdiff_no_checksum", "--force", [](const Bytes&, const Bytes&, const fs::path& d) { return ReadFileBytes(d / "nosum.xdelta"); }},
      {"ppf_truncated_header", "truncated", [](const Bytes&, const Bytes& p, const fs::path&) { return Bytes(p.begin(), p.begin() + 40); }},
      {"ppf_truncated_record", "runs past the end", [](const Bytes&, const Bytes& p, const fs::path&) { return Bytes(p.begin(), p.end() - 3); }},
      {"ppf_offset_past_end", "past the end of the file", [](const Bytes&, const Bytes& p, const fs::path&) {
         Bytes b = p;
         // The offset is eight bytes with the lowest first: 0x10 in the fifth is 16 x 4 GiB. The
         // good patch was made with --undo, so its records hold the old bytes after the new ones;
         // without 'y' this one would be reported as cut off instead.
         const Bytes record = {0, 0, 0, 0, 0x10, 0, 0, 0, 1, 'x', 'y'};  // at 64 GiB, with its undo byte
         b.insert(b.end(), record.begin(), record.end());
         return b;
       }},
      {"ppf_block_check", "another copy of the image: the check at byte 37,", [](const Bytes&, const Bytes& p, const fs::path&) { Bytes b = p; b[60 + 100] ^= 0xFF; return b; }},
      {"ppf_method", "method byte", [](const Bytes&, const Bytes& p, const fs::path&) { Bytes b = p; b[5] = 7; return b; }},
      {"ppf_image_type", "image type", [](const Bytes&, const Bytes& p, const fs::path&) { Bytes b = p; b[56] = 4; return b; }},
      {"ppf_zero_length_record", "length 0", [](const Bytes&, const Bytes& p, const fs::path&) { Bytes b = p; b[1084 + 8] = 0; return b; }},
      {"not_a_patch", "neither a VCDIFF", [](const Bytes&, const Bytes&, const fs::path&) { return Noise(3000, 5); }},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, holding just the patch and the target, so that the listing taken
    // before the runs shows any extra file.
    const fs::path folder = dir_ / c.name;
    fs::create_directories(folder);
    WriteFileBytes(folder / "bad.patch", c.make(vcdiff, ppf, dir_.path()));
    WriteFileBytes(folder / "target.iso", original_);
    const auto before = Listing(folder);
    // First with an OUT, then in place, where a backup and a replaced target are at stake. The
    // first run must leave the folder as it was, so both start from the same state.
    for (bool in_place : {false, true}) {
      std::vector<std::string> args = {"patch", "apply", (folder / "bad.patch").string(), (folder / "target.iso").string()};
      if (!in_place) args.push_back((folder / "out.iso").string());
      const RunResult run = RunBinrepack(dir_, args);
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
      EXPECT_EQ(ReadFileBytes(folder / "target.iso"), original_);
      // Catches an OUT, a .orig or a temporary file left behind by the refused run.
      EXPECT_EQ(Listing(folder), before);
    }
  }
}

TEST_F(PatchFiles, PatchOfAnotherFileIsRefused) {
  ASSERT_EQ(Create("good.xdelta").status, 0);
  ASSERT_EQ(Create("good.ppf", {"--undo"}).status, 0);
  // Another copy: the raw image, and the ISO with a byte of its block changed.
  Bytes other = original_;
  // Byte 37,864 lies in the PPF block (37,664 + 200). Byte 200,000 is outside both the block and
  // the changed bytes.
  other[0x9320 + 200] ^= 0x01;
  other[200000] ^= 0x01;
  WriteFileBytes(dir_ / "other.iso", other);
  for (const std::string patch : {"good.xdelta", "good.ppf"}) {
    const RunResult run = RunBinrepack(dir_, {"patch", "apply", (dir_ / patch).string(), (dir_ / "other.iso").string(), (dir_ / "out.iso").string()});
    EXPECT_EQ(run.status, 1) << patch;
    // The offset is left open here because the two formats check different ranges and so name
    // different places.
    EXPECT_NE(run.err.find("this patch was made for another copy of the image: the check at byte "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.iso"));
    EXPECT_EQ(ReadFileBytes(dir_ / "other.iso"), other);
  }
  const RunResult ppf = RunBinrepack(dir_, {"patch", "apply", (dir_ / "good.ppf").string(), (dir_ / "other.iso").string(), (dir_ / "out.iso").string()});
  // PPF compares the block byte by byte, so it can name the exact byte that was changed above.
  EXPECT_NE(ppf.err.find("the check at byte 37,864 differs"), std::string::npos) << ppf.err;
  // Undo on a copy the patch was never applied to.
  const RunResult undo = RunBinrepack(dir_, {"patch", "apply", "--undo", (dir_ / "good.ppf").string(), (dir_ / "original.iso").string()});
  EXPECT_EQ(undo.status, 1);
  EXPECT_NE(undo.err.find("the patched bytes are not in place"), std::string::npos) << undo.err;
  EXPECT_EQ(ReadFileBytes(dir_ / "original.iso"), original_);
  EXPECT_FALSE(fs::exists(dir_ / "original.iso.orig"));
}

TEST_F(PatchFiles, PatchThatIsTargetOrOutIsRefused) {
  ASSERT_EQ(Create("good.xdelta").status, 0);
  const Bytes patch = ReadFileBytes(dir_ / "good.xdelta");
  fs::create_symlink(dir_ / "good.xdelta", dir_ / "link.xdelta");
  // In turn: the patch as its own target, the patch as OUT, OUT as a link to the patch, and OUT
  // the same file as the target.
  const std::vector<std::vector<std::string>> cases = {
      {(dir_ / "good.xdelta").string(), (dir_ / "good.xdelta").string()},
      {(dir_ / "good.xdelta").string(), (dir_ / "original.iso").string(), (dir_ / "good.xdelta").string()},
      {(dir_ / "good.xdelta").string(), (dir_ / "original.iso").string(), (dir_ / "link.xdelta").string()},
      {(dir_ / "good.xdelta").string(), (dir_ / "original.iso").string(), (dir_ / "original.iso").string()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"patch", "apply"};
    args.insert(args.end(), c.begin(), c.end());
    const RunResult run = RunBinrepack(dir_, args);
    EXPECT_EQ(run.status, 1) << c.back();
    EXPECT_NE(run.err.find("nothing is written"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir_ / "good.xdelta"), patch);
    EXPECT_EQ(ReadFileBytes(dir_ / "original.iso"), original_);
  }
  const RunResult create = RunBinrepack(dir_, {"patch", "create", (dir_ / "original.iso").string(), (dir_ / "modified.iso").string(), (dir_ / "modified.iso").string()});
  EXPECT_EQ(create.status, 2);  // no format from that name
  // With the format given, the call gets past the check of the name and meets the next one: the
  // output is also an input. The status changes from 2 to 1, and the modified file must keep its
  // bytes.
  const RunResult create2 = RunBinrepack(dir_, {"patch", "create", "--format", "xdelta", (dir_ / "original.iso").string(), (dir_ / "modified.iso").string(), (dir_ / "modified.iso").string()});
  EXPECT_EQ(create2.status, 1);
  EXPECT_EQ(ReadFileBytes(dir_ / "modified.iso"), modified_);
}

}  // namespace
}  // namespace binrepack::testing
