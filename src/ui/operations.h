// The window's runs, one function each: unpack, pack, show changes, and the folder's textures
// exported to PNG and imported back. Each runs on a worker thread, tells the window of its
// progress through a RunObserver and leaves what the window shows at its end in a RunOutcome.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "archive/observer.h"

namespace binrepack {

// How a run ended, and what the window shows of it.
struct RunOutcome {
  bool ok = true;
  bool stopped = false;
  bool guard = false;  // refused by a guard that a question may override; nothing was done
  QString message;
  QStringList lines;   // the run's last lines before "Complete!" (pack's, and the image runs')
  QString summary;     // its summary line (image runs and show changes)
  size_t refused = 0;  // pictures an import refused
};

// The window as a run sees it, from the worker thread.
class RunObserver : public ArchiveObserver {
 public:
  // A line for the log pane, shown at once.
  virtual void Log(const QString& line) = 0;
  // Set when the user asked the run to stop between files.
  virtual const std::atomic<bool>* StopFlag() const = 0;

  // Pack's plan, once its checks passed and before it writes: a warning in the log for every
  // file that goes into a compressed entry but is not a well-formed TIM (the pack goes on).
  void PackPlanned(const std::vector<PlannedFile>& files) override;
  void Warning(const std::string& message) override;
};

// "1 entry", "3 entries".
QString CountOfEntries(int count);

// The archive's entries into the folder; `force` replaces files edited since the last unpack.
void RunUnpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
               bool force, RunObserver& observer, RunOutcome& outcome);
// The folder back into the archive, the archive as it was kept as ARCHIVE.orig; `force` packs
// a list that does not match the archive; `keep_unchanged` keeps the stored bytes of entries
// whose files hold exactly their content.
void RunPack(const std::filesystem::path& archive, const std::filesystem::path& folder, bool force,
             RunObserver& observer, RunOutcome& outcome, bool keep_unchanged = false);
// The folder's files that differ from the archive's entries, and the pictures edited but not
// imported, without packing.
void RunShowChanges(const std::filesystem::path& archive, const std::filesystem::path& folder,
                    RunObserver& observer, RunOutcome& outcome);
// Every TIM of the folder as a PNG file beside it; pictures with edits not imported are kept.
void RunExportTextures(const std::filesystem::path& folder, RunObserver& observer,
                       RunOutcome& outcome);
// The folder's PNG files that differ from their TIMs, back into those TIM files.
void RunImportPngs(const std::filesystem::path& folder, RunObserver& observer, RunOutcome& outcome);

// Calls `work` and turns how it ended into the outcome: stopped, refused by a guard, or failed
// with the error's message.
RunOutcome RunCaught(const std::function<void(RunOutcome& outcome)>& work);

}  // namespace binrepack
