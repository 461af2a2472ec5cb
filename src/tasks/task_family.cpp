/*
 * Keeps folder tasks in step with their children, moves or deletes groups of tasks, removes the
 * files a task produced, and finds free numbered names. Progress flows upward from a child to its
 * ancestors, while deletion and category changes flow downward through ParentID links. Records are
 * changed under DownTaskLock; deleting files, probing the disk for names and asking the view to
 * redraw happen after the functions here have released it. A set of visited tasks travels with
 * each family walk.
 */
#include "tasks/task_family.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/path_policy.h"
#include "tasks/categories.h"
#include "tasks/task_clock.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/time_text.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

using Lock = std::lock_guard<TCriticalSection>;

// lstat does not follow links, so a link whose target is missing still occupies its name.
bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Task numbers of the children of the task with this id, in table order.
std::vector<int32_t> ChildrenOf(int32_t taskId) {
  std::vector<int32_t> out;
  // Scans the whole table on each call, so a walk costs one full scan per folder. Callers hold
  // DownTaskLock while they use the numbers.
  for (int32_t c = 1; c <= DownTaskQuan.load(); ++c)
    if (TaskAt(c)->ParentID == taskId) out.push_back(c);
  return out;
}

// Resets each child's progress along with its state, then descends into folders. The caller holds
// DownTaskLock and passes one time text, so the whole subtree gets the same stamp.
void MarkDeletedBelow(int32_t taskId, const std::string& now, std::unordered_set<int32_t>& seen) {
  if (!seen.insert(taskId).second) return;
  for (int32_t c : ChildrenOf(taskId)) {
    DownTaskInfo* t = TaskAt(c);
    // A child skipped here keeps its record as it is, and nothing below it is visited either.
    if (t->State == 1 || t->State == 8 || t->State == 9 || t->State == 4) continue;
    t->State = 4;
    t->StatusText = "Deleted";
    t->TotalSize = 0;
    t->FileAllocSize = 0;
    t->Percent = 0;
    t->BytesReceived = 0;
    t->Stream().PacketsReceived = 0;
    t->SegmentQuan = 0;
    t->TaskTime = now;
    // Bounded by the vector's size as well as by PimsQuan, so a count larger than the list cannot
    // index past its end.
    for (int32_t k = 0; k < t->PimsQuan && k < static_cast<int32_t>(t->PimDownLogs.size()); ++k)
      t->PimDownLogs[static_cast<size_t>(k)].SegmentNo = 0;
    t->RedirectURL.clear();
    t->ScheTime.clear();
    if (t->IsFolder != 0) MarkDeletedBelow(t->TaskID, now, seen);
  }
}

// Changes only what lies below taskId, not that task itself. A deleted folder is passed over
// together with its subtree.
void SetCategoryBelow(int32_t taskId, const std::string& key, std::unordered_set<int32_t>& seen) {
  if (!seen.insert(taskId).second) return;
  for (int32_t c : ChildrenOf(taskId)) {
    DownTaskInfo* t = TaskAt(c);
    if (t->State == 4) continue;
    t->CategoryKey = key;
    if (t->IsFolder == 1) SetCategoryBelow(t->TaskID, key, seen);
  }
}

void MoveKey(int32_t taskNo, const std::string& o, const std::string& w,
             std::unordered_set<int32_t>& seen) {
  DownTaskInfo* t = TaskAt(taskNo);
  // A branch ends at the first task with another key. A child filed elsewhere therefore keeps its
  // category, and so does everything below it, even tasks that carry the old key.
  if (!t || !seen.insert(taskNo).second || t->CategoryKey != o) return;
  t->CategoryKey = w;
  if (t->IsFolder == 0) return;
  for (int32_t c : ChildrenOf(t->TaskID))
    if (TaskAt(c)->State != 4) MoveKey(c, o, w, seen);
}

}  // namespace

// Climbs one level per turn, and takes the lock anew for each level. A parent's values must be
// written before its own parent is counted, because the next turn reads the state set here.
int32_t UpdateParentTaskState(int32_t taskNo) {
  int32_t last = 0;
  // The starting task counts as seen, so a circle that leads back to it stops there.
  std::unordered_set<int32_t> seen{taskNo};
  int32_t child = taskNo;
  while (true) {
    int32_t p = 0;
    bool hasGrandparent = false;
    {
      Lock g(DownTaskLock);
      const DownTaskInfo* c = TaskAt(child);
      if (!c) return last;
      p = FindTaskById(c->ParentID);
      if (c->ParentID == 0 || p == 0) return last;
      DownTaskInfo* parent = TaskAt(p);
      int64_t n = 0, running = 0, done = 0;
      for (int32_t k : ChildrenOf(parent->TaskID)) {
        const DownTaskInfo* t = TaskAt(k);
        if (t->State == 4) continue;
        ++n;
        if (t->State == 1) ++running;
        // States 2 and 10 both count as done.
        if (t->State == 2 || t->State == 10) ++done;
      }
      // For a folder these two fields hold numbers of children, not bytes: total and done.
      parent->TotalSize = n;
      parent->BytesReceived = done;
      // Integer division rounds down, so 3 of 8 gives 37 and 199 of 200 gives 99. Only a complete
      // set reaches 100 and finishes the parent. A folder whose children are all deleted counts as
      // complete, which also avoids dividing by zero.
      parent->Percent = n == 0 ? 100 : static_cast<int32_t>(done * 100 / n);
      if (parent->Percent == 100) {
        parent->State = 2;
        parent->SeqNo = 0;
      } else {
        parent->State = running > 0 ? 1 : 0;
      }
      GetTaskStatusText(p, parent->StatusText);
      hasGrandparent = parent->ParentID != 0;
    }
    // Requested after the block above has given the lock back, since no thread may wait on the
    // main thread while holding it.
    if (TaskViewRequests* view = GetTaskViewRequests()) view->RepaintTaskNode(p);
    last = p;
    // Stop when the parent has no parent, or when the chain comes round to a task it has seen.
    if (!hasGrandparent || !seen.insert(p).second) return last;
    child = p;
  }
}

void UpdateParentAfterRun(int32_t taskNo) {
  const int32_t parentId = WithTask(taskNo, [](const DownTaskInfo& t) { return t.ParentID; }).value_or(0);
  if (parentId <= 0) return;
  UpdateParentTaskState(taskNo);
  // Runs after the update because it reads the state just computed. Only the direct parent is
  // stamped, not the ancestors further up.
  WithTask(FindTaskById(parentId), [](DownTaskInfo& p) {
    if (p.State == StateValues::Finished) p.TaskTime = FormatTaskTime(TaskLocalNow());
  });
}

void MarkChildrenDeleted(int32_t folderTaskNo, int32_t mode) {
  if (mode != 1) return;
  Lock g(DownTaskLock);
  const DownTaskInfo* f = TaskAt(folderTaskNo);
  if (!f) return;
  std::unordered_set<int32_t> seen;
  MarkDeletedBelow(f->TaskID, NowDateTimeText(), seen);
}

void SetTaskCategory(int32_t folderTaskNo, int32_t categoryId) {
  Lock g(DownTaskLock);
  const DownTaskInfo* f = TaskAt(folderTaskNo);
  // A task that is not a folder is left alone, and the folder's own key is not changed here.
  if (!f || f->IsFolder == 0) return;
  std::unordered_set<int32_t> seen;
  SetCategoryBelow(f->TaskID, std::to_string(categoryId), seen);
}

void MoveTaskCategoryKey(int32_t taskNo, const std::string& oldKey, const std::string& newKey) {
  Lock g(DownTaskLock);
  std::unordered_set<int32_t> seen;
  MoveKey(taskNo, oldKey, newKey, seen);
}

void DeleteCategoryTasks(int32_t categoryPosition, bool deleteFiles) {
  // The argument is a position in the category list, while tasks store the CategoryID as text, so
  // the position is translated first.
  const QKFileCategory* cat = CategoryAt(categoryPosition);
  if (!cat) return;
  const std::string key = std::to_string(cat->CategoryID);
  struct TaskFiles {
    int32_t TaskNo;
    std::string LocalPath;
    bool Finished;
  };
  std::vector<TaskFiles> files;
  {
    Lock g(DownTaskLock);
    for (int32_t t = 1; t <= DownTaskQuan.load(); ++t) {
      DownTaskInfo* rec = TaskAt(t);
      if (rec->CategoryKey != key) continue;
      // Must come before State is overwritten, since Finished decides later whether the final file
      // goes too. A record already in state 4 is noted as unfinished, so only its temporary and
      // part files are candidates.
      if (deleteFiles && !rec->LocalPath.empty()) files.push_back({t, rec->LocalPath, rec->State == 2});
      rec->State = 4;
      rec->StatusText = "Deleted";
    }
  }
  // A file that a task kept names (its own, a capture's, a song's) is that task's.
  for (const TaskFiles& f : files) DeleteTaskOwnFiles(f.TaskNo, f.LocalPath, f.Finished);
}

namespace {

// A plain file (never a link, a folder or a device) in a folder reached without links.
bool IsOwnPlainFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string folder = PathPolicy::ExtractFilePath(path);
  if (folder.empty() || folder[0] != '/') return false;
  char real[PATH_MAX];
  // The resolved folder must equal the given text exactly. If /home/u/dl is a link to /mnt/d, the
  // result /mnt/d/ differs from /home/u/dl/ and the file is refused; a path with ".." in its
  // folder fails the same way.
  if (::realpath(folder.c_str(), real) == nullptr) return false;
  return PathPolicy::IncludeTrailingSeparator(real) == folder;
}

}  // namespace

void DeleteTaskOwnFiles(int32_t taskNo, const std::string& localPath, bool finished) {
  // Another task of the same path: the temporary and part files are as much that task's.
  if (FindOtherTaskWithFile(taskNo, localPath) != 0) return;
  // Candidates are gathered first and deleted after the folder is closed, so the listing is not
  // changed while it is read.
  std::vector<std::string> victims;
  if (finished) victims.push_back(localPath);
  const std::string temp = TempPathOf(localPath);
  victims.push_back(temp);
  // Part files: the temporary name followed by a part number.
  const std::string folder = PathPolicy::ExtractFilePath(localPath);
  const std::string partPrefix = PathPolicy::ExtractFileName(temp);
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The bare temporary name is skipped here because it is in the list already. With the prefix
      // a.mp4.kaplo, a.mp4.kaplo12 is taken and a.mp4.kaplo1x is not.
      if (name.size() <= partPrefix.size() || name.compare(0, partPrefix.size(), partPrefix) != 0)
        continue;
      if (name.find_first_not_of("0123456789", partPrefix.size()) == std::string::npos)
        victims.push_back(folder + name);
    }
    ::closedir(d);
  }
  for (const std::string& p : victims) {
    // Each candidate is tested by itself, so one that must stay or cannot be deleted does not hold
    // up the others. The song list is touched only after a successful unlink.
    if (!IsOwnPlainFile(p) || FindOtherTaskWithFile(taskNo, p) != 0 || ::unlink(p.c_str()) != 0) continue;
    ForgetDeletedSongFile(taskNo, p);
  }
}

void ForgetDeletedSongFile(int32_t taskNo, const std::string& path) {
  std::vector<int32_t> gone;
  {
    Lock g(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    if (t == nullptr || path.empty() || !t->IcyMade()) return;
    auto& songs = t->Icy().Mp3Songs;
    // Takes the smaller of the stored count and the real length, so a count that runs ahead cannot
    // index past the list.
    const int32_t listed = std::min(t->Icy().Mp3SongQuan, static_cast<int32_t>(songs.size()));
    for (int32_t songNo = 1; songNo <= listed; ++songNo) {
      TMP3StreamingLocalInfo& song = songs[static_cast<size_t>(songNo - 1)];
      // Songs already in state 4 are passed over, so a second call for the same path asks for no
      // row twice.
      if (song.SongState == 4 || song.SongFolder + song.SongFileName != path) continue;
      song.SongState = 4;
      gone.push_back(songNo);
    }
  }
  // Asked with the lock given back: on the main thread the window runs the request at once.
  if (SelTaskNo.load() != taskNo) return;
  for (int32_t songNo : gone)
    ViewRequest([taskNo, songNo](SongListRequests& v) { v.RemoveMp3SongRow(taskNo, songNo); });
}

std::string UniqueNumberedPath(const std::string& path, const std::string& own) {
  const std::string name = PathPolicy::ExtractFileName(path);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string base = path.substr(0, path.size() - ext.size());
  // "stem[k]": the number goes on instead of a second one behind it.
  uint64_t first = 1;
  // Traced for /d/a[3].mp4: base is /d/a[3] with length 7, the bracket is at 4, and 7 - 4 - 2
  // gives one digit. Counting then starts at 4 and base shrinks to /d/a, so the first candidate is
  // /d/a[4].mp4.
  const size_t open = base.rfind('[');
  const size_t digits = open == std::string::npos ? 0 : base.size() - open - 2;
  // The bracket must lie in the file name with at least one character before it, so [3].mp4
  // becomes [3][1].mp4 and brackets in folder names are ignored. At most nine digits keeps stoull
  // within range.
  if (open != std::string::npos && open > path.size() - name.size() && base.back() == ']' && digits >= 1 &&
      digits <= 9 && base.find_first_not_of("0123456789", open + 1) == base.size() - 1) {
    first = std::stoull(base.substr(open + 1, digits)) + 1;
    base.resize(open);
  }
  for (uint64_t n = first;; ++n) {
    std::string candidate = base + "[" + std::to_string(n) + "]" + ext;
    if (candidate == own || (!PathExists(candidate) && !PathExists(TempPathOf(candidate)))) return candidate;
  }
}

namespace {

// The first free numbered name past current (UniqueNumberedPath) whose files meet no file
// another task's record names.
std::string NextFreeName(int32_t taskNo, const std::string& current) {
  // The result is always a numbered name, even if current itself is free. Each further turn starts
  // from the last candidate, so the number only grows.
  std::string candidate = UniqueNumberedPath(current);
  while (FindOtherTaskWithFile(taskNo, candidate, FileMatch::Beside) != 0) candidate = UniqueNumberedPath(candidate);
  return candidate;
}

}  // namespace

// Reads the current name under the lock, searches without it, then takes it again to store the
// result. The incoming value of path is not used, and path stays unchanged when the task does not
// exist.
void MakeUniqueLocalName(int32_t taskNo, std::string& path) {
  std::string current;
  {
    Lock g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t) return;
    current = t->LocalPath;
  }
  std::string candidate = NextFreeName(taskNo, current);
  Lock g(DownTaskLock);
  DownTaskInfo* t = TaskAt(taskNo);
  // FileName and LocalPath change under one lock, so other holders of it see them agree.
  t->FileName = PathPolicy::ExtractFileName(candidate);
  t->LocalPath = candidate;
  path = candidate;
}

// Works like MakeUniqueLocalName, but starts from LocalPath2 and leaves the first output's name
// alone.
void MakeUniqueFinalName(int32_t taskNo, std::string& path) {
  std::string current;
  {
    Lock g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t) return;
    current = t->Set2().LocalPath2;
  }
  std::string candidate = NextFreeName(taskNo, current);
  Lock g(DownTaskLock);
  DownTaskInfo* t = TaskAt(taskNo);
  t->Set2().FileName2 = PathPolicy::ExtractFileName(candidate);
  t->Set2().LocalPath2 = candidate;
  path = candidate;
}
