/*
 * Shows a TSongRowList to Qt views as a flat table. Each change to the rows or columns is wrapped
 * in the matching begin/end or changed signal, so attached views stay in step. Rows are found by
 * task and song number, while cells are chosen by the Kind stored in cols_, not by a fixed column
 * number; that keeps the texts right after a column is deleted.
 */
#include "app/stations/gui/song_list_model.h"

#include "app/shell/gui/image_lists.h"
#include "app/stations/song_list_commands.h"

TSongListModel::TSongListModel(QObject* parent) : QAbstractTableModel(parent) {
  cols_ = {{Column::Title, "Stream Artist - Title"},
           {Column::Size, "Size"},
           {Column::Folder, "Folder"},
           {Column::LocalFile, "Local File"},
           {Column::Number, ""}};
}

void TSongListModel::SetRows(std::vector<TSongRow> rows) {
  // A reset makes views drop their selection and current item, since the old indexes mean nothing
  // for the new rows.
  beginResetModel();
  rows_.Assign(std::move(rows));
  endResetModel();
}

void TSongListModel::ClearRows() { SetRows({}); }

void TSongListModel::AddRecordingRow(int32_t taskNo, int32_t songNo, const std::string& title) {
  // The old row count is the index of the new last row: with 3 rows the insert is announced at 3.
  // rows_ must therefore append, or views would show the wrong row as new.
  const int at = rowCount();
  beginInsertRows(QModelIndex(), at, at);
  rows_.AddRecordingRow(taskNo, songNo, title);
  endInsertRows();
}

// Repaints the whole row, as a change may show in more than one cell. A negative row is the "not
// found" result of the setters below and emits nothing.
void TSongListModel::RowChanged(int row) {
  if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

bool TSongListModel::SetSongState(int32_t taskNo, int32_t songNo, int32_t state) {
  const int row = rows_.SetState(taskNo, songNo, state);
  RowChanged(row);
  return row >= 0;
}

bool TSongListModel::SetSongSize(int32_t taskNo, int32_t songNo, const std::string& text) {
  const int row = rows_.SetSizeText(taskNo, songNo, text);
  RowChanged(row);
  return row >= 0;
}

bool TSongListModel::RemoveSongRow(int32_t taskNo, int32_t songNo) {
  // Qt needs the row number before the row goes, and a begin call without a removal would upset
  // the views, so the search comes first.
  const int row = rows_.Find(taskNo, songNo);
  if (row < 0) return false;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.Remove(taskNo, songNo);
  endRemoveRows();
  return true;
}

void TSongListModel::SetCaption(int column, const QString& caption) {
  if (column < 0 || size_t(column) >= cols_.size()) return;
  cols_[size_t(column)].Caption = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

// Later columns move down by one: after deleting column 1, Size, the Folder column is number 1.
// Several deletions by original number should run from the highest down.
bool TSongListModel::DeleteColumn(int column) {
  if (column < 0 || size_t(column) >= cols_.size()) return false;
  beginRemoveColumns(QModelIndex(), column, column);
  cols_.erase(cols_.begin() + column);
  endRemoveColumns();
  return true;
}

int TSongListModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : int(rows_.Rows().size());
}

int TSongListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(cols_.size());
}

QVariant TSongListModel::data(const QModelIndex& index, int role) const {
  // The casts also catch negative numbers, which become huge and fail the range test.
  if (!index.isValid() || size_t(index.row()) >= rows_.Rows().size() || size_t(index.column()) >= cols_.size())
    return {};
  const TSongRow& r = rows_.Rows()[size_t(index.row())];
  // The song number is available from any column, whichever ones remain.
  if (role == Qt::UserRole) return r.SongNo;
  if (role == Qt::DecorationRole) {
    // Only the title cell carries the state icon.
    if (cols_[size_t(index.column())].Kind != Column::Title) return {};
    return ImageListIcon(TImageList::Main, SongRowImage(r.SongState));
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (cols_[size_t(index.column())].Kind) {
    case Column::Title: return QString::fromStdString(r.Title);
    case Column::Size: return QString::fromStdString(r.SizeText);
    case Column::Folder: return QString::fromStdString(r.Folder);
    case Column::LocalFile: return QString::fromStdString(r.FileName);
    case Column::Number: return QString::number(r.SongNo);
  }
  return {};
}

QVariant TSongListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      size_t(section) < cols_.size())
    return cols_[size_t(section)].Caption;
  return {};
}
