#pragma once
// The streaming checker (TMediaCheckerWin) and its metafile address window
// (TDispURLinMetaFilesWin): probe an address with a hidden media-check task, then cut the
// stream into time ranges and add one recording task per range. The check's result reaches
// the window through a view request (ShowCheckResult); nothing here runs on a worker.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr const char* CheckerTxtSchemeError = "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM";
inline constexpr const char* CheckerTxtOnlyReal =
    "In current version, <Streaming Checker> only support RealMedia Streaming.\r\n"
    "We will support other streaming media in next version.";
inline constexpr const char* CheckerTxtComment = "Check Media Infomation";

// One row of the range list: its texts and the times they stand for (ms).
struct TCheckerRange {
  std::string From, To;
  int64_t FromMs = 0, ToMs = 0;
};

class MediaCheckerView {
 public:
  virtual ~MediaCheckerView() = default;
  virtual std::string DownUrlText() const = 0;
  virtual void SetDownUrlText(const std::string& text) = 0;
  virtual void SetCheckCaption(const std::string& caption) = 0;
  virtual void SetCheckEnabled(bool enabled) = 0;
  virtual void SetStatusText(const std::string& text) = 0;        // LabelStatusInfo
  virtual void SetStatusBoxCaption(const std::string& text) = 0;  // BGoxStatus
  virtual void SetUrlsButtonVisible(bool visible) = 0;
  virtual void SetFileCountPanelVisible(bool visible) = 0;
  // LabelTimeLength, LabelSize, LabelLive, LabelAverageTimeLength.
  virtual void SetInfoTexts(const std::string& time, const std::string& size, const std::string& live) = 0;
  virtual void SetAverageText(const std::string& text) = 0;
  virtual int32_t FilesCount() const = 0;
  virtual void SetFilesCount(int32_t count) = 0;
  virtual void SetRangeBoxCaption(const std::string& text) = 0;  // GBoxRange
  // The time pickers, as ms since midnight (whole seconds).
  virtual int64_t StartTimeMs() const = 0;
  virtual int64_t EndTimeMs() const = 0;
  virtual void ResetTimes() = 0;  // both 00:00:00
  virtual void SetAddEnabled(bool enabled) = 0;
  // RangeList: rows are added checked.
  virtual void ClearRanges() = 0;
  virtual void AppendRange(const TCheckerRange& row) = 0;
  virtual int32_t RangeCount() const = 0;
  virtual std::vector<TCheckerRange> CheckedRanges() const = 0;  // in list order
  virtual void DeleteSelectedRanges() = 0;
  virtual void SetDownloadRangesEnabled(bool enabled) = 0;
  virtual bool DownloadImmediately() const = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void CloseWindow() = 0;
};

struct MediaCheckerActions {
  // Adds the hidden media-check task for the address and starts it; its number, 0 when none.
  std::function<int32_t(const std::string& url)> AddCheckTask;
  // Stops every connection of a task.
  std::function<void(int32_t taskNo)> StopTask;
  // Adds a recording task of the address for the range [fromMs, toMs].
  std::function<void(const std::string& url, int64_t fromMs, int64_t toMs, bool startNow)> AddRangeTask;
};

// The window's own fields.
struct MediaCheckerState {
  int32_t CheckNo = 0;   // 1-based record of CheckMediaInfos shown, 0 none
  std::string StartUrl;  // checked as soon as the window opens
};

// The scheme test: the trimmed address starts with one of the accepted schemes, any case.
bool CheckerSchemeAccepted(const std::string& url);
// Whole hours, minutes and seconds without leading zeros, joined by ":".
std::string CheckerTimeText(int64_t ms);
// "%0.2f" of 2^30 with "G", of 2^20 with "M", of 1024 with "K", else the count and "Bytes";
// empty for 0.
std::string CheckerSizeText(int64_t size);
// N rows of equal length over d ms; a rest of up to 1,000 ms beyond a part joins the last row.
std::vector<TCheckerRange> SplitCheckRanges(int64_t durationMs, int32_t count);

// The default actions: AddDownTask with task kind 2 (category "30"), PostStopConnection, and
// AddDownTask with the clip range.
MediaCheckerActions DefaultMediaCheckerActions();

// Shown: fields back to empty; with a start address the check starts at once.
void MediaCheckerShow(MediaCheckerView& view, const MediaCheckerActions& actions, MediaCheckerState& state);
// Closed.
void MediaCheckerClose(MediaCheckerState& state);
// "Check": cancels a running check, else tests the address and starts a check.
void ButtCheckClick(MediaCheckerView& view, const MediaCheckerActions& actions, MediaCheckerState& state);
// Start steps of a check of url; setCaption also sets the button to "Cancel".
void StartMediaCheck(MediaCheckerView& view, const MediaCheckerActions& actions, const std::string& url,
                     bool setCaption);
// A check's result (the view request of the session).
void ShowCheckResult(MediaCheckerView& view, MediaCheckerState& state, int32_t checkNo, int64_t durationMs,
                     int64_t size, bool live);
// Time pickers changed.
void CheckerTimesChanged(MediaCheckerView& view);
// "Add", "Delete", "Download to multi-files", FilesCount changed, "Add the selected range to download".
void ButtAddRangeClick(MediaCheckerView& view, const MediaCheckerState& state);
void ButtDeleteRangeClick(MediaCheckerView& view);
void ButtDownloadToMultiFileClick(MediaCheckerView& view, const MediaCheckerState& state);
void FilesCountChanged(MediaCheckerView& view, const MediaCheckerState& state);
void ButtDownloadSelectedRangeClick(MediaCheckerView& view, const MediaCheckerActions& actions);

// TDispURLinMetaFilesWin.
class MetaUrlsView {
 public:
  virtual ~MetaUrlsView() = default;
  virtual void SetRows(const std::vector<std::string>& urls) = 0;
  virtual std::vector<std::string> SelectedUrls() const = 0;
  virtual void SetContinueEnabled(bool enabled) = 0;
  virtual void CopyText(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void CloseWindow() = 0;
};
void MetaUrlsShow(MetaUrlsView& view);
void MetaUrlsSelectionChanged(MetaUrlsView& view);
void MetaUrlsCopy(MetaUrlsView& view);
// "Continue to Check": the checker checks the one selected address.
void MetaUrlsContinue(MetaUrlsView& view, MediaCheckerView& checker, const MediaCheckerActions& actions);
