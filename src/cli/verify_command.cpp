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
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

// Shows how far the check has come, in entries and in bytes of entry data.
class VerifyProgress final : public ArchiveObserver {
 public:
  // Keeps only a reference, so the ProgressLine must outlive this observer; RunVerify gets that by
  // declaring the line before the observer.
  explicit VerifyProgress(ProgressLine& progress) : progress_(progress) {}

  void EntryFinished(const EntryDone& done) override {
    progress_.Update(done.number, done.count, done.bytes_done, done.bytes_total, done.name);
  }

  bool StopRequested() override { return InterruptGuard::Interrupted(); }

  void Warning(const std::string& message) override { PrintWarning(progress_, message); }

 private:
  ProgressLine& progress_;
};

void RunVerify(const std::string& archive, const ArchiveOptions& options) {
  // With quiet set, or with stderr sent to a file or pipe, the line is created disabled.
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  VerifyProgress observer(progress);
  // Declared outside the try block because the printing below still needs it after the guard is
  // gone.
  VerifyReport report;
  try {
    // Lives only for the try block, so it is destroyed before the catch handler or any of the
    // result printing runs.
    InterruptGuard guard;
    VerifyOptions verify_options;
    verify_options.max_entries = options.max_entries;
    verify_options.jobs = options.jobs;
    report = Verify(PathFromUtf8(archive), observer, verify_options);
  } catch (const Error& e) {
    // The progress line is cleared before the error is printed, and again on the success path
    // below, so that neither output lands on a half-drawn line. Exceptions not derived from Error
    // pass through to the caller.
    progress.Clear();
    PrintError(e);
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  // The problems are the command's errors: printed even when quiet.
  for (const VerifyProblem& problem : report.problems) {
    // Eight hex digits and the terminating null need 9 of the 16 bytes; offset 0x1A40 becomes
    // 00001A40.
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
  if (!report.Sound()) {
    // There is no return here, so the closing count still follows for a damaged archive. Stdout is
    // flushed before the advice goes to stderr, which keeps the problem lines ahead of it when
    // both streams reach the same terminal.
    SetExitStatus(kExitFailure);
    // Printed even when quiet: what to do about the errors above.
    std::cout << std::flush;
    std::cerr << "binrepack: binrepack 0.1.0 could write a compressed entry that does not decode "
                 "(see CHANGELOG.md). If this archive was packed by it, pack it again from the "
                 "folder it was packed from with this version; \"binrepack status\" then shows "
                 "nothing changed.\n";
  }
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
  // The setup lambda returns before the command line is parsed, while the parser keeps writing to
  // these variables by reference. The callback captures the shared pointers by value, which keeps
  // the targets alive until it runs.
  auto archive = std::make_shared<std::string>();
  auto options = std::make_shared<ArchiveOptions>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  AddArchiveOptions(command, *options, true);
  AddJobsOption(command, options->jobs);
  auto force = std::make_shared<bool>(false);
  command->add_flag(
      "--force", *force,
      "Read ARCHIVE even when it does not look like an archive or looks like a CD image");
  command->callback([archive, options, force] {
    // Runs before RunVerify and outside its try block, so an exception from this check is not
    // turned into an exit status there.
    RefuseUnlessArchive(*archive, *force);
    RunVerify(*archive, *options);
  });
});

}  // namespace
}  // namespace binrepack::cli
