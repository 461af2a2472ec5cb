#pragma once
// What the core asks of the main window's controls, one narrow interface per subject. The Qt
// window implements them all (MainView) and installs itself with SetMainView; tests install a
// recording double for the subjects they watch with InstallView. Requests go through
// ViewRequest, which calls the view at once on the main thread and, from any other thread,
// posts the call to the main window's queue (it never waits, so it is safe under DownTaskLock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// Tray icon and its balloons.
class TrayRequests {
 public:
  virtual ~TrayRequests() = default;
  // Start cycling the icons from icon 0.
  virtual void StartTrayAnimation() = 0;
  // Stop cycling and show icon 0.
  virtual void StopTrayAnimation() = 0;
  // Balloon with the information icon, shown for the given seconds.
  virtual void ShowTrayBalloon(const std::string& title, const std::string& text, int32_t seconds) = 0;
};

// Station tree (LiveBroadcaseVST) and the recordings list of the selected station (LBRecordsVST).
class StationTreeRequests {
 public:
  virtual ~StationTreeRequests() = default;
  // Station tree: repaint.
  virtual void RefreshStationTree() = 0;
  // Recordings list: add a row for the task, repaint.
  virtual void AddStationRecordRow(int32_t taskNo) = 0;
  // Station tree: show a station the engine added below its group (ShowLiveBroadcastChild).
  virtual void ShowStationChild(int32_t entryNo) = 0;
  // Recordings list: repaint when it is the page in front.
  virtual void RepaintStationRecords() = 0;
};

// Streaming checker.
class CheckerRequests {
 public:
  virtual ~CheckerRequests() = default;
  // Enable its Check button (ButtCheck).
  virtual void EnableCheckerButton() = 0;
  // Caption of its Check button, text of its status label.
  virtual void SetCheckerButtonCaption(const std::string& caption) = 0;
  virtual void SetCheckerStatus(const std::string& text) = 0;
  // A check's result, record checkNo (1-based) of CheckMediaInfos with these values.
  virtual void ShowCheckResult(int32_t checkNo, int64_t durationMs, int64_t size, bool live) = 0;
  // The "URLs" button: shown once a checked metafile gave addresses.
  virtual void ShowMetafileUrlsButton() = 0;
};

// Connection log lists.
class ConnLogRequests {
 public:
  virtual ~ConnLogRequests() = default;
  // The detail area's list (LogListView): empty it.
  virtual void ClearConnLogList() = 0;
  // A row: target 0 the detail area's log tab (LogListView), 1 the streaming checker's list;
  // image 0-4 by log kind, 5 for any other.
  virtual void AppendTaskLogRow(int32_t target, const std::string& time, const std::string& text,
                                int32_t image) = 0;
};

// Task list (HarluneTaskVST) and the task information list of the detail area.
class TaskListRequests {
 public:
  virtual ~TaskListRequests() = default;
  // When the task has a row, repaint it and remove its child rows.
  virtual void ResetTaskRow(int32_t taskNo) = 0;
  // Repaint when it is the page in front.
  virtual void RepaintTaskList() = 0;
  // Task information list of the detail area for a task.
  virtual void ShowTaskInfo(int32_t taskNo) = 0;
  // When the task has a row, expand it (its child rows show).
  virtual void ExpandTaskNode(int32_t taskNo) = 0;
};

// Windows the core opens or closes.
class WindowRequests {
 public:
  virtual ~WindowRequests() = default;
  // The "Please wait" window: close it when it is shown.
  virtual void ClosePleaseWait() = 0;
  // Modal windows the messages open.
  virtual void ShowMetafileUrls() = 0;
  virtual void ShowShutdownWindow() = 0;
};

// Radio panel.
class RadioPanelRequests {
 public:
  virtual ~RadioPanelRequests() = default;
  // Button caption "Download", address edit editable with the window colour, speed label empty.
  virtual void ResetRadioPanel() = 0;
  // Lines from a reply's ICY header lines (any task's reply): BitrateInfo, GenreInfo, UrlInfo
  // or StreamName shows the text (as the line gave it).
  enum class RadioInfoLine { Bitrate, Genre, Url, StreamName };
  virtual void SetRadioInfoLine(RadioInfoLine line, const std::string& text) = 0;
};

// Status bar: the overall speed ("12.5k/s"; empty clears it) and the capture caption.
class StatusBarRequests {
 public:
  virtual ~StatusBarRequests() = default;
  virtual void SetSpeedText(const std::string& text) = 0;
  virtual void SetCaptureCaption(const std::string& text) = 0;
};

// Podcast page: its tree (PodcastListVST) and the finished-episode list.
class PodcastListRequests {
 public:
  virtual ~PodcastListRequests() = default;
  // Repaint when it is the page in front.
  virtual void RepaintPodcastList() = 0;
  // A node for the subscription (itemNo 0) or for its episode.
  virtual void AppendPodcastNode(int32_t taskNo, int32_t itemNo) = 0;
  // A row for the episode task that just finished.
  virtual void AddFinishedEpisodeRow(int32_t taskNo) = 0;
};

// Song list of an ICY recording (MP3StreamsList) and RadioDownloadedSize. Asked only while the
// task is the one shown (SelTaskNo); the window applies them only while its detail tab is the
// song list and, for the size texts, the list has rows. A row is its task's song: the list may
// hold rows of several recordings, whose song numbers repeat.
class SongListRequests {
 public:
  virtual ~SongListRequests() = default;
  // A new row: state index taskNo x 10000 + songNo, caption the title, image 1, sub-item "0".
  virtual void AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) = 0;
  // The image of a song's row (2 once the song is finished).
  virtual void SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) = 0;
  // A song that ended without a file (state 4): its row leaves the list.
  virtual void RemoveMp3SongRow(int32_t taskNo, int32_t songNo) = 0;
  // RadioDownloadedSize shows the task's size; the song's row its size.
  virtual void ShowMp3StreamSizes(int32_t taskNo, int32_t songNo, const std::string& downloaded,
                                  const std::string& songSize) = 0;
};

// Mirror list of the detail area (MirrorURLList). Asked only while the task is the one shown
// (SelTaskNo); the window applies it only while its detail tab is the mirror list (InfoTabMode 4).
class MirrorListRequests {
 public:
  virtual ~MirrorListRequests() = default;
  // The rows become the task's mirror addresses, one each, in order (none empties the list).
  virtual void ShowMirrorRows(int32_t taskNo, const std::vector<std::string>& urls) = 0;
};

// Every subject: what the main window implements.
class MainView : public TrayRequests,
                 public StationTreeRequests,
                 public CheckerRequests,
                 public ConnLogRequests,
                 public TaskListRequests,
                 public WindowRequests,
                 public RadioPanelRequests,
                 public StatusBarRequests,
                 public PodcastListRequests,
                 public SongListRequests,
                 public MirrorListRequests {};

namespace view_detail {
template <class V>
std::atomic<V*>& Slot() {
  static std::atomic<V*> slot{nullptr};
  return slot;
}
template <class... V>
struct Subjects {};
using MainViewSubjects = Subjects<MainView, TrayRequests, StationTreeRequests, CheckerRequests, ConnLogRequests,
                                  TaskListRequests, WindowRequests, RadioPanelRequests, StatusBarRequests,
                                  PodcastListRequests, SongListRequests, MirrorListRequests>;
template <class V, class T>
void InstallIfImplemented(T* view) {
  if constexpr (std::is_base_of_v<V, T>) Slot<V>().store(view);
}
template <class T, class... V>
void InstallEach(T* view, Subjects<V...>) {
  (InstallIfImplemented<V>(view), ...);
}
// The view type a request's callable takes (its one parameter, by reference).
template <class F>
struct RequestArg;
template <class C, class V>
struct RequestArg<void (C::*)(V&) const> {
  using type = V;
};
template <class C, class V>
struct RequestArg<void (C::*)(V&)> {
  using type = V;
};
// Runs fn at once on the main thread, else posts it to the main window's queue.
void OnMainThread(std::function<void()> fn);
}  // namespace view_detail

// The installed view of one subject; nullptr when none (its requests are then dropped).
template <class V>
void InstallView(V* view) {
  view_detail::Slot<V>().store(view);
}
template <class V>
V* InstalledView() {
  return view_detail::Slot<V>().load();
}
// Installs view for every subject it implements; the other subjects keep what they had.
template <class T>
void InstallViews(T* view) {
  view_detail::InstallEach(view, view_detail::MainViewSubjects{});
}

// Installs view for every subject; nullptr removes every installed view.
void SetMainView(MainView* view);
MainView* GetMainView();

// Runs fn on the view installed for the subject fn takes (a lambda taking one of the interfaces
// above by reference), on the main thread (see above).
template <class F>
void ViewRequest(F fn) {
  using V = typename view_detail::RequestArg<decltype(&F::operator())>::type;
  view_detail::OnMainThread([fn = std::move(fn)]() mutable {
    if (V* v = InstalledView<V>()) fn(*v);
  });
}
