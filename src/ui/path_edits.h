// One-line path fields with a browse button inside the field.
#pragma once

#include <QLineEdit>
#include <QString>

namespace binrepack {

// The folder a browse dialog opens in: the one the field names (`path_is_folder`) or the one
// holding its file; the user's home folder when that does not exist or the field is empty.
QString BrowseStartFolder(const QString& path, bool path_is_folder);

// A file-name field; the browse button opens the file-open dialog with the given filter.
class FileNameEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit FileNameEdit(QWidget* parent = nullptr);

  // Qt's filter string, e.g. "BIN files (*.bin);;All (*)".
  void SetFilter(const QString& filter) { filter_ = filter; }
  const QString& Filter() const { return filter_; }

  // The text without the enclosing quotes the user may have typed.
  QString FileName() const;

 public slots:
  void Browse();

 private:
  QString filter_;
};

// A folder field; the browse button opens the folder dialog.
class DirectoryEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DirectoryEdit(QWidget* parent = nullptr);

 public slots:
  void Browse();
};

}  // namespace binrepack
