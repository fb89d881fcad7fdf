#include "image/image_folder.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

// A null `stop` means the run cannot be stopped.
bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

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

// The TIMs of the folder by the name of their PNG, for the pictures that are there. The files
// are looked at on `jobs` threads (two file-system calls each: over 10,000 entry files, one
// thread took 20 ms).
std::map<fs::path, std::vector<fs::path>> TimsByPng(const std::vector<fs::path>& files,
                                                    int jobs = 1) {
  std::vector<char> with_picture(files.size(), 0);
  RunEach(files.size(), ResolveJobs(jobs, files.size() / 256 + 1), [&](size_t k) {
    with_picture[k] = IsRegularFile(files[k]) && IsRegularFile(PngPathFor(files[k]));
  });
  std::map<fs::path, std::vector<fs::path>> tims_by_png;
  for (size_t k = 0; k < files.size(); ++k) {
    if (with_picture[k]) tims_by_png[PngPathFor(files[k])].push_back(files[k]);
  }
  return tims_by_png;
}

}  // namespace

// Works on the text of the paths, without touching the disk: "out/a/b.tim" in "out" gives
// "a/b.tim". When no relative form exists, as with different roots, the whole path is used.
std::string RelativeName(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return (relative.empty() ? path : relative).generic_string();
}

// Zero counts are left out, except those of exported files and of files that are not TIMs.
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

namespace {

// What exporting one file gave: its events, in order, and which count it adds to.
struct FileExport {
  std::vector<FolderExportEvent> events;
  enum class Count { kNone, kExported, kUnchanged, kKept, kRefused, kNotTim } count = Count::kNone;
};

FileExport ExportOneFile(const fs::path& folder, const fs::path& file, int palette,
                         bool overwrite) {
  FileExport result;
  auto tell = [&result](FolderExportEvent::Kind kind, std::string name, std::string png_name,
                        std::string text) {
    result.events.push_back({kind, std::move(name), std::move(png_name), std::move(text)});
  };
  const std::string name = RelativeName(file, folder);
  if (!IsRegularFile(file)) {
    result.count = FileExport::Count::kNotTim;
    return result;
  }
  try {
    const std::optional<Tim> claimed = ReadTimFileIfClaimed(file);
    if (!claimed) {
      result.count = FileExport::Count::kNotTim;
      return result;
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
        result.count = FileExport::Count::kExported;
        tell(FolderExportEvent::Kind::kWritten, name, png_name, "");
        break;
      case ExportOutcome::kUnchanged:
        result.count = FileExport::Count::kUnchanged;
        break;
      case ExportOutcome::kKept:
        result.count = FileExport::Count::kKept;
        tell(FolderExportEvent::Kind::kKept, name, png_name, "");
        break;
    }
  } catch (const Error& e) {
    // A file that claims to be a TIM but is not well formed, or a palette it lacks.
    result.events.clear();
    result.count = FileExport::Count::kRefused;
    tell(FolderExportEvent::Kind::kRefused, name, "", e.what());
  }
  return result;
}

unsigned ThreadsFor(int jobs, size_t items) {
  unsigned threads = jobs > 0 ? static_cast<unsigned>(jobs) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, items)));
}

}  // namespace

FolderExportSummary ExportFolderTims(const fs::path& folder, const std::vector<fs::path>& files,
                                     int palette, bool overwrite,
                                     const std::function<void(const FolderExportEvent&)>& listener,
                                     const std::atomic<bool>* stop, int jobs,
                                     const FolderProgress& progress) {
  FolderExportSummary summary;
  // Files are exported on the pool's threads; what each gave is told on the calling thread, in
  // the order of `files`. Once asked to stop, the files not started are left as they are.
  OrderedWorkSettings settings;
  settings.jobs = static_cast<int>(ThreadsFor(jobs, files.size()));
  settings.window = 2 * static_cast<size_t>(settings.jobs);
  const auto work = [&](size_t i, int&) -> std::optional<FileExport> {
    if (Stopped(stop)) return std::nullopt;
    return ExportOneFile(folder, files[i], palette, overwrite);
  };
  const auto finish = [&](size_t i, std::optional<FileExport>& result) {
    if (!result) {
      summary.stopped = true;
      return;
    }
    switch (result->count) {
      case FileExport::Count::kExported:
        ++summary.exported;
        break;
      case FileExport::Count::kUnchanged:
        ++summary.unchanged;
        break;
      case FileExport::Count::kKept:
        ++summary.kept;
        break;
      case FileExport::Count::kRefused:
        ++summary.refused;
        break;
      case FileExport::Count::kNotTim:
        ++summary.not_tims;
        break;
      case FileExport::Count::kNone:
        break;
    }
    if (listener) {
      for (const FolderExportEvent& event : result->events) listener(event);
    }
    if (progress) progress(i + 1, files.size());
  };
  try {
    RunOrdered<std::optional<FileExport>, int>(files.size(), settings, work, finish, [&](size_t) {
      return summary.stopped || Stopped(stop);
    });
  } catch (const RunCancelled&) {
    summary.stopped = true;
  }
  return summary;
}

std::string FolderImportSummary::Text() const {
  // The total is the sum of these three counts, so skipped pictures are not part of it.
  return "Imported " + std::to_string(imported) + ", unchanged " + std::to_string(unchanged) +
         ", refused " + std::to_string(refused) + " (" +
         CountText(imported + unchanged + refused, "picture", "pictures") + ")";
}

FolderImportSummary ImportFolderPngs(const fs::path& folder, const std::vector<fs::path>& files,
                                     std::optional<int> palette, bool strict,
                                     const std::atomic<bool>* stop, int thread_count,
                                     const FolderProgress& progress) {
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
  std::mutex progress_mutex;
  size_t finished = 0;
  RunEach(jobs.size(), static_cast<int>(ThreadsFor(thread_count, jobs.size())), [&](size_t i) {
    if (Stopped(stop)) {
      stopped = true;
      return;
    }
    ImportOne(jobs[i], palette, strict, summary.items[i]);
    if (progress) {
      std::lock_guard<std::mutex> lock(progress_mutex);
      progress(++finished, jobs.size());
    }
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
                                                        const std::vector<fs::path>& files,
                                                        int jobs) {
  std::vector<PictureNotImported> found;
  for (const auto& [png, tims] : TimsByPng(files, jobs)) {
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
