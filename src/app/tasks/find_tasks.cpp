/*
 * Searches the task table by number, from 1 to the size read at the start, and supplies the
 * progress text and the icon of a hit. FindTasks copies one record at a time and tests the copy,
 * so its own lock is not held while strings are compared or the progress callback runs. FindHitRow
 * looks a hit up again later, since the result holds only task numbers.
 */
#include "app/tasks/find_tasks.h"

#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

namespace {

struct TFindCopy {
  bool Exists = false;
  int32_t State = 0;
  std::string CategoryKey, SourceURL, SaveFolder, Comment;
};

TFindCopy CopyTask(int32_t n) {
  TFindCopy c;
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* t = TaskAtLocked(n);
  if (t == nullptr) return c;
  c.Exists = true;
  c.State = t->State;
  c.CategoryKey = t->CategoryKey;
  c.SourceURL = t->SourceURL;
  c.SaveFolder = t->SaveFolder;
  c.Comment = t->Comment;
  return c;
}

// lowKeyword has to be in lower case already; only the field is converted here.
bool Contains(const std::string& field, const std::string& lowKeyword) {
  return sqtext::LowerCase(field).find(lowKeyword) != std::string::npos;
}

}  // namespace

std::vector<int32_t> FindTasks(const std::string& keyword, const TFindFields& fields,
                               const TFindProgress& progress) {
  std::vector<int32_t> hits;
  const std::string key = sqtext::LowerCase(sqtext::Trim(keyword));
  if (key.empty()) return hits;
  const int32_t total = DownTaskQuan;
  for (int32_t n = 1; n <= total; ++n) {
    const TFindCopy t = CopyTask(n);
    if (t.Exists && t.State != 4 && t.CategoryKey != "16" &&
        ((fields.Url && Contains(t.SourceURL, key)) ||
         (fields.FileName && Contains(t.SaveFolder, key)) ||
         (fields.Comment && Contains(t.Comment, key))))
      hits.push_back(n);
    if (progress) progress(n, total, int32_t(hits.size()));
  }
  return hits;
}

std::string FindProgressText(int32_t n, int32_t total, int32_t hits) {
  // Widened first, as n * 100 passes the 32-bit limit from n = 21474837 on.
  const int64_t pct = total > 0 ? int64_t(n) * 100 / total : 0;
  return std::to_string(pct) + " % Find: " + std::to_string(hits);
}

int32_t FindTaskIcon(int32_t isFolder, const std::string& scheTime, int32_t state) {
  // The order ranks the cases: a folder task ignores its schedule, and a scheduled task ignores
  // its state, so state 3 with a schedule gives 6, not 4.
  if (isFolder != 0) return state == 3 ? 14 : 12;
  if (!scheTime.empty()) return 6;
  switch (state) {
    case 0: return 9;
    case 1: case 8: case 9: return 5;
    case 2: return 8;
    case 3: return 4;
    case 5: case 6: return 30;
    case 10: return 14;
    default: return -1;
  }
}


TFindHitRow FindHitRow(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo& t) {
           return TFindHitRow{t.SourceURL, FindTaskIcon(t.IsFolder, t.ScheTime, t.State)};
         }).value_or(TFindHitRow{});
}
