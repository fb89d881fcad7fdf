// Unpack, pack, verify and status on several threads: every byte, every line, every report and
// every name the observer hears are those of a run on one thread, and a failure or a stop leaves
// the folder and the archive as a run on one thread does. These tests also run under the thread
// sanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/file_list.h"
#include "archive/pack.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "archive/verify.h"
#include "common/archive_builder.h"
#include "common/temp_dir.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace binrepack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::ReadFileBytes;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr int kJobs[] = {1, 2, 7};

// Hears everything and checks the order it hears it in.
class Recorder final : public ArchiveObserver {
 public:
  explicit Recorder(int stop_after = -1) : stop_after_(stop_after) {}
  void PackPlanned(const std::vector<PlannedFile>& files) override {
    for (const PlannedFile& file : files) planned.push_back(file.name);
  }
  void EntryFinished(const EntryDone& done) override {
    names.push_back(done.name);
    EXPECT_EQ(done.number, static_cast<int>(names.size()));
    EXPECT_GE(done.bytes_done, last_bytes_);
    EXPECT_LE(done.bytes_done, done.bytes_total);
    last_bytes_ = done.bytes_done;
    if (done.number == done.count) {
      EXPECT_EQ(done.bytes_done, done.bytes_total);
    }
  }
  bool StopRequested() override {
    return stop_after_ >= 0 && static_cast<int>(names.size()) >= stop_after_;
  }
  std::vector<std::string> planned;
  std::vector<std::string> names;

 private:
  int stop_after_;
  uint64_t last_bytes_ = 0;
};

// Every file of a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::directory_iterator(folder)) {
    files[item.path().filename().string()] = ReadFileBytes(item.path());
  }
  return files;
}

// Entries of every kind and many sizes; one larger than a worker's share of memory at seven
// threads, so that it is inflated from the file.
ArchiveBuilder MixedArchive() {
  ArchiveBuilder builder;
  for (uint32_t i = 0; i < 40; ++i) {
    const size_t size = 1 + (i * 7919u) % 60000;
    if (i % 5 == 3) {
      // A raw entry records its exact length: a multiple of 4 keeps the next one in its place.
      builder.Raw(static_cast<uint8_t>(i % 3 == 0 ? 17 : 3 + i % 4), 0,
                  SampleBytes(size & ~size_t{3}, i));
    } else {
      builder.Compressed(SampleBytes(size, i));
    }
  }
  std::vector<uint8_t> large(5 << 20);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>((i / 4096) * 37);
  builder.Compressed(large);
  builder.Raw(3, 0, SampleBytes(100, 99));
  return builder;
}

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_ = MixedArchive();
    archive_ = dir_ / "game.bin";
    builder_.WriteTo(archive_);
  }
  fs::path Unpacked(int jobs) {
    const fs::path folder = dir_ / ("unpacked" + std::to_string(jobs));
    Recorder recorder;
    UnpackOptions options;
    options.jobs = jobs;
    Unpack(archive_, folder, recorder, options);
    EXPECT_EQ(recorder.names.size(), builder_.entries().size());
    return folder;
  }

  TempDir dir_;
  ArchiveBuilder builder_;
  fs::path archive_;
};

TEST_F(ParallelTest, UnpackWritesTheSameFilesAndListWhateverTheThreads) {
  std::map<std::string, std::vector<uint8_t>> first;
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    const auto files = FolderBytes(Unpacked(jobs));
    ASSERT_EQ(files.size(), builder_.entries().size() + 1);
    for (const auto& entry : builder_.entries()) EXPECT_EQ(files.at(entry.name), entry.content);
    if (first.empty()) first = files;
    EXPECT_TRUE(files == first);
  }
}

TEST_F(ParallelTest, PackWritesTheSameArchiveWhateverTheThreads) {
  const fs::path folder = Unpacked(1);
  // An edited entry of each kind, so that pack does more than give the same bytes back.
  WriteFileBytes(folder / builder_.entries()[1].name, SampleBytes(12345, 7));
  WriteFileBytes(folder / builder_.entries()[3].name, SampleBytes(332, 8));
  for (const bool keep_unchanged : {false, true}) {
    SCOPED_TRACE(keep_unchanged);
    std::vector<uint8_t> first;
    std::vector<std::string> first_names;
    for (const int jobs : kJobs) {
      SCOPED_TRACE(jobs);
      const fs::path copy = dir_ / ("copy" + std::to_string(jobs) + ".bin");
      fs::copy_file(archive_, copy, fs::copy_options::overwrite_existing);
      Recorder recorder;
      PackOptions options;
      options.jobs = jobs;
      options.keep_unchanged = keep_unchanged;
      const PackResult result = Pack(copy, folder, recorder, options);
      EXPECT_EQ(result.unchanged_kept, keep_unchanged ? 32 : 0);
      EXPECT_EQ(recorder.planned, recorder.names);
      const auto bytes = ReadFileBytes(copy);
      if (first.empty()) {
        first = bytes;
        first_names = recorder.names;
      }
      EXPECT_TRUE(bytes == first);
      EXPECT_EQ(recorder.names, first_names);
    }
    // The packed archive unpacks to the folder's files.
    const fs::path again = dir_ / "again";
    fs::remove_all(again);
    const fs::path packed = dir_ / "copy1.bin";
    NullObserver observer;
    Unpack(packed, again, observer);
    for (const auto& entry : builder_.entries()) {
      EXPECT_EQ(ReadFileBytes(again / entry.name), ReadFileBytes(folder / entry.name));
    }
  }
}

TEST_F(ParallelTest, VerifyAndStatusReportTheSameWhateverTheThreads) {
  // Entry 5 and entry 12 do not decode; the last one runs past the end.
  ArchiveBuilder damaged = MixedArchive();
  const std::vector<uint8_t> garbage(3000, 0xFF);
  damaged.Verbatim(16, 0x10, garbage).Verbatim(16, 0x10, SampleBytes(100, 3), 5000);
  const fs::path damaged_path = dir_ / "damaged.bin";
  std::vector<uint8_t> bytes = damaged.Build();
  for (const int k : {4, 11}) {
    const auto& entry = damaged.entries()[static_cast<size_t>(k)];
    std::fill_n(bytes.begin() + entry.offset + 8, std::min<size_t>(entry.stored.size(), 40), 0xFF);
  }
  WriteFileBytes(damaged_path, bytes);

  const fs::path folder = Unpacked(1);
  WriteFileBytes(folder / builder_.entries()[6].name, SampleBytes(10, 1));
  fs::remove(folder / builder_.entries()[9].name);

  std::string first_verify;
  std::string first_status;
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    Recorder verify_recorder;
    VerifyOptions verify_options;
    verify_options.jobs = jobs;
    const VerifyReport report = Verify(damaged_path, verify_recorder, verify_options);
    std::string verify_text =
        std::to_string(report.entry_count) + "/" + std::to_string(report.compressed_count) + "\n";
    for (const auto& problem : report.problems) {
      verify_text +=
          problem.name + " " + std::to_string(problem.number) + " " + problem.message + "\n";
    }
    ASSERT_GE(report.problems.size(), 4u) << verify_text;
    EXPECT_EQ(report.problems[0].number, 5);
    EXPECT_EQ(report.problems[1].number, 12);
    EXPECT_EQ(verify_recorder.names.size(), damaged.entries().size());

    Recorder status_recorder;
    StatusOptions status_options;
    status_options.jobs = jobs;
    const StatusReport status = ArchiveStatus(archive_, folder, status_recorder, status_options);
    std::string status_text;
    for (const auto& entry : status.entries) {
      status_text += entry.entry_name + " " + EntryStateName(entry.state) + "\n";
    }
    EXPECT_EQ(status.changed, 1);
    EXPECT_EQ(status.missing, 1);
    EXPECT_EQ(status.unchanged, static_cast<int>(builder_.entries().size()) - 2);
    if (first_verify.empty()) {
      first_verify = verify_text;
      first_status = status_text;
    }
    EXPECT_EQ(verify_text, first_verify);
    EXPECT_EQ(status_text, first_status);
  }
}

// A corrupt entry in the middle: the error names it, and the folder holds exactly the files
// and lines of the entries before it, as on one thread.
TEST_F(ParallelTest, UnpackFailureLeavesWhatOneThreadLeaves) {
  std::vector<uint8_t> bytes = builder_.Build();
  const auto& bad = builder_.entries()[20];
  ASSERT_EQ(bad.kind, 16);
  std::fill_n(bytes.begin() + bad.offset + 8, 16, 0xFF);
  WriteFileBytes(archive_, bytes);
  std::map<std::string, std::vector<uint8_t>> first;
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    const fs::path folder = dir_ / ("failed" + std::to_string(jobs));
    Recorder recorder;
    UnpackOptions options;
    options.jobs = jobs;
    try {
      Unpack(archive_, folder, recorder, options);
      ADD_FAILURE() << "unpacked";
    } catch (const EntryError& e) {
      EXPECT_EQ(e.number(), 21) << e.what();
    }
    EXPECT_EQ(recorder.names.size(), 20u);
    const auto files = FolderBytes(folder);
    EXPECT_EQ(files.size(), 21u);
    EXPECT_EQ(ReadFileList(folder / kFileListName, false).size(), 20u);
    if (first.empty()) first = files;
    EXPECT_TRUE(files == first);
  }
}

// A stop after three entries keeps exactly three files and lines, whatever the threads.
TEST_F(ParallelTest, StopKeepsTheFinishedEntriesOnly) {
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    const fs::path folder = dir_ / ("stopped" + std::to_string(jobs));
    Recorder recorder(3);
    UnpackOptions options;
    options.jobs = jobs;
    EXPECT_THROW(Unpack(archive_, folder, recorder, options), RunCancelled);
    EXPECT_EQ(recorder.names.size(), 3u);
    EXPECT_EQ(FolderBytes(folder).size(), 4u);
    EXPECT_EQ(ReadFileList(folder / kFileListName, false).size(), 3u);
  }
}

// A listed file cut after pack checked it: the error names it and the first failing entry in
// order wins over later ones; the archive stays as it was and nothing is left beside it.
TEST_F(ParallelTest, PackFailureLeavesTheArchiveAsItWas) {
  const fs::path folder = Unpacked(1);
  const std::vector<uint8_t> original = ReadFileBytes(archive_);
  class Cutter final : public ArchiveObserver {
   public:
    explicit Cutter(std::vector<fs::path> files) : files_(std::move(files)) {}
    void PackPlanned(const std::vector<PlannedFile>&) override {
      for (const fs::path& file : files_) fs::resize_file(file, 1);
    }
    int finished = 0;
    void EntryFinished(const EntryDone&) override { ++finished; }

   private:
    std::vector<fs::path> files_;
  };
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    Cutter cutter({folder / builder_.entries()[30].name, folder / builder_.entries()[12].name});
    PackOptions options;
    options.jobs = jobs;
    try {
      Pack(archive_, folder, cutter, options);
      ADD_FAILURE() << "packed";
    } catch (const EntryError& e) {
      EXPECT_EQ(e.number(), 13) << e.what();
      EXPECT_NE(std::string(e.what()).find("shrank"), std::string::npos) << e.what();
    }
    EXPECT_EQ(cutter.finished, 12);
    EXPECT_EQ(ReadFileBytes(archive_), original);
    size_t beside = 0;
    for (const auto& item : fs::directory_iterator(dir_.path())) beside += item.is_regular_file();
    EXPECT_EQ(beside, 1u) << "only the archive";
    // Put the files back for the next round.
    fs::remove_all(folder);
    NullObserver observer;
    Unpack(archive_, folder, observer);
  }
}

// The listed files are checked on several threads, but the fault reported is the first in the
// list's own line order, whatever the thread count; a named pipe among them is never opened.
TEST_F(ParallelTest, PackReportsTheFirstFaultInTheListsLineOrder) {
  const fs::path folder = Unpacked(1);
  // The lines written in reverse: line order is no longer entry order.
  const fs::path list = folder / kFileListName;
  const auto text = ReadFileBytes(list);
  std::vector<std::string> lines;
  std::string line;
  for (const uint8_t c : text) {
    line += static_cast<char>(c);
    if (c == '\n') lines.push_back(std::move(line)), line.clear();
  }
  std::string reversed;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
  WriteFileBytes(list, std::vector<uint8_t>(reversed.begin(), reversed.end()));
  // Entry 30's file is gone (line 13 now) and entry 5's is a named pipe (line 38): line 13
  // comes first in the file.
  const size_t count = builder_.entries().size();
  ASSERT_EQ(lines.size(), count);
  fs::remove(folder / builder_.entries()[29].name);
  const fs::path fifo = folder / builder_.entries()[4].name;
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string at = list.string() + " line " + std::to_string(count + 1 - 30) + ": ";
  const std::vector<uint8_t> original = ReadFileBytes(archive_);
  for (const int jobs : kJobs) {
    SCOPED_TRACE(jobs);
    PackOptions options;
    options.jobs = jobs;
    NullObserver observer;
    try {
      Pack(archive_, folder, observer, options);
      ADD_FAILURE() << "packed";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), at + "Cannot open file \"" +
                                           (folder / builder_.entries()[29].name).string() +
                                           "\". No such file or directory");
    }
    EXPECT_EQ(ReadFileBytes(archive_), original);
  }
}

// With too few descriptors to keep every listed file open from its check to its packing, pack
// opens each again: the archive is the same, and a file replaced by another after the checks
// is refused by name.
TEST_F(ParallelTest, PackWithFewDescriptorsOpensAgainTheFilesItChecked) {
  const fs::path folder = Unpacked(1);
  const fs::path kept = dir_ / "kept.bin";
  fs::copy_file(archive_, kept);
  NullObserver observer;
  Pack(kept, folder, observer);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 100;  // fewer spare descriptors than the 42 listed files need
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    struct rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  const fs::path again = dir_ / "again.bin";
  fs::copy_file(archive_, again);
  PackOptions options;
  options.jobs = 7;
  Pack(again, folder, observer, options);
  EXPECT_TRUE(ReadFileBytes(again) == ReadFileBytes(kept));

  // Another file put in the place of entry 8's after the checks.
  class Swapper final : public ArchiveObserver {
   public:
    explicit Swapper(fs::path file) : file_(std::move(file)) {}
    void PackPlanned(const std::vector<PlannedFile>&) override {
      const fs::path other = file_.string() + ".new";
      fs::copy_file(file_, other);
      fs::rename(other, file_);
    }

   private:
    fs::path file_;
  } swapper(folder / builder_.entries()[7].name);
  const std::vector<uint8_t> before = ReadFileBytes(again);
  try {
    Pack(again, folder, swapper, options);
    ADD_FAILURE() << "packed";
  } catch (const EntryError& e) {
    EXPECT_EQ(e.number(), 8);
    EXPECT_NE(std::string(e.what()).find("was replaced by another file after pack checked it"),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(ReadFileBytes(again) == before);
}

}  // namespace
}  // namespace binrepack
