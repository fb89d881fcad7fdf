#include "ui/operations.h"

#include <QCoreApplication>

#include <exception>
#include <optional>
#include <string>

#include "archive/folder_files.h"
#include "archive/guards.h"
#include "archive/pack.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "image/image_folder.h"
#include "image/pack_warning.h"
#include "io/backup.h"
#include "ui/user_dialogs.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// The runs' texts belong to the window that shows them.
QString Tr(const char* text) { return QCoreApplication::translate("binrepack::MainWindow", text); }

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The lines of show changes: each entry that is not unchanged, with its state.
void AddChangedEntries(const StatusReport& report, QStringList& lines) {
  for (const EntryStatus& entry : report.entries) {
    if (entry.state == EntryState::kUnchanged) continue;
    const std::string& name = entry.file_name.empty() ? entry.entry_name : entry.file_name;
    QString line = QStringLiteral("%1: %2").arg(FromUtf8(name),
                                                QString::fromLatin1(EntryStateName(entry.state)));
    if (entry.state == EntryState::kRefused) {
      line += QStringLiteral(" (%1)").arg(FromUtf8(entry.reason));
    }
    lines << line;
  }
  if (report.mismatch) {
    lines << Tr("Warning: %1").arg(FromUtf8(ListMismatchMessage(*report.mismatch)));
  }
}

// A line of the export's log for one of its events.
QString ExportLine(const FolderExportEvent& event) {
  const QString name = FromUtf8(event.name);
  const QString text = FromUtf8(event.text);
  switch (event.kind) {
    case FolderExportEvent::Kind::kWritten:
      break;
    case FolderExportEvent::Kind::kKept:
      return Tr("%1 kept: it shows another picture than %2 (edits not imported yet?)")
          .arg(FromUtf8(event.png_name), name);
    case FolderExportEvent::Kind::kRefused:
      return Tr("%1: not exported: %2").arg(name, text);
    case FolderExportEvent::Kind::kWarning:
      return Tr("Warning: %1: %2").arg(name, text);
  }
  return FromUtf8(event.png_name);
}

}  // namespace

QString CountOfEntries(int count) {
  return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

void RunObserver::PackPlanned(const std::vector<PlannedFile>& files) {
  // Warned, not refused: the user may mean it, but a PNG under a TIM's name is the usual
  // mistake. The plan comes after pack's guards, so a pack they refuse warns at the run the
  // user chose to go on with, once.
  std::vector<CompressedEntryFile> compressed;
  for (size_t k = 0; k < files.size(); ++k) {
    if (files[k].compressed)
      compressed.push_back({files[k].path, files[k].name, static_cast<int>(k + 1)});
  }
  for (const NonTimFile& bad : FindNonTimFiles(compressed)) {
    Log(Tr("Warning: %1 goes into compressed entry %2 but is not a well-formed TIM: %3")
            .arg(FromUtf8(bad.file.name))
            .arg(bad.file.entry_number)
            .arg(bad.is_png ? Tr("it is a PNG file (turn a picture into the TIM with Import "
                                 "PNG... in the entries window, or Entries > Import edited PNGs)")
                            : FromUtf8(bad.reason)));
  }
}

void RunObserver::Warning(const std::string& message) {
  Log(QStringLiteral("Warning: ") + FromUtf8(message));
}

void RunUnpack(const fs::path& archive, const fs::path& folder, bool force, RunObserver& observer,
               RunOutcome&) {
  UnpackOptions options;
  options.force = force;
  Unpack(archive, folder, observer, options);
}

void RunPack(const fs::path& archive, const fs::path& folder, bool force, RunObserver& observer,
             RunOutcome& outcome, bool keep_unchanged) {
  // The window's pack always keeps the archive as it was, as ARCHIVE.orig.
  PackOptions options;
  options.force = force;
  options.keep_original = true;
  options.keep_unchanged = keep_unchanged;
  const PackResult result = Pack(archive, folder, observer, options);
  if (keep_unchanged) {
    outcome.lines << (result.unchanged_kept == 1
                          ? Tr("1 unchanged compressed entry kept as it was stored")
                          : Tr("%1 unchanged compressed entries kept as they were stored")
                                .arg(result.unchanged_kept));
  }
  const QString original = FromPath(result.original_kept.value_or(OriginalPath(archive)));
  outcome.lines << (result.original_kept
                        ? Tr("Original kept as %1").arg(original)
                        : Tr("Original kept as %1 (since an earlier pack; it is never replaced)")
                              .arg(original));
}

void RunShowChanges(const fs::path& archive, const fs::path& folder, RunObserver& observer,
                    RunOutcome& outcome) {
  const StatusReport report = ArchiveStatus(archive, folder, observer);
  AddChangedEntries(report, outcome.lines);
  // Pictures edited but not imported: a pack would put their TIMs in as they are.
  const std::vector<PictureNotImported> pictures =
      FindPicturesNotImported(folder, UnpackedEntryFiles(folder, ".png"));
  for (const PictureNotImported& picture : pictures) {
    outcome.lines << Tr("edited picture not imported: %1").arg(FromUtf8(picture.png_name));
  }
  QString summary = FromUtf8(report.ChangesSummary()) +
                    Tr(", %1 unchanged (%2)")
                        .arg(report.unchanged)
                        .arg(CountOfEntries(static_cast<int>(report.entries.size())));
  if (!pictures.empty()) {
    summary += Tr("; %1 not imported")
                   .arg(pictures.size() == 1 ? Tr("1 edited picture")
                                             : Tr("%1 edited pictures").arg(pictures.size()));
  }
  if (report.Clean() && pictures.empty()) summary += Tr(": packing would change nothing");
  outcome.summary = summary;
}

void RunExportTextures(const fs::path& folder, RunObserver& observer, RunOutcome& outcome) {
  const FolderExportSummary summary = ExportFolderTims(
      folder, UnpackedEntryFiles(folder, ".png"), 0, false,
      [&observer](const FolderExportEvent& event) { observer.Log(ExportLine(event)); },
      observer.StopFlag());
  outcome.stopped = summary.stopped;
  outcome.summary = FromUtf8(
      summary.Text("they show edits not imported yet: Entries > Import edited PNGs takes them in"));
}

void RunImportPngs(const fs::path& folder, RunObserver& observer, RunOutcome& outcome) {
  const FolderImportSummary summary = ImportFolderPngs(folder, UnpackedEntryFiles(folder, ".png"),
                                                       std::nullopt, false, observer.StopFlag());
  for (const FolderImportItem& item : summary.items) {
    if (item.state == FolderImportItem::State::kImported) {
      outcome.lines << FromUtf8(item.name);
      for (const std::string& note : item.notes) {
        outcome.lines << QStringLiteral("  ") + FromUtf8(note);
      }
    } else if (item.state == FolderImportItem::State::kRefused) {
      outcome.lines << Tr("refused: %1 -> %2: %3")
                           .arg(FromUtf8(item.png_name), FromUtf8(item.name),
                                FromUtf8(item.reason));
      if (!item.command.empty()) {
        outcome.lines << Tr("  import it with: %1").arg(FromUtf8(item.command));
      }
    }
  }
  outcome.stopped = summary.stopped;
  outcome.refused = summary.refused;
  outcome.summary = FromUtf8(summary.Text());
}

RunOutcome RunCaught(const std::function<void(RunOutcome& outcome)>& work) {
  RunOutcome outcome;
  try {
    work(outcome);
  } catch (const RunCancelled&) {
    outcome.stopped = true;
  } catch (const GuardRefusal& refusal) {
    outcome.ok = false;
    outcome.guard = true;
    outcome.message = QString::fromUtf8(refusal.what());
  } catch (const std::exception& error) {
    outcome.ok = false;
    outcome.message = QString::fromUtf8(error.what());
  } catch (...) {
    outcome.ok = false;
    outcome.message = QStringLiteral("Unknown error");
  }
  return outcome;
}

}  // namespace binrepack
