#pragma once
// The song list of an ICY recording (MP3StreamsList): one row per song that is not removed,
// each row holding its task and the song's 1-based position in that task's
// DownTaskInfo.Mp3Songs. Columns can be deleted, as the station-recorder layout does.
#include <QAbstractTableModel>

#include <vector>

#include "app/shell/task_info_lists.h"
#include "app/stations/song_list_commands.h"

class TSongListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Column { Title, Size, Folder, LocalFile, Number };

  explicit TSongListModel(QObject* parent = nullptr);

  void SetRows(std::vector<TSongRow> rows);
  void ClearRows();
  // A recording's new song: the row goes last (size "0", state 1).
  void AddRecordingRow(int32_t taskNo, int32_t songNo, const std::string& title);
  // The state (image) of the row of a task's song; false when the song has no row.
  bool SetSongState(int32_t taskNo, int32_t songNo, int32_t state);
  // The size text of the row of a task's song; false when the song has no row.
  bool SetSongSize(int32_t taskNo, int32_t songNo, const std::string& text);
  // Takes out the row of a task's song; false when the song has no row.
  bool RemoveSongRow(int32_t taskNo, int32_t songNo);
  const std::vector<TSongRow>& Rows() const { return rows_.Rows(); }
  // The song of a row (zeros outside).
  TSongRef SongOf(int row) const { return rows_.SongOf(row); }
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
  void RowChanged(int row);

  std::vector<Col> cols_;
  TSongRowList rows_;
};
