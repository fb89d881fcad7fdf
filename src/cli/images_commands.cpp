// binrepack images export | import FOLDER: every TIM of an unpacked folder and its PNG.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"
#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {
namespace {

namespace fs = std::filesystem;

struct FolderTim {
  fs::path path;
  std::string name;  // relative to the folder, for messages
};

std::string RelativeName(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return (relative.empty() ? path : relative).generic_string();
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

void RunImagesExport(const fs::path& folder, int palette, bool overwrite) {
  int exported = 0, unchanged = 0, not_tims = 0;
  std::vector<std::string> refused, kept;
  for (const fs::path& file : EntryFiles(folder)) {
    const std::string name = RelativeName(file, folder);
    if (!IsRegularFile(file)) {
      ++not_tims;
      continue;
    }
    try {
      std::vector<uint8_t> bytes = ReadWholeFile(file);
      if (!Tim::HasTimId(bytes)) {
        ++not_tims;
        continue;
      }
      const Tim tim(std::move(bytes));
      const fs::path png = PngPathFor(file);
      std::vector<std::string> warnings;
      const ExportOutcome outcome = ExportTim(tim, file, palette, png, overwrite, warnings);
      for (const auto& warning : warnings) {
        std::cerr << "binrepack: warning: " << name << ": " << warning << '\n';
      }
      switch (outcome) {
        case ExportOutcome::kWritten:
          ++exported;
          std::cout << RelativeName(png, folder) << '\n';
          break;
        case ExportOutcome::kUnchanged:
          ++unchanged;
          break;
        case ExportOutcome::kKept:
          kept.push_back(RelativeName(png, folder));
          std::cerr << "binrepack: " << RelativeName(png, folder) << " kept: it shows another "
                    << "picture than " << name << " (edits not imported yet?)\n";
          break;
      }
    } catch (const Error& e) {
      // A file that claims to be a TIM but is not well formed, or a palette it lacks.
      refused.push_back(name + ": " + e.what());
      std::cerr << "binrepack: " << name << ": not exported: " << e.what() << '\n';
    }
  }
  std::cout << "Exported " << CountText(exported, "TIM", "TIMs") << " to PNG";
  if (unchanged) std::cout << ", " << unchanged << " already up to date";
  if (!kept.empty()) std::cout << ", " << kept.size() << " kept (use --overwrite to replace)";
  if (!refused.empty()) std::cout << ", " << refused.size() << " refused";
  std::cout << "; " << CountText(not_tims, "entry file is not a TIM", "entry files are not TIMs")
            << '\n'
            << std::flush;
  if (!refused.empty() || !kept.empty()) SetExitStatus(kExitFailure);
}

// One picture to import, and what became of it.
struct ImportJob {
  fs::path png, file;
  std::string png_name, name;
  std::string refusal;  // known before any work
};

struct ImportResult {
  enum class State { kSkipped, kImported, kUnchanged, kRefused };
  State state = State::kSkipped;
  std::vector<std::string> notes;
  std::string reason;
};

ImportResult ImportOne(const ImportJob& job, std::optional<int> palette, bool strict) {
  ImportResult result;
  if (!job.refusal.empty()) {
    result.state = ImportResult::State::kRefused;
    result.reason = job.refusal;
    return result;
  }
  try {
    // Only entry files that claim to be TIMs take pictures; others are skipped.
    std::vector<uint8_t> bytes = ReadWholeFile(job.file);
    if (!Tim::HasTimId(bytes)) return result;
    const ImportOutcome outcome =
        ImportIntoTimFile(job.png, job.file, Tim(std::move(bytes)), palette, strict);
    result.state =
        outcome.changed ? ImportResult::State::kImported : ImportResult::State::kUnchanged;
    if (outcome.changed) result.notes = outcome.report.Notes();
  } catch (const std::exception& e) {
    result.state = ImportResult::State::kRefused;
    result.reason = e.what();
  }
  return result;
}

// Pictures are imported by a few threads at once: most of an import's time is the wait for
// the disk to take each rewritten TIM (flushed before its rename), and those waits overlap.
constexpr unsigned kImportThreads = 4;

void RunImagesImport(const fs::path& folder, std::optional<int> palette, bool strict) {
  // The TIMs of the folder by the name of their PNG.
  std::map<fs::path, std::vector<fs::path>> tims_by_png;
  for (const fs::path& file : EntryFiles(folder)) {
    if (!IsRegularFile(file)) continue;
    const fs::path png = PngPathFor(file);
    if (!IsRegularFile(png)) continue;
    tims_by_png[png].push_back(file);
  }
  std::vector<ImportJob> jobs;
  for (const auto& [png, tims] : tims_by_png) {
    ImportJob job{png, tims.front(), RelativeName(png, folder), RelativeName(tims.front(), folder),
                  ""};
    if (tims.size() > 1) {
      job.refusal = "several entry files share its name (" + RelativeName(tims[0], folder) + ", " +
                    RelativeName(tims[1], folder) + "); import it with 'binrepack tim import'";
    }
    jobs.push_back(std::move(job));
  }

  std::vector<ImportResult> results(jobs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) results[i] = ImportOne(jobs[i], palette, strict);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < std::min<size_t>(kImportThreads, jobs.size()); ++t) {
    threads.emplace_back(work);
  }
  work();
  for (auto& thread : threads) thread.join();

  size_t imported = 0, unchanged = 0;
  std::vector<std::string> refused;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const ImportResult& result = results[i];
    switch (result.state) {
      case ImportResult::State::kImported:
        ++imported;
        std::cout << jobs[i].name << '\n';
        for (const auto& note : result.notes) std::cout << "  " << note << '\n';
        break;
      case ImportResult::State::kUnchanged:
        ++unchanged;
        break;
      case ImportResult::State::kRefused:
        refused.push_back(jobs[i].png_name + " -> " + jobs[i].name + ": " + result.reason);
        break;
      case ImportResult::State::kSkipped:
        break;
    }
  }
  std::cout << "Imported " << imported << ", unchanged " << unchanged << ", refused "
            << refused.size() << " ("
            << CountText(imported + unchanged + refused.size(), "picture", "pictures") << ")\n";
  for (const auto& reason : refused) std::cout << "refused: " << reason << '\n';
  std::cout << std::flush;
  if (!refused.empty()) {
    std::cerr << "binrepack: " << CountText(refused.size(), "picture was", "pictures were")
              << " not imported\n";
    SetExitStatus(kExitFailure);
  }
}

const CommandRegistrar kImages(61, [](CLI::App& app) {
  auto* images = app.add_subcommand(
      "images",
      "Every TIM of an unpacked folder to PNG and back (entry files are TIMs by content, "
      "whatever their extension)");
  images->require_subcommand(1);

  auto* export_command = images->add_subcommand(
      "export",
      "Write NAME.png beside every entry file NAME.* of FOLDER that is a TIM by its content");
  auto export_folder = std::make_shared<std::string>();
  auto export_palette = std::make_shared<int>(0);
  auto overwrite = std::make_shared<bool>(false);
  export_command->add_option("FOLDER", *export_folder, "The unpacked folder")->required();
  export_command->add_option("--palette", *export_palette, "Palette to show (default 0)")
      ->check(CLI::NonNegativeNumber);
  export_command->add_flag("--overwrite", *overwrite,
                           "Replace PNGs that show another picture than their TIM (edits not "
                           "imported yet are lost)");
  export_command->callback([export_folder, export_palette, overwrite] {
    RunImagesExport(PathFromUtf8(*export_folder), *export_palette, *overwrite);
  });

  auto* import_command = images->add_subcommand(
      "import",
      "Turn every edited NAME.png of FOLDER back into its TIM; prints the names rewritten and "
      "a summary (see 'tim import --help' for how colours are taken)");
  import_command->footer(
      "Each picture takes the palette its text chunk names (default 0) unless --palette is\n"
      "given. A refused picture does not stop the others; the exit status is 1 when one was\n"
      "refused. Rewrites go through a temporary file and a rename.");
  auto import_folder = std::make_shared<std::string>();
  auto import_palette = std::make_shared<int>(-1);
  auto strict = std::make_shared<bool>(false);
  import_command->add_option("FOLDER", *import_folder, "The unpacked folder")->required();
  import_command
      ->add_option("--palette", *import_palette,
                   "Palette to map to (default: the one each PNG's text names, else 0)")
      ->check(CLI::NonNegativeNumber);
  import_command->add_flag("--strict", *strict,
                           "Refuse a colour that is not in the palette instead of approximating");
  import_command->callback([import_folder, import_palette, strict] {
    RunImagesImport(PathFromUtf8(*import_folder),
                    *import_palette >= 0 ? std::optional<int>(*import_palette) : std::nullopt,
                    *strict);
  });
});

}  // namespace
}  // namespace binrepack::cli
