#pragma once
// The station page, the station windows, the song list's handlers and the detail tabs, wired
// into the main window. Entry points for the main window's commands:
//   StationPageDelete / StationPageProperties / StationPageStartRecord / StationPageFind
//   (the station page's Delete, Properties, Start record and Find when it is the current view),
//   and the station functions of app/stations/station_page.h (StationRecordingQueued,
//   StationRecordingUnqueued, GoToStationRecording, PMAddtoLiveBroadcastmanagerClick,
//   PMenuGototheiteminLBMClick).
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/stations/song_list_commands.h"
#include "app/stations/station_page.h"

class QDialog;
class QMenu;
class QToolBar;
class QTreeWidget;
class TBrackwenmain;
class TLiveBroadcaseInfowin;
class TLiveBroadcaseGroupWin;
class TSearchLBWin;
class TUpdateLBRecordedFilesMemo;
class TShowLiveBroadcastLogWin;
class TMP3InfoWin;
class TMP3StreamsInfo;
class TViewFileInfoWin;

class TStationWindows : public QObject, public DetailTabsView {
  Q_OBJECT
 public:
  explicit TStationWindows(TBrackwenmain& win);
  ~TStationWindows() override;

  // Shows a window modally; tests put in their own so that nothing waits in exec().
  std::function<void(QDialog*)> ShowModal;

  TLiveBroadcaseInfowin* StationDialog = nullptr;
  TLiveBroadcaseGroupWin* GroupDialog = nullptr;
  TSearchLBWin* SearchWin = nullptr;
  TUpdateLBRecordedFilesMemo* RecordedFileDialog = nullptr;
  TShowLiveBroadcastLogWin* LogWin = nullptr;
  TMP3InfoWin* Mp3InfoWin = nullptr;
  TMP3StreamsInfo* Mp3StreamsInfoWin = nullptr;
  TViewFileInfoWin* FileInfoWin = nullptr;
  QMenu* SongMenu = nullptr;
  QToolBar* LogsToolBar = nullptr;

  // The song list's selected songs (each its task's), in row order.
  std::vector<TSongRef> SelectedSongs() const;
  // Enabling and visibility of the song list's popup for the selection.
  void PrepareSongMenu();

  // DetailTabsView
  void SetInfoListCaptions() override;
  void ShowTaskInfo(int32_t taskNo) override;
  void ShowStreamInfo(int32_t taskNo) override;
  void ClearSongList() override;
  void ShowConnLog(int32_t taskNo, int32_t connNo) override;
  void ClearLogList() override;
  void SetLogButton(int32_t button, bool visible, bool enabled, bool down) override;
  void ShowMirrorList(int32_t taskNo) override;
  void BringPanelToFront(int32_t panel) override;

 private:
  void OpenStationDialog(uint8_t mode, int32_t entryNo, const std::string& name, const std::string& url);
  void OpenGroupDialog(uint8_t mode, int32_t entryNo);
  void SongMenuDelete();
  void SongMenuCopy();
  void SongMenuUpdateTag();

  TBrackwenmain& win_;
  // The main window's station page, kept here: this object outlives the window's own part
  // (it is deleted with the window's children).
  StationPageView* page_ = nullptr;
  SongListActions song_actions_;
};

// Creates the windows and connects the handlers (called once by the main window).
void WireStationWindows(TBrackwenmain& win);
TStationWindows* StationWindowsOf(const TBrackwenmain& win);
// Rebuilds the station tree and expands its first node.
void FillStationTree(TBrackwenmain& win);
// WM_SHOWLBGROUPWIN and WM_SHOWLBINFOWIN: the dialog shown modally with its current mode.
int64_t HandleStationMessage(TBrackwenmain& win, uint32_t msg);

// The station page's commands for the main window's dispatchers (current view 3).
void StationPageDelete(TBrackwenmain& win);
void StationPageProperties(TBrackwenmain& win);
void StationPageStartRecord(TBrackwenmain& win);
void StationPageFind(TBrackwenmain& win);
