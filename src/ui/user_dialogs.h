// Everything the window asks of the user goes through one object, so tests can answer it.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

class QWidget;

namespace binrepack {

// A question with its choices, shown as a message box.
struct Question {
  QString id;  // names the question for tests and logs ("StopRun", "CloseDuringRun", ...)
  QString title;
  QString text;
  QStringList choices;
  int default_choice = 0;  // the choice Enter takes
  int escape_choice = -1;  // the choice Escape takes; -1: the last
};

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  // The index of the chosen choice, or -1 when the box was closed without one.
  virtual int Ask(QWidget* parent, const Question& question);
  // Closes the question of that id while it is shown (its Ask returns -1); nothing when it is
  // not shown.
  virtual void CloseQuestion(const QString& id);
  // A message with one button.
  virtual void Inform(QWidget* parent, const QString& id, const QString& title,
                      const QString& text);
  // A file to open or to save, empty when the user cancels.
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& filter);
  // `filter` as QFileDialog takes it ("PNG pictures (*.png)"); empty: every file.
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& suggested,
                               const QString& filter = {});
  // Shows a folder in the system's file manager.
  virtual void OpenFolder(const QString& folder);
};

// The dialogs used when no other object is set: message boxes and the system's dialogs.
UserDialogs& DefaultUserDialogs();

// Gives a message box room for its whole title, which a narrow box would cut.
void FitTitle(QWidget& box, const QString& title);

// A file-system path from a field's text, and back.
std::filesystem::path ToPath(const QString& text);
QString FromPath(const std::filesystem::path& path);

}  // namespace binrepack
