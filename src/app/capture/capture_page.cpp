#include "app/capture/capture_page.h"

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/support_mail.h"
#include "platform/ascii_text.h"
#include "stations/capture_tables.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

std::atomic<bool> IgnoreSwf{true};

namespace {

bool IsIcy(const TCapturedUrlRow& row) { return sqtext::UpperCase(sqtext::Trim(row.ContentType)) == "ICY"; }

std::vector<TCapturedUrlRow> SelectedRowsOf(const CapturePageView& view) {
  return AllUrlsList.Rows(view.SelectedRows());
}

// The address without a login: scheme, host, port and path.
std::string AddressWithoutLogin(const std::string& url) {
  std::string scheme, user, password, host, port, path;
  ParseUrl(url, scheme, user, password, host, port, path);
  if (user.empty() && password.empty()) return url;
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  return out + path;
}

}  // namespace

CapturePopupState CapturePopupFor(size_t selected) {
  CapturePopupState s;
  s.Copy = s.Download = s.GoTo = s.IgnoreWebsites = s.Delete = selected >= 1;
  s.Properties = selected == 1;
  return s;
}

void CaptureCopyClick(CapturePageView& view) {
  ClipWatchReady = false;
  try {
    std::string text;
    for (const TCapturedUrlRow& row : SelectedRowsOf(view)) text += row.Url + "\r\n";
    view.SetClipboardText(text);
  } catch (...) {
    // A clipboard that cannot be written leaves the list as it is.
  }
  ClipWatchReady = true;
}

CapturePageActions CapturePageModelActions() {
  CapturePageActions a;
  a.AddTask = [](const TCapturedUrlRow& row) { return AddCapturedRowTask(row); };
  a.ShowTask = [](int32_t taskNo) { ShowCategoryTasks(taskNo); };
  a.SaveIgnoredWebsites = [] { return SaveIgnoredWebsites(); };
  a.OpenMailLink = [](const std::string& link) { OpenMailThroughShell(link); };
  return a;
}

int32_t AddCapturedRowTask(const TCapturedUrlRow& row) {
  TAddTaskRequest req{.Url = sqtext::Trim(row.Url), .Category = DefaultCategoryTree.Get()};
  req.Referer = sqtext::Trim(row.Referer);
  if (IsIcy(row)) req.UserAgent = "WinampMPEG/5.0";
  else req.Cookie = sqtext::Trim(row.Cookie);
  return AddDownTask(req) ? DownTaskQuan.load() : 0;
}

void CaptureDownloadClick(CapturePageView& view, const CapturePageActions& actions) {
  for (const TCapturedUrlRow& row : SelectedRowsOf(view))
    if (actions.AddTask) actions.AddTask(row);
}

void CaptureClearClick(CapturePageView& view) {
  AllUrlsList.Clear();
  view.RefreshRows();
}

void CaptureDeleteClick(CapturePageView& view) {
  const std::vector<int32_t> rows = view.SelectedRows();
  if (rows.empty()) return;
  AllUrlsList.Remove(rows);
  view.RefreshRows();
}

std::string UrlPropertiesText(const TCapturedUrlRow& row) {
  return "URL: " + sqtext::Trim(row.Url) + "\r\nContent Type: " + sqtext::Trim(row.ContentType) +
         "\r\nReferer: " + sqtext::Trim(row.Referer) + "\r\nLocation: " + sqtext::Trim(row.Location);
}

void CapturePropertiesClick(CapturePageView& view) {
  const std::vector<TCapturedUrlRow> rows = SelectedRowsOf(view);
  if (rows.size() == 1) view.ShowUrlProperties(UrlPropertiesText(rows[0]));
}

void CaptureGotoClick(CapturePageView& view, const CapturePageActions& actions) {
  const std::vector<TCapturedUrlRow> rows = SelectedRowsOf(view);
  if (rows.size() != 1) return;
  const TCapturedUrlRow& row = rows[0];
  const int32_t n = FindTaskByUrl(sqtext::Trim(row.Url), IsIcy(row) ? std::string() : sqtext::Trim(row.ContentType));
  if (n < 1) return;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t == nullptr || t->State == StateValues::Deleted) return;
  }
  if (actions.ShowTask) actions.ShowTask(n);
}

void CaptureIgnoreWebsitesClick(CapturePageView& view, const CapturePageActions& actions) {
  if (!view.AskYesNo(IgnoreWebsitesQuestion)) return;
  try {
    int32_t added = 0;
    for (const TCapturedUrlRow& row : SelectedRowsOf(view)) {
      std::string scheme, user, password, host, port, path;
      ParseUrl(row.Url, scheme, user, password, host, port, path);
      if (IgnoreWebsites.Add(host)) ++added;
    }
    if (added == 0) return;
    if (!actions.SaveIgnoredWebsites || !actions.SaveIgnoredWebsites()) {
      view.ShowMessage(CaptureErrorText);
      return;
    }
    view.ShowMessage(std::to_string(added) + " website(s) have been added to the ignore websites list.\r\n"
                     "You can recover the websites by removing from \"Options -> Sniffer\"");
  } catch (...) {
    view.ShowMessage(CaptureErrorText);
  }
}

void CaptureListDblClick(CapturePageView& view) {
  const std::vector<TCapturedUrlRow> rows = SelectedRowsOf(view);
  if (rows.size() == 1 && sqtext::StartsWithNoCase(rows[0].Url, "rtmpe://")) view.ShowHowToDownloadRtmpe();
}

void CaptureIgnoreSwfClick(bool checked) {
  IgnoreSwf = checked;
  try {
    TSettingsWriter w(SettingsOpen::WhenExists);
    w.Flag("Sniffer", "ignoreswf", checked);
  } catch (...) {
  }
}

std::string FailedUrlsMailLink(const std::vector<int32_t>& taskNos) {
  std::string body = "Failed to download: \r\n";
  for (int32_t n : taskNos) {
    std::string url;
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(n);
      if (t == nullptr) continue;
      url = t->SourceURL;
    }
    // The task's login stays with the task.
    body += AddressWithoutLogin(url) + "\r\n";
  }
  return SupportMailLink(ReportSubject, body);
}

void ReportFailedUrlsClick(CapturePageView& view, const CapturePageActions& actions,
                           const std::vector<int32_t>& selectedTasks) {
  if (selectedTasks.empty()) {
    view.ShowMessage(NoFailedUrlsText);
    return;
  }
  try {
    if (actions.OpenMailLink) actions.OpenMailLink(FailedUrlsMailLink(selectedTasks));
  } catch (...) {
  }
}
