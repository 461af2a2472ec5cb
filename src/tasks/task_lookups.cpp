/*
 * Answers questions about the task table and the site list: which task has an id, address, capture
 * or file, what stands at the top of its chain, how many tasks are finished. ParentID holds a
 * TaskID, not a task number, so each step up a chain goes through FindTaskById. Address look-ups
 * put the address into one form with CutObjectEncoding and Split, and TaskMatchesUrl then judges
 * record by record. File look-ups run from FindOtherTaskWithFile through NamesFile to
 * NamedFileMatches. Several functions call others here while holding DownTaskLock, so that lock
 * must stay re-entrant.
 */
#include "tasks/task_lookups.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "platform/ascii_text.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/url_parse.h"

using namespace sqtext;

namespace {

using Lock = std::lock_guard<TCriticalSection>;

struct UrlParts {
  std::string scheme, user, password, host, port, path;
};

UrlParts Split(const std::string& url) {
  UrlParts p;
  ParseUrl(url, p.scheme, p.user, p.password, p.host, p.port, p.path);
  return p;
}

// The address up to and including the "<" of its first "<objectEncoding>", then trimmed, its
// scheme in lower case as tasks store it.
std::string CutObjectEncoding(const std::string& url) {
  size_t p = url.find("<objectEncoding>");
  if (p == std::string::npos) return LowerUrlScheme(Trim(url));
  return LowerUrlScheme(Trim(url.substr(0, p + 1)));
}

bool IsRootPath(const std::string& path) { return path.empty() || path == "/"; }

// u must come from CutObjectEncoding and up from Split(u), so that both sides are compared in the
// same form. The record's own addresses are tried first, its mirrors only when those miss.
bool TaskMatchesUrl(const DownTaskInfo& t, const std::string& u, const UrlParts& up,
                    const std::string& contentType) {
  const std::string s = CutObjectEncoding(t.SourceURL);
  const std::string r = CutObjectEncoding(t.RedirectURL);
  const std::string m = CutObjectEncoding(t.MediaURL);
  bool match = false;
  // Two bare host addresses share the path "/", so a path comparison would say nothing here; the
  // whole source or redirect address has to be equal.
  if (IsRootPath(up.path) && contentType != "ICY") {
    match = s == u || r == u;
  } else if (s == u || r == u || m == u) {
    match = true;
  } else {
    UrlParts sp = Split(s);
    if (up.path == sp.path) {
      match = up.host == sp.host || contentType.empty() || contentType == "ICY" ||
              EqualNoCase(t.ContentType, contentType);
    } else if (!r.empty()) {
      match = up.path == Split(r).path;
    }
  }
  if (match) return true;
  for (const TMirrorInfo& mirror : t.Mirrors) {
    const std::string text = LowerUrlScheme(Trim(mirror.MirrorURL));
    UrlParts mp = Split(text);
    // A mirror with the same real path matches whatever its host; when both paths are bare, host
    // and port decide instead.
    if (!IsRootPath(up.path)) {
      if (mp.path == up.path) return true;
    } else if (!IsRootPath(mp.path)) {
      if (text == u) return true;
    } else if (up.host == mp.host && up.port == mp.port) {
      return true;
    }
  }
  return false;
}

// Finished descendants of a finished folder task; each task is counted once.
int32_t CountFinishedChildren(int32_t taskId, std::unordered_set<int32_t>& seen) {
  if (!seen.insert(taskId).second) return 0;
  int32_t n = 0;
  for (int32_t c = 1; c <= DownTaskQuan.load(); ++c) {
    const DownTaskInfo* t = TaskAtLocked(c);
    if (t->ParentID != taskId || t->State != 2) continue;
    ++n;
    if (t->IsFolder == 1) n += CountFinishedChildren(t->TaskID, seen);
  }
  return n;
}

}  // namespace

int32_t GetMaxTaskId() {
  Lock g(DownTaskLock);
  // Starting at 0 makes an empty table give 0, so the first task created gets id 1.
  int32_t m = 0;
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t)
    if (TaskAtLocked(t)->TaskID > m) m = TaskAtLocked(t)->TaskID;
  return m;
}

int32_t FindTaskById(int32_t taskId) {
  Lock g(DownTaskLock);
  // Ids rise with the task number (an append takes the highest + 1), so the id is looked for by
  // halves first; the scan in table order answers when that misses.
  int32_t low = 1, high = DownTaskQuan.load();
  // With ids 1, 2, 5, 9 and 5 wanted, mid is 2 (id 2), low becomes 3, and mid 3 holds the id, so 3
  // is returned. An absent id costs the full scan as well.
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int32_t id = TaskAtLocked(mid)->TaskID;
    if (id == taskId) return mid;
    if (id < taskId)
      low = mid + 1;
    else
      high = mid - 1;
  }
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t)
    if (TaskAtLocked(t)->TaskID == taskId) return t;
  return 0;
}

int32_t FindParentTask(int32_t taskNo) {
  Lock g(DownTaskLock);
  const DownTaskInfo* task = TaskAt(taskNo);
  if (!task || task->ParentID == 0) return 0;
  return FindTaskById(task->ParentID);
}

// Climbs with result trailing one step behind the test: for 7 under 4 under 2, result becomes 4,
// then 2, and the loop ends because 2 has no parent. A top-level or unknown number never sets it.
int32_t GetRootTask(int32_t taskNo) {
  Lock g(DownTaskLock);
  std::unordered_set<int32_t> seen;
  int32_t result = 0;
  int32_t cur = taskNo;
  while (const DownTaskInfo* t = TaskAt(cur)) {
    if (t->ParentID == 0) break;
    if (!seen.insert(cur).second) return 0;  // a circle has no top
    int32_t p = FindParentTask(cur);
    if (p == 0) return 0;
    result = p;
    cur = p;
  }
  return result;
}

bool IsRootTaskFinished(int32_t taskNo) {
  Lock g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return false;
  std::unordered_set<int32_t> seen{taskNo};
  int32_t parentId = t->ParentID;
  while (true) {
    // A top-level task arrives here with parentId 0, which finds no record as long as ids start at
    // 1, hence false.
    int32_t p = FindTaskById(parentId);
    if (p == 0 || !seen.insert(p).second) return false;
    const DownTaskInfo* parent = TaskAt(p);
    if (parent->ParentID == 0) return parent->Percent == 100;
    parentId = parent->ParentID;
  }
}

int32_t GetMaxTaskSeqNo() { return DownTasks.MaxSeqNo(); }

int32_t GetMaxCaptureId() {
  Lock g(DownTaskLock);
  int32_t m = 0;
  // ReadStream() gives zeros for a record without the stream part, so the scan does not create
  // parts.
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t)
    if (TaskAtLocked(t)->ReadStream().CaptureID > m) m = TaskAtLocked(t)->ReadStream().CaptureID;
  return m;
}

// Pass a non-zero id: a record without a stream part reads CaptureID 0 and would be the hit for 0.
int32_t FindTaskByCaptureId(int32_t captureId) {
  Lock g(DownTaskLock);
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t)
    if (TaskAtLocked(t)->ReadStream().CaptureID == captureId) return t;
  return 0;
}

int32_t FindSiteForTask(int32_t taskNo) {
  Lock g(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  if (!t) return 0;
  const std::string& address = t->RedirectURL.empty() ? t->SourceURL : t->RedirectURL;
  for (int32_t n = 1; n <= SiteInfos.Count(); ++n)
    if (SiteAddressMatches(SiteInfos.At(n)->SiteURL, address)) return n;
  return 0;
}

// Returns the entry's SiteNumberOfThrdsEachFile, not its position. The host is compared with the
// whole SiteURL text, so an entry written with a path does not match here.
int32_t FindSiteForUrl(const std::string& url) {
  const std::string host = Split(url).host;
  Lock g(DownTaskLock);
  for (int32_t n = 1; n <= SiteInfos.Count(); ++n) {
    const TQKSiteInfo* s = SiteInfos.At(n);
    if (s->SiteState == 0 && s->SiteLogin != 0 && s->SiteUnlimitedThrds != 0 &&
        EqualNoCase(s->SiteURL, host))
      return s->SiteNumberOfThrdsEachFile;
  }
  return 0;
}

int32_t FindSameLocalFileTask(int32_t position) {
  if (position < 0) return 0;
  Lock g(DownTaskLock);
  // Positions count from 0 and task numbers from 1.
  const DownTaskInfo* task = TaskAt(position + 1);
  if (!task) return 0;
  return FindOtherTaskWithFile(position + 1, task->LocalPath, FileMatch::Beside);
}

namespace {

// The file folder + name (name may hold the whole path) against path, as match compares them.
bool NamedFileMatches(std::string_view folder, std::string_view name, std::string_view path, FileMatch match) {
  const size_t size = folder.size() + name.size();
  // The size test has to come first, since back() on an empty view is undefined. A name ending in
  // "/" is a folder and matches no file.
  if (size == 0 || (name.empty() ? folder : name).back() == '/') return false;
  const auto startsPath = [&](std::string_view p) {
    // The length test guards the substr calls, which throw when they start past the end. Comparing
    // in slices avoids joining folder and name for every record.
    return p.size() >= size && p.substr(0, folder.size()) == folder && p.substr(folder.size(), name.size()) == name;
  };
  if (path.size() == size) return startsPath(path);
  if (match == FileMatch::Exact) return false;
  // The path is a file written beside the named one, or the named one is written beside the path.
  if (path.size() > size) return startsPath(path) && IsSideFileTail(path.substr(size));
  const std::string named = std::string(folder) + std::string(name);
  return IsSideFileOf(path, named);
}

// The record is const, so Icy() and Set2() read a shared empty part instead of making one; empty
// names then match nothing.
bool NamesFile(const DownTaskInfo& other, std::string_view path, FileMatch match) {
  // The file at LocalPath is the record's once a start has taken that name (a finished record's
  // always: a local file put on the converter page never started); before, the record holds
  // the name only against another start's numbering.
  const bool localIsFile =
      other.NameTaken != 0 || other.State == StateValues::Finished || match == FileMatch::Beside;
  if ((localIsFile && NamedFileMatches({}, other.LocalPath, path, match)) ||
      NamedFileMatches({}, other.QtCapturePath, path, match))
    return true;
  if (other.Set2Made() && NamedFileMatches({}, other.Set2().LocalPath2, path, match)) return true;
  if (other.ConvertState == ConvertStateValues::Converting && NamedFileMatches({}, other.ConvertOutPath, path, match))
    return true;
  // A recording's songs: each a file of its own beside the one LocalPath names.
  const auto& songs = other.Icy().Mp3Songs;
  // Keeps the loop inside the vector whatever the count says: 3 songs with a count of 5 give 3, a
  // count of -1 gives 0.
  const size_t listed = std::min(songs.size(), static_cast<size_t>(std::max(other.Icy().Mp3SongQuan, 0)));
  for (size_t k = 0; k < listed; ++k)
    if (songs[k].SongState != 4 && NamedFileMatches(songs[k].SongFolder, songs[k].SongFileName, path, match))
      return true;
  return false;
}

}  // namespace

// Returns the first hit in table order; a taskNo of 0 leaves no record out.
int32_t FindOtherTaskWithFile(int32_t taskNo, const std::string& path, FileMatch match) {
  if (Trim(path).empty() || path.back() == '/') return 0;
  Lock g(DownTaskLock);
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t) {
    if (t == taskNo) continue;
    const DownTaskInfo* other = TaskAtLocked(t);
    if (other->State == 4) continue;
    // A check holds its name only while it runs: it stores nothing once it has ended.
    if (other->TaskKind == TaskKindValues::MediaCheck && other->State != StateValues::Running) continue;
    if (NamesFile(*other, path, match)) return t;
  }
  return 0;
}

int32_t FindTaskByUrl(const std::string& url, const std::string& contentType) {
  // Cut and split once before the lock, because the same parts serve every record.
  const std::string u = CutObjectEncoding(url);
  const UrlParts up = Split(u);
  Lock g(DownTaskLock);
  for (int32_t t = 1; t <= DownTaskQuan.load(); ++t) {
    const DownTaskInfo* task = TaskAtLocked(t);
    if (task->State == 4) continue;
    if (TaskMatchesUrl(*task, u, up, contentType)) return t;
  }
  return 0;
}

int32_t CountCategoryTasks(int32_t categoryId) {
  if (FindCategoryById(categoryId) == 0) return 0;
  const std::string key = std::to_string(categoryId);
  Lock g(DownTaskLock);
  int32_t n = 0;
  // Shared by all folders of this count, so a folder reached twice adds its children once. A
  // finished folder with two finished files adds 3; the children's own category is not checked.
  std::unordered_set<int32_t> seen;
  for (int32_t i = 1; i <= DownTaskQuan.load(); ++i) {
    const DownTaskInfo* t = TaskAtLocked(i);
    if (t->State != 2 || t->ParentID != 0 || t->CategoryKey != key) continue;
    ++n;
    if (t->IsFolder == 1) n += CountFinishedChildren(t->TaskID, seen);
  }
  return n;
}

bool IsAsciiFileType(const std::string& fileName) {
  if (Ftp_AsciiFileType.empty()) return false;
  size_t dot = fileName.rfind('.');
  std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
  // An empty extension, as in "name.", would search for ";" alone and hit almost any list.
  if (ext.empty()) return false;
  // The ";" closes the type, so "a.txt" looks for "TXT;" and the last type in the list needs its
  // ";" too.
  return UpperCase(Ftp_AsciiFileType.Get()).find(UpperCase(ext) + ";") != std::string::npos;
}
