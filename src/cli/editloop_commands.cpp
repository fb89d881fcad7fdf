// binrepack status, restore, extract and replace: the steps of the edit loop between unpack
// and pack.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "io/backup.h"
#include "archive/extract.h"
#include "archive/guards.h"
#include "archive/replace.h"
#include "archive/status.h"
#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/disc_guard.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// Exit statuses of status --exit-code, as diff has them.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Shows how far a run over the archive's entries has come; optionally prints each name.
class EntryProgress final : public ArchiveObserver {
 public:
  explicit EntryProgress(ProgressLine& progress, bool print_names = false)
      : progress_(progress), print_names_(print_names) {}
  void EntryFinished(const EntryDone& done) override {
    if (print_names_) {
      progress_.Clear();
      std::cout << done.name << '\n' << std::flush;
    }
    progress_.Update(done.number, done.count, done.bytes_done, done.bytes_total, done.name);
  }

 private:
  ProgressLine& progress_;
  bool print_names_;
};

struct StatusArgs {
  std::string archive;
  std::string folder;
  bool verbose = false;
  bool json = false;
  bool exit_code = false;
  int jobs = 0;
};

void PrintStatusJson(const StatusArgs& args, const StatusReport& report) {
  std::cout << "{\n  \"archive\": " << JsonQuoted(args.archive)
            << ",\n  \"folder\": " << JsonQuoted(args.folder)
            << ",\n  \"count\": " << report.entries.size()
            << ",\n  \"unchanged\": " << report.unchanged << ",\n  \"changed\": " << report.changed
            << ",\n  \"missing\": " << report.missing << ",\n  \"left_out\": " << report.left_out
            << ",\n  \"list_mismatch\": ";
  if (report.mismatch) {
    std::cout << "{\"line\": " << report.mismatch->line
              << ", \"listed\": " << JsonQuoted(report.mismatch->listed)
              << ", \"entry\": " << JsonQuoted(report.mismatch->entry) << "}";
  } else {
    std::cout << "null";
  }
  std::cout << ",\n  \"entries\": [";
  bool first = true;
  for (const EntryStatus& entry : report.entries) {
    if (entry.state == EntryState::kUnchanged && !args.verbose) continue;
    std::cout << (first ? "\n" : ",\n") << "    {\"index\": " << entry.number
              << ", \"name\": " << JsonQuoted(entry.entry_name) << ", \"file\": "
              << (entry.state == EntryState::kLeftOut ? "null" : JsonQuoted(entry.file_name))
              << ", \"state\": " << JsonQuoted(EntryStateName(entry.state)) << "}";
    first = false;
  }
  std::cout << (first ? "]\n}\n" : "\n  ]\n}\n") << std::flush;
}

void PrintStatusText(const StatusArgs& args, const StatusReport& report) {
  for (const EntryStatus& entry : report.entries) {
    if (entry.state == EntryState::kUnchanged && !args.verbose) continue;
    std::string line = EntryStateName(entry.state);
    line.resize(11, ' ');
    line += entry.entry_name;
    if (entry.state != EntryState::kLeftOut && entry.file_name != entry.entry_name) {
      line += "  (listed as " + entry.file_name + ")";
    }
    std::cout << line << '\n';
  }
  std::cout << Count(static_cast<int>(report.entries.size()), "entry", "entries") << ": "
            << report.unchanged << " unchanged, " << report.changed << " changed, "
            << report.missing << " missing, " << report.left_out << " left out of the file list\n"
            << std::flush;
  if (report.mismatch) {
    std::cerr << "binrepack: warning: " << ListMismatchMessage(*report.mismatch)
              << "; pack refuses this folder unless --force\n";
  }
}

void RunStatus(const StatusArgs& args) {
  StatusArgs resolved = args;
  if (resolved.folder.empty()) resolved.folder = resolved.archive + "_extract";
  const int trouble = args.exit_code ? kExitTrouble : kExitFailure;
  StatusReport report;
  {
    ProgressLine progress;
    EntryProgress observer(progress);
    try {
      RefuseDiscImage(resolved.archive);
      StatusOptions options;
      options.jobs = args.jobs;
      report = ArchiveStatus(PathFromUtf8(resolved.archive), PathFromUtf8(resolved.folder),
                             observer, options);
    } catch (const Error& e) {
      progress.Clear();
      std::cerr << "binrepack: " << e.what() << "\n";
      SetExitStatus(trouble);
      return;
    }
  }
  if (args.json) {
    PrintStatusJson(resolved, report);
  } else {
    PrintStatusText(resolved, report);
  }
  if (args.exit_code) SetExitStatus(report.Clean() ? kExitSame : kExitDifferent);
}

void RunRestore(const std::string& archive) {
  RestoreOriginal(PathFromUtf8(archive));
  std::cout << archive << " restored from " << OriginalPath(PathFromUtf8(archive)).string()
            << " (kept)\n";
}

void RunExtract(const std::string& archive, const std::vector<std::string>& entries,
                std::string folder, bool force) {
  if (folder.empty()) folder = archive + "_extract";
  RefuseDiscImage(archive);
  ProgressLine progress;
  EntryProgress printer(progress, true);
  try {
    Extract(PathFromUtf8(archive), entries, PathFromUtf8(folder), printer,
            ExtractOptions{.force = force});
  } catch (const GuardRefusal& e) {
    progress.Clear();
    std::cerr << "binrepack: " << e.what() << " (--force replaces them)\n";
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  std::cout << "Complete!\n" << std::flush;
}

void RunReplace(const std::string& archive, const std::string& entry, const std::string& file,
                bool no_backup) {
  RefuseDiscImage(archive);
  const ReplaceResult result = ReplaceEntry(PathFromUtf8(archive), entry, PathFromUtf8(file),
                                            ReplaceOptions{.keep_original = !no_backup});
  std::cout << result.entry_name << '\n';
  if (result.original_kept)
    std::cout << "Original kept as " << result.original_kept->string() << '\n';
  std::cout << "Complete!\n" << std::flush;
}

const CommandRegistrar kStatus(22, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "status",
      "Say which entry files in FOLDER differ from ARCHIVE's entries (what pack would change)");
  auto args = std::make_shared<StatusArgs>();
  command->add_option("ARCHIVE", args->archive, "The BIN archive")->required();
  command->add_option("FOLDER", args->folder, "The unpacked folder (default: ARCHIVE_extract)");
  command->add_flag("-v,--verbose", args->verbose, "Also list the unchanged entries");
  command->add_flag("--json", args->json, "Print the status as JSON");
  command->add_flag("--exit-code", args->exit_code,
                    "Exit with 0 when nothing changed, 1 when something did, 2 on an error");
  AddJobsOption(command, args->jobs);
  command->callback([args] { RunStatus(*args); });
});

const CommandRegistrar kRestore(24, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "restore", "Put ARCHIVE.orig, kept by the first pack, back in place of ARCHIVE");
  auto archive = std::make_shared<std::string>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->callback([archive] { RunRestore(*archive); });
});

const CommandRegistrar kExtract(26, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "extract", "Write the named entries of ARCHIVE into a folder, as unpack writes them");
  auto archive = std::make_shared<std::string>();
  auto entries = std::make_shared<std::vector<std::string>>();
  auto folder = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_option("ENTRY", *entries, "An entry's number (42) or file name (00042.tim)")
      ->required();
  command->add_option("-o,--output", *folder, "The folder (default: ARCHIVE_extract)");
  command->add_flag("--force", *force, "Replace files that hold edits");
  command->callback(
      [archive, entries, folder, force] { RunExtract(*archive, *entries, *folder, *force); });
});

const CommandRegistrar kReplace(28, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "replace", "Put FILE in place of one entry of ARCHIVE, keeping every other entry as it is");
  auto archive = std::make_shared<std::string>();
  auto entry = std::make_shared<std::string>();
  auto file = std::make_shared<std::string>();
  auto no_backup = std::make_shared<bool>(false);
  command
      ->add_option("ARCHIVE", *archive, "The BIN archive, replaced only when the new one is whole")
      ->required();
  command->add_option("ENTRY", *entry, "The entry's number (42) or file name (00042.tim)")
      ->required();
  command->add_option("FILE", *file, "The entry's new content (compressed if the entry is)")
      ->required();
  command->add_flag("--no-backup", *no_backup, "Do not keep the archive as ARCHIVE.orig");
  command->callback(
      [archive, entry, file, no_backup] { RunReplace(*archive, *entry, *file, *no_backup); });
});

}  // namespace
}  // namespace binrepack::cli
