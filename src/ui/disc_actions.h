// The window's Disc menu: a game's CD image opened as a project (its archive taken out and
// unpacked), built back into a playable image, run in an emulator; the patches from the
// original image to the built one (Disc > Make patch...) and onto a copy (File > Apply
// patch...); and "Keep unchanged entries as they are stored" for the window's Pack.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>

class QAction;
class QMenu;

namespace binrepack {

class MainWindow;
class UserDialogs;

// How a disc run ended: its lines for the log, or its error.
struct DiscOutcome {
  bool ok = true;
  bool nothing_to_check = false;  // a patch applied without force had nothing to check
  QString message;                // the error
  QStringList lines;              // the summary lines, after the steps
};

class DiscActions : public QObject {
  Q_OBJECT

 public:
  // The settings: [Entries] KeepUnchanged= (0 or 1) and [Run] Command=.
  static constexpr const char* kEntriesSection = "Entries";
  static constexpr const char* kKeepUnchangedKey = "KeepUnchanged";
  static constexpr const char* kRunSection = "Run";
  static constexpr const char* kCommandKey = "Command";

  // Adds the Disc menu before Help, File > Apply patch... before Quit, and the Keep unchanged
  // setting at the end of the Entries menu.
  DiscActions(MainWindow& window, UserDialogs& dialogs);
  // Waits for a run in progress.
  ~DiscActions() override;

  QMenu* DiscMenu() const { return disc_menu_; }
  QAction* OpenImageAction() const { return open_image_action_; }
  QAction* BuildAction() const { return build_action_; }
  QAction* RunAction() const { return run_action_; }
  QAction* MakePatchAction() const { return make_patch_action_; }
  QAction* ApplyPatchAction() const { return apply_patch_action_; }
  QAction* KeepUnchangedAction() const { return keep_unchanged_action_; }

  // Whether the window's Pack keeps entries whose files are unchanged as they are stored.
  bool KeepUnchanged() const;
  bool Running() const { return running_; }

  // The project the window's archive field belongs to: the folder holding binrepack.ini
  // beside the archive, which is the one that project took out of its image; empty for
  // anything else.
  std::filesystem::path ProjectFolder() const;

  // A .cue, an .iso or a .bin that reads as a CD image (not as an archive).
  static bool IsDiscImage(const QString& path);
  // A drop of one CD image opens it; false (nothing done) for anything else, or during a run.
  bool DropImage(const QStringList& paths);

 signals:
  // A disc run ended, after its lines were added to the log or its error shown.
  void RunFinished();

 public slots:
  // Disc > Open disc image...: asks for the image, then OpenImageFile.
  void OpenImage();
  // Opens `image` as a project in IMAGE-STEM_mod beside it (asking which archive when several
  // files look like one, and what to do when that folder holds a project already); the
  // window's fields then name the project's archive and its unpacked folder.
  void OpenImageFile(const QString& image);
  // Disc > Build image (F5).
  void BuildImage();
  // Disc > Run (F6): the emulator on the image the last build wrote, started detached.
  void RunImage();
  // Disc > Make patch...: from the original image to the built one.
  void MakePatch();
  // File > Apply patch...: a patch onto a copy, written to a new file.
  void ApplyPatch();

 private:
  using Work =
      std::function<void(DiscOutcome& outcome, const std::function<void(const QString&)>& step)>;
  // Starts `work` on a worker thread; `done` runs on the window's thread after its lines.
  void Start(const QString& name, Work work, std::function<void(const DiscOutcome&)> done = {});
  void Finish();
  void SetRunning(bool running);
  // True (after saying why) when no run may start now.
  bool Busy(const QString& name);
  void ShowError(const QString& id, const QString& text);
  void ApplyPatchFiles(const QString& patch, const QString& target, const QString& out, bool force);
  void StartOpen(const std::filesystem::path& image, const std::filesystem::path& folder,
                 const std::string& archive, bool force);
  void ShowProject(const std::filesystem::path& folder);
  QString RunCommand() const;

  MainWindow& window_;
  UserDialogs& dialogs_;
  QMenu* disc_menu_ = nullptr;
  QAction* open_image_action_ = nullptr;
  QAction* build_action_ = nullptr;
  QAction* run_action_ = nullptr;
  QAction* make_patch_action_ = nullptr;
  QAction* apply_patch_action_ = nullptr;
  QAction* keep_unchanged_action_ = nullptr;
  QFutureWatcher<DiscOutcome> watcher_;
  std::function<void(const DiscOutcome&)> done_;
  QString run_name_;
  bool running_ = false;
};

}  // namespace binrepack
