// binrepack images export | import FOLDER: every TIM of an unpacked folder and its PNG.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/folder_files.h"
#include "cli/command.h"
#include "cli/number_option.h"
#include "cli/progress.h"
#include "cli/quiet.h"
#include "image/image_files.h"
#include "image/image_folder.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

// The progress line of a folder's pictures: "<done>/<total> files".
FolderProgress ImagesProgress(ProgressLine& line, const char* what) {
  // The callback holds the line by reference and `what` as a bare pointer, so both must outlive
  // the run it is given to. The callers pass a ProgressLine of their own frame and string
  // literals.
  return [&line, what](size_t done, size_t total) { line.UpdateCount(done, total, what); };
}

// Prints while the export runs: the event callback reports each file as it is dealt with, and the
// progress callback redraws the count. Names of written PNGs go to standard output and every other
// event to standard error, so the names can be piped without the complaints.
void RunImagesExport(const fs::path& folder, int palette, bool overwrite, int jobs) {
  ProgressLine progress;
  const FolderExportSummary summary = ExportFolderTims(
      folder, UnpackedEntryFiles(folder, ".png"), palette, overwrite,
      [&progress](const FolderExportEvent& event) {
        // Erased before any message, or the text would land on the tail of a half-drawn progress
        // line. The next progress callback draws the line again.
        progress.Clear();
        switch (event.kind) {
          case FolderExportEvent::Kind::kWritten:
            std::cout << event.png_name << '\n';
            break;
          // A kept PNG is left alone because its picture differs from the TIM's and may hold
          // edits; only --overwrite replaces it.
          case FolderExportEvent::Kind::kKept:
            std::cerr << "binrepack: " << event.png_name << " kept: it shows another "
                      << "picture than " << event.name << " (edits not imported yet?)\n";
            break;
          case FolderExportEvent::Kind::kRefused:
            std::cerr << "binrepack: " << event.name << ": not exported: " << event.text << '\n';
            break;
          case FolderExportEvent::Kind::kWarning:
            std::cerr << "binrepack: warning: " << event.name << ": " << event.text << '\n';
            break;
        }
      },
      nullptr, jobs, ImagesProgress(progress, "entry files"));
  // Removes the last count before the summary is printed in its place.
  progress.Clear();
  std::cout << summary.Text("use --overwrite to replace") << '\n' << std::flush;
  // Only records the status: main returns it after parsing has come back, unless an exception or a
  // stop signal decides the exit code first.
  if (!summary.AllExported()) SetExitStatus(kExitFailure);
}

// With `quiet` (nothing on standard output), why each picture was refused goes to standard error.
void RunImagesImport(const fs::path& folder, std::optional<int> palette, bool strict, int jobs,
                     bool quiet) {
  ProgressLine progress;
  // No event callback here, unlike the export: names and refusals are read from the summary's
  // items, so they appear only after the whole folder is done.
  const FolderImportSummary summary =
      ImportFolderPngs(folder, UnpackedEntryFiles(folder, ".png"), palette, strict, nullptr, jobs,
                       ImagesProgress(progress, "pictures"));
  progress.Clear();
  // Refusals are held back until the names and the summary are out, so that they stand together at
  // the end instead of being scattered among the names.
  std::vector<std::string> refused;
  // An item in neither of the two states tested below prints nothing in this loop.
  for (const FolderImportItem& item : summary.items) {
    if (item.state == FolderImportItem::State::kImported) {
      std::cout << item.name << '\n';
      for (const auto& note : item.notes) std::cout << "  " << note << '\n';
    } else if (item.state == FolderImportItem::State::kRefused) {
      // Gives "A.png -> A.tim: REASON", followed by "; import it with: COMMAND" only when the item
      // carries a command.
      refused.push_back(item.png_name + " -> " + item.name + ": " + item.reason +
                        (item.command.empty() ? "" : "; import it with: " + item.command));
    }
  }
  std::cout << summary.Text() << '\n';
  // The conditional yields a stream, and the "binrepack: " prefix is written only on its quiet
  // branch. So a refusal reads "binrepack: refused: ..." on standard error with --quiet, and
  // "refused: ..." on standard output without it.
  for (const auto& reason : refused) {
    (quiet ? std::cerr << "binrepack: " : std::cout) << "refused: " << reason << '\n';
  }
  std::cout << std::flush;
  // One refusal is enough for a failing exit status, even when the other pictures were imported.
  if (!refused.empty()) {
    std::cerr << "binrepack: " << CountText(refused.size(), "picture was", "pictures were")
              << " not imported\n";
    SetExitStatus(kExitFailure);
  }
}

// Shared by export and import so that both take the same range. The check applies only to a value
// that is typed: the callers start `jobs` at 0, which stays when the option is absent and stands
// for one per core, while a typed 0 is refused.
void AddPictureJobsOption(CLI::App* command, int& jobs) {
  AddWholeNumberOption(command, "-j,--jobs", jobs,
                       "Work on N pictures at once (default: one per core; the pictures and "
                       "the output are the same whatever N)",
                       1, 1024);
}

// Constructing this object at program start only stores the function with its order. main sorts
// all registrations by that number and then runs them, so the commands' order does not depend on
// which source file is initialised first: 61 comes after pack's 20.
const CommandRegistrar kImages(61, [](CLI::App& app) {
  auto* images = app.add_subcommand(
      "images",
      "Every TIM of an unpacked folder to PNG and back (entry files are TIMs by content, "
      "whatever their extension)");
  // `images` does nothing by itself: without export or import after it, parsing ends in a usage
  // error.
  images->require_subcommand(1);

  auto* export_command = images->add_subcommand(
      "export",
      "Write NAME.png beside every entry file NAME.* of FOLDER that is a TIM by its content");
  // The parser fills these values after this function has returned, and the options hold only
  // references to them. The callback's copies of the shared pointers keep them alive until then,
  // so a value bound to an option must also be captured there.
  auto export_folder = std::make_shared<std::string>();
  auto export_palette = std::make_shared<int>(0);
  auto overwrite = std::make_shared<bool>(false);
  auto export_jobs = std::make_shared<int>(0);
  export_command->add_option("FOLDER", *export_folder, "The unpacked folder")->required();
  AddWholeNumberOption(export_command, "--palette", *export_palette, "Palette to show (default 0)",
                       0, kMaxPaletteNumber);
  export_command->add_flag("--overwrite", *overwrite,
                           "Replace PNGs that show another picture than their TIM (edits not "
                           "imported yet are lost)");
  AddPictureJobsOption(export_command, *export_jobs);
  auto export_quiet = AddQuietOutputFlag(*export_command);
  // Runs from within app.parse once the options are filled, so an exception that leaves the run
  // reaches the handlers in main.
  export_command->callback([export_folder, export_palette, overwrite, export_jobs, export_quiet] {
    // A named object, so that it lasts until the run has returned; an unnamed temporary would be
    // gone at the end of this line.
    const QuietOutput mute(*export_quiet);
    RunImagesExport(PathFromUtf8(*export_folder), *export_palette, *overwrite, *export_jobs);
  });

  auto* import_command = images->add_subcommand(
      "import",
      "Turn every edited NAME.png of FOLDER back into its TIM; prints the names rewritten and "
      "a summary (see 'tim import --help' for how colours are taken)");
  import_command->footer(
      "Colours are taken as 'tim import' takes them: by colour, whatever order the editor\n"
      "gave the palette, keeping the TIM's transparency where a picture without alpha shows\n"
      "the TIM's colour, and its STP bits where one with alphas 0 and 255 only does. Each picture "
      "takes the palette its text chunk names unless --palette\n"
      "is given; a picture whose text was stripped takes the palette that holds all its\n"
      "colours, and is refused when none or several different ones do, naming the\n"
      "'binrepack tim import FILE.png FILE.tim --palette N' line that imports it. A refused\n"
      "picture does not stop the others; the exit status is 1 when one was refused. Rewrites\n"
      "go through a temporary file and a rename. 'status' lists the pictures edited but not\n"
      "imported, and 'pack' warns about them.");
  auto import_folder = std::make_shared<std::string>();
  // -1 means not given. It cannot be 0 as in the export, because 0 is a palette the user may ask
  // for, and the option's range keeps -1 from being typed.
  auto import_palette = std::make_shared<int>(-1);
  auto strict = std::make_shared<bool>(false);
  auto import_jobs = std::make_shared<int>(0);
  import_command->add_option("FOLDER", *import_folder, "The unpacked folder")->required();
  // One palette for every picture of the folder when given; otherwise the choice is made for each
  // PNG separately.
  AddWholeNumberOption(import_command, "--palette", *import_palette,
                       "Palette to map to (default: the one each PNG's text names, else the one "
                       "its colours decide)",
                       0, kMaxPaletteNumber);
  import_command->add_flag("--strict", *strict,
                           "Refuse a colour that finds no entry instead of approximating");
  AddPictureJobsOption(import_command, *import_jobs);
  auto import_quiet = AddQuietOutputFlag(*import_command);
  // The quiet flag is also passed on to the run, which the export does not need: the import's
  // refusals normally go to standard output and must move to standard error when that is silenced.
  import_command->callback([import_folder, import_palette, strict, import_jobs, import_quiet] {
    const QuietOutput mute(*import_quiet);
    // Turns the -1 into an empty optional: no option gives nullopt, while --palette 0 gives a real
    // choice of palette 0.
    RunImagesImport(PathFromUtf8(*import_folder),
                    *import_palette >= 0 ? std::optional<int>(*import_palette) : std::nullopt,
                    *strict, *import_jobs, *import_quiet);
  });
});

}  // namespace
}  // namespace binrepack::cli
