#pragma once
// The task list's commands: start, stop, download again, start and stop all, delete, copy,
// and the task menu's item states. Each works on the task numbers of the selected nodes (in
// selection order) or of all nodes (in tree order), changes the records, the waiting queue and
// the counters, and leaves the real starts and stops to WM_STARTQUEUEDTASKS and
// WM_STOPDOWNTHREAD. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

// What the commands ask of the window.
class TTaskCommandView {
 public:
  virtual ~TTaskCommandView() = default;
  // Yes/No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void Inform(const std::string& text) = 0;
  // False when the clipboard could not be set.
  virtual bool SetClipboardText(const std::string& text) = 0;
};

inline constexpr const char* TxtDownloadAllQuestion = "Are you sure to download all?";
inline constexpr const char* TxtStopAllQuestion = "Are you sure to stop all?";
inline constexpr const char* TxtDownloadAgainQuestion =
    "Do you want to download the selected task(s) again?";
inline constexpr const char* TxtConverterStopQuestion = "Converting, continue to stop?";

// Start (PMNStartDownClick).
void PMNStartDownClick(const std::vector<int32_t>& selected);
// Download All (PMNAllDownClick): asks first.
void PMNAllDownClick(TTaskCommandView& view, const std::vector<int32_t>& allInTreeOrder);
// Queues the unfinished children of a folder task, going into sub-folders.
void StartFolderChildren(int32_t folderTaskNo);
// Stop (PMNStopDownClick).
void PMNStopDownClick(const std::vector<int32_t>& selected);
// Takes the waiting children of a folder task out of the queue and stops the running ones.
void StopFolderChildren(int32_t folderTaskNo);
// Download Again (PMNRestartDownClick): asks first.
void PMNRestartDownClick(TTaskCommandView& view, const std::vector<int32_t>& selected);
// Stop All: asking (PMNAllStopClick) or not (the tray's PMStopAllClick).
void PMNAllStopClick(TTaskCommandView& view);
void PMStopAllClick();
// Delete on the download page: the selected tasks that are deleted (state 4), whose nodes the
// window removes. Recounts the categories and posts WM_TASKLISTCHANGED when anything is selected.
std::vector<int32_t> DeleteListTasks(const std::vector<int32_t>& selected);
// The converter's stop of the Stop button: asks, then stops every busy encoder slot.
void StopConverter(TTaskCommandView& view);

// Copy URLs to Clipboard: one address per line, each ending in CR LF. Addresses are copied
// without user and password.
std::string CopyUrlsText(const std::vector<int32_t>& selected);
void PMenuCopyURLClick(TTaskCommandView& view, const std::vector<int32_t>& selected);

// Puts a text on the clipboard with the clipboard watch off meanwhile; errors are swallowed.
void CopyToClipboard(TTaskCommandView& view, const std::string& text);

// Item states of the task menu (PMenuHarlunePopup).
struct TTaskMenuState {
  bool SetLiveItems = false;  // false: the three items below are left as they are
  bool AddToLiveManager = false;
  bool ShowInLiveManager = false;
  bool ShowInPodcast = false;
  bool SetConvert = false;  // "Convert the downloaded  files ..." is set too
  bool Convert = false;
};
TTaskMenuState PMenuHarlunePopup(const std::vector<int32_t>& selected, int32_t selCategoryId);
