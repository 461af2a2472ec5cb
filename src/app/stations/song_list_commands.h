#pragma once
// The song list of an ICY recording (MP3StreamsList) without its widget: row images, the
// double-click, the popup and its commands; the three song and file information windows; and
// the detail area's tab switch (InfoTabSetChange).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/task_info_lists.h"

struct SongListActions {
  // The shell's "open" on a file; the file manager on a folder.
  std::function<void(const std::string& path)> ShellOpen;
  std::function<void(const std::string& folder)> ShellExplore;
};

// Image of a row by the song's state: 0 -> 9, 1 -> 75, 2 -> 41, 3 -> 17, any other 9.
int32_t SongRowImage(int32_t songState);

// The song a row stands for: the list may hold the rows of several recordings, so a song is
// its task's (1-based) song.
struct TSongRef {
  int32_t TaskNo = 0;
  int32_t SongNo = 0;
  bool operator==(const TSongRef&) const = default;
};

// The rows of the song list in the order they came. The recorder's requests name a task's
// song and change that song's row only.
class TSongRowList {
 public:
  void Assign(std::vector<TSongRow> rows) { rows_ = std::move(rows); }
  // A song that begins recording: last row, size "0", state 1.
  void AddRecordingRow(int32_t taskNo, int32_t songNo, const std::string& title);
  // The row of a task's song; -1 when it has none.
  int Find(int32_t taskNo, int32_t songNo) const;
  // The state (image) and the size text of a task's song: the row changed, -1 when none.
  int SetState(int32_t taskNo, int32_t songNo, int32_t state);
  int SetSizeText(int32_t taskNo, int32_t songNo, const std::string& text);
  // Takes out the row of a task's song: the row it was, -1 when none.
  int Remove(int32_t taskNo, int32_t songNo);
  // The song of a row; zeros outside the list.
  TSongRef SongOf(int row) const;
  const std::vector<TSongRow>& Rows() const { return rows_; }

 private:
  std::vector<TSongRow> rows_;
};

// A song's file and state, copied under DownTaskLock; Valid false for a missing task or song.
struct TSongFileInfo {
  bool Valid = false;
  std::string Path, Folder, FileName, Title;
  int64_t Size = 0;
  int32_t State = 0;
};
TSongFileInfo SongFileInfo(int32_t taskNo, int32_t songNo);

// Double-click with exactly one row selected: a finished song whose file exists is opened.
void MP3StreamsListDblClick(const std::vector<TSongRef>& selectedSongs, const SongListActions& actions);

struct TSongPopupState {
  bool OpenFolderEnabled = false, DeleteEnabled = false, CopyEnabled = false;
  bool DeleteVisible = false, CopyVisible = false, UpdateVisible = false;
};
TSongPopupState MP3StreamsPopup(size_t selectedCount);

// "Open Containing Folder" for the first selected song: its folder when the file exists, else
// DefaultDownToPath.
void SongOpenContainingFolder(const std::vector<TSongRef>& selectedSongs, const SongListActions& actions);

// "Delete" (confirmed): every selected song that is not recording gets state 4 (and its file
// deleted with deleteFiles, unless another task's record names that file, FindOtherTaskWithFile;
// a task that named the deleted file then names its last song still there, NameLastKeptSong).
// Returns the songs whose rows go, last first.
std::vector<TSongRef> DeleteSongRows(const std::vector<TSongRef>& selectedSongs, bool deleteFiles);
// "Copy": title|size|folder|file|number per selected row, CR LF after each, trimmed.
struct TSongRowText {
  std::string Title, Size, Folder, FileName;
  int32_t SongNo = 0;
};
std::string CopySongRowsText(const std::vector<TSongRowText>& rows);
// "Update MP3 ID3V1": empty when the information window may open for the song, else the message
// (also when the file at the song's name is one another task's record names).
std::string SongTagUpdateRefusal(int32_t taskNo, int32_t songNo);

// ---- TMP3InfoWin ----
extern const std::array<const char*, 25> Id3GenreItems;
struct TMp3InfoForm {
  std::string FileName, Title, Artist, Album, Year, Comment, Genre, Track;
};
void Mp3InfoFormShow(TMp3InfoForm& form, int32_t taskNo, int32_t songNo);
struct TMp3InfoSaveResult {
  bool Closed = false;
  std::string Message;
};
TMp3InfoSaveResult Mp3InfoFormSave(const TMp3InfoForm& form, int32_t taskNo, int32_t songNo);
inline constexpr const char* Id3UpdateOkText = "Update MP3 ID3v1 information OK.";
inline constexpr const char* Id3UpdateFailedText = "Update MP3 ID3v1 information Failed.";

// ---- TMP3StreamsInfo ----
struct TMp3StreamsInfoRow {
  std::string Title, Size, Folder, FileName, ArrayID;
};
std::string Mp3StreamsInfoCaption(int32_t taskNo);
std::vector<TMp3StreamsInfoRow> Mp3StreamsInfoRows(int32_t taskNo);

// ---- TViewFileInfoWin ----
struct TViewFileInfo {
  std::string FileName, Title, Artist, Year, Album, Comment;
};
// Nothing provides the outside tag reader, so only the path is shown.
TViewFileInfo ViewFileInfoFill(int32_t taskNo);

// ---- detail tabs (InfoTabSet) ----
class DetailTabsView {
 public:
  virtual ~DetailTabsView() = default;
  virtual void SetInfoListCaptions() = 0;
  virtual void ShowTaskInfo(int32_t taskNo) = 0;
  virtual void ShowStreamInfo(int32_t taskNo) = 0;
  virtual void ClearSongList() = 0;
  virtual void ShowConnLog(int32_t taskNo, int32_t connNo) = 0;
  virtual void ClearLogList() = 0;
  // Log buttons 1-8.
  virtual void SetLogButton(int32_t button, bool visible, bool enabled, bool down) = 0;
  // MirrorURLList: the task's mirror addresses; empty for task 0.
  virtual void ShowMirrorList(int32_t taskNo) = 0;
  // 0 InfoList, 1 Mp3StreamingFilesPanel, 2 LogViewPanel, 3 MirrorURLList.
  virtual void BringPanelToFront(int32_t panel) = 0;
};
void InfoTabSetChange(int32_t tab, DetailTabsView& view);
// The connection count of a task changed: while the log tab is shown (InfoTabMode 2) its
// buttons follow the connections of the shown task (SelTaskNo) and connection 1's log is shown.
void ResetConnLogTab(DetailTabsView& view);
