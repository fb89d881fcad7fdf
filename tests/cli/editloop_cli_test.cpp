// The edit loop on the command line: status and its exit codes, the refusals of pack and
// unpack and their --force, ARCHIVE.orig and restore, extract and replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/archive_builder.h"
#include "common/run_binrepack.h"
#include "common/temp_dir.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::RunResult;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// "game.bin" of four entries, unpacked by the program into "game.bin_extract".
class Loop {
 public:
  // Goes from building to unpacking in a fixed order: the archive is written, its bytes are saved
  // as the baseline, and only then does the program unpack it. The four entries get the names
  // 00001.tim, 00002.met, 00003.3 and 00004.tim, which the tests below spell out. Commands and
  // file names count entries from 1, builder().entries() from 0.
  Loop() {
    builder_.Compressed(SampleBytes(6000, 1))
        .Raw(17, 1, SampleBytes(64, 2))
        .Raw(3, 0, SampleBytes(32, 3))
        .Compressed(SampleBytes(300, 4), 0x22);
    builder_.WriteTo(archive());
    original_ = ReadFileBytes(archive());
    // No folder is named, so this also relies on the program's default, which folder() has to
    // match.
    const RunResult run = Run({"unpack", archive().string()});
    // Fatal assertions cannot be used in a constructor, so a failed unpack is recorded here but
    // the test body still runs.
    EXPECT_EQ(run.status, 0) << run.err;
  }

  RunResult Run(const std::vector<std::string>& args) const {
    return testing::RunBinrepack(dir_, args);
  }
  fs::path archive() const { return dir_ / "game.bin"; }
  fs::path folder() const { return dir_ / "game.bin_extract"; }
  fs::path orig() const { return dir_ / "game.bin.orig"; }
  const std::vector<uint8_t>& original() const { return original_; }
  const ArchiveBuilder& builder() const { return builder_; }

  // Every file of the folder and the archive, to show that a refusal changed nothing.
  std::vector<std::vector<uint8_t>> Files() const {
    // The order is fixed (archive, entries as built, file list), so two snapshots can be compared
    // with ==. Neither ARCHIVE.orig nor stray files in the folder are covered; tests that care
    // about those check them separately.
    std::vector<std::vector<uint8_t>> files{ReadFileBytes(archive())};
    for (const auto& entry : builder_.entries())
      files.push_back(ReadFileBytes(folder() / entry.name));
    files.push_back(ReadFileBytes(folder() / "_filelist.txt"));
    return files;
  }

 private:
  TempDir dir_;
  ArchiveBuilder builder_;
  std::vector<uint8_t> original_;
};

TEST(StatusCommand, SaysWhatChangedAndExitsAsDiffWithExitCode) {
  Loop loop;
  const std::string a = loop.archive().string();
  RunResult run = loop.Run({"status", a});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4 entries: 4 unchanged, 0 changed, 0 missing, 0 left out of the file list\n");
  // With nothing edited, --exit-code gives 0 as well; the 1 further down therefore comes from the
  // edits and not from the option.
  EXPECT_EQ(loop.Run({"status", "--exit-code", a}).status, 0);

  // The new content is 64 bytes, the same length as the old, so the change can only be noticed by
  // comparing content, not sizes.
  WriteFileBytes(loop.folder() / "00002.met", SampleBytes(64, 9));
  fs::remove(loop.folder() / "00004.tim");
  run = loop.Run({"status", a, loop.folder().string()});
  // Differences alone do not make the status nonzero; that takes --exit-code, as in the next run.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "changed    00002.met\n"
            "missing    00004.tim\n"
            "4 entries: 2 unchanged, 1 changed, 1 missing, 0 left out of the file list\n");
  run = loop.Run({"status", "-v", "--exit-code", a});
  EXPECT_EQ(run.status, 1);
  // The three lines are searched for as one string, which also pins their order: by entry, not
  // grouped by state.
  EXPECT_NE(run.out.find("unchanged  00001.tim\nchanged    00002.met\nunchanged  00003.3\n"),
            std::string::npos)
      << run.out;
  run = loop.Run({"status", "--json", a});
  EXPECT_NE(run.out.find("\"changed\": 1,\n  \"missing\": 1,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("{\"index\": 2, \"name\": \"00002.met\", \"file\": \"00002.met\", "
                         "\"state\": \"changed\"}"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("00001.tim"), std::string::npos) << "unchanged entries only with -v";

  // An error: 2 with --exit-code, 1 without.
  const std::string missing = (loop.archive().parent_path() / "none.bin").string();
  // The folder is passed explicitly because the default would be derived from none.bin; this way
  // the archive is the only thing missing.
  run = loop.Run({"status", "--exit-code", missing, loop.folder().string()});
  EXPECT_EQ(run.status, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.err.rfind("binrepack: ", 0), 0u) << run.err;
  EXPECT_EQ(loop.Run({"status", missing, loop.folder().string()}).status, 1);
}

// An entry of the archive that does not decode is told from an edited one: "damaged", named
// on standard error with what pack will do, and 2 with --exit-code; pack then writes it anew.
TEST(StatusCommand, TellsADamagedEntryAndExits2WithExitCode) {
  Loop loop;
  const std::string a = loop.archive().string();
  auto bytes = ReadFileBytes(loop.archive());
  // The first entry's data (after its 8-byte header) becomes a stored block that claims more
  // bytes than the entry has.
  const uint8_t stored_block[] = {0x00, 0xFF, 0xFF, 0x00, 0x00};
  // The length 0xFFFF and its complement 0x0000 agree, so the block header itself is valid.
  // Decoding fails only because 65535 bytes are promised and far fewer follow.
  std::copy(std::begin(stored_block), std::end(stored_block), bytes.begin() + 8);
  WriteFileBytes(loop.archive(), bytes);
  RunResult run = loop.Run({"status", "--exit-code", a});
  EXPECT_EQ(run.status, 2) << run.err;
  // A damaged entry is counted apart from the other states: 3 unchanged and 1 damaged make up the
  // 4. The damaged count is absent from the summary when there is none, as the exact match in the
  // test above shows.
  EXPECT_EQ(run.out,
            "damaged    00001.tim\n"
            "4 entries: 3 unchanged, 0 changed, 0 missing, 0 left out of the file list, "
            "1 damaged\n");
  EXPECT_NE(run.err.find("binrepack: warning: the archive's entry 00001.tim is damaged ("),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("pack writes it again from 00001.tim"), std::string::npos) << run.err;
  // Without --exit-code even a damaged entry leaves the status at 0, since the comparison itself
  // was carried out.
  EXPECT_EQ(loop.Run({"status", a}).status, 0);
  run = loop.Run({"status", "--json", a});
  EXPECT_NE(run.out.find("\"damaged\": 1,"), std::string::npos) << run.out;
  // Packed again from the folder, the archive is sound and nothing is changed.
  EXPECT_EQ(loop.Run({"pack", a}).status, 0);
  // The pack above ran without --force, so damage in the archive is no ground for refusal as long
  // as the folder's list still fits.
  EXPECT_EQ(loop.Run({"verify", a}).status, 0);
  EXPECT_EQ(loop.Run({"status", "--exit-code", a}).status, 0);
}

TEST(PackCommandGuards, RefusesAListOfAnotherShapeUnlessForced) {
  Loop loop;
  const std::string a = loop.archive().string();
  // The list loses its second line.
  std::string list = testing::ReadFileText(loop.folder() / "_filelist.txt");
  // first_end is where the second line starts. If that is 11 and the line's own CR LF is at 20,
  // the erase below takes 20 + 2 - 11 = 11 characters, the line together with its terminator.
  const size_t first_end = list.find("\r\n") + 2;
  list.erase(first_end, list.find("\r\n", first_end) + 2 - first_end);
  WriteFileBytes(loop.folder() / "_filelist.txt", std::vector<uint8_t>(list.begin(), list.end()));
  // Taken after the list was shortened, so the comparison below shows what pack did and not the
  // test's own edit.
  const auto before = loop.Files();
  RunResult run = loop.Run({"pack", a});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // With its second line gone, the list has 00003.3 in the place where the archive has 00002.met.
  EXPECT_NE(run.err.find("binrepack: Line 2 of the file list (in offset order) names \"00003.3\" "
                         "but entry 2 of the archive is 00002.met"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("(--force packs anyway)"), std::string::npos) << run.err;
  EXPECT_EQ(loop.Files(), before);
  // The snapshot does not include the backup, hence this separate check that a refused pack
  // creates none.
  EXPECT_FALSE(fs::exists(loop.orig()));

  run = loop.Run({"pack", "--force", a});
  EXPECT_EQ(run.status, 0) << run.err;
  // The refused run left the archive alone, so the copy kept by the forced one must equal the very
  // first bytes.
  EXPECT_EQ(ReadFileBytes(loop.orig()), loop.original());
}

TEST(UnpackCommandGuards, RefusesToReplaceEditsUnlessForced) {
  Loop loop;
  const std::string a = loop.archive().string();
  // Existing files alone do not cause a refusal; only content that differs from the archive does.
  EXPECT_EQ(loop.Run({"unpack", a}).status, 0) << "an untouched folder unpacks again";
  WriteFileBytes(loop.folder() / "00001.tim", {1, 2, 3});
  const auto before = loop.Files();
  RunResult run = loop.Run({"unpack", a});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("holds 1 entry file with edits, which unpacking would replace: "
                         "00001.tim (--force replaces them)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("stopped at"), std::string::npos) << run.err;
  EXPECT_EQ(loop.Files(), before);
  run = loop.Run({"unpack", "--force", a});
  EXPECT_EQ(run.status, 0) << run.err;
  // The forced unpack must bring back the full 6000 bytes in place of the three written above.
  EXPECT_EQ(ReadFileBytes(loop.folder() / "00001.tim"), loop.builder().entries()[0].content);
}

TEST(OriginalCommands, PackKeepsItOnceRestorePutsItBack) {
  Loop loop;
  const std::string a = loop.archive().string();
  RunResult run = loop.Run({"pack", "--no-backup", a});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(loop.orig()));
  // Read between the two packs: the first kept no backup, so these bytes, and not loop.original(),
  // are what the second one has to keep.
  const auto first_pack = ReadFileBytes(loop.archive());
  run = loop.Run({"pack", a});
  EXPECT_NE(run.out.find("Original kept as " + loop.orig().string() + "\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(loop.orig()), first_pack);
  // Wrecks the archive so that restore has something to repair. The failing pack that follows also
  // shows that --force does not override every refusal.
  WriteFileBytes(loop.archive(), {0, 0, 0, 0});
  run = loop.Run({"pack", "--force", a});  // the list is longer than this archive: refused
  EXPECT_EQ(run.status, 1);
  run = loop.Run({"restore", a});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(loop.archive()), first_pack);
  // Restore copies the backup and does not move it, so it can be used again. This also shows that
  // the refused pack did not overwrite it.
  EXPECT_EQ(ReadFileBytes(loop.orig()), first_pack);
  run = loop.Run({"restore", (loop.archive().parent_path() / "other.bin").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("There is no "), std::string::npos) << run.err;
}

TEST(OneEntryCommands, KeepUnchangedExtractAndReplace) {
  Loop loop;
  const std::string a = loop.archive().string();
  RunResult run = loop.Run({"pack", "--keep-unchanged", "--no-backup", a});
  EXPECT_EQ(run.status, 0) << run.err;
  // Byte equality here keeps loop.original() valid as the baseline for the backup check after
  // replace further down.
  EXPECT_EQ(ReadFileBytes(loop.archive()), loop.original());

  // Once the folder is gone, whatever is found in it later was written by extract.
  fs::remove_all(loop.folder());
  run = loop.Run({"extract", a, "4", "00002.met"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Entries may be given by number or by name and are reported in the order asked for, here 4
  // before 2.
  EXPECT_EQ(run.out, "00004.tim\n00002.met\nComplete!\n");
  EXPECT_EQ(ReadFileBytes(loop.folder() / "00004.tim"), loop.builder().entries()[3].content);
  EXPECT_FALSE(fs::exists(loop.folder() / "00001.tim"));
  EXPECT_FALSE(fs::exists(loop.folder() / "_filelist.txt"));
  run = loop.Run({"extract", a, "3", "-o", (loop.folder().parent_path() / "one").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(loop.folder().parent_path() / "one" / "00003.3"));
  // The number in the name is right but the extension is not; the command refuses and gives the
  // entry's real name.
  run = loop.Run({"extract", a, "00003.tim"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("entry 3 is 00003.3"), std::string::npos) << run.err;

  const auto content = SampleBytes(2000, 7);
  WriteFileBytes(loop.folder() / "new.tim", content);
  run = loop.Run({"replace", a, "00004.tim", (loop.folder() / "new.tim").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "00004.tim\nOriginal kept as " + loop.orig().string() + "\nComplete!\n");
  EXPECT_EQ(ReadFileBytes(loop.orig()), loop.original());
  // The file still holds the old content, which no longer matches the archive. Removing it lets
  // the plain extract below write the new content without --force.
  fs::remove(loop.folder() / "00004.tim");
  run = loop.Run({"extract", a, "4"});
  EXPECT_EQ(ReadFileBytes(loop.folder() / "00004.tim"), content);

  run = loop.Run({"list", a});
  // 2000 is the length of the content handed to replace, so the list shows the new entry's
  // unpacked size.
  EXPECT_NE(run.out.find("        2000  00004.tim"), std::string::npos) << run.out;
}

// status, extract and replace read an archive of at most --max-entries entries, as the other
// archive commands do: one entry below the archive's count they refuse it with the hint and
// change nothing; at its count they do their work.
TEST(OneEntryCommands, MaxEntriesLimitsStatusExtractAndReplace) {
  Loop loop;
  const std::string a = loop.archive().string();
  const fs::path out = loop.folder().parent_path() / "out";
  const fs::path file = loop.folder().parent_path() / "new.dat";
  WriteFileBytes(file, SampleBytes(10, 9));
  const std::string refusal =
      "binrepack: 4 entries: this does not look like a BIN archive (at most 3 are read)\n"
      "binrepack: if it is one all the same, --max-entries N reads up to N entries\n";
  struct Case {
    std::vector<std::string> args;
    std::string done;  // what the run prints once it has done its work
  };
  // The order matters: replace comes last because it alone changes the archive, and every round
  // expects the original bytes after its refused run.
  const std::vector<Case> cases = {
      {{"status", a}, "4 entries: 4 unchanged"},
      {{"extract", a, "3", "-o", out.string()}, "00003.3\nComplete!\n"},
      {{"replace", "--no-backup", a, "3", file.string()}, "00003.3\nComplete!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    // Inserted right after the command name, which puts the limit at args[2]; the second run only
    // swaps that 3 for a 4.
    args.insert(args.begin() + 1, {"--max-entries", "3"});
    // The folder is absent in the first two rounds but already there in the replace round, made by
    // extract, so the check is for no change and not for absence.
    const bool had_out = fs::exists(out);
    RunResult run = loop.Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(refusal, 0), 0u) << run.err;
    EXPECT_EQ(ReadFileBytes(loop.archive()), loop.original());
    EXPECT_EQ(fs::exists(out), had_out);
    args[2] = "4";
    run = loop.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.done), std::string::npos) << run.out;
  }
  // Extracted before replace ran, so this file must still have the old entry's 32 bytes.
  EXPECT_EQ(ReadFileBytes(out / "00003.3"), loop.builder().entries()[2].content);
  // The file in the folder now differs from the archive's replaced entry, so --force is given to
  // overwrite it.
  const RunResult again = loop.Run({"extract", "--force", a, "3", "-o", out.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  // A raw entry's data is padded to a multiple of 4, as pack writes it.
  std::vector<uint8_t> replaced = SampleBytes(10, 9);
  // 10 bytes round up to 12, so two zero bytes are expected at the end.
  replaced.insert(replaced.end(), {0, 0});
  EXPECT_EQ(ReadFileBytes(out / "00003.3"), replaced);
}

}  // namespace
}  // namespace binrepack
