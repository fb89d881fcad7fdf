// Unpack and pack on a disk that fills up or cannot be written: a small tmpfs, mounted where
// the tests may mount (as root); skipped elsewhere.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/file_list.h"
#include "archive/observer.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "common/small_disk.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"
#include "io/error.h"
#include "pack_fixture.h"

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;

using testing::SmallDisk;

// Turns the outcome of a run into text, so a test can compare the whole message in one check. Only
// Error is caught: another exception type escapes and fails the test, and a run that throws
// nothing yields "no error", which matches none of the expected messages.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FullDisk, UnpackNamesTheEntryTheFileAndTheSystemsReason) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ArchiveBuilder builder;
  // Entry 1 needs 4096 bytes and fits in the 256 KiB. Entry 2 is 1 MiB once inflated, so it runs
  // out of space while being written. The archive itself lies outside the small disk and takes
  // none of its room.
  builder.Raw(3, 0, SampleBytes(4096, 1)).Compressed(std::vector<uint8_t>(1 << 20, 0x11));
  builder.WriteTo(dir / "game.bin");
  NullObserver observer;
  const fs::path out = dir / "disk" / "out";
  const std::string message = MessageOf([&] { Unpack(dir / "game.bin", out, observer); });
  EXPECT_EQ(message, "00002.tim (entry 2): cannot write " + (out / "00002.tim").string() +
                         ": Stream write error (No space left on device)");
  EXPECT_EQ(ReadFileBytes(out / "00001.3"), builder.entries()[0].content);
  EXPECT_FALSE(fs::exists(out / "00002.tim")) << "no partial file";
  // The list holds a line for the finished entry 1 only, so it agrees with the files in the
  // folder.
  EXPECT_EQ(ReadFileList(out / kFileListName, false).size(), 1u);
}

// A later entry written ahead of its turn may fill the disk under an earlier one: the run then
// names the entry a run on one thread names, and leaves what it leaves. Entry 1 (6 MiB of
// literals, slow to decode) fits the 8 MiB disk alone, entry 2 (4 MiB raw, quick to copy) only
// without it; two workers write entry 2 first.
TEST(ParallelFullDisk, UnpackFailsWhereOneThreadFails) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "size=8m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::vector<uint8_t> letters = SampleBytes(6 << 20, 5);
  // Folds each byte into one of 16 letters, 'a' to 'p': 0x1F gives 31 % 16 = 15, hence 'p'.
  for (uint8_t& c : letters) c = static_cast<uint8_t>('a' + c % 16);
  ArchiveBuilder builder;
  builder.Compressed(letters).Raw(3, 0, SampleBytes(4 << 20, 6));
  builder.WriteTo(dir / "game.bin");
  const fs::path out = dir / "disk" / "out";
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    // Empties the disk between passes: the 6 MiB left by the first would otherwise still fill it,
    // and the second must start from the same state for the results to be comparable.
    fs::remove_all(out);
    NullObserver observer;
    UnpackOptions options;
    options.jobs = jobs;
    const std::string message =
        MessageOf([&] { Unpack(dir / "game.bin", out, observer, options); });
    EXPECT_EQ(message, "00002.3 (entry 2): cannot write " + (out / "00002.3").string() +
                           ": Stream write error (No space left on device)");
    // Entry 1 must come out whole even if entry 2 had already taken the space it needs.
    EXPECT_EQ(ReadFileBytes(out / "00001.tim"), letters);
    EXPECT_FALSE(fs::exists(out / "00002.3"));
    EXPECT_EQ(ReadFileList(out / kFileListName, false).size(), 1u);
  }
}

TEST(FullDisk, PackLeavesTheArchiveAndSaysWhy) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  ArchiveBuilder builder;
  // With an 8-byte header per entry this comes to about 101 KB, leaving some 161 KB of the disk
  // for the new archive.
  builder.Raw(3, 0, SampleBytes(100000, 1)).Raw(4, 0, SampleBytes(1000, 2));
  const fs::path archive = dir / "disk" / "game.bin";
  builder.WriteTo(archive);
  const auto original = ReadFileBytes(archive);
  fs::create_directory(dir / "x");
  WriteFileBytes(dir / "x" / "00001.3", SampleBytes(100000, 1));
  WriteFileBytes(dir / "x" / "00002.4", SampleBytes(200000, 3));  // no longer fits
  // Offsets and sizes describe the archive as it stands, not the edited files: entry 2 starts at 8
  // + 100000 = 100008 and is still 1000 bytes long there. The new entry 1 fits beside the old
  // archive; the 200000 bytes of entry 2 do not.
  const std::string list =
      FileListLine(0, 1, 100000, "00001.3") + FileListLine(100008, 2, 1000, "00002.4");
  WriteFileBytes(dir / "x" / kFileListName, std::vector<uint8_t>(list.begin(), list.end()));
  NullObserver observer;
  const std::string message = MessageOf([&] { Pack(archive, dir / "x", observer); });
  EXPECT_EQ(message, "00002.4 (entry 2): cannot write the new archive beside " + archive.string() +
                         ": Stream write error (No space left on device)");
  EXPECT_EQ(ReadFileBytes(archive), original);
  std::vector<std::string> names;
  // Looks for leftovers: the partly written new archive must be gone from the folder it shared
  // with the old one.
  for (const auto& item : fs::directory_iterator(dir / "disk"))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"game.bin"});
}

TEST(ReadOnlyDisk, UnpackNamesTheFolderAndTheReason) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "size=64k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // Root passes permission checks, so mode bits would not stop the write; a read-only mount does.
  // A remount ignores the source and file system type, hence the null arguments.
  ASSERT_EQ(::mount(nullptr, (dir / "disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ArchiveBuilder builder;
  builder.Raw(3, 0, {1, 2, 3, 4});
  builder.WriteTo(dir / "game.bin");
  NullObserver observer;
  const fs::path out = dir / "disk" / "out";
  EXPECT_EQ(MessageOf([&] { Unpack(dir / "game.bin", out, observer); }),
            "Cannot create the folder " + out.string() + ": Read-only file system");
}

}  // namespace
}  // namespace binrepack
