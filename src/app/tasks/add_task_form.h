#pragma once
// The add-task dialog's decisions, without widgets: what each control shows in the three modes
// (one address, an address list, the properties of a task), the click rules, "Save as
// default", and OK, which appends the new tasks or writes the edited one back. The window only
// copies values between its controls and TAddTaskForm and shows what the results ask for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tasks/categories.h"

// The dialog's own state besides its controls; callers set the first fields before a show.
struct TAddTaskDialogState {
  int32_t PropertiesMode = 0;  // 0 new tasks, 1 properties of EditTaskNo
  int32_t AddMode = 0;         // 0 one address, 2 address list
  int32_t EditTaskNo = 0;
  int32_t FromClipboard = 0;
  uint8_t ZipPreviewList = 0;
  std::string ZipEntryText;
  int32_t ZipRangeStart = 0, ZipRangeEnd = 0;
  std::string PendingUrl, PendingComment;
  uint8_t FieldsModified = 0;
  uint8_t NameTyped = 0;
  uint8_t PrevStreamKind = 0;
  bool ConverterLink = false;  // the address is the converter download link
};

// Pages of the dialog, in tab order.
enum class AddTaskPage { AllUrls, General, ListGeneral, Advance, Scheduler, Mirror, MediaClip };

// One row of the address list. Icon is the row's stream kind (0-5); -1 none (list-file rows,
// stream kind 6), which counts as kind 0.
struct TAddUrlRow {
  bool Checked = true;
  int32_t Icon = -1;
  std::string Url, Extension, Information, Name, ZipEntry;
  bool operator==(const TAddUrlRow&) const = default;
};

// The controls' values and states, named after the controls.
struct TAddTaskForm {
  // Layout
  std::string Caption;
  bool UrlPanelVisible = true;
  bool AllUrlsTab = false, GeneralTab = true, ListGeneralTab = false;
  AddTaskPage ActivePage = AddTaskPage::General;
  // Address and single "General" page
  std::string DownURL;
  int32_t StreamKind = 0;         // -1: no item selected (a subscription)
  bool StreamKindPodcast = false;  // the box shows "Podcast" as an editable text
  bool StreamKindEnabled = true;
  std::vector<TCategoryComboRow> CategoryRows;
  std::vector<int32_t> CategoryMap;  // FileCategories position of each row
  int32_t CategoryRow = -1;
  bool CategoryEnabled = true;
  std::vector<std::string> FolderItems;  // RecentFolders
  std::string DownToPath;
  bool FolderEnabled = true;  // DownToPathList, SaveAsName, ButtSelectFolder, DefaultDir
  std::string FreeSpace = "Disk Free Space:";
  std::string SaveAsName;
  std::string Comment;  // DownMemo
  // Address list and its "General" page
  std::vector<TAddUrlRow> Rows;
  std::vector<TCategoryComboRow> ListCategoryRows;
  std::vector<int32_t> ListCategoryMap;
  int32_t ListCategoryRow = -1;
  std::string ListDownToPath;
  std::string ListFreeSpace = "Disk Free Space:";
  std::string SelectedCount;
  bool UpdateItemEnabled = false;  // ButtUpdate of the list's menu
  // Advance
  bool Authentication = false, AuthEditable = false;
  std::string AuthName, AuthPassword;
  std::string UserAgent, Referer;
  int32_t PimsQuan = 2;
  bool PimsQuanEnabled = true;
  bool AutoDownloadUrls = false, RealResponse = false, SplitTagSongs = true,
       OptimalImageQuality = false;
  // Scheduler (tab hidden) and the hidden groups
  bool Scheduler = false, PlanEnabled = false;
  int32_t PlanYear = 1900, PlanMonth = 1, PlanDay = 1;
  int64_t PlanTimeMs = 0;  // time of day
  std::string ZipPassword;
  bool UseMultiProxy = false;
  // Mirror URLs (tab hidden)
  std::vector<std::string> Mirrors;
  // Media clip: times of day in milliseconds
  bool ClipRange = false, ClipEnabled = false;
  int64_t ClipFromMs = 0, ClipToMs = 0;
  // Bottom row
  bool AtOnce = false, FromLorvenchet = false;
};

// Today and now, as the show and OK see them.
struct TAddTaskClock {
  int32_t Year = 2000, Month = 1, Day = 1;
  int64_t NowMs = 0;  // time of day
};
TAddTaskClock AddTaskClockNow();

// Stream-kind items of the dialog's box: captions and the icon each shows.
struct TStreamKindItem {
  const char* Caption;
  int32_t Icon;
};
extern const TStreamKindItem AddTaskStreamKinds[7];
// ImageList2 index of a row's stream kind (0-5); -1 for any other.
int32_t StreamKindIcon(int32_t kind);
// User-agent choices in their order.
extern const char* const AddTaskAgents[9];

// Fixed addresses the dialog compares with or opens; empty, nothing in the program sets them (an
// empty one switches its rule off or opens nothing).
extern std::string ConverterDownloadLink;
extern std::string AddTaskHelpPage;
extern std::string FlvHelpPage;

// The dialog's own texts.
inline constexpr const char* AddTxtErrorOccued = "Error Occued.";
inline constexpr const char* AddTxtCanNotFindFile = "Can not find file: ";
inline constexpr const char* AddTxtErrorFile = "Error file: ";
inline constexpr const char* AddTxtStartBiggerThanEnd = "<Start Time> can not be bigger than <End Time>";
inline constexpr const char* AddTxtFailedToAdd = "Failed to add the URL for downloading.";
inline constexpr const char* AddTxtPleaseInputUrl = "Please input url";
inline constexpr const char* AddTxtProtocolError = "protocol error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM";
inline constexpr const char* AddTxtUrlExists = "The URL exists, please input other URL";
inline constexpr const char* AddTxtCheckerOnlyReal =
    "In current version, <Streaming Checker> only support RealMedia Streaming.\r\n"
    "We will support other streaming media in next version.";
inline constexpr const char* AddTxtTargetExists = "The file exists already, can not rename to: ";
inline constexpr const char* AddTxtListAddRunning = "URL(s) are being added, please wait.";

// "a/b.mp3" gives "mp3"; empty for a leading "/", no dot, or a "/" after the last dot. Read on
// the address as names read it (UrlForName): no login, no fragment.
std::string GetUrlExtension(const std::string& url);
int32_t CountCheckedRows(const std::vector<TAddUrlRow>& rows);
// "Selected: n".
std::string SelectedCountText(const std::vector<TAddUrlRow>& rows);
// "Disk Free Space: 12.50G" for the folder's file system; `old` when it reports nothing.
std::string FreeSpaceText(const std::string& folder, const std::string& old);

// FormShow: fills the form for the state's mode. clipboard gives the clipboard's text.
void AddTaskFormShow(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskClock& now,
                     const std::function<std::string()>& clipboard, std::string& message);
// FormClose: what every way of closing resets.
void AddTaskFormClose(TAddTaskDialogState& s, TAddTaskForm& f);

// Click rules. Each sets the dependent states; the ones the user edits set FieldsModified.
void SchedulerClicked(TAddTaskDialogState& s, TAddTaskForm& f);
void AtOnceClicked(TAddTaskDialogState& s, TAddTaskForm& f);
void AuthenticationClicked(TAddTaskDialogState& s, TAddTaskForm& f);
void ClipRangeClicked(TAddTaskForm& f);
// 0 or below gives 1, above 8 gives 8.
int32_t ClampPimsQuan(int32_t value);
// The address changed (new modes only): name, stream kind, user agent for MP3 streams.
void DownURLChanged(const TAddTaskDialogState& s, TAddTaskForm& f);
// The user picked a stream kind. Empty when accepted; else the message, and the previous kind
// is back. prompt: the refusal goes to the prompt window with FlvHelpPage.
std::string StreamKindChosen(TAddTaskDialogState& s, TAddTaskForm& f, int32_t kind, bool& prompt);
// A category row chosen (new modes): its folder into the page's folder box.
void CategoryChosen(const TAddTaskDialogState& s, TAddTaskForm& f, bool listPage);
void DefaultDirClicked(TAddTaskForm& f);
// Leaving a folder box: the folder rule of the settings (absolute, control bytes dropped,
// trailing "/"); a relative text is left as typed.
std::string FolderBoxLeft(const std::string& text);
// Leaving the rename box: \ / : * ? " < > | dropped from the trimmed text.
std::string SaveAsNameLeft(const std::string& text);

// "Save as default": the page's entries become the defaults of later tasks and are written to
// [default] of the settings file. False when the file refused a key.
bool SaveToDefault(const TAddTaskDialogState& s, const TAddTaskForm& f, const TAddTaskClock& now);
// The message when SaveToDefault fails: "Failed to write " and the settings file's name.
std::string SaveToDefaultFailedText();

// What OK asks of the window and the main window.
struct TAddTaskOkActions {
  std::function<void(const std::string&)> Inform;
  std::function<bool(const std::string&)> AskYesNo;
  std::function<void()> HideDialog;
  // The "Please wait" window of a long list: shown, its gauge, closed.
  std::function<void(bool)> ShowPleaseWait;
  std::function<void(int32_t)> SetPleaseWaitPercent;
  std::function<void()> ProcessMessages;
  std::function<void()> RefreshCategoryTree;
  std::function<void()> SendTaskListChanged;
  // The connection-log tab shows another connection count for the task.
  std::function<void(int32_t taskNo)> ResetConnLogTab;
  // The rows of a list add: true before the first, false after the last. The task list may
  // show the rows it gains in between all at once at the end.
  std::function<void(bool)> HoldTaskRows;
};

struct TAddTaskOkResult {
  bool Close = false;
  std::string Message;         // shown before anything else
  std::string FocusControl;    // control to focus
  bool ShowMediaClip = false;  // bring the "Media Clip" page forward
  int32_t TasksAdded = 0;
  int32_t FirstTaskNo = 0;
};

// A list add runs (it processes messages between rows): the add commands wait for it.
extern std::atomic<bool> ListAddRunning;

// ButtOKClick.
TAddTaskOkResult AddTaskOk(TAddTaskDialogState& s, TAddTaskForm& f, const TAddTaskOkActions& a,
                           const TAddTaskClock& now);

// Address-list menu and events.
void SelectAllRows(TAddTaskForm& f, bool checked);

// The filter window's lists and choices.
struct TFilterEntry {
  std::string Text;
  bool Checked = false;
};
struct TAddFilter {
  std::vector<TFilterEntry> Hosts, Extensions;
  int HostSelectAll = 2;  // 0 unchecked, 1 grey, 2 checked
  int ExtensionSelectAll = 0;
  bool SpecificStrings = false;
  std::vector<std::string> Strings;  // one a line
  bool Streams[6] = {true, true, true, true, true, true};
};
inline constexpr const char* FilterNoneText = "(None)";
extern const TStreamKindItem FilterStreamItems[6];
// On show: the hosts (checked) and extensions (unchecked) of the rows, all streams checked.
void FilterShow(TAddFilter& filter, const std::vector<TAddUrlRow>& rows);
// A select-all box clicked: every entry follows it (grey unchecks).
void FilterSelectAllClicked(std::vector<TFilterEntry>& list, int state);
// An entry's check changed: the select-all state that follows.
int FilterSelectAllState(const std::vector<TFilterEntry>& list);
// OK: every row checked by whether it passes; then the count text.
void FilterApply(const TAddFilter& filter, TAddTaskForm& f);

// Row editor "Update": OK with the edited values. Empty when taken into the row; else the
// message (the editor stays open).
std::string RowEditorOk(TAddUrlRow& row, const std::string& url, const std::string& memo,
                        const std::string& localFile, int32_t kind);
// Mirror window OK (updateIndex -1 adds). Empty when taken; else the message.
std::string MirrorOk(std::vector<std::string>& mirrors, const std::string& text, int updateIndex);
// "Add to site manager": scheme, host and port of the address; false (and the message) for an
// address it does not take.
bool SiteManagerAddress(const std::string& url, std::string& site);
// "Check the Streaming Media Information": the message to show, or empty with `url` for the
// checker.
std::string CheckerAddress(const std::string& text, std::string& url);
