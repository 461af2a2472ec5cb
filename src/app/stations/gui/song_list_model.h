#pragma once
// The song list of an ICY recording (MP3StreamsList): one row per song that is not removed,
// each row holding the song's 1-based position in DownTaskInfo.Mp3Songs. Columns can be
// deleted, as the station-recorder layout does.
#include <QAbstractTableModel>

#include <vector>

#include "app/shell/task_info_lists.h"

class TSongListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Column { Title, Size, Folder, LocalFile, Number };

  explicit TSongListModel(QObject* parent = nullptr);

  void SetRows(std::vector<TSongRow> rows);
  void ClearRows();
  // A recording's new song: the row goes last.
  void AppendRow(TSongRow row);
  // The state (image) of the row of a song; false when the song has no row.
  bool SetSongState(int32_t songNo, int32_t state);
  // The size text of the last row.
  void SetLastRowSize(const std::string& text);
  const std::vector<TSongRow>& Rows() const { return rows_; }
  // The song number (1-based) of a row, 0 outside.
  int32_t SongNoOf(int row) const;
  void SetCaption(int column, const QString& caption);
  bool DeleteColumn(int column);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Col {
    Column Kind;
    QString Caption;
  };
  std::vector<Col> cols_;
  std::vector<TSongRow> rows_;
};
