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
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void TSongListModel::ClearRows() { SetRows({}); }

void TSongListModel::AppendRow(TSongRow row) {
  const int at = int(rows_.size());
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

bool TSongListModel::SetSongState(int32_t songNo, int32_t state) {
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].SongNo != songNo) continue;
    rows_[r].SongState = state;
    emit dataChanged(index(int(r), 0), index(int(r), columnCount() - 1));
    return true;
  }
  return false;
}

void TSongListModel::SetLastRowSize(const std::string& text) {
  if (rows_.empty()) return;
  const int last = int(rows_.size()) - 1;
  rows_.back().SizeText = text;
  emit dataChanged(index(last, 0), index(last, columnCount() - 1));
}

int32_t TSongListModel::SongNoOf(int row) const {
  return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].SongNo : 0;
}

void TSongListModel::SetCaption(int column, const QString& caption) {
  if (column < 0 || size_t(column) >= cols_.size()) return;
  cols_[size_t(column)].Caption = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

bool TSongListModel::DeleteColumn(int column) {
  if (column < 0 || size_t(column) >= cols_.size()) return false;
  beginRemoveColumns(QModelIndex(), column, column);
  cols_.erase(cols_.begin() + column);
  endRemoveColumns();
  return true;
}

int TSongListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int TSongListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(cols_.size());
}

QVariant TSongListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= rows_.size() ||
      size_t(index.column()) >= cols_.size())
    return {};
  const TSongRow& r = rows_[size_t(index.row())];
  if (role == Qt::UserRole) return r.SongNo;
  if (role == Qt::DecorationRole) {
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
