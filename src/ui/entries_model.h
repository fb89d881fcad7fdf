// The table of an archive's entries in the entries window, and its filter.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <vector>

#include "archive/bin_archive.h"

namespace binrepack {

// One entry as the window shows it.
struct EntryRow {
  int number = 0;  // 1-based, in scan order
  BinEntry entry;
  std::string name;  // the entry's file name, e.g. 00001.tim
  bool compressed = false;
  bool truncated = false;      // the data runs past the end of the archive
  int64_t unpacked_size = -1;  // the entry file's length; -1 while not known
  QString unpacked_error;      // why it could not be known (a damaged stream)
  QString status;              // of the folder's file: "unchanged", "changed", "missing", ...
};

class EntriesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kNumber,
    kName,
    kKind,
    kInfo,
    kOffset,
    kStoredSize,
    kUnpackedSize,
    kCompressed,
    kStatus,  // empty while the folder does not exist
    kColumnCount
  };
  // The role that sorts: numbers as numbers, names as texts.
  static constexpr int kSortRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  void SetRows(std::vector<EntryRow> rows);
  // The unpacked size of row `row` (0-based) became known, or why it cannot be.
  void SetUnpackedSize(int row, int64_t size, const QString& error);
  // The status of every row's file (in scan order), or none (empty texts).
  void SetStatuses(const std::vector<QString>& statuses);
  const EntryRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
  const std::vector<EntryRow>& Rows() const { return rows_; }
  // The row of an entry file's name, or -1.
  int RowOfName(const QString& name) const;

 private:
  std::vector<EntryRow> rows_;
};

// Sorts by EntriesModel::kSortRole and keeps the rows whose name contains the filter text
// (ignoring case), whose kind is the filter's number, or whose status is the filter's word
// ("changed", "missing").
class EntriesFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit EntriesFilter(QObject* parent = nullptr);
  void SetFilterText(const QString& text);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  QString text_;
};

}  // namespace binrepack
