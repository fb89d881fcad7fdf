// binrepack pack ARCHIVE [FOLDER].
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "archive/pack.h"
#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/pack_warning.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// Prints each entry as it is written and keeps the progress line below the names.
class PackPrinter final : public ArchiveObserver {
 public:
  // Keeps a reference to the progress line, which must therefore outlive the printer; RunPack
  // declares it first for that reason.
  PackPrinter(ProgressLine& progress, bool quiet, int jobs, std::filesystem::path folder)
      : progress_(progress), quiet_(quiet), jobs_(jobs), folder_(std::move(folder)) {}

  // Once pack has checked the folder and before it writes anything: the warning about files
  // that go into compressed entries but are not TIMs, from the files pack itself will read.
  void PackPlanned(const std::vector<PlannedFile>& files) override {
    // Cleared once for both warnings, which write straight to standard error. quiet_ is not tested
    // here, so --quiet does not hide them, and their returned counts are not used.
    progress_.Clear();
    WarnAboutNonTimEntries(files, std::cerr, jobs_);  // warns only; pack decides
    WarnAboutPicturesNotImported(folder_, files, std::cerr, jobs_);
  }

  // The order matters: the progress line is erased, the name takes its place and ends the row, and
  // the progress is drawn again beneath it. The flush puts the name out before that redraw.
  void EntryFinished(const EntryDone& done) override {
    if (quiet_) return;
    // A listed name is the user's text: shown with its control characters escaped.
    const std::string shown = DisplayName(done.name);
    progress_.Clear();
    std::cout << shown << '\n' << std::flush;
    progress_.Update(done.number, done.count, done.bytes_done, done.bytes_total, shown);
  }

  // Polls the flag that the signal handler sets. The handler is installed only while RunPack's
  // InterruptGuard lives, so the guard must surround the call to Pack.
  bool StopRequested() override { return InterruptGuard::Interrupted(); }

  void Warning(const std::string& message) override { PrintWarning(progress_, message); }

 private:
  ProgressLine& progress_;
  bool quiet_;
  int jobs_;  // threads for the warning's reading, as for pack's
  std::filesystem::path folder_;
};

// Runs one pack from start to finish and turns an Error into messages and a failing status. Other
// exceptions, such as running out of memory, pass through to main.
void RunPack(const std::string& archive, std::string folder, const ArchiveOptions& options,
             PackOptions pack_options) {
  // The suffix goes after the whole name, extension included: GAME.BIN gives GAME.BIN_extract.
  if (folder.empty()) folder = archive + "_extract";
  // Active only on a terminal, so a redirected standard error does not fill up with progress
  // redraws.
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  PackPrinter printer(progress, options.quiet, options.jobs, PathFromUtf8(folder));
  // These two are parsed into ArchiveOptions and replace whatever pack_options held for them.
  pack_options.max_entries = options.max_entries;
  pack_options.jobs = options.jobs;
  PackResult result;
  try {
    // Lives only inside the try block, so the earlier signal handlers are back before any message
    // below is printed. The recorded signal outlasts it: after a Ctrl-C, main returns 130 even
    // though the handler below sets kExitFailure.
    InterruptGuard guard;
    result = Pack(PathFromUtf8(archive), PathFromUtf8(folder), printer, pack_options);
  } catch (const Error& e) {
    progress.Clear();
    // A guard's refusal is the one kind of Error that --force can get past, so only it gets the
    // hint.
    if (dynamic_cast<const GuardRefusal*>(&e) != nullptr) {
      std::cerr << "binrepack: " << e.what() << " (--force packs anyway)\n";
    } else {
      PrintError(e);
    }
    // Only an archive that is there can be said to be unchanged.
    std::error_code error;
    // The overload with an error code returns false when the path cannot be examined, where the
    // other one would throw out of this handler.
    if (fs::is_regular_file(PathFromUtf8(archive), error)) {
      std::cerr << "binrepack: " << archive << " is unchanged\n";
    }
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  // Told even with --quiet, since it goes to standard error. A raw entry of 10 bytes, for example,
  // is stored as 12 and its size field says 12.
  if (result.raw_padded > 0) {
    std::cerr << "binrepack: " << CountOf(result.raw_padded, "raw entry", "raw entries")
              << " padded with zero bytes to a multiple of 4 (the size field records the "
                 "padded length)\n";
  }
  if (!options.quiet) {
    if (result.original_kept) {
      std::cout << "Original kept as " << result.original_kept->string() << '\n';
    }
    std::cout << "Complete!\n" << std::flush;
  }
}

const CommandRegistrar kPack(20, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "pack", "Rewrite ARCHIVE from the entry files and the file list _filelist.txt in FOLDER");
  auto archive = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  auto options = std::make_shared<ArchiveOptions>();
  command
      ->add_option("ARCHIVE", *archive, "The BIN archive, replaced only when the new one is whole")
      ->required();
  command->add_option("FOLDER", *folder, "The unpacked folder (default: ARCHIVE_extract)");
  AddArchiveOptions(command, *options, true);
  AddJobsOption(command, options->jobs);
  // --force and --keep-unchanged are bound to fields inside this object, so the callback must hold
  // it as it holds the single values.
  auto pack_options = std::make_shared<PackOptions>();
  auto no_backup = std::make_shared<bool>(false);
  command->add_flag("--force", pack_options->force,
                    "Pack a list that does not match ARCHIVE or that drops entries; write ARCHIVE "
                    "even when it does not look like an archive or looks like a CD image");
  command->add_flag("--keep-unchanged", pack_options->keep_unchanged,
                    "Copy the stored bytes of entries whose files are unchanged");
  command->add_flag("--no-backup", *no_backup,
                    "Do not keep ARCHIVE as ARCHIVE.orig on the first pack");
  auto preset = std::make_shared<std::string>();
  command
      ->add_option("--preset", *preset,
                   "Compressor preset for the entries deflated: 0 (stored), 2, f (fast), n "
                   "(normal), s (super fast), x (extra: smallest); default: the compressor's "
                   "default settings")
      ->check(CLI::IsMember({"0", "2", "f", "n", "s", "x"}));
  command->callback([archive, folder, options, pack_options, no_backup, preset] {
    // Comes before RunPack and outside its try block, so an exception thrown here would be
    // reported by main instead.
    RefuseUnlessArchive(*archive, pack_options->force);
    // The settings that need converting are filled in on a copy, leaving the parsed options as
    // they were.
    PackOptions chosen = *pack_options;
    chosen.keep_original = !*no_backup;
    // No preset becomes the number 0, which differs from the character '0' that asks for stored
    // data. The membership check admits only one-character names, so the first character is the
    // whole choice.
    chosen.preset = preset->empty() ? 0 : (*preset)[0];
    RunPack(*archive, *folder, *options, chosen);
  });
});

}  // namespace
}  // namespace binrepack::cli
