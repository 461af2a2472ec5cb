#pragma once
// What the core asks of the main window's controls. The Qt window implements MainView and
// installs itself with SetMainView; tests install a recording double. Requests go through
// ViewRequest, which calls the view at once on the main thread and, from any other thread,
// posts the call to the main window's queue (it never waits, so it is safe under DownTaskLock).
#include <cstdint>
#include <functional>
#include <string>

class MainView {
 public:
  virtual ~MainView() = default;

  // Station tree (LiveBroadcaseVST): repaint.
  virtual void RefreshStationTree() {}
  // Recordings list of the selected station (LBRecordsVST): add a row for the task, repaint.
  virtual void AddStationRecordRow(int32_t taskNo) {}
  // Station tree: show a station the engine added below its group (ShowLiveBroadcastChild).
  virtual void ShowStationChild(int32_t entryNo) {}
  // Streaming checker: enable its Check button (ButtCheck).
  virtual void EnableCheckerButton() {}
  // Connection log list of the detail area (LogListView): empty it.
  virtual void ClearConnLogList() {}
  // Task list (HarluneTaskVST): when the task has a row, repaint it and remove its child rows.
  virtual void ResetTaskRow(int32_t taskNo) {}
  // Tray icon: stop cycling and show icon 0.
  virtual void StopTrayAnimation() {}
  // The "Please wait" window: close it when it is shown.
  virtual void ClosePleaseWait() {}

  // ---- Worker threads, watchdog and statistics (MainHub) ----
  // Tray icon: start cycling its icons from icon 0.
  virtual void StartTrayAnimation() {}
  // Tray balloon with the information icon, shown for the given seconds.
  virtual void ShowTrayBalloon(const std::string& title, const std::string& text, int32_t seconds) {}
  // Radio panel: button caption "Download", address edit editable with the window colour,
  // speed label empty.
  virtual void ResetRadioPanel() {}
  // Streaming checker: caption of its Check button (ButtCheck), text of its status label.
  virtual void SetCheckerButtonCaption(const std::string& caption) {}
  virtual void SetCheckerStatus(const std::string& text) {}
  // Status bar: the overall speed ("12.5k/s"; empty clears it) and the capture caption.
  virtual void SetSpeedText(const std::string& text) {}
  virtual void SetCaptureCaption(const std::string& text) {}
  // Repaint of the list of the page in front.
  virtual void RepaintTaskList() {}
  virtual void RepaintStationRecords() {}
  virtual void RepaintPodcastList() {}
  // Podcast tree (PodcastListVST): a node for the subscription (itemNo 0) or for its episode.
  virtual void AppendPodcastNode(int32_t taskNo, int32_t itemNo) {}
  // Finished-episode list: a row for the episode task that just finished.
  virtual void AddFinishedEpisodeRow(int32_t taskNo) {}
  // Task information list of the detail area for a task.
  virtual void ShowTaskInfo(int32_t taskNo) {}
  // A row of a connection log list: target 0 the detail area's log tab (LogListView), 1 the
  // streaming checker's list; image 0-4 by log kind, 5 for any other.
  virtual void AppendTaskLogRow(int32_t target, const std::string& time, const std::string& text,
                                int32_t image) {}
  // Modal windows the messages open.
  virtual void ShowMetafileUrls() {}
  virtual void ShowShutdownWindow() {}

  // ---- Radio panel lines from a reply's ICY header lines (any task's reply) ----
  enum class RadioInfoLine { Bitrate, Genre, Url, StreamName };
  // BitrateInfo, GenreInfo, UrlInfo or StreamName shows the text (as the line gave it).
  virtual void SetRadioInfoLine(RadioInfoLine line, const std::string& text) {}

  // ---- Song list of an ICY recording (MP3StreamsList) and RadioDownloadedSize ----
  // Asked only while the task is the one shown (SelTaskNo); the window applies them only while
  // its detail tab is the song list and, for the size texts, the list has rows.
  // A new row: state index taskNo x 10000 + songNo, caption the title, image 1, sub-item "0".
  virtual void AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) {}
  // The image of a song's row (2 once the song is finished).
  virtual void SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) {}
  // RadioDownloadedSize shows the task's size; the last row's first sub-item the song's size.
  virtual void ShowMp3StreamSizes(int32_t taskNo, const std::string& downloaded, const std::string& lastSong) {}
};

// The installed view; nullptr when none (requests are then dropped).
void SetMainView(MainView* view);
MainView* GetMainView();

// Runs fn on the installed view, on the main thread (see above).
void ViewRequest(std::function<void(MainView&)> fn);
