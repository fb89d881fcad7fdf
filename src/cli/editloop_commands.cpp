// binrepack status, restore, extract and replace: the steps of the edit loop between unpack
// and pack.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "archive/extract.h"
#include "archive/folder_files.h"
#include "archive/guards.h"
#include "archive/listed_name.h"
#include "archive/replace.h"
#include "archive/status.h"
#include "cli/archive_options.h"
#include "cli/command.h"
#include "cli/disc_guard.h"
#include "cli/json_text.h"
#include "cli/pack_warning.h"
#include "cli/progress.h"
#include "cli/quiet.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "image/image_folder.h"
#include "io/backup.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// Exit statuses of status --exit-code, as diff has them.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
// Also the status for a comparison that ran without an error but found refused or damaged entries,
// so a script cannot take 2 to mean only that the command failed.
constexpr int kExitTrouble = 2;

// Shows how far a run over the archive's entries has come; optionally prints each name.
class EntryProgress final : public ArchiveObserver {
 public:
  // Keeps a reference to the progress line, so the ProgressLine must be declared before the
  // observer and outlive it, as it does in RunStatus and RunExtract.
  explicit EntryProgress(ProgressLine& progress, bool print_names = false)
      : progress_(progress), print_names_(print_names) {}
  void EntryFinished(const EntryDone& done) override {
    if (print_names_) {
      // The progress line has to go before the name is printed, or the two would share a line. The
      // flush puts the name out before Update below draws the progress again.
      progress_.Clear();
      std::cout << done.name << '\n' << std::flush;
    }
    progress_.Update(done.number, done.count, done.bytes_done, done.bytes_total, done.name);
  }

  void Warning(const std::string& message) override { PrintWarning(progress_, message); }

 private:
  ProgressLine& progress_;
  bool print_names_;
};

// The parser writes straight into these fields, so each initial value is what a run gets when the
// option is not given. An empty folder stands for the default one, which RunStatus fills in.
struct StatusArgs {
  std::string archive;
  std::string folder;
  bool verbose = false;
  bool json = false;
  bool exit_code = false;
  bool force = false;
  int jobs = 0;
  size_t max_entries = kDefaultMaxEntries;
};

// "edited picture not imported: 00001.png", with the reason when the import would refuse it.
std::string NotImportedLine(const PictureNotImported& picture) {
  // An empty refusal means that the import has no objection and the picture only waits to be
  // imported.
  std::string line = "edited picture not imported: " + picture.png_name;
  if (!picture.refusal.empty()) line += " (tim import refuses it: " + picture.refusal + ")";
  return line;
}

// Writes the JSON piece by piece, so every text value has to go through JsonQuoted to stay valid.
// The counts cover the whole report while the entries array skips unchanged ones unless --verbose
// is given: with 100 entries of which 2 changed, count is 100 and the array holds 2 objects.
void PrintStatusJson(const StatusArgs& args, const StatusReport& report,
                     const std::vector<PictureNotImported>& pictures) {
  std::cout << "{\n  \"archive\": " << JsonQuoted(args.archive)
            << ",\n  \"folder\": " << JsonQuoted(args.folder)
            << ",\n  \"count\": " << report.entries.size()
            << ",\n  \"unchanged\": " << report.unchanged << ",\n  \"changed\": " << report.changed
            << ",\n  \"missing\": " << report.missing << ",\n  \"left_out\": " << report.left_out
            << ",\n  \"damaged\": " << report.damaged << ",\n  \"refused\": " << report.refused
            << ",\n  \"list_mismatch\": ";
  // The key is written in both cases, as an object or as null, so a reader can rely on its
  // presence.
  if (report.mismatch) {
    std::cout << "{\"line\": " << report.mismatch->line
              << ", \"listed\": " << JsonQuoted(report.mismatch->listed)
              << ", \"entry\": " << JsonQuoted(report.mismatch->entry) << "}";
  } else {
    std::cout << "null";
  }
  std::cout << ",\n  \"entries\": [";
  // Tracks whether an object has been written yet. The loop index would not do, because unchanged
  // entries are skipped: if the first entry is unchanged and the next two changed, the second
  // entry must still open the list without a comma.
  bool first = true;
  for (const EntryStatus& entry : report.entries) {
    if (entry.state == EntryState::kUnchanged && !args.verbose) continue;
    // A left-out entry has no file to name, so its file is a bare null and not a quoted string.
    std::cout << (first ? "\n" : ",\n") << "    {\"index\": " << entry.number
              << ", \"name\": " << JsonQuoted(entry.entry_name) << ", \"file\": "
              << (entry.state == EntryState::kLeftOut ? "null" : JsonQuoted(entry.file_name))
              << ", \"state\": " << JsonQuoted(EntryStateName(entry.state));
    // Only refused entries get a reason key. The reason reads as the rest of a sentence that
    // begins with the file name, so the two are joined here.
    if (entry.state == EntryState::kRefused) {
      std::cout << ", \"reason\": " << JsonQuoted(entry.file_name + " " + entry.reason);
    }
    std::cout << "}";
    first = false;
  }
  // If first is still true no object was written, and the array closes on the same line as an
  // empty one.
  std::cout << (first ? "]" : "\n  ]") << ",\n  \"pictures_not_imported\": [";
  for (size_t i = 0; i < pictures.size(); ++i) {
    // No picture is skipped in this loop, so the index alone decides the comma.
    std::cout << (i ? ",\n" : "\n") << "    {\"picture\": " << JsonQuoted(pictures[i].png_name)
              << ", \"tim\": " << JsonQuoted(pictures[i].name) << ", \"refusal\": "
              << (pictures[i].refusal.empty() ? "null" : JsonQuoted(pictures[i].refusal)) << "}";
  }
  std::cout << (pictures.empty() ? "]\n}\n" : "\n  ]\n}\n") << std::flush;
}

// The list, the summary and the pictures go to standard output, the warnings about damage and a
// list mismatch to standard error. The JSON form prints no such warnings and carries the damaged
// count and the mismatch as data.
void PrintStatusText(const StatusArgs& args, const StatusReport& report,
                     const std::vector<PictureNotImported>& pictures) {
  for (const EntryStatus& entry : report.entries) {
    if (entry.state == EntryState::kUnchanged && !args.verbose) continue;
    std::string line = EntryStateName(entry.state);
    // Pads the state so that the names line up from column 11, with at least two spaces after a
    // longer state: 7 letters are padded to 11 characters, 10 letters to 12.
    line.resize(std::max<size_t>(line.size() + 2, 11), ' ');
    line += entry.entry_name;
    // The file name is added only when it tells more than the entry name, and not for a left-out
    // entry, which has no file.
    if (entry.state != EntryState::kLeftOut && entry.file_name != entry.entry_name) {
      line += "  (listed as " + entry.file_name + ")";
    }
    if (entry.state == EntryState::kRefused) {
      line += ": " + DisplayName(entry.file_name) + " " + entry.reason;
    }
    std::cout << line << '\n';
  }
  std::cout << report.Summary() << '\n';
  for (const PictureNotImported& picture : pictures) std::cout << NotImportedLine(picture) << '\n';
  // Puts the whole list out before the warnings start, so the order holds when both streams end up
  // in one terminal or log.
  std::cout << std::flush;
  for (const EntryStatus& entry : report.entries) {
    if (entry.state != EntryState::kDamaged) continue;
    std::cerr << "binrepack: warning: the archive's entry " << entry.entry_name << " is damaged ("
              << entry.reason << "); pack writes it again from " << entry.file_name << "\n";
  }
  if (report.mismatch) {
    std::cerr << "binrepack: warning: " << ListMismatchMessage(*report.mismatch)
              << "; pack refuses this folder unless --force\n";
  }
}

// Compares the archive with the folder, then looks for edited pictures, and prints only once both
// have succeeded, so a failure never leaves half a JSON document on standard output. Errors end
// here as a message and an exit status and are not passed on.
void RunStatus(const StatusArgs& args) {
  StatusArgs resolved = args;
  // The suffix goes after the full name, extension included: DATA.BIN gives DATA.BIN_extract. The
  // copy is needed because args is const and the printers must show the folder really used.
  if (resolved.folder.empty()) resolved.folder = resolved.archive + "_extract";
  // With --exit-code the value 1 already means that something differs, so an error needs the
  // separate trouble status.
  const int trouble = args.exit_code ? kExitTrouble : kExitFailure;
  StatusReport report;
  {
    // The inner block ends the progress line and its observer before anything is printed, while
    // the report, declared outside, lives on.
    ProgressLine progress;
    EntryProgress observer(progress);
    try {
      // Called inside the try so that a refused archive also ends with the trouble status chosen
      // above.
      RefuseUnlessArchive(resolved.archive, args.force);
      StatusOptions options;
      options.jobs = args.jobs;
      options.max_entries = args.max_entries;
      report = ArchiveStatus(PathFromUtf8(resolved.archive), PathFromUtf8(resolved.folder),
                             observer, options);
    } catch (const Error& e) {
      progress.Clear();
      PrintError(e);
      SetExitStatus(trouble);
      return;
    }
  }
  // Pictures edited but not imported: pack would pack their TIMs as they are.
  std::vector<PictureNotImported> pictures;
  try {
    pictures = FindPicturesNotImported(PathFromUtf8(resolved.folder),
                                       UnpackedEntryFiles(PathFromUtf8(resolved.folder), ".png"));
  } catch (const Error& e) {
    // The progress line no longer exists at this point, so the message needs no clearing first.
    std::cerr << "binrepack: " << e.what() << "\n";
    SetExitStatus(trouble);
    return;
  }
  if (args.json) {
    PrintStatusJson(resolved, report, pictures);
  } else {
    PrintStatusText(resolved, report, pictures);
  }
  // Pack would refuse the folder as it is, or the archive holds an entry that does not
  // decode: the trouble status, as for an error.
  if (args.exit_code) {
    // Trouble is tested first and wins: 3 changed entries and 1 damaged give 2. A clean report
    // with one picture not imported gives 1, and 0 needs both a clean report and no such picture.
    SetExitStatus(report.refused > 0 || report.damaged > 0 ? kExitTrouble
                  : report.Clean() && pictures.empty()     ? kExitSame
                                                           : kExitDifferent);
  }
}

// After a failed restore or replace: the archive is as it was, where there is one.
void SayUnchanged(const std::string& archive) {
  // With an error code the check does not throw, which matters because this runs while another
  // failure is being reported. If the file cannot be examined, nothing is claimed about it.
  std::error_code error;
  if (fs::is_regular_file(PathFromUtf8(archive), error)) {
    std::cerr << "binrepack: " << archive << " is unchanged\n";
  }
}

// The lambda is the test the kept original has to pass. It has no return value and rejects a file
// by throwing an Error, which the handler below reports.
void RunRestore(const std::string& archive) {
  try {
    // A CD image's original must open as one, its file system read; anything else must look
    // like an archive.
    RestoreOriginal(PathFromUtf8(archive), [](const fs::path& original) {
      if (!disc::DescribeDiscImage(original).empty()) {
        disc::DiscImage image = disc::DiscImage::Open(original);
        // The result is dropped on purpose: the call is made for the Error it raises when the file
        // system cannot be read.
        disc::FileSystem::Read(image);
      } else {
        RefuseUnlikeArchive(original, true);
      }
    });
  } catch (const Error& e) {
    PrintError(e);
    SayUnchanged(archive);
    SetExitStatus(kExitFailure);
    return;
  }
  std::cout << archive << " restored from " << OriginalPath(PathFromUtf8(archive)).string()
            << " (kept)\n";
}

void RunExtract(const std::string& archive, const std::vector<std::string>& entries,
                std::string folder, bool force, size_t max_entries) {
  if (folder.empty()) folder = archive + "_extract";
  // Stands outside the try, so a refusal here goes to the caller as an exception, unlike the
  // failures of Extract below.
  RefuseUnlessArchive(archive, force);
  ProgressLine progress;
  EntryProgress printer(progress, true);
  try {
    // The same force flag that lets an unlikely archive through above also lets Extract replace
    // files that hold edits.
    Extract(PathFromUtf8(archive), entries, PathFromUtf8(folder), printer,
            ExtractOptions{.force = force, .max_entries = max_entries});
  } catch (const GuardRefusal& e) {
    // Handled apart from other errors because this one can be overridden, and the message says
    // how.
    progress.Clear();
    std::cerr << "binrepack: " << e.what() << " (--force replaces them)\n";
    SetExitStatus(kExitFailure);
    return;
  } catch (const Error& e) {
    progress.Clear();
    PrintError(e);
    SetExitStatus(kExitFailure);
    return;
  }
  progress.Clear();
  std::cout << "Complete!\n" << std::flush;
}

void RunEntryReplace(const std::string& archive, const std::string& entry, const std::string& file,
                     bool no_backup, bool force, size_t max_entries) {
  // Also outside the try: a refusal goes to the caller, without the note that the archive is
  // unchanged.
  RefuseUnlessArchive(archive, force);
  ReplaceResult result;
  try {
    ReplaceOptions options;
    options.keep_original = !no_backup;
    options.max_entries = max_entries;
    // Pack's warning for a file that goes into a compressed entry but is not a TIM.
    options.planned = [&file](size_t index, bool compressed) {
      // The index counts from 0 while users count entries from 1, so index 41 is reported as entry
      // 42. The file name is captured by reference, which holds because the options are used only
      // within this function.
      if (compressed) {
        WarnAboutNonTimFile(PathFromUtf8(file), file, static_cast<int>(index) + 1, std::cerr);
      }
    };
    result = ReplaceEntry(PathFromUtf8(archive), entry, PathFromUtf8(file), options);
  } catch (const Error& e) {
    PrintError(e);
    SayUnchanged(archive);
    SetExitStatus(kExitFailure);
    return;
  }
  // Prints the name from the result and not the argument, since the user may have given only a
  // number.
  std::cout << result.entry_name << '\n';
  if (result.original_kept)
    std::cout << "Original kept as " << result.original_kept->string() << '\n';
  std::cout << "Complete!\n" << std::flush;
}

// Constructing this object registers the subcommand. The lambda returns before the command line is
// parsed, so what the options write to must outlive it.
const CommandRegistrar kStatus(22, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "status",
      "Say which entry files in FOLDER differ from ARCHIVE's entries (what pack would change)");
  // Shared ownership keeps the values alive: the options hold references into the struct, and the
  // callback's copy of the pointer keeps it in existence until the command runs.
  auto args = std::make_shared<StatusArgs>();
  command->add_option("ARCHIVE", args->archive, "The BIN archive")->required();
  command->add_option("FOLDER", args->folder, "The unpacked folder (default: ARCHIVE_extract)");
  auto* verbose =
      command->add_flag("-v,--verbose", args->verbose, "Also list the unchanged entries");
  auto quiet = std::make_shared<bool>(false);
  // Giving both --quiet and --verbose is a parse error, so the callback never sees the two
  // together.
  AddQuietFlag(*command, *quiet)->excludes(verbose);
  command->add_flag("--json", args->json, "Print the status as JSON");
  command->add_flag("--exit-code", args->exit_code,
                    "Exit with 0 when nothing changed, 1 when something did, 2 on an error or "
                    "when pack would refuse an entry file or an entry of the archive is damaged "
                    "(does not decode)");
  command->add_flag(
      "--force", args->force,
      "Read ARCHIVE even when it does not look like an archive or looks like a CD image");
  AddJobsOption(command, args->jobs);
  AddMaxEntriesOption(command, args->max_entries);
  command->callback([args, quiet] {
    // Must be a named object: it has to last until RunStatus returns, and an unnamed temporary
    // would be gone before the call.
    const QuietOutput mute(*quiet);
    RunStatus(*args);
  });
});

const CommandRegistrar kRestore(24, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "restore",
      "Put ARCHIVE.orig, kept by the first pack, back in place of ARCHIVE (only an ARCHIVE.orig "
      "that looks like an archive, or opens as a CD image; a link only to a file beside it)");
  auto archive = std::make_shared<std::string>();
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  auto quiet = AddQuietOutputFlag(*command);
  command->callback([archive, quiet] {
    const QuietOutput mute(*quiet);
    RunRestore(*archive);
  });
});

const CommandRegistrar kExtract(26, [](CLI::App& app) {
  auto* command = app.add_subcommand(
      "extract", "Write the named entries of ARCHIVE into a folder, as unpack writes them");
  auto archive = std::make_shared<std::string>();
  // Takes one or more words, each a number or a file name.
  auto entries = std::make_shared<std::vector<std::string>>();
  auto folder = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  command->add_option("ARCHIVE", *archive, "The BIN archive")->required();
  command->add_option("ENTRY", *entries, "An entry's number (42) or file name (00042.tim)")
      ->required();
  // An option and not a third positional as in status, because ENTRY accepts any number of words
  // and would take a trailing folder as one more entry.
  command->add_option("-o,--output", *folder, "The folder (default: ARCHIVE_extract)");
  command->add_flag("--force", *force,
                    "Replace files that hold edits; read ARCHIVE even when it does not look "
                    "like an archive or looks like a CD image");
  auto options = std::make_shared<ArchiveOptions>();
  AddArchiveOptions(command, *options, false);
  auto quiet = AddQuietOutputFlag(*command);
  command->callback([archive, entries, folder, force, options, quiet] {
    const QuietOutput mute(*quiet);
    RunExtract(*archive, *entries, *folder, *force, options->max_entries);
  });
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
  auto force = std::make_shared<bool>(false);
  command->add_flag(
      "--force", *force,
      "Read ARCHIVE even when it does not look like an archive or looks like a CD image");
  auto options = std::make_shared<ArchiveOptions>();
  AddArchiveOptions(command, *options, false);
  auto quiet = AddQuietOutputFlag(*command);
  command->callback([archive, entry, file, no_backup, force, options, quiet] {
    const QuietOutput mute(*quiet);
    // The arguments are dereferenced only here, when the command runs, because they hold just
    // their defaults while the command is being set up.
    RunEntryReplace(*archive, *entry, *file, *no_backup, *force, options->max_entries);
  });
});

}  // namespace
}  // namespace binrepack::cli
