// The replacement under pack: a temporary file beside the target, renamed over it in one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/listed_name.h"
#include "common/temp_dir.h"
#include "io/error.h"
#include "io/safe_replace.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Returns bare file names in whatever order the directory iterator yields them, which the standard
// leaves unspecified. A comparison with a single expected name needs no sorting; one with several
// must sort both sides alike.
std::vector<fs::path> FolderContents(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  return names;
}

// The two contents differ in length as well as in bytes, so writing the new one over the old in
// place without truncating would show up as 9 8 7 4 5.
const std::vector<uint8_t> kOld = {1, 2, 3, 4, 5};
const std::vector<uint8_t> kNew = {9, 8, 7};

TEST(SafeReplaceTest, CommitPutsTheNewContentInPlaceKeepingPermissions) {
  TempDir dir;
  const fs::path target = dir / "game.bin";
  WriteFileBytes(target, kOld);
  // Mode 0640 differs from the 0644 a new file usually gets under umask 022, so finding it again
  // after the commit shows that it was carried over from the old file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  {
    // The inner block ends the object's life before the final checks, so they see the folder after
    // both the commit and the destructor.
    SafeReplace replace(target);
    // The temporary file, where it has a name at all, lies beside the target.
    if (!replace.TemporaryPath().empty()) {
      // The folder is resolved with canonical() because the path to the temporary folder may
      // itself run through a link. Lying in the same folder keeps both files on one file system,
      // which an atomic rename needs.
      EXPECT_EQ(replace.TemporaryPath().parent_path(), fs::canonical(dir.path()));
    }
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    // Nothing reaches the target before the commit.
    EXPECT_EQ(ReadFileBytes(target), kOld);
    replace.Commit();
  }
  EXPECT_EQ(ReadFileBytes(target), kNew);
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderContents(dir.path()), std::vector<fs::path>{"game.bin"});
}

TEST(SafeReplaceTest, WithoutCommitTheTargetStaysAndTheTemporaryFileGoes) {
  TempDir dir;
  const fs::path target = dir / "game.bin";
  WriteFileBytes(target, kOld);
  // Declared outside the try block so that the path outlives the object and can be checked after
  // unwinding.
  fs::path temporary;
  try {
    SafeReplace replace(target);
    temporary = replace.TemporaryPath();
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    // Leaving the block by an exception runs the destructor without a commit, before the empty
    // handler is entered.
    throw Error("failure while writing");
  } catch (const Error&) {
  }
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(ReadFileBytes(target), kOld);
  // The listing also covers a temporary file without a name, for which the path above is empty and
  // has nothing to find.
  EXPECT_EQ(FolderContents(dir.path()), std::vector<fs::path>{"game.bin"});
}

TEST(SafeReplaceTest, AFailingCommitLeavesTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "game.bin";
  WriteFileBytes(target, kOld);
  // This object lives to the end of the test, so the checks below run before its destructor: the
  // failed commit itself has to clean up.
  SafeReplace replace(target);
  replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
  // Someone puts a folder in the target's place: the rename cannot put the new file there.
  fs::rename(target, dir / "kept.bin");
  fs::create_directory(target);
  // With something inside, the folder could not be cleared by a plain remove either.
  fs::create_directory(target / "occupied");
  EXPECT_THROW(replace.Commit(), Error);
  EXPECT_EQ(ReadFileBytes(dir / "kept.bin"), kOld);
  std::vector<fs::path> expected = {"game.bin", "kept.bin"};
  auto contents = FolderContents(dir.path());
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, expected) << "no temporary file left";
}

TEST(SafeReplaceTest, ASymbolicLinkKeepsPointingAtTheReplacedFile) {
  TempDir dir;
  fs::create_directory(dir / "data");
  const fs::path real = dir / "data" / "game.bin";
  WriteFileBytes(real, kOld);
  const fs::path link = dir / "link.bin";
  fs::create_symlink(real, link);
  {
    // Given a link, the replacement has to work on the file behind it. A rename onto the link's
    // own name would turn the link into a regular file and leave the old content in the data
    // folder.
    SafeReplace replace(link);
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    replace.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(real), kNew);
  EXPECT_EQ(FolderContents(dir / "data"), std::vector<fs::path>{"game.bin"});
}

TEST(SafeReplaceTest, AMissingTargetIsRefusedWithoutLeavingAFile) {
  TempDir dir;
  EXPECT_THROW(SafeReplace(dir / "missing.bin"), FileOpenError);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SafeReplaceTest, AMissingTargetCanBeCreatedOnlyByTheCommit) {
  TempDir dir;
  const fs::path target = dir / "new.raw";
  {
    // Abandoned without a commit: neither the target nor a temporary file may remain, which the
    // empty folder shows for both at once.
    SafeReplace abandoned(target, SafeReplace::IfMissing::kCreate);
    abandoned.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  SafeReplace replace(target, SafeReplace::IfMissing::kCreate);
  replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
  EXPECT_FALSE(fs::exists(target));
  replace.Commit();
  EXPECT_EQ(ReadFileBytes(target), kNew);
  EXPECT_EQ(FolderContents(dir.path()), std::vector<fs::path>{"new.raw"});
}

#ifndef _WIN32
TEST(SafeReplaceTest, TheTemporaryFileHasNoNameWhileItIsWritten) {
  TempDir dir;
  const fs::path target = dir / "game.bin";
  WriteFileBytes(target, kOld);
  SafeReplace replace(target);
  replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
#ifdef __linux__
  // A process killed now leaves nothing behind.
  EXPECT_TRUE(replace.TemporaryPath().empty());
  EXPECT_EQ(FolderContents(dir.path()), std::vector<fs::path>{"game.bin"});
#endif
  // The file has to gain a name to reach the target; the listing below shows that no name but the
  // target's remains.
  replace.Commit();
  EXPECT_EQ(ReadFileBytes(target), kNew);
  EXPECT_EQ(FolderContents(dir.path()), std::vector<fs::path>{"game.bin"});
}

// Named temporary files of a target whose writer is gone are removed by the next replacement;
// one whose writer still holds its lock, and every other file, stay.
TEST(SafeReplaceTest, OnlyStaleTemporaryFilesOfOurOwnAreRemoved) {
  TempDir dir;
  const fs::path target = dir / "game.bin";
  WriteFileBytes(target, kOld);
  // The names that count as ours are the target's name, a dot, twelve lower-case hex digits and
  // ".tmp".
  const std::vector<std::string> stale = {"game.bin.0123456789ab.tmp", "game.bin.ffffffffffff.tmp"};
  const std::vector<std::string> kept = {
      "game.bin.00000000000a.tmp",   // its writer is alive: locked below
      "game.bin.0123456789AB.tmp",   // not our pattern (upper case)
      "game.bin.0123456789a.tmp",    // not our pattern (11 digits)
      "other.bin.0123456789ab.tmp",  // another target's
      "game.bin.tmp"};
  for (const auto& name : stale) WriteFileBytes(dir / name, kNew);
  for (const auto& name : kept) WriteFileBytes(dir / name, kNew);
  // Its twelve hex digits fit the pattern, so only its being a link sets it apart from the stale
  // files.
  fs::create_symlink(target, dir / "game.bin.aaaaaaaaaaaa.tmp");  // a link is never ours
  // A flock lock belongs to the open file description, not to the process, so this separate
  // descriptor can stand in for another live writer. It stays open until the replacement is
  // destroyed, so the lock holds whenever the cleanup happens.
  const int live = ::open((dir / kept[0]).c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  {
    SafeReplace replace(target);
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    replace.Commit();
  }
  ::close(live);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / "game.bin.aaaaaaaaaaaa.tmp"));
  EXPECT_EQ(ReadFileBytes(target), kNew);
}

// One sweep over the files a command rewrites: each target's stale temporary files go, in every
// folder and through a link to its real file, and nobody else's; a replacement told the sweep
// is done leaves them, as a replacement on its own does not.
TEST(SafeReplaceTest, OneSweepCoversEveryTargetAndOnlyThem) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  for (const char* name : {"a.tim", "b.tim", "c.tim", "sub/d.tim", "sub/e.tim"}) {
    WriteFileBytes(dir / name, kOld);
    WriteFileBytes(dir / (std::string(name) + ".0123456789ab.tmp"), kNew);
  }
  fs::create_symlink(dir / "sub" / "e.tim", dir / "link.tim");
  WriteFileBytes(dir / "sub" / "a.tim.0123456789ab.tmp", kNew);  // a.tim's name, another folder
  WriteFileBytes(dir / "a.tim.00000000000a.tmp", kNew);          // its writer alive: locked
  const int live = ::open((dir / "a.tim.00000000000a.tmp").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  EXPECT_EQ(RemoveStaleTemporaryFiles(
                {dir / "a.tim", dir / "b.tim", dir / "sub" / "d.tim", dir / "link.tim"}),
            4);
  ::close(live);
  for (const char* gone : {"a.tim", "b.tim", "sub/d.tim", "sub/e.tim"}) {
    EXPECT_FALSE(fs::exists(dir / (std::string(gone) + ".0123456789ab.tmp"))) << gone;
  }
  for (const char* kept :
       {"c.tim.0123456789ab.tmp", "sub/a.tim.0123456789ab.tmp", "a.tim.00000000000a.tmp"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }

  const fs::path stale = dir / "c.tim.0123456789ab.tmp";
  {
    SafeReplace replace(dir / "c.tim", SafeReplace::IfMissing::kRefuse,
                        SafeReplace::Kind::kKeptFile, SafeReplace::Sweep::kDoneByCaller);
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    replace.Commit();
  }
  EXPECT_TRUE(fs::exists(stale));
  EXPECT_EQ(ReadFileBytes(dir / "c.tim"), kNew);
  {
    SafeReplace replace(dir / "c.tim");
    replace.Commit();
  }
  EXPECT_FALSE(fs::exists(stale));
}

// An output made afresh replaces whatever has its name, a link included, and never writes
// through it; a folder in its place is refused.
TEST(SafeReplaceTest, AFreshOutputReplacesALinkInsteadOfFollowingIt) {
  TempDir dir;
  WriteFileBytes(dir / "outside.bin", kOld);
  fs::create_symlink(dir / "outside.bin", dir / "00001.tim");
  {
    SafeReplace replace(dir / "00001.tim", SafeReplace::IfMissing::kCreate,
                        SafeReplace::Kind::kFreshOutput);
    replace.Output().WriteExact(kNew.data(), static_cast<int64_t>(kNew.size()));
    replace.Commit();
  }
  // Checked before the content, because reading through a surviving link would follow it and could
  // return the new bytes just the same.
  EXPECT_FALSE(fs::is_symlink(dir / "00001.tim"));
  EXPECT_EQ(ReadFileBytes(dir / "00001.tim"), kNew);
  EXPECT_EQ(ReadFileBytes(dir / "outside.bin"), kOld);
  fs::create_directory(dir / "00002.tim");
  // The refusal comes from the constructor, before there is any output to write.
  EXPECT_THROW(SafeReplace(dir / "00002.tim", SafeReplace::IfMissing::kCreate,
                           SafeReplace::Kind::kFreshOutput),
               FileCreateError);
}
#endif

// Both slash and backslash separate parts here. Only a part that is exactly ".." climbs, so "a..b"
// and "..." are ordinary names. "sub/../../x" goes one level down, back to the folder, then above
// it; "sub/.." ends at the folder itself and names no file in it. Rooted names and those with a
// drive letter are refused too, even the drive-relative "C:x".
TEST(ListedNameTest, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool inside;
  };
  const Case cases[] = {
      {"00001.tim", true},
      {"sub/00002.met", true},
      {"sub\\00002.met", true},
      {"a..b", true},
      {"...", true},
      {"./00001.tim", true},
      {"", false},
      {"..", false},
      {"../00001.tim", false},
      {"sub/../../x", false},
      {"sub\\..\\..\\x", false},
      {"sub/..", false},
      {"/etc/passwd", false},
      {"\\windows\\x", false},
      {"C:x", false},
      {"c:\\x", false},
      {"\\\\server\\share\\x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNameInsideFolder(c.name), c.inside) << c.name;
}

}  // namespace
}  // namespace binrepack
