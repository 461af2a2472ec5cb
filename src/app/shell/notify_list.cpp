/*
 * Holds the Message window's rows and works out where a row's task number leads. The task's
 * category key, looked up in the task table, decides between station, podcast and plain task.
 */
#include "app/shell/notify_list.h"

#include <charconv>
#include <mutex>

#include "platform/ascii_text.h"
#include "tasks/options.h"
#include "tasks/settings_file.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

std::vector<TBWNotify> BWNotifys;
int32_t BWNotifyQuan = 0;

namespace {

bool ToInt(const std::string& text, int32_t& out) {
  // The whole trimmed text must be a number: " 12 " passes, while "12x", "+5" and overflowing
  // values fail.
  const std::string t = sqtext::Trim(text);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return !t.empty() && ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

TNotifyTarget NotifyTargetOf(const std::string& categoryText) {
  TNotifyTarget target;
  int32_t n = 0;
  if (!ToInt(categoryText, n) || n < 1) return target;
  std::string key;
  {
    // The key is copied out because the task pointer may be used only under the lock.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(n);
    if (t == nullptr) return target;
    key = t->CategoryKey;
  }
  target.TaskNo = n;
  if (!key.empty() && key[0] == '!') {
    int32_t id = 0;
    // "!12" gives station 12; an unreadable number returns an empty target, dropping the TaskNo
    // already set.
    if (!ToInt(key.substr(1), id)) return {};
    target.What = TNotifyTarget::Station;
    target.StationId = id;
  } else if (key == "16") {
    target.What = TNotifyTarget::Podcast;
  } else {
    target.What = TNotifyTarget::Task;
  }
  return target;
}

void ToggleNeedDispNotify() { NeedDispNotify = NeedDispNotify != 0 ? 0 : 1; }

bool WriteNeedDispNotify() {
  TSettingsWriter w(SettingsOpen::Always);
  w.Text("General", "NeedDispNotify", NeedDispNotify != 0 ? "1" : "0");
  return w.IsOpen() && !w.Failed();
}

void ClearNotifyList() {
  BWNotifys.clear();
  BWNotifyQuan = 0;
}
