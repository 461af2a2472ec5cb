/*
 * Asks the main window to start the connections that own the later segments, then holds the
 * calling connection until they run. StartSegmentOwners notes each owner's thread slot as it was
 * before the request, and WaitForStartedConnections polls the task until the slots differ. Both
 * read the task inside WithTask and share the list of notes.
 */
#include "stream/wm/wm_started_conns.h"

#include <memory>

#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "view/main_messages.h"

void StartSegmentOwners(TVoskThread& th, TStartedConns& started) {
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    for (size_t k = 1; k < t->Segments.size(); ++k) {
      const TDownSegmentInfo& seg = t->Segments[k];
      if (seg.SegEnd <= 0 || seg.SegEnd < seg.SegStart || seg.SegConnNo <= 0 || seg.SegConnNo == th.ConnNo) continue;
      const SavePimDownLog* owner = ConnOf(t, seg.SegConnNo);
      // The slot is read before the request is posted, so a different slot later shows a new
      // thread; 0 stands for an owner without a record.
      started.emplace_back(seg.SegConnNo, owner != nullptr ? owner->ThreadSlot : 0);
      MainWindowQueue::Instance().PostMessage(WM_STARTDOWNTHREAD, th.TaskNo,
                                              EncodeConnStart(seg.SegConnNo, StartModeValues::Extra));
    }
  });
}

void WaitForStartedConnections(TVoskThread& th, TStartedConns& started) {
  if (started.empty()) return;
  const int32_t secs = th.RunOptions.ConnectTimeout;
  // Zero or less falls back to 60 seconds.
  const uint64_t limit = static_cast<uint64_t>(secs > 0 ? secs : 60) * 1000;
  const uint64_t since = GetTickCount64();
  while (GetTickCount64() - since < limit) {
    bool begun = true;
    const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      for (const auto& [conn, oldSlot] : started) {
        const SavePimDownLog* log = ConnOf(t, conn);
        // A connection without a record does not hold up the wait.
        if (log == nullptr) continue;
        // Its thread was made (a new slot) and has counted itself in, or has already ended.
        if (log->ThreadSlot == oldSlot) {
          begun = false;
          continue;
        }
        std::shared_ptr<TVoskThread> other = VoskThreads.Thread(log->ThreadSlot);
        if (other && !other->Ended() && log->ConnState == ConnStateValues::Stopped) begun = false;
      }
    });
    if (!known) break;
    if (begun) break;
    if (th.RetryWait(50)) break;
  }
  started.clear();
}
