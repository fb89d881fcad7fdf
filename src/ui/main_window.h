// The main window: the archive and folder fields, "Unpack" and "Pack", and the log pane.
#pragma once

#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>

#include "archive/observer.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace binrepack {

class FileNameEdit;
class DirectoryEdit;

class TForm4 : public QWidget {
  Q_OBJECT

 public:
  // The caption of the window.
  static constexpr const char* kCaption = "Zelvorn (PSX) BIN repacker";
  // The client area at 96 pixels per inch.
  static constexpr int kClientWidth = 434;
  static constexpr int kClientHeight = 368;

  // `settings_path` names the settings file; empty means the default location.
  explicit TForm4(std::filesystem::path settings_path = {}, QWidget* parent = nullptr);
  // Waits for a run in progress, asking it to stop between entries.
  ~TForm4() override;

  // A length in pixels at 96 pixels per inch, for this screen.
  static int Scaled(int pixels);
  // The texts of the path fields before any settings are restored.
  static QString InitialArchiveText();
  static QString InitialFolderText();

  FileNameEdit* File1() const { return file1_; }
  DirectoryEdit* Dir1() const { return dir1_; }
  QPlainTextEdit* Memo1() const { return memo1_; }
  QPushButton* Button1() const { return button1_; }
  QPushButton* Button3() const { return button3_; }
  QProgressBar* ProgressBar1() const { return progress_bar1_; }
  const std::filesystem::path& SettingsPath() const { return settings_path_; }

  // True while an unpack or pack is in progress.
  bool Running() const { return running_; }

 signals:
  // A run ended, after its last line was added to the log pane or its error shown.
  void RunFinished();

 public slots:
  // The archive field changed: propose its file name + "_extract" as the folder.
  void File1Change();
  // "Unpack": the archive into the folder.
  void Button1Click();
  // "Pack": the folder back into the archive.
  void Button3Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  using Operation =
      std::function<void(const std::filesystem::path& archive, const std::filesystem::path& folder,
                         ArchiveObserver& observer)>;
  struct RunOutcome {
    bool ok = true;
    QString message;
  };
  class RunObserver;

  void FormCreate();
  void FormDestroy();
  void StartRun(Operation operation);
  void EntryDone(const QString& name, int number, int count);
  void RunDone();
  void SetRunning(bool running);
  void ShowError(const QString& message);
  void CentreOnScreen();

  std::filesystem::path settings_path_;
  FileNameEdit* file1_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QPushButton* button1_ = nullptr;
  DirectoryEdit* dir1_ = nullptr;
  QPushButton* button3_ = nullptr;
  QProgressBar* progress_bar1_ = nullptr;

  QFutureWatcher<RunOutcome> watcher_;
  std::atomic<bool> stop_requested_{false};
  bool running_ = false;
  bool close_after_run_ = false;
  bool destroyed_ = false;
  bool shown_before_ = false;
};

}  // namespace binrepack
