#include "engine/segment_ledger.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine/http_segments.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/tick.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"

namespace {

int32_t SegCount(const DownTaskInfo& t) {
  return std::max<int32_t>(0, std::min<int32_t>(t.SegmentQuan, static_cast<int32_t>(t.Segments.size())));
}

TDownSegmentInfo* SegOf(DownTaskInfo& t, int32_t segNo) {
  if (segNo < 1 || segNo > SegCount(t)) return nullptr;
  return &t.Segments[static_cast<size_t>(segNo - 1)];
}

int64_t Left(const TDownSegmentInfo& s) { return s.SegEnd - (s.SegStart + s.SegCurPos) + 1; }

void AddReceived(DownTaskInfo& t, int64_t n, bool percent) {
  t.BytesReceived += n;
  if (percent) UpdateTaskPercent(t);
}

// A connection loses (part of) its range to another one: it gets the state and is interrupted,
// unless it has ended already.
void TakeFromOwner(DownTaskInfo& t, int32_t owner, int32_t self, int32_t state, TSegmentOutcome& out) {
  if (owner <= 0 || owner == self) return;
  SavePimDownLog* c = ConnOf(&t, owner);
  if (c == nullptr || c->ConnState == ConnStateValues::Stopped || c->ConnState == ConnStateValues::Finished) return;
  c->ConnState = state;
  if (c->ThreadSlot > 0) out.Interrupt.push_back(owner);
}

// The first segment that starts right after the own one and has not been written into.
int32_t FindFollower(DownTaskInfo& t, int32_t self, const TLedgerRules& r) {
  const int32_t count = SegCount(t);
  const int64_t next = t.Segments[static_cast<size_t>(self - 1)].SegEnd + 1;
  for (int32_t i = 1; i <= count; ++i) {
    if (i == self) continue;
    const TDownSegmentInfo& f = t.Segments[static_cast<size_t>(i - 1)];
    if (f.SegStart > f.SegEnd || f.SegCurPos != 0 || f.SegStart != next) continue;
    if (!r.FollowerOwnerMayRun) {
      const SavePimDownLog* owner = f.SegConnNo > 0 ? ConnOf(&t, f.SegConnNo) : nullptr;
      if (owner != nullptr && owner->ConnState == ConnStateValues::Running) continue;
    }
    return i;
  }
  return 0;
}

// The connection moves onto the follower: the bytes past the old end are its first ones; a
// large follower is split and its owner fetches its shorter range again, a small one is taken
// whole and its owner stops. False when those bytes complete the taken segment too.
bool MoveOntoFollower(DownTaskInfo& t, SavePimDownLog& conn, int32_t connNo, int32_t self, int32_t j, int64_t& over,
                      const TLedgerRules& r, TSegmentOutcome& out) {
  TDownSegmentInfo& own = t.Segments[static_cast<size_t>(self - 1)];
  TDownSegmentInfo& f = t.Segments[static_cast<size_t>(j - 1)];
  const int64_t take = std::min(over, f.SegEnd - f.SegStart + 1);
  AddReceived(t, take, r.PercentAfterCompletion);
  f.SegStart += take;
  over -= take;
  const int64_t rest = f.SegEnd - f.SegStart + 1;
  if (rest > r.SplitThreshold) {
    own.SegStart = f.SegStart;
    own.SegEnd += rest / 2;
    own.SegState = 0;
    f.SegStart = own.SegEnd + 1;
    TakeFromOwner(t, f.SegConnNo, connNo, ConnStateValues::Error, out);
  } else {
    // Taken whole: the segment is this connection's from now on, so that its former owner (also
    // one whose thread has not started yet) writes nothing more into it.
    conn.SegmentNo = j;
    const int32_t former = f.SegConnNo;
    f.SegConnNo = connNo;
    TakeFromOwner(t, former, connNo, ConnStateValues::Stopped, out);
    return f.SegStart <= f.SegEnd;
  }
  return true;
}

// The own segment grows over the follower (by half of a large one, else whole, stopping its
// owner) and takes the bytes past the old end. False when those complete the grown segment too.
bool GrowIntoFollower(DownTaskInfo& t, int32_t self, int32_t j, int64_t& over, const TLedgerRules& r,
                      TSegmentOutcome& out) {
  TDownSegmentInfo& own = t.Segments[static_cast<size_t>(self - 1)];
  TDownSegmentInfo& f = t.Segments[static_cast<size_t>(j - 1)];
  SavePimDownLog* owner = f.SegConnNo > 0 ? ConnOf(&t, f.SegConnNo) : nullptr;
  const int32_t ownerState = owner != nullptr ? owner->ConnState : -1;
  if (owner != nullptr) owner->ConnStream.reset();
  const int64_t size = f.SegEnd - f.SegStart + 1;
  const int64_t oldEnd = own.SegEnd;
  if (size > r.SplitThreshold) {
    own.SegEnd += size / 2;
  } else {
    own.SegEnd = f.SegEnd;
    if (owner != nullptr) {
      owner->ConnState = ConnStateValues::Stopped;
      out.Interrupt.push_back(f.SegConnNo);
    }
  }
  f.SegStart = own.SegEnd + 1;
  const int64_t take = std::min(over, own.SegEnd - oldEnd);
  own.SegStart += take;
  own.SegState = 0;
  AddReceived(t, take, r.PercentAfterCompletion);
  over -= take;
  if (owner != nullptr && ownerState == ConnStateValues::Starting) {
    // Its thread has not begun to fetch: it starts over on what is left of its range, if any.
    f.SegCurPos = 0;
    if (f.SegStart <= f.SegEnd) {
      if (std::shared_ptr<TVoskThread> th = VoskThreads.Thread(owner->ThreadSlot)) th->ReConnFlag = 1;
    }
    owner->ConnState = ConnStateValues::Stopped;
  }
  return own.SegStart <= own.SegEnd;
}

// No follower: a free range, else the back half of the largest range another connection has
// left, else done.
void TakeFurtherWork(DownTaskInfo& t, SavePimDownLog& conn, int32_t connNo, int32_t self, const TLedgerRules& r,
                     TSegmentOutcome& out) {
  const int32_t count = SegCount(t);
  TDownSegmentInfo& own = t.Segments[static_cast<size_t>(self - 1)];
  out.RangeEnded = true;
  own.SegState = 2;
  if (r.ReleaseDoneSegment) own.SegConnNo = 0;
  out.Log.emplace_back(TaskLogKind::Success, TxtConnThisThreadFinished);
  conn.ConnState = ConnStateValues::Finished;

  for (int32_t i = 1; i <= count; ++i) {
    if (i == self) continue;
    TDownSegmentInfo& o = t.Segments[static_cast<size_t>(i - 1)];
    if (o.SegConnNo != 0) continue;
    if (r.FreeRangeOpenOnly ? (o.SegState != 0 || Left(o) <= 0) : o.SegStart > o.SegEnd) continue;
    own.SegStart = r.FreeRangeOpenOnly ? o.SegStart + o.SegCurPos : o.SegStart;
    own.SegEnd = o.SegEnd;
    own.SegCurPos = 0;
    own.SegState = r.FreeRangeOpenOnly ? 1 : 0;
    own.SegConnNo = connNo;
    o.SegStart = own.SegEnd + 1;
    if (r.FreeRangeOpenOnly) o.SegCurPos = 0;
    out.Log.emplace_back(TaskLogKind::Info, TxtConnContinueDownload + ", " + TxtAddFrom + " " +
                                                std::to_string(own.SegStart) + " " + TxtAddTo + " " +
                                                std::to_string(own.SegEnd));
    out.NewRange = true;
    return;
  }

  int32_t best = 0;
  int64_t bestLeft = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (i == self) continue;
    const TDownSegmentInfo& o = t.Segments[static_cast<size_t>(i - 1)];
    if (o.SegStart > o.SegEnd || o.SegConnNo <= 0) continue;
    const int64_t left = Left(o);
    if (left > r.SplitThreshold && left > bestLeft) {
      best = i;
      bestLeft = left;
    }
  }
  if (best > 0) {
    TDownSegmentInfo& o = t.Segments[static_cast<size_t>(best - 1)];
    own.SegStart = o.SegStart + o.SegCurPos + bestLeft / 2;
    own.SegEnd = o.SegEnd;
    own.SegCurPos = 0;
    own.SegState = 0;
    own.SegConnNo = connNo;
    o.SegEnd = own.SegStart - 1;  // its owner stops once it reaches the shorter end
    out.NewRange = true;
    TaskTreeDirty = true;
    return;
  }
  out.AtObjectEnd = own.SegEnd == t.TotalSize - 1;
}

}  // namespace

TLedgerRules HttpLedgerRules(int32_t minDataBlockKb) {
  TLedgerRules r;
  r.SplitThreshold = HttpSplitThreshold(minDataBlockKb);
  r.OwnedOnly = true;
  r.FollowerOwnerMayRun = true;
  return r;
}

TLedgerRules FtpLedgerRules(int32_t minDataBlockKb) {
  TLedgerRules r;
  r.SplitThreshold = static_cast<int64_t>(minDataBlockKb) * 1024;
  r.GrowIntoFollower = true;
  r.FreeRangeOpenOnly = true;
  r.ReleaseDoneSegment = true;
  r.PercentAfterCompletion = false;
  r.TreeOnEveryBlock = true;
  return r;
}

TSegmentOutcome CountSegmentBytes(DownTaskInfo& t, int32_t connNo, int64_t n, const TLedgerRules& r) {
  TSegmentOutcome out;
  if (AppClosing.load() == 1 || n <= 0) return out;
  SavePimDownLog* conn = ConnOf(&t, connNo);
  if (conn == nullptr || conn->ConnState != ConnStateValues::Running) return out;
  int32_t self = conn->SegmentNo;
  TDownSegmentInfo* own = SegOf(t, self);
  // A connection whose range was taken meanwhile counts nothing: its request still runs from the
  // old place.
  if (r.OwnedOnly && (own == nullptr || Left(*own) <= 0 || own->SegConnNo != connNo)) return out;
  out.Counted = true;
  TotalRecvBytes += n;
  conn->LastTick = GetTickCount64();
  if (own == nullptr || Left(*own) <= 0) return out;
  if (r.TreeOnEveryBlock) TaskTreeDirty = true;

  const int64_t size = own->SegEnd - own->SegStart + 1;
  if (own->SegCurPos + n < size) {
    own->SegCurPos += n;
    AddReceived(t, n, true);
    return out;
  }
  int64_t over = own->SegCurPos + n - size;
  AddReceived(t, size - own->SegCurPos, r.PercentAfterCompletion);
  own->SegStart = own->SegEnd + 1;
  own->SegCurPos = 0;
  out.Completed = true;

  for (;;) {
    const int32_t j = FindFollower(t, self, r);
    if (j == 0) break;
    const bool open = r.GrowIntoFollower ? GrowIntoFollower(t, self, j, over, r, out)
                                         : MoveOntoFollower(t, *conn, connNo, self, j, over, r, out);
    if (open) {
      out.TookFollower = true;
      return out;
    }
    // The block reached past the end of what it ran into as well: look again from there.
    if (!r.GrowIntoFollower) self = j;
  }
  TakeFurtherWork(t, *conn, connNo, self, r, out);
  return out;
}

int64_t SegmentWritePos(const DownTaskInfo& t, int32_t connNo) {
  if (connNo < 1 || connNo > static_cast<int32_t>(t.PimDownLogs.size())) return -1;
  const SavePimDownLog& conn = t.PimDownLogs[static_cast<size_t>(connNo - 1)];
  if (conn.ConnState != ConnStateValues::Running) return -1;
  const int32_t k = conn.SegmentNo;
  if (k < 1 || k > SegCount(t)) return -1;
  const TDownSegmentInfo& s = t.Segments[static_cast<size_t>(k - 1)];
  if (Left(s) <= 0 || s.SegConnNo != connNo) return -1;
  return s.SegStart + s.SegCurPos;
}

void InterruptConnections(int32_t taskNo, const std::vector<int32_t>& conns) {
  for (int32_t c : conns) InterruptConnection(taskNo, c);
}
