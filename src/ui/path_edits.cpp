/*
 * Gives each path field a trailing icon whose click runs that field's Browse, which opens a dialog
 * near the current text and writes the choice back with native separators.
 */
#include "ui/path_edits.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStyle>

namespace binrepack {

QString BrowseStartFolder(const QString& path, bool path_is_folder) {
  if (path.isEmpty()) return QDir::homePath();
  const QFileInfo info(path);
  if (path_is_folder && info.isDir()) return info.absoluteFilePath();
  // Only one level up is tried, for a missing folder too: "C:/games/new" starts in "C:/games" if
  // that exists, otherwise at home.
  const QFileInfo parent(info.absolutePath());
  return parent.isDir() ? parent.absoluteFilePath() : QDir::homePath();
}

FileNameEdit::FileNameEdit(QWidget* parent) : QLineEdit(parent) {
  QAction* browse =
      addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  browse->setToolTip(tr("Browse"));
  connect(browse, &QAction::triggered, this, &FileNameEdit::Browse);
}

QString FileNameEdit::FileName() const {
  const QString value = text();
  // A lone quote both starts and ends the text, so the size check keeps it from counting as an
  // enclosing pair.
  if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.mid(1, value.size() - 2);
  }
  return value;
}

void FileNameEdit::Browse() {
  const QString chosen =
      QFileDialog::getOpenFileName(this, QString(), BrowseStartFolder(FileName(), false), filter_);
  // A cancelled dialog returns an empty string, and the field then keeps its text.
  if (!chosen.isEmpty()) setText(QDir::toNativeSeparators(chosen));
}

DirectoryEdit::DirectoryEdit(QWidget* parent) : QLineEdit(parent) {
  QAction* browse =
      addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  browse->setToolTip(tr("Browse"));
  connect(browse, &QAction::triggered, this, &DirectoryEdit::Browse);
}

void DirectoryEdit::Browse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QString(), BrowseStartFolder(text(), true));
  if (!chosen.isEmpty()) setText(QDir::toNativeSeparators(chosen));
}

}  // namespace binrepack
