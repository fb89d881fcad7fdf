// binrepack verify ARCHIVE.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/verify.h"
#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/disc_guard.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

// Shows how far the check has come, in entries and in bytes of entry data.
class VerifyProgress final : public ArchiveObserver {
 public:
  explicit VerifyProgress(ProgressLine& progress) : progress_(progress) {}

  void Planned(const std::vector<uint64_t>& entry_bytes) override {
    sizes_ = entry_bytes;
    for (const uint64_t size : sizes_) total_bytes_ += size;
  }

  void EntryCompleted(const std::string& name, int number, int count) override {
    if (number >= 1 && number <= static_cast<int>(sizes_.size())) {
      done_bytes_ += sizes_[static_cast<size_t>(number - 1)];
    }
    progress_.Update(number, count, done_bytes_, total_bytes_, name);
  }

  bool StopRequested() override { return InterruptGuard::Interrupted(); }

 private:
  ProgressLine& progress_;
  std::vector<uint64_t> sizes_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
};

void RunVerify(const std::string& archive, const ArchiveOptions& options) {
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  VerifyProgress observer(progress);
  VerifyReport report;
  try {
    InterruptGuard guard;
    report = Verify(PathFromUtf8(archive), observer, options.max_entries);
  } catch (const Error& e) {
    progress.Clear();
    PrintError(e);
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  // The problems are the command's errors: printed even when quiet.
  for (const VerifyProblem& problem : report.problems) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(problem.offset));
    std::cout << problem.name << " (entry " << problem.number << ", offset " << offset
              << "): " << problem.message << "\n";
  }
  if (report.entry_count == 0) {
    // A file with no entry is no archive worth calling sound.
    std::cout << "no entries\n" << std::flush;
    SetExitStatus(kExitFailure);
    return;
  }
  if (!report.Sound()) SetExitStatus(kExitFailure);
  if (!options.quiet) {
    std::cout << CountOf(static_cast<uint64_t>(report.entry_count), "entry", "entries") << ", "
              << report.compressed_count << " compressed: ";
    if (report.Sound()) {
      std::cout << "all sound\n";
    } else {
      std::cout << CountOf(report.problems.size(), "entry is", "entries are") << " damaged\n";
    }
  }
  std::cout << std::flush;
}

const CommandRegistrar kVerify(40, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "verify", "Check that every entry of ARCHIVE is whole and every compressed one decodes");
  auto archive = std::make_shared<std::string>();
  auto options = std::make_shared<ArchiveOptions>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  AddArchiveOptions(command, *options, true);
  command->callback([archive, options] {
    RefuseDiscImage(*archive);
    RunVerify(*archive, *options);
  });
});

}  // namespace
}  // namespace binrepack::cli
