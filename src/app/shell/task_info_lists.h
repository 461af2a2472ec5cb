#pragma once
// The detail lists of a task: the twelve information rows, the songs of an ICY recording, the
// mirror addresses and a connection's log. Values are built from a copy of the task's fields taken
// under DownTaskLock, so a worker's update is never seen half-way.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tasks/mp3_stream_info.h"

inline constexpr int InfoListRowQuan = 12;
using TInfoListTexts = std::array<std::string, InfoListRowQuan>;

// The fields the lists show, copied out of one task.
struct TTaskInfoSnapshot {
  bool Valid = false;
  int32_t TaskNo = 0;
  std::string SourceURL, Comment, LocalPath, LocalPath2, TaskTime;
  int32_t IsFolder = 0;
  int64_t TotalSize = 0, TotalSize2 = 0;
  int64_t Duration = 0, Duration2 = 0;
  int64_t BytesReceived = 0, BytesReceived2 = 0;
  uint8_t IsLive = 0;
  uint8_t StreamKind = 0;
  int32_t State = 0;
  int32_t Percent = 0;
  int32_t PartsJoined = 0, PartQuan = 0, JoinPercent = 0;
  int32_t Resumable = 0;
  uint8_t StreamSet = 0;
  std::string IcyName, IcyGenre, StreamTitle;
  std::vector<TMP3StreamingLocalInfo> Mp3Songs;
  std::vector<std::string> LogLines;  // of the connection asked for
};

// Copies a task's fields under DownTaskLock; Valid is false for a task number outside the
// table. connNo (1-based) chooses the connection whose log lines are copied, 0 none.
TTaskInfoSnapshot SnapshotTaskInfo(int32_t taskNo, int32_t connNo = 0);

// Row captions: the message texts "URL", "Comment", "Local File", "Size", "Time Length", "Rate",
// "Date", "Resumable", "Streams", "Broadcaster", "Genre", "StreamTitle".
TInfoListTexts InfoListCaptions();
// The values of the rows for a task (empty rows for no task, or a StreamSet other than 1 or 2).
TInfoListTexts InfoListValues(const TTaskInfoSnapshot& task);
// Row 5.
std::string InfoProgressText(const TTaskInfoSnapshot& task);
// Row 8: the stream kind's name; empty for an unknown kind.
std::string StreamKindText(int32_t streamKind);

// Song size: empty below 1, "n Byte", then "%0.2f" with "K", "M" or "G".
std::string SongSizeText(int64_t size);

struct TSongRow {
  int32_t TaskNo = 0;  // the recording the song belongs to
  int32_t SongNo = 0;  // 1-based position in its DownTaskInfo.Mp3Songs
  std::string Title, SizeText, Folder, FileName;
  int32_t SongState = 0;
};
// One row per song that is not removed (state 4), in array order.
std::vector<TSongRow> SongRows(const TTaskInfoSnapshot& task);
// The broadcaster panel: "  " + "Broadcaster" + ": " + the ICY name.
std::string BroadcasterPanelText(const TTaskInfoSnapshot& task);

// The mirror list: the task's mirror addresses in order; none for a task outside the table.
std::vector<std::string> MirrorUrlRows(int32_t taskNo);

struct TLogRow {
  std::string Caption;  // from the second character up to before the first "|"
  std::string Text;     // after the "|"
  int32_t ImageIndex = 31;
};
// The connection log of a snapshot taken with a connection number.
std::vector<TLogRow> ConnLogRows(const TTaskInfoSnapshot& task);
