/*
 * Keeps the table of categories and works out which task rows the selected view shows. Categories
 * are addressed by 1-based position, while parents and views refer to ids, and FindCategoryById
 * turns an id into a position. The combo functions walk the parent ids depth first and note the
 * position behind each row in CategoryComboMap. For a changed task, RefreshTaskNode only passes a
 * request to the view; ApplyTaskNodeRefresh gets an action from DecideTaskNodeRefresh and carries
 * it out on the list. These row functions read task fields under DownTaskLock and release it
 * before they call the list or the view.
 */
#include "tasks/categories.h"

#include <exception>
#include <mutex>
#include <unordered_set>

#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"

TFileCategoryTable FileCategories;
std::atomic<int32_t> FileCategoryQuan{0};
std::vector<int32_t> CategoryComboMap;
int32_t CategoryComboMapQuan = 0;
std::atomic<int32_t> SelCategoryId{0};

namespace {

constexpr int32_t kFinishedId = 30;
// Must match the place of id 30 in kBuiltins: it is the eighth entry, so id 8 sits at position 9
// and id 18 at position 19.
constexpr int32_t kFinishedPosition = 8;

struct BuiltinCategory {
  int32_t id;
  const char* key;
  // A pointer rather than the text, so the name is read when MakeBuiltinCategories runs and not
  // when this table is set up.
  const std::string* message;  // message text, or nullptr for a fixed name
  const char* name;
  uint8_t group;
};

const BuiltinCategory kBuiltins[19] = {
    {1, "UNFINISH", &TxtViewUnFinished, nullptr, 0},
    {2, "NORMAL", &TxtViewNormal, nullptr, 0},
    {3, "DOWNLOADING", &TxtViewDownloading, nullptr, 0},
    {4, "MERGING", &TxtViewMerging, nullptr, 0},
    {5, "QUEUE", &TxtViewQueue, nullptr, 0},
    {6, "SCHEDULED", nullptr, "Scheduled", 0},
    {7, "ERROR", &TxtViewError, nullptr, 0},
    {30, "DOWNLOADED", &TxtViewFinished, nullptr, 1},
    {8, "HISTORY", &TxtViewHistory, nullptr, 3},
    {9, "TODAY", &TxtViewToday, nullptr, 3},
    {10, "YESTERDAY", &TxtViewYesterday, nullptr, 3},
    {11, "LASTWEEK", &TxtViewLastWeek, nullptr, 3},
    {12, "DELETED", nullptr, "recycle", 2},
    {13, "LiveStream", &TxtMainLiveBroadcastManager, nullptr, 4},
    {14, "NetSearch", nullptr, "Search Software", 5},
    {15, "Offline Project", nullptr, "Offline Project", 6},
    {16, "Podcast", &TxtViewPodcast, nullptr, 7},
    {17, "RSS Reader", nullptr, "RSS Reader", 8},
    {18, "Torvimble", nullptr, "Torvimble", 9},
};

// Appends the children of id in table order, each followed at once by its own subtree. The row,
// its map entry and the counter grow together, which keeps row r and CategoryComboMap[r] in step.
void AddComboRows(std::vector<TCategoryComboRow>& list, int32_t id, int32_t indent,
                  std::unordered_set<int32_t>& seen) {
  // Id 0 is refused because the built-ins have parent 0 and would otherwise be listed as children.
  // The set ends the recursion when parent ids form a loop.
  if (id == 0 || !seen.insert(id).second) return;  // a category never lists itself again
  for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos) {
    const QKFileCategory* c = FileCategories.At(pos);
    if (!c || c->DeleteFlag != 0 || c->ParentID != id) continue;
    list.push_back({indent, c->CategoryName});
    CategoryComboMap.push_back(pos);
    ++CategoryComboMapQuan;
    AddComboRows(list, c->CategoryID, indent + 1, seen);
  }
}

bool IsRunningState(int32_t s) { return s == 1 || s == 8 || s == 9; }

}  // namespace

int32_t TFileCategoryTable::Append(const QKFileCategory& category) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Adding at the end of a deque leaves references to existing entries valid, so pointers handed
  // out earlier by At still hold.
  entries_.push_back(category);
  FileCategoryQuan.store(static_cast<int32_t>(entries_.size()));
  return static_cast<int32_t>(entries_.size());
}

QKFileCategory* TFileCategoryTable::At(int32_t position) {
  // The lock covers the lookup only; the returned pointer is used after it is released. Callers
  // here that change an entry take DownTaskLock themselves.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (position < 1 || static_cast<size_t>(position) > entries_.size()) return nullptr;
  return &entries_[static_cast<size_t>(position) - 1];
}

// Reads the atomic copy of the size without locking; Append and Resize store it after the entries
// have changed.
int32_t TFileCategoryTable::Count() const { return FileCategoryQuan.load(); }

void TFileCategoryTable::Resize(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  entries_.resize(n < 0 ? 0 : static_cast<size_t>(n));
  FileCategoryQuan.store(static_cast<int32_t>(entries_.size()));
}

void TFileCategoryTable::Clear() { Resize(0); }

int32_t GetMaxCategoryId() {
  // Held across the whole scan so that the count and the entries agree. At takes the same lock
  // again inside, so DownTaskLock has to be re-entrant.
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  int32_t m = 0;
  for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos)
    if (FileCategories.At(pos)->CategoryID > m) m = FileCategories.At(pos)->CategoryID;
  return m;
}

int32_t FindCategoryById(int32_t id) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos)
    if (FileCategories.At(pos)->CategoryID == id) return pos;
  // Positions start at 1, so 0 can't be mistaken for a hit. With duplicate ids the lowest position
  // wins.
  return 0;
}

void MakeBuiltinCategories() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  FileCategories.Resize(19);
  for (int32_t pos = 1; pos <= 19; ++pos) {
    const BuiltinCategory& b = kBuiltins[pos - 1];
    QKFileCategory* c = FileCategories.At(pos);
    c->CategoryID = b.id;
    c->CategoryKey = b.key;
    // Copies the message text as it is now; a later change of the text reaches the table only when
    // this runs again.
    c->CategoryName = b.message ? *b.message : std::string(b.name);
    c->TreeGroup = b.group;
  }
}

void RecountCategories(int32_t id) {
  try {
    for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos) {
      int32_t cid = FileCategories.At(pos)->CategoryID;
      // Ids below 30 get no count, so asking for id 5 changes nothing in the table, though the
      // tree is still refreshed.
      if (cid < kFinishedId || (id != 0 && cid != id)) continue;
      // Counted before the lock is taken, so that this function holds DownTaskLock just for the
      // store.
      int32_t n = CountCategoryTasks(cid);
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      FileCategories.At(pos)->TaskQuan = n;
    }
    if (TaskViewRequests* view = GetTaskViewRequests()) view->RefreshCategoryTree();
  } catch (const std::exception&) {
    // The counts taken so far stay; the next recount redoes them.
  }
}

void RecountFinishedTaskCategory(const DownTaskInfo& t) {
  if (t.State != StateValues::Finished || (!t.CategoryKey.empty() && t.CategoryKey[0] == '!')) return;
  // Key "31" recounts category 31, an empty key or a word recounts nothing, and "0" would recount
  // every category from id 30 up.
  if (int32_t category = 0; TextToInt32(t.CategoryKey, category)) RecountCategories(category);
}

// With 31 at position 20 below 30, and 32 at position 21 below 31, the rows are "Finished", 31 at
// indent 1 and 32 at indent 2, and the map becomes 8, 20, 21.
void FillCategoryCombo(std::vector<TCategoryComboRow>& list) {
  CategoryComboMap.clear();
  CategoryComboMapQuan = 0;
  list.clear();
  list.push_back({0, TxtViewFinished});
  CategoryComboMap.push_back(kFinishedPosition);
  ++CategoryComboMapQuan;
  // Starts with id 30 because its children are listed by the loop below; AddComboRows must not
  // expand it a second time.
  std::unordered_set<int32_t> seen{kFinishedId};
  for (int32_t pos = 1; pos <= FileCategories.Count(); ++pos) {
    const QKFileCategory* c = FileCategories.At(pos);
    if (c->DeleteFlag != 0 || c->ParentID != kFinishedId) continue;
    list.push_back({1, c->CategoryName});
    CategoryComboMap.push_back(pos);
    ++CategoryComboMapQuan;
    AddComboRows(list, c->CategoryID, 2, seen);
  }
}

// Gives the category itself no row, and clears neither the list nor the map: new rows match their
// map entries only if both had the same length before.
void AddCategoryComboItem(std::vector<TCategoryComboRow>& list, int32_t id, int32_t indent) {
  std::unordered_set<int32_t> seen;
  AddComboRows(list, id, indent, seen);
}

TaskNodeAction DecideTaskNodeRefresh(int32_t taskNo, int32_t selCategoryId, bool hasNode) {
  int32_t state = 0, percent = 0, parentId = 0;
  std::string key, scheTime;
  {
    // The fields are copied so that the decision below works on one consistent state without
    // holding the lock.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t) return TaskNodeAction::None;
    state = t->State;
    percent = t->Percent;
    parentId = t->ParentID;
    key = t->CategoryKey;
    scheTime = t->ScheTime;
  }
  // Finished is judged by the percentage here, not by State as in RecountFinishedTaskCategory.
  const bool finished = percent == 100;
  // Folding hasNode into the three actions keeps the promise that Add comes only without a row,
  // Remove and Repaint only with one.
  const TaskNodeAction add = hasNode ? TaskNodeAction::None : TaskNodeAction::Add;
  const TaskNodeAction remove = hasNode ? TaskNodeAction::Remove : TaskNodeAction::None;
  const TaskNodeAction repaint = hasNode ? TaskNodeAction::Repaint : TaskNodeAction::None;

  switch (selCategoryId) {
    case 1:
      if (finished) return TaskNodeAction::None;
      if (!hasNode) return TaskNodeAction::Add;
      // These tasks keep their row but ask for no repaint of their own.
      if (state == 4 || (key == "16" && state == 0)) return TaskNodeAction::None;
      return TaskNodeAction::Repaint;
    case 2:
      // Only a top-level task loses its row on finishing; a child keeps the one it has.
      if (finished) return parentId == 0 ? remove : TaskNodeAction::None;
      if (state != 0) return remove;
      if (!hasNode) return TaskNodeAction::Add;
      return scheTime.empty() ? TaskNodeAction::None : repaint;
    case 3:
      if (finished) return remove;
      return IsRunningState(state) ? add : remove;
    case 5:
      if (finished) return remove;
      return (state == 5 || state == 6) ? add : remove;
    case 6:
      if (finished) return remove;
      return scheTime.empty() ? remove : add;
    case 7:
      if (finished) return remove;
      return state == 3 ? add : remove;
    default:
      // Compared as text: in view 31 a finished task with key "31" gets a row, while "031" does
      // not match although TextToInt32 reads it as 31.
      if (finished) return key == std::to_string(selCategoryId) ? add : remove;
      return remove;
  }
}

void AddTaskNode(TaskListNodes& list, int32_t taskNo) {
  try {
    int32_t parentId = 0;
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAt(taskNo);
      if (!t || sqtext::StartsWith(t->CategoryKey, "!")) return;
      parentId = t->ParentID;
    }
    if (parentId != 0) {
      // Task ids are unique: the parent's node is the node of the task with that id.
      const int32_t parentNo = FindTaskById(parentId);
      // The child is added only if its parent already has a row; otherwise nothing happens.
      if (TaskListNodes::Node n = parentNo > 0 ? list.FindTaskNode(parentNo) : nullptr) list.AddNode(n, taskNo);
      return;
    }
    list.BeginUpdate();
    list.AddNode(nullptr, taskNo);
    list.EndUpdate();
  } catch (const std::exception&) {
    // A row the list could not take: the task stays in the table and shows on the next fill.
  }
}

void ApplyTaskNodeRefresh(TaskListNodes& list, int32_t taskNo) {
  if (AppClosing.load() == 1 || taskNo < 1) return;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    // Tested again although RefreshTaskNode did so, since the task may have changed or gone by the
    // time the request is handled.
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t || t->TaskKind == 2 || t->IsFolder != 0) return;
  }
  try {
    TaskListNodes::Node n = GetTaskNode(list, taskNo);
    switch (DecideTaskNodeRefresh(taskNo, SelCategoryId.load(), n != nullptr)) {
      case TaskNodeAction::Add: AddTaskNode(list, taskNo); break;
      // n can't be null here, because Remove and Repaint are returned only when hasNode was true.
      case TaskNodeAction::Remove: list.DeleteNode(n); break;
      case TaskNodeAction::Repaint: list.RepaintNode(n); break;
      case TaskNodeAction::None: break;
    }
  } catch (const std::exception&) {
    // The list is repainted below either way.
  }
  list.RepaintAll();
}

void RefreshTaskNode(int32_t taskNo) {
  if (AppClosing.load() == 1 || taskNo < 1) return;
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* t = TaskAt(taskNo);
    if (!t || t->TaskKind == 2 || t->IsFolder != 0) return;
  }
  if (TaskViewRequests* view = GetTaskViewRequests()) view->RefreshTaskNode(taskNo);
}

bool TextToInt32(const std::string& s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  // The sign comes before the prefix, so "-$10" gives -16.
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Refuses an empty text, a lone sign and a bare "$" or "0x".
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked after each digit: v stays within 32 bits before the next multiplication, so the
    // 64-bit value can't wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  int64_t signedValue;
  if (hex) {
    // Hexadecimal texts name the 32 bits themselves.
    signedValue = static_cast<int32_t>(static_cast<uint32_t>(v));
    if (negative) signedValue = -signedValue;
    if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  } else {
    // Negated in 64 bits, so "-2147483648" is accepted while "2147483648" is refused.
    signedValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  }
  value = static_cast<int32_t>(signedValue);
  return true;
}

bool IsIntegerText(const std::string& s) {
  // Trimmed only for the blank test; the conversion sees the text as it stands, so " 12" passes
  // and "12 " does not.
  if (sqtext::Trim(s).empty()) return false;
  int32_t v = 0;
  return TextToInt32(s, v);
}
