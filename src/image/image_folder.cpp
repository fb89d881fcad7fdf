#include "image/image_folder.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "image/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/safe_replace.h"

namespace binrepack {

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Pictures are imported by a few threads at once: most of an import's time is the wait for
// the disk to take each rewritten TIM (flushed before its rename), and those waits overlap.
constexpr int kImportThreads = 4;

// One picture to import.
struct ImportJob {
  fs::path png, file;
  std::string refusal;  // known before any work
};

// Why a TIM reached through a symbolic link is not rewritten: a link is followed only to a
// file inside the folder (`real_folder`, canonical), as pack follows one; empty otherwise.
std::string OutsideLinkRefusal(const fs::path& file, const fs::path& real_folder) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(file, error))) return {};
  const fs::path real = fs::canonical(file, error);
  if (!error && !real_folder.empty()) {
    const fs::path inside = real.lexically_relative(real_folder);
    if (!inside.empty() && *inside.begin() != "..") return {};
  }
  return "it is a symbolic link to " + real.string() +
         ", outside the folder: only files inside the folder are rewritten";
}

void ImportOne(const ImportJob& job, std::optional<int> palette, bool strict,
               FolderImportItem& item) {
  if (!job.refusal.empty()) {
    item.state = FolderImportItem::State::kRefused;
    item.reason = job.refusal;
    return;
  }
  try {
    // Only entry files that claim to be TIMs take pictures; others are skipped.
    std::optional<Tim> tim = ReadTimFileIfClaimed(job.file);
    if (!tim) return;
    // The folder's stale temporary files were removed before the first import.
    const ImportOutcome outcome = ImportIntoTimFile(job.png, job.file, std::move(*tim), palette,
                                                    strict, SafeReplace::Sweep::kDoneByCaller);
    item.state =
        outcome.changed ? FolderImportItem::State::kImported : FolderImportItem::State::kUnchanged;
    if (outcome.changed) item.notes = outcome.report.Notes();
  } catch (const std::bad_alloc&) {
    item.state = FolderImportItem::State::kRefused;
    item.reason = "out of memory; the TIM is unchanged";
  } catch (const TimPaletteUndecided& e) {
    item.state = FolderImportItem::State::kRefused;
    item.reason = e.what();
    // The command that imports it, in place of the option's hint.
    const std::string hint = kPaletteOptionHint;
    if (item.reason.size() > hint.size() &&
        item.reason.compare(item.reason.size() - hint.size(), hint.size(), hint) == 0) {
      item.reason.resize(item.reason.size() - hint.size());
    }
    item.command =
        "binrepack tim import " + job.png.string() + " " + job.file.string() + " --palette N";
  } catch (const std::exception& e) {
    item.state = FolderImportItem::State::kRefused;
    item.reason = e.what();
  }
}

// True when the file begins with the TIM ID: only such files are read whole.
bool ClaimsToBeTim(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  return in.gcount() == sizeof head && Tim::HasTimId(head);
}

// The TIMs of the folder by the name of their PNG, for the pictures that are there.
std::map<fs::path, std::vector<fs::path>> TimsByPng(const std::vector<fs::path>& files) {
  std::map<fs::path, std::vector<fs::path>> tims_by_png;
  for (const fs::path& file : files) {
    if (!IsRegularFile(file)) continue;
    const fs::path png = PngPathFor(file);
    if (!IsRegularFile(png)) continue;
    tims_by_png[png].push_back(file);
  }
  return tims_by_png;
}

}  // namespace

std::string RelativeName(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return (relative.empty() ? path : relative).generic_string();
}

std::string FolderExportSummary::Text(const std::string& kept_hint) const {
  std::string text =
      "Exported " + CountText(static_cast<size_t>(exported), "TIM", "TIMs") + " to PNG";
  if (unchanged) text += ", " + std::to_string(unchanged) + " already up to date";
  if (kept) text += ", " + std::to_string(kept) + " kept (" + kept_hint + ")";
  if (refused) text += ", " + std::to_string(refused) + " refused";
  text += "; " + CountText(static_cast<size_t>(not_tims), "entry file is not a TIM",
                           "entry files are not TIMs");
  return text;
}

FolderExportSummary ExportFolderTims(const fs::path& folder, const std::vector<fs::path>& files,
                                     int palette, bool overwrite,
                                     const std::function<void(const FolderExportEvent&)>& listener,
                                     const std::atomic<bool>* stop) {
  FolderExportSummary summary;
  auto tell = [&listener](FolderExportEvent::Kind kind, std::string name, std::string png_name,
                          std::string text) {
    if (listener) listener({kind, std::move(name), std::move(png_name), std::move(text)});
  };
  for (const fs::path& file : files) {
    if (Stopped(stop)) {
      summary.stopped = true;
      break;
    }
    const std::string name = RelativeName(file, folder);
    if (!IsRegularFile(file)) {
      ++summary.not_tims;
      continue;
    }
    try {
      const std::optional<Tim> claimed = ReadTimFileIfClaimed(file);
      if (!claimed) {
        ++summary.not_tims;
        continue;
      }
      const Tim& tim = *claimed;
      const fs::path png = PngPathFor(file);
      const std::string png_name = RelativeName(png, folder);
      std::vector<std::string> warnings;
      const ExportOutcome outcome = ExportTim(tim, file, palette, png, overwrite, warnings);
      for (const auto& warning : warnings) {
        tell(FolderExportEvent::Kind::kWarning, name, png_name, warning);
      }
      switch (outcome) {
        case ExportOutcome::kWritten:
          ++summary.exported;
          tell(FolderExportEvent::Kind::kWritten, name, png_name, "");
          break;
        case ExportOutcome::kUnchanged:
          ++summary.unchanged;
          break;
        case ExportOutcome::kKept:
          ++summary.kept;
          tell(FolderExportEvent::Kind::kKept, name, png_name, "");
          break;
      }
    } catch (const Error& e) {
      // A file that claims to be a TIM but is not well formed, or a palette it lacks.
      ++summary.refused;
      tell(FolderExportEvent::Kind::kRefused, name, "", e.what());
    }
  }
  return summary;
}

std::string FolderImportSummary::Text() const {
  return "Imported " + std::to_string(imported) + ", unchanged " + std::to_string(unchanged) +
         ", refused " + std::to_string(refused) + " (" +
         CountText(imported + unchanged + refused, "picture", "pictures") + ")";
}

FolderImportSummary ImportFolderPngs(const fs::path& folder, const std::vector<fs::path>& files,
                                     std::optional<int> palette, bool strict,
                                     const std::atomic<bool>* stop) {
  const std::map<fs::path, std::vector<fs::path>> tims_by_png = TimsByPng(files);
  FolderImportSummary summary;
  std::vector<ImportJob> jobs;
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  for (const auto& [png, tims] : tims_by_png) {
    ImportJob job{png, tims.front(), OutsideLinkRefusal(tims.front(), real_folder)};
    if (tims.size() > 1) {
      job.refusal = "several entry files share its name (" + RelativeName(tims[0], folder) + ", " +
                    RelativeName(tims[1], folder) + "); import it with 'binrepack tim import'";
    }
    FolderImportItem item;
    item.png_name = RelativeName(png, folder);
    item.name = RelativeName(tims.front(), folder);
    summary.items.push_back(std::move(item));
    jobs.push_back(std::move(job));
  }

  // Each picture goes into its own TIM, so the threads take them in turn; each item is
  // written by the thread that imported it. Once asked to stop, the pictures not started are
  // left as they are.
  std::atomic<bool> stopped{false};
  // The stale temporary files of every TIM that may be rewritten, in one pass over each folder:
  // a pass per rewritten TIM would read a folder of n files n times.
  std::vector<fs::path> targets;
  for (const ImportJob& job : jobs) {
    if (job.refusal.empty()) targets.push_back(job.file);
  }
  if (!Stopped(stop)) RemoveStaleTemporaryFiles(targets);
  RunEach(jobs.size(), kImportThreads, [&](size_t i) {
    if (Stopped(stop)) {
      stopped = true;
      return;
    }
    ImportOne(jobs[i], palette, strict, summary.items[i]);
  });

  summary.stopped = stopped;
  for (const FolderImportItem& item : summary.items) {
    switch (item.state) {
      case FolderImportItem::State::kImported:
        ++summary.imported;
        break;
      case FolderImportItem::State::kUnchanged:
        ++summary.unchanged;
        break;
      case FolderImportItem::State::kRefused:
        ++summary.refused;
        break;
      case FolderImportItem::State::kSkipped:
        break;
    }
  }
  return summary;
}

std::vector<PictureNotImported> FindPicturesNotImported(const fs::path& folder,
                                                        const std::vector<fs::path>& files) {
  std::vector<PictureNotImported> found;
  for (const auto& [png, tims] : TimsByPng(files)) {
    PictureNotImported item{RelativeName(png, folder), RelativeName(tims.front(), folder), ""};
    if (tims.size() > 1) {
      item.refusal = "several entry files share its name (" + RelativeName(tims[0], folder) + ", " +
                     RelativeName(tims[1], folder) + ")";
      found.push_back(std::move(item));
      continue;
    }
    try {
      if (!ClaimsToBeTim(tims.front())) continue;
      const Tim tim(ReadWholeFile(tims.front()));
      const PictureCheck check = CheckPicture(tim, ReadWholeFile(png));
      if (!check.would_change && check.refusal.empty()) continue;
      item.refusal = check.refusal;
    } catch (const std::exception&) {
      continue;  // a TIM that is not well formed, or a file that cannot be read: not a picture
    }            // of a TIM; what is wrong with it is told by the commands that use it
    found.push_back(std::move(item));
  }
  return found;
}

}  // namespace binrepack
