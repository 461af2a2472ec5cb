#include "engine/ftp_progress.h"

#include <algorithm>
#include <mutex>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/tick.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"

namespace {

SavePimDownLog* Conn(DownTaskInfo& t, int32_t connNo) {
  if (connNo < 1 || connNo > static_cast<int32_t>(t.PimDownLogs.size())) return nullptr;
  return &t.PimDownLogs[static_cast<size_t>(connNo - 1)];
}

int32_t SegCount(const DownTaskInfo& t) {
  return std::max<int32_t>(0, std::min<int32_t>(t.SegmentQuan, static_cast<int32_t>(t.Segments.size())));
}

TDownSegmentInfo& Seg(DownTaskInfo& t, int32_t segNo) { return t.Segments[static_cast<size_t>(segNo - 1)]; }

int64_t MinBlockBytes() { return static_cast<int64_t>(MinDataBlock) * 1024; }

// Stops the thread of another connection: ends its retry wait, else aborts its client.
void StopConnectionThread(int32_t slot) {
  std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
  if (!th) return;
  if (!th->WakeWait()) th->AbortClient();
}

// Rule 1: the first segment that starts right after this one, has not started and whose owner
// does not run. The connection goes on receiving into it; the bytes past the old end that the
// block carried count now. Returns false when there is no such segment, or when the grown
// segment is complete again and the hand-over must go on.
bool RunIntoNext(DownTaskInfo& t, int32_t self, int64_t& over, bool& grew) {
  const int32_t count = SegCount(t);
  for (;;) {
    TDownSegmentInfo& s = Seg(t, self);
    int32_t next = 0;
    for (int32_t i = 1; i <= count; ++i) {
      if (i == self) continue;
      TDownSegmentInfo& n = Seg(t, i);
      if (n.SegStart > n.SegEnd || n.SegCurPos != 0 || n.SegStart != s.SegEnd + 1) continue;
      SavePimDownLog* owner = n.SegConnNo > 0 ? Conn(t, n.SegConnNo) : nullptr;
      if (owner != nullptr && owner->ConnState == ConnStateValues::Running) continue;
      next = i;
      break;
    }
    if (next == 0) return false;
    TDownSegmentInfo& n = Seg(t, next);
    SavePimDownLog* owner = n.SegConnNo > 0 ? Conn(t, n.SegConnNo) : nullptr;
    const int32_t ownerState = owner != nullptr ? owner->ConnState : -1;
    if (owner != nullptr) owner->ConnStream.reset();
    const int64_t r = n.SegEnd - n.SegStart + 1;
    const int64_t oldEnd = s.SegEnd;
    if (r > MinBlockBytes()) {
      s.SegEnd += r / 2;
      n.SegStart = s.SegEnd + 1;
    } else {
      s.SegEnd = n.SegEnd;
      n.SegStart = s.SegEnd + 1;
      if (owner != nullptr) {
        owner->ConnState = ConnStateValues::Stopped;
        StopConnectionThread(owner->ThreadSlot);
      }
    }
    const int64_t take = std::min(over, s.SegEnd - oldEnd);
    s.SegCurPos += take;
    s.SegState = 0;
    t.BytesReceived += take;
    over -= take;
    if (owner != nullptr && ownerState == ConnStateValues::Starting) {
      n.SegCurPos = 0;
      if (n.SegStart <= n.SegEnd) {
        if (std::shared_ptr<TVoskThread> th = VoskThreads.Thread(owner->ThreadSlot)) th->ReConnFlag = 1;
      }
      owner->ConnState = ConnStateValues::Stopped;
    }
    grew = true;
    if (s.SegCurPos < s.SegEnd - s.SegStart + 1) return true;
    // The block reached past the grown end as well: look again from there.
  }
}

void HandOver(DownTaskInfo& t, int32_t connNo, int32_t self, int64_t over, TFtpProgressOutcome& out) {
  SavePimDownLog* c = Conn(t, connNo);
  bool grew = false;
  if (RunIntoNext(t, self, over, grew)) return;
  const int32_t count = SegCount(t);
  {
    TDownSegmentInfo& s = Seg(t, self);
    s.SegConnNo = 0;
    s.SegState = 2;
    out.Logs.emplace_back(TaskLogKind::Success, TxtConnThisThreadFinished);
  }

  // Rule 2: a range that nobody works on (from where its progress stands).
  for (int32_t j = 1; j <= count; ++j) {
    if (j == self) continue;
    TDownSegmentInfo& o = Seg(t, j);
    if (o.SegState != 0 || o.SegConnNo != 0 || o.SegStart + o.SegCurPos > o.SegEnd) continue;
    TDownSegmentInfo& s = Seg(t, self);
    s.SegStart = o.SegStart + o.SegCurPos;
    s.SegEnd = o.SegEnd;
    o.SegStart = s.SegEnd + 1;
    o.SegCurPos = 0;
    s.SegCurPos = 0;
    s.SegState = 1;
    s.SegConnNo = connNo;
    out.Logs.emplace_back(TaskLogKind::Info, TxtConnContinueDownload + ", " + TxtAddFrom + " " +
                                                 std::to_string(s.SegStart) + " " + TxtAddTo + " " +
                                                 std::to_string(s.SegEnd));
    out.Restart = true;
    out.AbortClient = true;
    if (c != nullptr) c->ConnState = ConnStateValues::Finished;
    return;
  }

  // Rule 3: half of the largest range left in another connection's segment.
  int32_t best = 0;
  int64_t bestLeft = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (i == self) continue;
    const TDownSegmentInfo& o = Seg(t, i);
    if (o.SegStart > o.SegEnd || o.SegConnNo <= 0) continue;
    const int64_t left = o.SegEnd - o.SegStart + 1 - o.SegCurPos;
    if (left > MinBlockBytes() && left > bestLeft) {
      best = i;
      bestLeft = left;
    }
  }
  if (best > 0) {
    TDownSegmentInfo& o = Seg(t, best);
    TDownSegmentInfo& s = Seg(t, self);
    s.SegStart = o.SegStart + o.SegCurPos + bestLeft / 2;
    s.SegEnd = o.SegEnd;
    s.SegCurPos = 0;
    s.SegConnNo = connNo;
    s.SegState = 0;
    o.SegEnd = s.SegStart - 1;  // its owner stops once it reaches the shorter end
    out.Restart = true;
    out.AbortClient = true;
    if (c != nullptr) c->ConnState = ConnStateValues::Finished;
    return;
  }

  // Rule 4: done.
  if (c != nullptr) c->ConnState = ConnStateValues::Finished;
  out.Finished = true;
  if (Seg(t, self).SegEnd == t.TotalSize - 1)
    out.AtObjectEnd = true;  // the server ends the transfer by itself
  else
    out.AbortClient = true;  // the rest of the object belongs to other connections
}

}  // namespace

bool AllFtpSegmentsComplete(const DownTaskInfo& t) {
  if (t.TotalSize <= 0) return false;
  const int32_t count = SegCount(t);
  for (int32_t i = 0; i < count; ++i) {
    const TDownSegmentInfo& s = t.Segments[static_cast<size_t>(i)];
    if (s.SegStart + s.SegCurPos <= s.SegEnd) return false;
  }
  return true;
}

TFtpProgressOutcome CountFtpBlock(int32_t taskNo, int32_t connNo, int64_t n) {
  TFtpProgressOutcome out;
  if (AppClosing.load() == 1 || n <= 0) return out;
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo* t = TaskAt(taskNo);
  if (t == nullptr) return out;
  SavePimDownLog* c = Conn(*t, connNo);
  if (c == nullptr || c->ConnState != ConnStateValues::Running) return out;
  out.Counted = true;
  TotalRecvBytes += n;
  c->LastTick = GetTickCount64();
  const int32_t self = c->SegmentNo;
  if (self < 1 || self > SegCount(*t)) return out;
  TDownSegmentInfo& s = Seg(*t, self);
  const int64_t len = s.SegEnd - s.SegStart + 1;
  if (s.SegCurPos >= len) return out;  // complete before this block
  int64_t over = 0;
  if (s.SegCurPos + n < len) {
    t->BytesReceived += n;
    t->Percent = t->TotalSize > 0
                     ? static_cast<int32_t>(std::min<int64_t>(100, t->BytesReceived * 100 / t->TotalSize))
                     : 0;
    s.SegCurPos += n;
  } else {
    over = s.SegCurPos + n - len;
    t->BytesReceived += len - s.SegCurPos;
    s.SegCurPos = len;
  }
  TaskTreeDirty = true;
  if (s.SegCurPos < len) return out;
  out.Completed = true;
  HandOver(*t, connNo, self, over, out);
  return out;
}
