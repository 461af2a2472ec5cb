#pragma once
// The small windows of the station page without their widgets: the group dialog, the search
// window, the recorded-file dialog and the log window of a recording.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/stations/station_page.h"

// ---- group dialog (TLiveBroadcaseGroupWin) ----
struct TGroupForm {
  std::string Name, Memo, Url;
};
struct TGroupDialogState {
  uint8_t EditMode = 0;  // 0 add, 1 edit
  uint8_t ViewOnly = 0;
  int32_t EditIndex = 0;
};
void GroupFormShow(TGroupForm& form, const TGroupDialogState& state);
struct TGroupOkResult {
  bool Closed = false;
  std::string Message;
  std::string Focus;
  int32_t EntryNo = 0;
};
TGroupOkResult GroupFormOk(const TGroupForm& form, const TGroupDialogState& state, StationPageView* tree);

// ---- search window (TSearchLBWin) ----
// The search loop runs while it is set; "Stop" clears it.
extern bool LBSearchRunning;
extern std::vector<std::string> LiveSearchResults;

class SearchLBView {
 public:
  virtual ~SearchLBView() = default;
  virtual std::string NameFilter() const = 0;
  virtual std::string CommentFilter() const = 0;
  virtual std::string UrlFilter() const = 0;
  virtual void ClearFilters() = 0;
  virtual void ClearResults() = 0;
  virtual void AddResult(int32_t entryNo) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  // Stop enabled, Search and Clear disabled while searching; the other way round after.
  virtual void SetSearching(bool on) = 0;
  // Runs the window's pending messages (Stop may be pressed meanwhile).
  virtual void ProcessMessages() = 0;
};
void SearchLiveBroadcasts(SearchLBView& view);
void ButtStopSearchLBClick();
void ButtClearClick(SearchLBView& view);
// Result columns 0-6: name, bit rate, comment, URL, country, media type, records.
std::string SearchResultCellText(int32_t entryNo, int column);
// Image of a result: 1 station, 0 group, -1 none.
int32_t SearchResultImage(int32_t entryNo);
// Double-click on a result: the station tree's first node of that entry becomes its only
// selection.
void FindBroadcastVSTDblClick(int32_t entryNo, StationPageView& tree);

// ---- recorded-file dialog (TUpdateLBRecordedFilesMemo) ----
struct TRecordedFileForm {
  std::string Url;
  int32_t StreamKind = 0;
  int32_t Threads = 1;
  std::string Memo;
};
struct TRecordedFileState {
  uint8_t PrevStreamKind = 0;
  int32_t RecordTaskNo = 0;
};
void RecordedFileFormShow(TRecordedFileForm& form, TRecordedFileState& state);
// Threads held within 1-10.
int32_t ClampRecordThreads(int32_t value);
// A stream kind chosen: empty when accepted, else the message (and the previous kind is back).
std::string RecordedFileStreamKindChange(TRecordedFileForm& form, TRecordedFileState& state);
// OK: stream kind and memo; a new connection count only while the task is not running, with its
// connection records resized in step. False when the task is running and the count was kept.
bool RecordedFileFormOk(const TRecordedFileForm& form, const TRecordedFileState& state);

// ---- log window (TShowLiveBroadcastLogWin) ----
struct TLogRowText {
  std::string Caption, SubItem;
};
// "Copy Selected Log": caption, four blanks, first sub-item and CR LF per selected row.
std::string CopySelectedLogText(const std::vector<TLogRowText>& selected);
