/*
 * Holds the rows of the entries table and serves them in two forms: text for display, and raw
 * values under kSortRole for the proxy to sort by. Rows arrive whole through SetRows, which resets
 * the model; SetUnpackedSize and SetStatuses then fill in cells by source row and announce just
 * those cells. The filter reads its cells back through the display role, so it matches what the
 * table shows.
 */
#include "ui/entries_model.h"

#include <utility>

namespace binrepack {

namespace {

// Pads with zeros up to `digits` and does not cut a longer value: Hex(0x1a, 4) gives 001A.
QString Hex(uint32_t value, int digits) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

int EntriesModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and the cells of a table have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EntriesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant EntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kNumber:
      return tr("Number");
    case kName:
      return tr("Name");
    case kKind:
      return tr("Kind");
    case kInfo:
      return tr("Info");
    case kOffset:
      return tr("Offset");
    case kStoredSize:
      return tr("Stored size");
    case kUnpackedSize:
      return tr("Unpacked size");
    case kCompressed:
      return tr("Compressed");
    case kStatus:
      return tr("Status");
    default:
      return {};
  }
}

QVariant EntriesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const EntryRow& row = rows_[static_cast<size_t>(index.row())];
  const BinEntry& entry = row.entry;
  if (role == kSortRole) {
    // Raw values, because as texts 1000 would sort before 200.
    switch (index.column()) {
      case kNumber:
        return row.number;
      case kName:
        return QString::fromStdString(row.name);
      case kKind:
        return entry.kind;
      case kInfo:
        return entry.info;
      case kOffset:
        return entry.offset;
      case kStoredSize:
        return entry.size;
      case kUnpackedSize:
        // Entries not yet measured and damaged ones hold -1 here, so in ascending order they come
        // before those of a known size.
        return static_cast<qlonglong>(row.unpacked_size);
      case kCompressed:
        return row.compressed;
      case kStatus:
        return row.status;
      default:
        return {};
    }
  }
  if (role == Qt::TextAlignmentRole) {
    return index.column() == kName || index.column() == kStatus
               ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
               : QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role == Qt::ToolTipRole) {
    if (index.column() == kUnpackedSize && !row.unpacked_error.isEmpty()) {
      return row.unpacked_error;
    }
    if (row.truncated) return tr("The data runs past the end of the archive");
    return {};
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kNumber:
      return row.number;
    case kName:
      return QString::fromStdString(row.name);
    case kKind:
      return entry.kind;
    case kInfo:
      return Hex(entry.info, 4);
    case kOffset:
      return Hex(entry.offset, 8);
    case kStoredSize:
      return static_cast<qulonglong>(entry.size);
    case kUnpackedSize:
      // The error is tested first: a damaged row's size is -1 too and would otherwise look as if
      // it were still awaited.
      if (!row.unpacked_error.isEmpty()) return tr("damaged");
      if (row.unpacked_size < 0) return row.truncated ? tr("cut off") : QStringLiteral("...");
      return static_cast<qlonglong>(row.unpacked_size);
    case kCompressed:
      return row.compressed ? tr("yes") : tr("no");
    case kStatus:
      return row.status;
    default:
      return {};
  }
}

void EntriesModel::SetRows(std::vector<EntryRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void EntriesModel::SetUnpackedSize(int row, int64_t size, const QString& error) {
  // A row out of range is dropped without a signal.
  if (row < 0 || row >= rowCount()) return;
  EntryRow& entry = rows_[static_cast<size_t>(row)];
  entry.unpacked_size = size;
  entry.unpacked_error = error;
  const QModelIndex cell = index(row, kUnpackedSize);
  emit dataChanged(cell, cell);
}

void EntriesModel::SetStatuses(const std::vector<QString>& statuses) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    // A list shorter than the table clears the rows past its end, so an empty list clears the
    // whole column.
    rows_[i].status = i < statuses.size() ? statuses[i] : QString();
  }
  if (!rows_.empty()) emit dataChanged(index(0, kStatus), index(rowCount() - 1, kStatus));
}

int EntriesModel::RowOfName(const QString& name) const {
  const std::string wanted = name.toStdString();
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Exact comparison, case included; the first match wins.
    if (rows_[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

EntriesFilter::EntriesFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(EntriesModel::kSortRole);
}

void EntriesFilter::SetFilterText(const QString& text) {
  text_ = text.trimmed();
  invalidateRowsFilter();
}

bool EntriesFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  if (text_.isEmpty()) return true;
  const QAbstractItemModel* model = sourceModel();
  const QString name =
      model->index(source_row, EntriesModel::kName, source_parent).data().toString();
  if (name.contains(text_, Qt::CaseInsensitive)) return true;
  const QString status =
      model->index(source_row, EntriesModel::kStatus, source_parent).data().toString();
  // The whole word must match: with a partial match, "changed" would bring in "unchanged" as well.
  if (!status.isEmpty() && status.compare(text_, Qt::CaseInsensitive) == 0) return true;
  bool number = false;
  const int kind = text_.toInt(&number);
  // toInt gives 0 for text that is not a number, so without this test such text would match the
  // entries of kind 0.
  return number &&
         model->index(source_row, EntriesModel::kKind, source_parent).data().toInt() == kind;
}

}  // namespace binrepack
