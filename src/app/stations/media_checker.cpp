/*
 * Runs the media checker window: it starts a check of a URL as a task, shows the length and size
 * found, and turns chosen time ranges into downloads. Showing the window, the Check button and the
 * metafile URL list all lead to StartMediaCheck. ShowCheckResult later stores the check number,
 * through which the range functions look up CheckMediaInfos. CheckerTaskNo tells whether a check
 * is running. The functions reach widgets only through the view interfaces and tasks through
 * MediaCheckerActions, so both can be replaced.
 */
#include "app/stations/media_checker.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/shell/main_window_globals.h"
#include "engine/download_completion.h"
#include "platform/ascii_text.h"
#include "stations/checker_globals.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

namespace {

// Shared by the check task and the range downloads.
constexpr const char* CheckCategory = "30";

// The range list changed: "Add the selected range to download" follows whether rows are left.
void RangesChanged(MediaCheckerView& view) { view.SetDownloadRangesEnabled(view.RangeCount() > 0); }

// At least two digits per part, with the milliseconds cut off: 3723999 gives 01:02:03. Hours are
// not wrapped at 24.
std::string FixedTime(int64_t ms) {
  const int64_t s = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

// Looks at the start of the trimmed text only, in any letter case; what follows the scheme is not
// examined.
bool CheckerSchemeAccepted(const std::string& url) {
  const std::string u = sqtext::Trim(url);
  for (const char* scheme : {"HTTP://", "FTP://", "MMST://", "MMSU://", "MMS://", "RTSP://", "PNM://", "HTTPS://"})
    if (sqtext::StartsWithNoCase(u, scheme)) return true;
  return false;
}

// Without leading zeros, unlike FixedTime: 3723000 gives 1:2:3. Zero and negative times give
// 0:0:0.
std::string CheckerTimeText(int64_t ms) {
  const int64_t s = ms > 0 ? ms / 1000 : 0;
  return std::to_string(s / 3600) + ":" + std::to_string(s / 60 % 60) + ":" + std::to_string(s % 60);
}

// An unknown size (zero or less) gives an empty text, not "0Bytes".
std::string CheckerSizeText(int64_t size) {
  if (size <= 0) return std::string();
  struct Unit {
    int64_t Above;
    double Div;
    const char* Name;
  };
  // Tried from the largest unit down. Each limit is one below its unit, so exactly 1024 already
  // gives 1.00K, while 1023 falls through to 1023Bytes.
  for (const Unit u : {Unit{1073741823, 1073741824.0, "G"}, Unit{1048575, 1048576.0, "M"}, Unit{1023, 1024.0, "K"}}) {
    if (size > u.Above) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%0.2f%s", static_cast<double>(size) / u.Div, u.Name);
      return buf;
    }
  }
  return std::to_string(size) + "Bytes";
}

// Cuts a length of d milliseconds into rows of d / n each, without gaps; the last row ends exactly
// at d. There are no rows if n is below 1, d is not positive, or d is smaller than n. With n = 1
// the loop does not start either, so the result is empty.
std::vector<TCheckerRange> SplitCheckRanges(int64_t d, int32_t n) {
  std::vector<TCheckerRange> rows;
  if (n < 1 || d <= 0) return rows;
  const int64_t part = d / n;
  if (part <= 0) return rows;
  auto add = [&rows](int64_t from, int64_t to) {
    rows.push_back({CheckerTimeText(from), CheckerTimeText(to), from, to});
  };
  int64_t s = 0;
  while (d - s > part) {
    // What is left after this row becomes the last row once it is at most one part plus 1000 ms,
    // so the rounding rest makes no tiny extra row. For d = 10000 and n = 3 a part is 3333: first
    // 0 to 3333, then the remainder 3334 is small enough, which gives 3333 to 6666 and 6666 to
    // 10000.
    if (d - s - part > part + 1000) {
      add(s, s + part);
      s += part;
    } else {
      add(s, s + part);
      add(s + part, d);
      break;
    }
  }
  return rows;
}

MediaCheckerActions DefaultMediaCheckerActions() {
  MediaCheckerActions a;
  // Returns the task number of a running check, or 0 if it could not be added or started.
  a.AddCheckTask = [](const std::string& url) -> int32_t {
    if (!AddDownTask({.TaskKind = TaskKindValues::MediaCheck, .Url = url, .Category = CheckCategory,
                      .Comment = CheckerTxtComment}))
      return 0;
    // The new task is the last in the table, so the count right after a successful add is its
    // number. The stream kind is set before the start, so it is there when the task begins.
    const int32_t n = DownTaskQuan.load();
    WithTask(n, [&url](DownTaskInfo& t) { t.StreamKind = GetUrlStreamKind(url); });
    // The check runs at once, outside the queue and its count of running tasks.
    StartDownTask(n);
    const std::optional<int32_t> state = WithTask(n, [](const DownTaskInfo& t) { return int32_t{t.State}; });
    if (state && *state == StateValues::Running) return n;
    // Refused before a worker ran: no thread will end this check, nor remove its folder.
    CheckerTaskNo.store(0);
    // The folder name is copied out first, so the removal runs outside the WithTask callback.
    // CheckerTaskNo was cleared above because ButtCheckClick would otherwise take the refused
    // check for a running one.
    std::string folder;
    WithTask(n, [&folder](const DownTaskInfo& t) { folder = t.SaveFolder; });
    RemoveCheckFolder(folder);
    return 0;
  };
  // A stopped check has the window's "Checking Stopped!" as its outcome.
  a.StopTask = [](int32_t taskNo) {
    // Marked before the stop is posted, so the mark is in place when the stop takes effect.
    WithTask(taskNo, [](DownTaskInfo& t) { t.UserStopped = 1; });
    PostStopConnection(taskNo, 0, 0);
  };
  a.AddRangeTask = [](const std::string& url, int64_t fromMs, int64_t toMs, bool startNow) {
    // A failed add has to return here: the count would then name some other task, whose stream
    // kind would be overwritten.
    if (!AddDownTask({.Url = url, .Category = CheckCategory, .StartNow = startNow, .ClipRange = 1,
                      .ClipStart = fromMs, .ClipEnd = toMs}))
      return;
    WithTask(DownTaskQuan.load(), [&url](DownTaskInfo& t) { t.StreamKind = GetUrlStreamKind(url); });
  };
  return a;
}

// Resets the window, then adds the check. The Check button must be disabled before the add,
// because the add's own view request enables it again. setCaption false leaves the button caption
// as it was, unless the check fails.
void StartMediaCheck(MediaCheckerView& view, const MediaCheckerActions& actions, const std::string& url,
                     bool setCaption) {
  const std::string u = sqtext::Trim(url);
  view.ClearRanges();
  view.SetDownloadRangesEnabled(false);
  view.ResetTimes();
  view.SetAddEnabled(false);
  view.SetRangeBoxCaption(TxtChkDownloadRange);
  view.SetCheckEnabled(false);
  view.SetStatusBoxCaption("Status (" + u + ")");
  view.SetUrlsButtonVisible(false);
  view.SetFileCountPanelVisible(false);
  view.SetStatusText(TxtChkGettingTheInformationWait);
  if (setCaption) view.SetCheckCaption("Cancel");
  // An FTP reply holds no stream information and no metafile is read from it: such a check adds
  // no task and fetches nothing (a folder's listing would add a task for every entry).
  const bool ftp = GetUrlProtocolKind(u) == prFtp;
  // An FTP address or a missing action gives 0 and takes the same failure path as a refused add.
  const int32_t n = !ftp && actions.AddCheckTask ? actions.AddCheckTask(u) : 0;
  // The add enables the button through its view request; a check that was not added leaves
  // the window ready for another.
  if (n <= 0) {
    view.SetStatusText(TxtChkFailedToGetTheStreamingMedia);
    view.SetCheckEnabled(true);
    view.SetCheckCaption(TxtChkCheck);
  }
}

// CheckNo is back at 0 until ShowCheckResult brings a new one. With an empty StartUrl the window
// just waits for input; otherwise the check starts at once.
void MediaCheckerShow(MediaCheckerView& view, const MediaCheckerActions& actions, MediaCheckerState& state) {
  state.CheckNo = 0;
  view.SetDownUrlText(state.StartUrl);
  view.SetStatusText("");
  view.SetUrlsButtonVisible(false);
  view.SetFileCountPanelVisible(false);
  view.SetInfoTexts(TxtColTimeLength + ": ", TxtColSize + ": ", TxtChkLiveStream + ": ");
  view.ResetTimes();
  view.SetAddEnabled(false);
  view.ClearRanges();
  view.SetDownloadRangesEnabled(false);
  if (state.StartUrl.empty()) {
    view.SetStatusBoxCaption("Status");
    view.SetCheckCaption(TxtChkCheck);
    return;
  }
  StartMediaCheck(view, actions, state.StartUrl, true);
}

// Without this, the next show would start a check of the old URL by itself.
void MediaCheckerClose(MediaCheckerState& state) { state.StartUrl.clear(); }

// One button serves for both Check and Cancel; CheckerTaskNo, not the caption, decides which it
// is. A URL is checked only if its scheme is accepted and its stream kind is general file or
// RealMedia.
void ButtCheckClick(MediaCheckerView& view, const MediaCheckerActions& actions, MediaCheckerState& state) {
  const int32_t running = CheckerTaskNo.load();
  if (running > 0) {
    view.SetStatusText(TxtChkCheckingStopped);
    if (actions.StopTask) actions.StopTask(running);
    return;
  }
  const std::string url = sqtext::Trim(view.DownUrlText());
  if (!CheckerSchemeAccepted(url)) {
    view.ShowMessage(CheckerTxtSchemeError);
    return;
  }
  const uint8_t kind = GetUrlStreamKind(url);
  if (kind != StreamKindValues::GeneralFile && kind != StreamKindValues::RealMedia) {
    view.ShowMessage(CheckerTxtOnlyReal);
    return;
  }
  state.CheckNo = 0;
  StartMediaCheck(view, actions, url, true);
}

// A length of 0 leaves the time empty in the info text, but the range caption still shows 0:0:0.
// Live streams have the file count panel hidden, since they cannot be split.
void ShowCheckResult(MediaCheckerView& view, MediaCheckerState& state, int32_t checkNo, int64_t durationMs,
                     int64_t size, bool live) {
  state.CheckNo = checkNo;
  const std::string time = CheckerTimeText(durationMs);
  view.SetInfoTexts(TxtColTimeLength + ": " + (durationMs > 0 ? time : std::string()),
                    TxtColSize + ": " + CheckerSizeText(size),
                    TxtChkLiveStream + ": " + (live ? "Yes" : "No"));
  view.SetFilesCount(1);
  view.SetAverageText(TxtChkAverageTimeLength + ":");
  view.SetRangeBoxCaption(TxtChkDownloadRange + " (" + TxtChkMaxTime + ": " + time + ")");
  view.SetFileCountPanelVisible(!live);
}

// Equal times count as no range, so the button stays off for them.
void CheckerTimesChanged(MediaCheckerView& view) { view.SetAddEnabled(view.StartTimeMs() < view.EndTimeMs()); }

// Does nothing without a stored result. Live streams and times beyond the checked length are
// refused with a message; an end exactly at the length is accepted. A start not before the end
// adds no row and gives no message.
void ButtAddRangeClick(MediaCheckerView& view, const MediaCheckerState& state) {
  const std::optional<TCheckMediaInfo> r = CheckMediaInfos.At(state.CheckNo);
  if (!r) return;
  if (r->CheckLive == 1) {
    view.ShowMessage(TxtChkTheURLIsLiveStreamCan);
    return;
  }
  const int64_t from = view.StartTimeMs(), to = view.EndTimeMs();
  if (from > r->CheckDuration || to > r->CheckDuration) {
    view.ShowMessage(TxtChkErrorDownloadRangeCanNotBigger);
    return;
  }
  if (from < to) view.AppendRange({FixedTime(from), FixedTime(to), from, to});
  RangesChanged(view);
}

void ButtDeleteRangeClick(MediaCheckerView& view) {
  view.DeleteSelectedRanges();
  RangesChanged(view);
}

// Replaces the whole range list, hand-made rows included, but only after all refusals are past, so
// a refused click leaves the list as it was.
void ButtDownloadToMultiFileClick(MediaCheckerView& view, const MediaCheckerState& state) {
  const std::optional<TCheckMediaInfo> r = CheckMediaInfos.At(state.CheckNo);
  if (!r) return;
  if (r->CheckLive == 1) {
    view.ShowMessage(TxtChkTheURLIsLiveStreamCan);
    return;
  }
  if (view.FilesCount() <= 1) {
    view.ShowMessage(TxtChkFileCountMustBeBiggerThan);
    return;
  }
  view.ClearRanges();
  for (const TCheckerRange& row : SplitCheckRanges(r->CheckDuration, view.FilesCount())) view.AppendRange(row);
  RangesChanged(view);
}

// Integer division in milliseconds: one hour in 7 files is 514285 ms, shown as 0:8:34. Below 2
// files, or for a live stream, there is no average to show.
void FilesCountChanged(MediaCheckerView& view, const MediaCheckerState& state) {
  const std::optional<TCheckMediaInfo> r = CheckMediaInfos.At(state.CheckNo);
  if (!r) return;
  const int32_t n = view.FilesCount();
  if (r->CheckLive == 1 || n < 2) {
    view.SetAverageText(TxtChkAverageTimeLength + ": ");
    return;
  }
  view.SetAverageText(TxtChkAverageTimeLength + ": " + CheckerTimeText(r->CheckDuration / n));
}

// Adds one task per checked row, using the row's millisecond values and not its texts. The URL and
// the start choice are read once, so all rows share them. The window closes even if no row was
// checked.
void ButtDownloadSelectedRangeClick(MediaCheckerView& view, const MediaCheckerActions& actions) {
  const std::string url = sqtext::Trim(view.DownUrlText());
  const bool now = view.DownloadImmediately();
  for (const TCheckerRange& row : view.CheckedRanges())
    if (actions.AddRangeTask) actions.AddRangeTask(url, row.FromMs, row.ToMs, now);
  view.CloseWindow();
}

void MetaUrlsShow(MetaUrlsView& view) {
  std::vector<std::string> urls;
  {
    // The lock covers only the copy; the view is filled after it is released.
    std::lock_guard<std::mutex> g(MetaFileUrlsLock);
    urls = MetaFileUrls;
  }
  view.SetRows(urls);
  view.SetContinueEnabled(false);
}

void MetaUrlsSelectionChanged(MetaUrlsView& view) { view.SetContinueEnabled(view.SelectedUrls().size() == 1); }

// Each URL is followed by CR LF, the last one too. ClipWatchReady is down during the copy, as for
// the log window.
void MetaUrlsCopy(MetaUrlsView& view) {
  std::string text;
  for (const std::string& u : view.SelectedUrls()) text += u + "\r\n";
  ClipWatchReady = false;
  view.CopyText(text);
  ClipWatchReady = true;
}

// Tests for a single selection again, whatever state the button is in. A refused scheme leaves the
// list open for another choice; otherwise the checker gets the URL and starts before this window
// closes.
void MetaUrlsContinue(MetaUrlsView& view, MediaCheckerView& checker, const MediaCheckerActions& actions) {
  const std::vector<std::string> selected = view.SelectedUrls();
  if (selected.size() != 1) return;
  const std::string url = sqtext::Trim(selected[0]);
  if (!CheckerSchemeAccepted(url)) {
    view.ShowMessage(CheckerTxtSchemeError);
    return;
  }
  checker.SetDownUrlText(url);
  StartMediaCheck(checker, actions, url, false);
  view.CloseWindow();
}
