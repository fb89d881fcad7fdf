// What the window's tests share: a fresh temporary folder for each test function, the dialogs
// answered and recorded by TestDialogs, a main window on them, and waiting for its runs.
#pragma once

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "test_dialogs.h"
#include "ui/main_window.h"

namespace binrepack::testing {

inline QString Native(const std::filesystem::path& path) {
#ifdef _WIN32
  return QDir::toNativeSeparators(QString::fromStdWString(path.wstring()));
#else
  return QString::fromStdString(path.string());
#endif
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of the main window's log, empty ones left out.
inline QStringList LogLines(const MainWindow& form) {
  return form.LogPane()->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Calls start() and waits for the run it starts to end; false when it has not ended within
// `timeout_ms`.
inline bool RunToEnd(MainWindow& form, const std::function<void()>& start, int timeout_ms = 60000) {
  QSignalSpy finished(&form, &MainWindow::RunFinished);
  start();
  return finished.wait(timeout_ms);
}

inline bool RunButton(MainWindow& form, QPushButton* button, int timeout_ms = 60000) {
  return RunToEnd(
      form, [button] { button->click(); }, timeout_ms);
}

// Inherited by a test class (after QObject); NewFolder() belongs in its init().
class WindowFixture {
 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  TestDialogs dialogs_;

  void NewFolder() {
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = TestDialogs();
  }
  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::path(dir_->path().toStdString()) / name;
  }
  std::filesystem::path IniPath() const { return Path("binrepack-gui.ini"); }

  // A main window with its settings in the folder, shown.
  std::unique_ptr<MainWindow> MakeForm() {
    auto form = std::make_unique<MainWindow>(IniPath(), &dialogs_);
    form->show();
    return form;
  }
};

}  // namespace binrepack::testing
