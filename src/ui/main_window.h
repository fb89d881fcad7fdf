// The main window: the archive and folder fields, "Unpack" and "Pack", and the log pane, with
// a menu bar above that client area and the entries window behind it.
#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>

#include "ui/operations.h"
#include "ui/settings_location.h"
#include "ui/user_dialogs.h"

class QAction;
class QKeyEvent;
class QMimeData;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace binrepack {

class DirectoryEdit;
class DiscActions;
class EntriesWindow;
class FileNameEdit;
class UserDialogs;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The caption of the window.
  static constexpr const char* kCaption = "Zelvorn (PSX) BIN repacker";
  // The client area at 96 pixels per inch.
  static constexpr int kClientWidth = 434;
  static constexpr int kClientHeight = 368;
  // The settings section of the recent archives, and how many it keeps.
  static constexpr const char* kRecentSection = "RecentArchives";
  static constexpr int kRecentCount = 5;

  // `settings` names the settings file; empty means the default location. `dialogs` answers
  // the window's questions (null: message boxes and the system's dialogs).
  explicit MainWindow(SettingsLocation settings = {}, UserDialogs* dialogs = nullptr,
                      QWidget* parent = nullptr);
  // Waits for a run in progress, asking it to stop between entries.
  ~MainWindow() override;

  // A length in pixels at 96 pixels per inch, for this screen.
  static int Scaled(int pixels);
  // The texts of the path fields before any settings are restored.
  static QString InitialArchiveText();
  static QString InitialFolderText();

  // The form's controls. Their object names (File1, Dir1, Memo1, Button1, Button3, the form's
  // Form4) are the keys of the settings file and stay as they are.
  FileNameEdit* ArchiveEdit() const { return archive_edit_; }
  DirectoryEdit* FolderEdit() const { return folder_edit_; }
  QPlainTextEdit* LogPane() const { return log_pane_; }
  QPushButton* UnpackButton() const { return unpack_button_; }
  QPushButton* PackButton() const { return pack_button_; }
  QProgressBar* ProgressBar1() const { return progress_bar1_; }
  QMenuBar* MenuBar() const { return menu_bar_; }
  const SettingsLocation& Settings() const { return settings_; }
  // The client area (the specified form) inside the widget: below the menu bar.
  QRect ClientRect() const;

  QAction* OpenAction() const { return open_action_; }
  QMenu* RecentMenu() const { return recent_menu_; }
  QAction* QuitAction() const { return quit_action_; }
  QAction* BrowseEntriesAction() const { return browse_entries_action_; }
  QAction* ExportTexturesAction() const { return export_textures_action_; }
  QAction* ImportPngsAction() const { return import_pngs_action_; }
  QAction* ShowChangesAction() const { return show_changes_action_; }
  QAction* AboutAction() const { return about_action_; }
  QAction* HowToAction() const { return how_to_action_; }
  // The recent archives, the latest first.
  const QStringList& RecentArchives() const { return recent_; }
  // The Disc menu, File > Apply patch... and the Pack setting that keeps unchanged entries.
  DiscActions* Disc() const { return disc_actions_; }
  // The entries window, once opened.
  EntriesWindow* Entries() const { return entries_window_; }

  // True while an unpack or pack is in progress.
  bool Running() const { return running_; }

  // Puts `path` in the archive field, as File > Open archive... does (the command line's
  // archive).
  void OpenArchivePath(const QString& path);

  // Handles a drop of these local paths: a .bin file sets the archive field, a folder the
  // folder field. Returns false (and changes nothing) for anything else, or during a run.
  bool DropPaths(const QStringList& paths);

 signals:
  // A run ended, after its last line was added to the log pane or its error shown.
  void RunFinished();

 public slots:
  // The archive field changed: propose its file name + "_extract" as the folder.
  void ArchiveEditChange();
  // "Unpack": the archive into the folder.
  void UnpackButtonClick();
  // "Pack": the folder back into the archive.
  void PackButtonClick();
  // Escape during a run: asks whether to stop between entries.
  void AskToStop();
  void OpenArchive();
  void BrowseEntries();
  // Opens the entries window on the entry of that name.
  void ShowEntry(const QString& name);
  void About();
  void HowTo();
  // Entries > Export all textures to PNG / Import edited PNGs: the folder's TIMs and their
  // pictures, off the GUI thread, with their summaries in the log.
  void ExportTextures();
  void ImportPngs();
  // Entries > Show changes: the folder's files that differ from the archive, in the log.
  void ShowChanges();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  enum class Kind { kUnpack, kPack, kExportImages, kImportImages, kShowChanges };
  class WindowObserver;
  using Operation = std::function<void(RunObserver& observer, RunOutcome& outcome)>;

  void FormCreate();
  void FormDestroy();
  void BuildMenu();
  // `force`: the user answered the guard's question (replace edited files, pack anyway).
  void StartRun(Kind kind, bool force = false);
  // Shows why a run of `kind` cannot start with these fields (one empty, the archive a CD
  // image, no folder for the image runs); true when it cannot.
  bool RefuseRun(Kind kind, const QString& archive_text, const QString& folder_text);
  // Starts `work` on a worker thread; RunDone follows its end.
  void StartWorker(Kind kind, const QString& folder_text, Operation work);
  void AskAboutGuard(const QString& message);
  // Asks a question about the run in progress. When the run ends while it is shown, the
  // question closes (-1), the run's end is shown and a line in the log says the question went.
  int AskDuringRun(const Question& question);
  // The menu's shortcut for this key press, when one of the window's fields would take the key
  // for itself (a line edit's Ctrl+E on X11).
  bool IsMenuShortcut(const QKeyEvent& key) const;
  // Before a pack: asks what to do about pictures edited but not imported into their TIMs.
  // True when the pack may go on now.
  bool AskAboutPicturesNotImported();
  // The entries window, when open, shows what a run changed.
  void RefreshEntriesWindow();
  static QString OperationName(Kind kind);
  void EntryDone(const QString& name, int number, int count);
  void RunDone();
  void SetRunning(bool running);
  void ShowError(const QString& message);
  void CentreOnScreen();
  void AddRecent(const QString& archive);
  void UpdateRecentMenu();
  void LoadRecent();
  void SaveRecent();
  static QStringList DroppablePaths(const QMimeData* data);

  SettingsLocation settings_;
  UserDialogs* dialogs_;
  QMenuBar* menu_bar_ = nullptr;
  FileNameEdit* archive_edit_ = nullptr;
  QPlainTextEdit* log_pane_ = nullptr;
  QPushButton* unpack_button_ = nullptr;
  DirectoryEdit* folder_edit_ = nullptr;
  QPushButton* pack_button_ = nullptr;
  QProgressBar* progress_bar1_ = nullptr;
  QAction* open_action_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* browse_entries_action_ = nullptr;
  QAction* export_textures_action_ = nullptr;
  QAction* import_pngs_action_ = nullptr;
  QAction* show_changes_action_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* how_to_action_ = nullptr;
  EntriesWindow* entries_window_ = nullptr;
  DiscActions* disc_actions_ = nullptr;
  QStringList recent_;

  QFutureWatcher<RunOutcome> watcher_;
  std::atomic<bool> stop_requested_{false};
  Kind run_kind_ = Kind::kUnpack;
  QElapsedTimer run_timer_;
  int run_entries_ = 0;
  int run_count_ = 0;
  QString run_folder_;
  QString run_archive_;
  QString run_question_;                // the id of the question about the run, while shown
  bool run_ended_while_asked_ = false;  // the run ended while that question was shown
  bool running_ = false;
  bool close_after_run_ = false;
  bool pack_after_import_ = false;  // "Import them first": the pack follows the import
  bool destroyed_ = false;
  bool shown_before_ = false;
  bool centred_after_frame_ = false;
  int menu_top_ = 0;  // height of the menu bar above the client area
};

}  // namespace binrepack
