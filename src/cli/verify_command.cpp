// binrepack verify ARCHIVE.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/verify.h"
#include "cli/command.h"
#include "cli/disc_guard.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

// Shows how far the check has come, in entries and in bytes of entry data.
class VerifyProgress final : public ArchiveObserver {
 public:
  VerifyProgress(ProgressLine& progress, const std::string& archive) : progress_(progress) {
    if (!progress_.enabled()) return;
    try {
      FileStream stream(archive, FileMode::kOpenReadShared);
      entries_ = ScanBinArchive(stream);
    } catch (const Error&) {
      // Verify itself reports why the archive cannot be read.
    }
    for (const BinEntry& entry : entries_) total_bytes_ += entry.size;
  }

  void EntryCompleted(const std::string& name, int number, int count) override {
    if (number >= 1 && number <= static_cast<int>(entries_.size())) {
      done_bytes_ += entries_[static_cast<size_t>(number - 1)].size;
    }
    progress_.Update(number, count, done_bytes_, total_bytes_, name);
  }

 private:
  ProgressLine& progress_;
  std::vector<BinEntry> entries_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
};

void RunVerify(const std::string& archive) {
  ProgressLine progress;
  VerifyProgress observer(progress, archive);
  const VerifyReport report = Verify(PathFromUtf8(archive), observer);
  progress.Clear();
  for (const VerifyProblem& problem : report.problems) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(problem.offset));
    std::cout << problem.name << " (entry " << problem.number << ", offset " << offset
              << "): " << problem.message << "\n";
  }
  std::cout << report.entry_count << " entries, " << report.compressed_count << " compressed: ";
  if (report.Sound()) {
    std::cout << "all sound\n";
  } else {
    std::cout << report.problems.size()
              << (report.problems.size() == 1 ? " entry is" : " entries are") << " damaged\n";
    SetExitStatus(kExitFailure);
  }
  std::cout << std::flush;
}

const CommandRegistrar kVerify(40, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "verify", "Check that every entry of ARCHIVE is whole and every compressed one decodes");
  auto archive = std::make_shared<std::string>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->callback([archive] {
    RefuseDiscImage(*archive);
    RunVerify(*archive);
  });
});

}  // namespace
}  // namespace binrepack::cli
