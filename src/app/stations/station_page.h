#pragma once
// The station page of the main window: the station tree (LiveBroadcaseVST), the recordings of
// the selected station (LBRecordsVST) and their commands. The window implements StationPageView
// over its widgets and forwards each event to one function below; everything runs on the main
// thread. The table itself is stations/station_table.h.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/task_tree_views.h"
#include "stations/station_table.h"
#include "stations/station_tasks.h"

// Where dropped nodes land relative to the target node.
enum class TAttachMode { InsertBefore, AddChildLast, InsertAfter };
// The drop effect by the keys held: Ctrl alone copies, Alt (with or without Ctrl) links.
enum class TDropEffect { Move, Copy, Link };

class StationPageView : public LiveBroadcastTree {
 public:
  // ---- station tree ----
  virtual void ClearTree() = 0;
  virtual std::vector<Node> RootNodes() const = 0;
  virtual std::vector<Node> ChildNodes(Node node) const = 0;
  // Selected nodes in the order they were selected.
  virtual std::vector<Node> SelectedNodes() const = 0;
  virtual void ClearSelection() = 0;
  // Adds the node to the selection and scrolls it into view.
  virtual void SelectNode(Node node) = 0;
  virtual bool IsFavCopyNode(Node node) const { return GetNodeData(node).FavCopy != 0; }
  // Moves a node (with its subtree) next to or below target.
  virtual void MoveNode(Node node, Node target, TAttachMode mode) = 0;
  virtual void RepaintTree() = 0;

  // ---- recordings list ----
  virtual void FillRecords(const TTaskView& view) = 0;
  virtual void ClearRecords() = 0;
  // Task numbers of the selected rows, in selection order.
  virtual std::vector<int32_t> SelectedRecords() const = 0;
  virtual void RemoveSelectedRecords() = 0;
  // Clears the list's selection, selects the task's first row and scrolls to it; false when
  // the task has no row.
  virtual bool SelectRecord(int32_t taskNo) = 0;
  virtual void RepaintRecords() = 0;

  // ---- menu items and messages ----
  // Items: "PMenuGotoLiveBroadcastNode", "TButDeleteLive", "PMenuGotodownloadcategory".
  virtual void SetCommandEnabled(const std::string& item, bool on) = 0;
  virtual void Inform(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
};

// What the page's commands call outside the page.
struct StationPageActions {
  std::function<void()> OpenGroupDialogAdd;
  std::function<void(int32_t entryNo)> OpenGroupDialogEdit;
  std::function<void()> OpenStationDialogAdd;
  // Station dialog in add mode with the name and address preset.
  std::function<void(const std::string& name, const std::string& url)> OpenStationDialogPreset;
  std::function<void(int32_t entryNo)> OpenStationDialogEdit;
  std::function<void()> OpenSearch;
  // Ctrl+N in the page's lists: the add-address window.
  std::function<void()> OpenAddAddress;
  std::function<void(int32_t taskNo)> OpenRecordProperties;
  std::function<void(int32_t taskNo)> OpenRecordLog;
  // Selects the "Live Broadcast Manager" category, brings the page to the front (view 3) and
  // enables the main toolbar's add and delete buttons.
  std::function<void()> BringPageToFront;
  // The shell's "open" on a file, and "Explore" on a folder (empty: with no folder).
  std::function<void(const std::string& path)> ShellOpen;
  std::function<void(const std::string& folder)> ShellExplore;
  // Brings the download page forward with the task selected.
  std::function<void(int32_t taskNo)> ShowInDownloadCategory;
};

// The page the window installs; GotoLiveBroadcastNode and the station branches of the main
// window's commands use it. nullptr: none (those calls then only change the table).
void SetStationPage(StationPageView* view, StationPageActions* actions);
StationPageView* GetStationPageView();
StationPageActions* GetStationPageActions();

// Texts of the page's own messages.
inline constexpr const char* StationModuleHiddenText =
    "Live Manager Module is hidden, can not operate the action.";
inline constexpr const char* StationGroupDeletedLine =
    "The live broadcast group was deleted, so change the category to Dowloaded";

// The download modes of the station dialogs' stream-kind lists, in index order.
std::vector<std::string> StreamKindItems();

// ---- the station tree ----

// Rebuilds the tree: the favourites node first, then every top-level entry with its children;
// favourite stations inside a group also get a copy under the favourites node.
void FillLiveBroadcastTree(StationPageView& tree);
// Cell text (columns 0 name, 1 records, 2 next recording, 3 comment, 4 URL); empty during exit.
std::string StationTreeCellText(int32_t entryNo, int column);
// Image of the main column; -1 none.
int32_t StationTreeImage(int32_t entryNo);
std::string StationTreeHint(int32_t entryNo);

// Selection changed: the selection key, the recordings list and the menu states.
void LiveBroadcaseVSTChange(StationPageView& view);
// A node was collapsed while something was selected: it becomes the only selection.
void LiveBroadcaseVSTCollapsed(StationPageView& view, LiveBroadcastTree::Node node);
// Whether the selected nodes may be dropped on target.
bool LiveBroadcaseVSTDragOver(StationPageView& view, LiveBroadcastTree::Node target);
// Drop of the selected nodes on target.
void LiveBroadcaseVSTDragDrop(StationPageView& view, LiveBroadcastTree::Node target,
                              TAttachMode mode, TDropEffect effect);
// True when the entry with id `id` is ancestorId itself or filed (at any depth) below it.
bool LiveBroadcastIsWithin(int32_t id, int32_t ancestorId);

void TButAddLiveGroupClick(const StationPageActions& actions);
void TButAddLiveClick(const StationPageActions& actions);
void TButLiveUpdateClick(StationPageView& view, const StationPageActions& actions);
void TButDeleteLiveClick(StationPageView& view);
void TButtStartRecordClick(StationPageView& view);
void DownButFindBroadcastClick(const StationPageActions& actions);
void PMAddtoFavoriteBroadcastsClick(StationPageView& view);
void PMenuGotoLiveBroadcastNodeClick(StationPageView& view);

// Switches to the station page and selects the station (entry number) and its recording (task
// number, 0 none).
void GotoLiveBroadcastNode(int32_t entryNo, int32_t taskNo);

// ---- the recordings list ----

// The fields the list shows, copied under DownTaskLock.
struct TStationRecordSnapshot {
  bool Valid = false;
  std::string LocalPath, TaskTime, SourceURL, Comment, ScheTime;
  int32_t IsFolder = 0, State = 0, Percent = 0, UrlProtocol = 0, RedirectProtocol = 0;
  int32_t PartsJoined = 0, PartQuan = 0, JoinPercent = 0, Speed = 0, ElapsedSecs = 0;
  int32_t RemainSecs = 0, RunningPimsQuan = 0, PimsQuan = 0, SeqNo = 0;
  int64_t TotalSize = 0, Duration = 0, BytesReceived = 0, LastTimestamp = 0;
  uint8_t MmshTransport = 0, HttpStreamMode = 0, IsLive = 0, WmRtspTransport = 0;
};
TStationRecordSnapshot SnapshotStationRecord(int32_t taskNo);

// Size in compact form ("0", "512B", "1.5K", "2.0M", "1.0G"), or plain with DispSizeUnit 1.
std::string CompactSizeText(int64_t bytes);
// Seconds as h:m:s without leading zeros.
std::string HmsText(int64_t seconds);
// Cell text of the list (columns 0-14); empty during exit and without a station key.
std::string StationRecordCellText(const TStationRecordSnapshot& task, int column);
// Image of the main column; -1 none.
int32_t StationRecordImage(const TStationRecordSnapshot& task, bool expanded);

void LBRecordsVSTDblClick(StationPageView& view, const StationPageActions& actions);
// The popup opens: "Show in download category" enabled for one recording in state 0, 1, 5 or 6.
void PMLBRecordsVSTPopup(StationPageView& view);
void ButtLiveStopClick(StationPageView& view);
void PMLBRecordsVST_DeleteClick(StationPageView& view);
void PMLBRecordsVST_PropertiesClick(StationPageView& view, const StationPageActions& actions);
void PMLBRecordsVST_ShowLogClick(StationPageView& view, const StationPageActions& actions);
void PMLBOpenContainingFolderClick(StationPageView& view, const StationPageActions& actions);
void PMenuGotodownloadcategoryClick(StationPageView& view, const StationPageActions& actions);

// ---- the download list's items and the main window's station branches ----

// "Add to Live Broadcast Manager" for a task: the station dialog with the task's host and address.
void PMAddtoLiveBroadcastmanagerClick(int32_t taskNo, const StationPageActions& actions);
// "Show in Live Broadcast Manager" for a task: the message when the module is hidden, else the
// jump to the task's station. Returns the message shown, empty when none.
std::string PMenuGototheiteminLBMClick(int32_t taskNo);
// "Go to" of the message and find windows for a task: a station recording jumps to its
// station; true when the task was one.
bool GoToStationRecording(int32_t taskNo);
