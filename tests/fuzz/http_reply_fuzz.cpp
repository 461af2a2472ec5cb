#include <memory>
#include <string>

#include "engine/http_download.h"
#include "engine/http_reply.h"
#include "engine/vosk_thread.h"
#include "name_check.h"
#include "platform/main_window_queue.h"
#include "platform/utf8_text.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

// Reply header lines, one per input line, through the download driver's header handler on a
// starting connection of a task; the first byte picks the start mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::shared_ptr<TVoskThread> th = [] {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    int32_t n = DownTasks.Append();
    DownTaskInfo* t = TaskAt(n);
    t->SourceURL = "http://h.test/a.bin";
    t->SaveFolder = "/nonexistent-fuzz/";
    t->LocalPath = "/nonexistent-fuzz/a.bin";
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    auto w = TVoskThread::Create();
    w->TaskNo = n;
    w->ConnNo = 1;
    return w;
  }();
  // What the handler posts to the main window (no one drains it here) goes with each input.
  MainWindowQueue::Instance().Reset();
  th->StartMode = 1 + data[0] % 3;
  THttpDownload dl(*th);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t from = 0;
  while (from <= text.size()) {
    size_t nl = text.find('\n', from);
    std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    th->SetConnState(4);
    dl.HandleHeaderLine(line);
    const std::string name = MakeSafeReplyName(line);
    if (!IsKeepableName(name) || name.size() > sqtext::kMaxNameBaseBytes + 17) __builtin_trap();
    int64_t first = 0, last = 0, total = 0;
    if (ParseContentRange(line, first, last, total) && (first > last || (total >= 0 && last >= total)))
      __builtin_trap();
    DispositionNameOf(line);
    GetBaseUrl(line);
    int64_t v = 0;
    ParseReplySize(line, v);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // The station's texts are kept as UTF-8, whatever bytes the lines held.
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(th->TaskNo);
  for (const std::string* s : {&t->Icy().IcyName, &t->Icy().IcyGenre, &t->Icy().IcyUrl})
    if (!sqtext::IsValidUtf8(*s)) __builtin_trap();
  return 0;
}
