/*
 * Fills the site dialog's form and, on OK, stores it in the shared site table. LoadSiteForm copies
 * an entry under DownTaskLock; SiteFormOk normalises the address, refuses bad input with a message
 * and a control to focus, then rewrites the entry or appends a new one. Entries are addressed by
 * 1-based position, so siteIndex has to mean the same entry at OK as it did at load.
 */
#include "app/tasks/site_form.h"

#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"

std::string SiteWinUrl;

void LoadSiteForm(TSiteForm& f, bool editMode, int32_t siteIndex) {
  if (!editMode) {
    f = TSiteForm{};
    f.SiteURL = SiteWinUrl;
    return;
  }
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const TQKSiteInfo* s = siteIndex >= 1 ? SiteAt(siteIndex) : nullptr;
  if (s == nullptr) return;
  f.SiteURL = s->SiteURL;
  f.SiteUsername = s->SiteUsername;
  f.SitePassword = s->SitePassword;
  f.SiteLogin = s->SiteLogin != 0;
  f.SiteUnlimitedThrds = s->SiteUnlimitedThrds != 0;
  f.SiteNumberOfThrdsEachFile = s->SiteNumberOfThrdsEachFile;
  f.SiteUnlimitedTasks = s->SiteUnlimitedTasks != 0;
  f.SiteNumberOfSimuTasks = s->SiteNumberOfSimuTasks;
}

TSiteOkResult SiteFormOk(const TSiteForm& f, bool editMode, int32_t siteIndex) {
  TSiteOkResult r;
  const std::string typed = sqtext::Trim(f.SiteURL);
  const std::string url = NormalizeSiteUrl(typed);
  if (typed.empty() || url.empty()) {
    r.Message = TxtStaPleaseInputTheHostName;
    r.FocusControl = "SiteURL";
    return r;
  }
  if (f.SiteNumberOfThrdsEachFile <= 0) {
    r.Message = "<Limit maximum threads in downloading a file> value must be greater than 1";
    r.FocusControl = "SiteNumberOfThrdsEachFile";
    return r;
  }
  // Held from the duplicate search through the write, so another thread taking this lock cannot
  // add the same address in between.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t n = 1; n <= SiteInfos.Count(); ++n) {
    // The edited entry would otherwise match its own unchanged address and block OK.
    if (editMode && n == siteIndex) continue;
    const TQKSiteInfo* s = SiteAt(n);
    // Entries with a non-zero SiteState do not count as duplicates, so their address can be
    // entered again.
    if (s != nullptr && s->SiteState == 0 && sqtext::EqualNoCase(s->SiteURL, url)) {
      r.Message = "The site information is exists";
      r.FocusControl = "SiteURL";
      return r;
    }
  }
  TQKSiteInfo fresh;
  TQKSiteInfo* target = &fresh;
  if (editMode) {
    target = siteIndex >= 1 ? SiteAt(siteIndex) : nullptr;
    // With no entry to rewrite, OK still succeeds and Position stays 0.
    if (target == nullptr) {
      r.Accepted = true;
      return r;
    }
  }
  target->SiteURL = url;
  target->SiteUsername = f.SiteUsername;
  target->SitePassword = f.SitePassword;
  target->SiteLogin = f.SiteLogin ? 1 : 0;
  target->SiteUnlimitedThrds = f.SiteUnlimitedThrds ? 1 : 0;
  target->SiteNumberOfThrdsEachFile = f.SiteNumberOfThrdsEachFile;
  target->SiteUnlimitedTasks = f.SiteUnlimitedTasks ? 1 : 0;
  target->SiteNumberOfSimuTasks = f.SiteNumberOfSimuTasks;
  r.Position = editMode ? siteIndex : SiteInfos.Append(fresh);
  r.Accepted = true;
  return r;
}
