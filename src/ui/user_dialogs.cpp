/*
 * Puts questions, messages and file choices to the user with Qt's message boxes and the system's
 * dialogs. Ask and Inform name their box by its id, which is how CloseQuestion, called while the
 * box's own event loop runs, finds it among the open windows. Both widen the box for its title
 * before showing it. Paths cross between Qt strings and std::filesystem in the platform's own
 * encoding.
 */
#include "ui/user_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

namespace binrepack {

int UserDialogs::Ask(QWidget* parent, const Question& question) {
  QMessageBox box(QMessageBox::Question, question.title, question.text, QMessageBox::NoButton,
                  parent);
  box.setObjectName(question.id);
  QList<QAbstractButton*> buttons;
  for (int i = 0; i < question.choices.size(); ++i) {
    // With three choices and an escape choice of -1, this gives 2, the last one.
    const int escape =
        question.escape_choice >= 0 ? question.escape_choice : question.choices.size() - 1;
    QPushButton* button = box.addButton(
        question.choices[i], i == escape ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (i == question.default_choice) box.setDefaultButton(button);
    if (i == escape) box.setEscapeButton(button);
    buttons << button;
  }
  FitTitle(box, question.title);
  box.exec();
  // The position in this list is the choice's index, whatever order the platform lays the buttons
  // out in. With no button clicked the lookup finds nothing and gives -1.
  return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

void UserDialogs::Inform(QWidget* parent, const QString& id, const QString& title,
                         const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setObjectName(id);
  // Keeps Qt from reading characters such as "<" in the message as markup.
  box.setTextFormat(Qt::PlainText);
  FitTitle(box, title);
  box.exec();
}

QString UserDialogs::OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                                  const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString UserDialogs::SaveFileName(QWidget* parent, const QString& title, const QString& suggested,
                                  const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

void UserDialogs::CloseQuestion(const QString& id) {
  // A box shown by Inform under the same id is closed too, since it carries its id the same way.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    // done() ends the box's exec() with no button clicked.
    if (box && box->isVisible() && box->objectName() == id) box->done(-1);
  }
}

void UserDialogs::OpenFolder(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

UserDialogs& DefaultUserDialogs() {
  static UserDialogs dialogs;
  return dialogs;
}

void FitTitle(QWidget& box, const QString& title) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // The title bar holds the title, the window's icon and its buttons: leave room for them.
  const QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
  const int title_width = QFontMetrics(title_font).horizontalAdvance(title);
  // A title 400 pixels wide asks for 400 + 100 + 140 = 640.
  const int width = title_width + title_width / 4 + 140;
  // A new last row of no height across the columns forces the width through the layout, which then
  // owns the spacer.
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

std::filesystem::path ToPath(const QString& text) {
#ifdef _WIN32
  return std::filesystem::path(text.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

}  // namespace binrepack
