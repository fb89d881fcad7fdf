// binrepack pack ARCHIVE [FOLDER].
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/pack.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "io/error.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
  interrupted = 1;
  // A second interrupt ends the program at once; the archive is still whole then.
  std::signal(SIGINT, SIG_DFL);
}

// Catches the first Ctrl-C while it lives, so that pack stops between entries and cleans up.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    previous_ = std::signal(SIGINT, OnInterrupt);
    // A program started with interrupts ignored (in the background, under nohup) keeps them so.
    if (previous_ == SIG_IGN) std::signal(SIGINT, SIG_IGN);
  }
  ~InterruptGuard() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

uint64_t FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Prints each entry as it is written and keeps the progress line below the names.
class PackPrinter final : public ArchiveObserver {
 public:
  PackPrinter(ProgressLine& progress, const fs::path& folder)
      : progress_(progress), folder_(folder) {
    if (!progress_.enabled()) return;
    try {
      for (const FileInfo& line : ReadFileList(folder / kFileListName, false)) {
        total_bytes_ += FileSize(folder / line.name);
      }
    } catch (const Error&) {
      // Pack itself reports what is wrong with the list.
    }
  }

  void EntryCompleted(const std::string& name, int number, int count) override {
    progress_.Clear();
    std::cout << name << '\n' << std::flush;
    if (progress_.enabled()) {
      done_bytes_ += FileSize(folder_ / name);
      progress_.Update(number, count, done_bytes_, total_bytes_, name);
    }
  }

  bool StopRequested() override { return interrupted != 0; }

  void Warning(const std::string& message) override {
    progress_.Clear();
    std::cerr << "binrepack: warning: " << message << '\n' << std::flush;
  }

 private:
  ProgressLine& progress_;
  fs::path folder_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
};

void RunPack(const std::string& archive, std::string folder, const PackOptions& options) {
  if (folder.empty()) folder = archive + "_extract";
  ProgressLine progress;
  PackPrinter printer(progress, folder);
  PackResult result;
  try {
    InterruptGuard guard;
    result = Pack(archive, folder, printer, options);
  } catch (const Error& e) {
    progress.Clear();
    std::cerr << "binrepack: " << e.what()
              << (dynamic_cast<const GuardRefusal*>(&e) ? " (--force packs anyway)" : "") << "\n"
              << "binrepack: " << archive << " is unchanged\n";
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  if (result.original_kept)
    std::cout << "Original kept as " << result.original_kept->string() << '\n';
  std::cout << "Complete!\n" << std::flush;
}

const CommandRegistrar kPack(20, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "pack", "Rewrite ARCHIVE from the entry files and the file list _filelist.txt in FOLDER");
  auto archive = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  command
      ->add_option("ARCHIVE", *archive, "The BIN archive, replaced only when the new one is whole")
      ->required();
  command->add_option("FOLDER", *folder, "The unpacked folder (default: ARCHIVE_extract)");
  auto options = std::make_shared<PackOptions>();
  auto no_backup = std::make_shared<bool>(false);
  command->add_flag("--force", options->force,
                    "Pack a list that does not match ARCHIVE or that drops entries");
  command->add_flag("--keep-unchanged", options->keep_unchanged,
                    "Copy the stored bytes of entries whose files are unchanged");
  command->add_flag("--no-backup", *no_backup,
                    "Do not keep ARCHIVE as ARCHIVE.orig on the first pack");
  command->callback([archive, folder, options, no_backup] {
    PackOptions chosen = *options;
    chosen.keep_original = !*no_backup;
    RunPack(*archive, *folder, chosen);
  });
});

}  // namespace
}  // namespace binrepack::cli
