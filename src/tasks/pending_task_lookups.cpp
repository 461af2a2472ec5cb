// TEMPORARY stand-ins until the lookups branch lands.
#include "tasks/pending_task_lookups.h"

#include <sys/stat.h>

#include "tasks/ascii_text.h"
#include "tasks/site_infos.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

namespace {
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

// The text is cleared before the lookup, so a missing task and a State without a case, such as 0,
// both give an empty string and not the caller's old text.
void GetTaskStatusText(int32_t taskNo, std::string& text) {
  text.clear();
  DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return;
  switch (t->State) {
    case 1: text = t->RecordFlag ? "Recording ... " : "Ripping ... "; break;
    case 2: text = "Rip Finished. "; break;
    case 3: text = "Error."; break;
    case 4: text = "Deleted"; break;
    case 5: case 6: text = "Waiting ... "; break;
    case 10: text = "Merging ... "; break;
    default: break;
  }
}
void AddHistory(int32_t, const std::string&, const std::string&, int32_t) {}
// Returns the thread count per file of the first matching site, not its number in the table. The
// site must be in state 0 and have both its login and SiteUnlimitedThrds set, and its SiteURL must
// equal the host of url, ignoring case. 0 means no match.
int32_t FindSiteForUrl(const std::string& url) {
  std::string s, u, p, h, port, path;
  ParseUrl(url, s, u, p, h, port, path);
  for (int32_t i = 1; i <= SiteInfos.Count(); ++i) {
    TQKSiteInfo* e = SiteAt(i);
    if (e->SiteState == 0 && e->SiteLogin && e->SiteUnlimitedThrds && sqtext::EqualNoCase(e->SiteURL, h))
      return e->SiteNumberOfThrdsEachFile;
  }
  return 0;
}
int32_t FindSiteForTask(int32_t taskNo) {
  DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return 0;
  // Once a task has been redirected, the site is looked up by the address it was sent to.
  const std::string& a = t->RedirectURL.empty() ? t->SourceURL : t->RedirectURL;
  for (int32_t i = 1; i <= SiteInfos.Count(); ++i)
    if (sqtext::StartsWithNoCase(a, SiteAt(i)->SiteURL)) return i;
  return 0;
}
int32_t GetMaxTaskSeqNo() {
  int32_t m = 0;
  for (int32_t i = 1; i <= DownTaskQuan; ++i) m = std::max(m, TaskAt(i)->SeqNo);
  return m;
}
// Counts deleted tasks too; FindTaskIndexById is the same search with State 4 left out.
int32_t FindTaskById(int32_t id) {
  for (int32_t i = 1; i <= DownTaskQuan; ++i)
    if (TaskAt(i)->TaskID == id) return i;
  return 0;
}
int32_t FindTaskIndexById(int32_t id) {
  for (int32_t i = 1; i <= DownTaskQuan; ++i)
    if (TaskAt(i)->State != 4 && TaskAt(i)->TaskID == id) return i;
  return 0;
}
int32_t UpdateParentTaskState(int32_t) { return 0; }
void MarkChildrenDeleted(int32_t taskNo, int32_t mode) {
  DownTaskInfo* f = TaskAt(taskNo);
  // Only mode 1 does anything.
  if (!f || mode != 1) return;
  for (int32_t i = 1; i <= DownTaskQuan; ++i) {
    DownTaskInfo* c = TaskAt(i);
    // Children in State 1, which are still ripping or recording, keep their state.
    if (c->ParentID == f->TaskID && c->State != 1 && c->State != 4) c->State = 4;
  }
}
// pos counts from 0 but the result counts from 1, with 0 for none: pos 4 examines task 5. A blank
// path or one ending in "/" names no file and so matches nothing.
int32_t FindSameLocalFileTask(int32_t pos) {
  DownTaskInfo* t = TaskAt(pos + 1);
  if (!t || sqtext::Trim(t->LocalPath).empty() || sqtext::EndsWith(t->LocalPath, "/")) return 0;
  for (int32_t i = 1; i <= DownTaskQuan; ++i)
    if (i != pos + 1 && TaskAt(i)->State != 4 && TaskAt(i)->LocalPath == t->LocalPath) return i;
  return 0;
}
// Numbers the name before its extension: "/a/song.mp3" becomes "/a/song[1].mp3", or "[2]" when
// that is taken. The unnumbered path is not tried first.
void MakeUniqueLocalName(int32_t taskNo, std::string& out) {
  DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return;
  std::string name = t->LocalPath.substr(t->LocalPath.rfind('/') + 1);
  // The dot is sought in the name alone, so a dot in a folder name is not taken for an extension.
  size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? "" : name.substr(dot);
  std::string b = t->LocalPath.substr(0, t->LocalPath.size() - e.size());
  for (int n = 1;; ++n) {
    std::string c = b + "[" + std::to_string(n) + "]" + e;
    // A number is also taken when its ".kaplo" companion exists.
    if (!Exists(c) && !Exists(c + ".kaplo")) {
      t->LocalPath = c;
      t->FileName = c.substr(c.rfind('/') + 1);
      out = c;
      return;
    }
  }
}
void RefreshTaskNode(int32_t) {}
uint8_t GetLiveBroadcastTaskState(int32_t) { return 0; }
void TraceText(const std::string&) {}
void RequestCategoryTreeRefresh() {}
