#include "engine/http_segments.h"

#include <mutex>

#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/tick.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"

namespace {

SavePimDownLog* ConnAt(DownTaskInfo& t, int32_t connNo) {
  if (connNo < 1 || connNo > static_cast<int32_t>(t.PimDownLogs.size())) return nullptr;
  return &t.PimDownLogs[static_cast<size_t>(connNo - 1)];
}

bool HasBytesLeft(const TDownSegmentInfo& s) { return s.SegStart <= s.SegEnd; }

// A segment that another connection loses: its owner gets the state and is interrupted.
void TakeFromOwner(DownTaskInfo& t, int32_t ownerConn, int32_t ownConn, int32_t state,
                   std::vector<int32_t>& interrupts) {
  if (ownerConn <= 0 || ownerConn == ownConn) return;
  SavePimDownLog* c = ConnAt(t, ownerConn);
  if (c == nullptr) return;
  // A connection that has already ended keeps its state.
  if (c->ConnState == ConnStateValues::Stopped || c->ConnState == ConnStateValues::Finished) return;
  c->ConnState = state;
  if (c->ThreadSlot > 0) interrupts.push_back(ownerConn);
}

}  // namespace

int64_t HttpSplitThreshold() {
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(MinDataBlock) * 1024u));
}

void UpdateTaskPercent(DownTaskInfo& t) {
  if (t.TotalSize <= 0) {
    t.Percent = 0;
    return;
  }
  int64_t d = !t.ZipEntryName.empty() ? t.ClipEnd - t.ClipStart + 1 : t.TotalSize;
  if (d <= 0) {
    t.Percent = 0;
    return;
  }
  int64_t p = t.BytesReceived * 100 / d;
  t.Percent = static_cast<int32_t>(p > 100 ? 100 : (p < 0 ? 0 : p));
}

void InterruptConnection(int32_t taskNo, int32_t connNo) {
  int32_t slot = 0;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    if (t == nullptr) return;
    if (SavePimDownLog* c = ConnAt(*t, connNo)) slot = c->ThreadSlot;
  }
  if (slot <= 0) return;
  std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
  if (!th) return;
  try {
    if (!th->WakeWait()) th->AbortClient();
  } catch (...) {
  }
}

THttpChunkOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len) {
  THttpChunkOutcome out;
  std::vector<int32_t> interrupts;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    if (t == nullptr || len <= 0) return out;
    SavePimDownLog* conn = ConnAt(*t, connNo);
    if (conn == nullptr) return out;
    // A connection whose range was taken or cut meanwhile writes nothing more: its request
    // still runs from the old place.
    if (conn->ConnState != ConnStateValues::Running) return out;
    const int32_t k = conn->SegmentNo - 1;
    if (k < 0 || k >= static_cast<int32_t>(t->Segments.size())) return out;
    TDownSegmentInfo* own = &t->Segments[static_cast<size_t>(k)];
    if (!HasBytesLeft(*own) || own->SegConnNo != connNo) return out;

    TotalRecvBytes += len;
    conn->LastTick = GetTickCount64();

    if (!t->LiveStream) t->LiveStream = TFileStream::Open(t->LocalPath + ".kaplo", TFileStream::Mode::OpenWrite);
    int64_t pos = own->SegStart + own->SegCurPos;
    if (!t->ZipEntryName.empty()) pos -= t->ClipStart - 1;
    if (!t->LiveStream || !t->LiveStream->WriteAt(pos, buf, static_cast<size_t>(len))) {
      out.Result = THttpChunkOutcome::WriteFailed;
      out.WriteError = t->LiveStream ? t->LiveStream->LastError() : 0;
      return out;
    }

    const int64_t S = own->SegEnd - own->SegStart + 1;
    const int64_t P = own->SegCurPos;
    if (P + len < S) {
      t->BytesReceived += len;
      UpdateTaskPercent(*t);
      own->SegCurPos += len;
      out.Result = THttpChunkOutcome::Written;
      return out;
    }
    int64_t over = P + len - S;
    t->BytesReceived += S - P;
    UpdateTaskPercent(*t);
    own->SegStart = own->SegEnd + 1;
    own->SegCurPos = 0;

    // Follower: the segment right after, that nobody has written into since its last fold.
    const int64_t threshold = HttpSplitThreshold();
    int32_t j = -1;
    for (size_t n = 0; n < t->Segments.size(); ++n) {
      if (static_cast<int32_t>(n) == k) continue;
      const TDownSegmentInfo& s = t->Segments[n];
      if (HasBytesLeft(s) && s.SegCurPos == 0 && s.SegStart == own->SegEnd + 1) {
        j = static_cast<int32_t>(n);
        break;
      }
    }
    if (j >= 0) {
      TDownSegmentInfo& f = t->Segments[static_cast<size_t>(j)];
      // The bytes that ran past the end are the follower's first ones (never more than it holds).
      if (over > f.SegEnd - f.SegStart + 1) over = f.SegEnd - f.SegStart + 1;
      t->BytesReceived += over;
      UpdateTaskPercent(*t);
      f.SegStart += over;
      const int64_t R = f.SegEnd - f.SegStart + 1;
      if (R > threshold) {
        own->SegStart = f.SegStart;
        own->SegEnd = own->SegEnd + R / 2;
        own->SegState = 0;
        f.SegStart = own->SegEnd + 1;
        TakeFromOwner(*t, f.SegConnNo, connNo, ConnStateValues::Error, interrupts);
      } else {
        // Taken whole: the segment is this connection's from now on, so that its former owner
        // (also one whose thread has not started yet) writes nothing more into it.
        conn->SegmentNo = j + 1;
        const int32_t former = f.SegConnNo;
        f.SegConnNo = connNo;
        TakeFromOwner(*t, former, connNo, ConnStateValues::Stopped, interrupts);
      }
      out.Result = THttpChunkOutcome::Written;
      out.TookFollower = true;
    } else {
      // No follower: this request ends; look for further work.
      out.Result = THttpChunkOutcome::Finished;
      out.Log.emplace_back(3, TxtConnThisThreadFinished);
      own->SegState = 2;
      int32_t u = -1;
      for (size_t n = 0; n < t->Segments.size(); ++n) {
        if (static_cast<int32_t>(n) == k) continue;
        const TDownSegmentInfo& s = t->Segments[n];
        if (HasBytesLeft(s) && s.SegConnNo == 0) {
          u = static_cast<int32_t>(n);
          break;
        }
      }
      if (u >= 0) {
        TDownSegmentInfo& s = t->Segments[static_cast<size_t>(u)];
        own->SegStart = s.SegStart;
        own->SegEnd = s.SegEnd;
        s.SegStart = own->SegEnd + 1;
        own->SegCurPos = 0;
        own->SegState = 0;
        out.Log.emplace_back(2, TxtConnContinueDownload + ", " + TxtAddFrom + " " + std::to_string(own->SegStart) +
                                    " " + TxtAddTo + " " + std::to_string(own->SegEnd));
        out.ReConn = true;
      } else {
        int32_t best = -1;
        int64_t bestR = 0;
        for (size_t n = 0; n < t->Segments.size(); ++n) {
          if (static_cast<int32_t>(n) == k) continue;
          const TDownSegmentInfo& s = t->Segments[n];
          if (!HasBytesLeft(s) || s.SegConnNo <= 0) continue;
          int64_t R = s.SegEnd - s.SegStart + 1 - s.SegCurPos;
          if (R > threshold && R > bestR) {
            best = static_cast<int32_t>(n);
            bestR = R;
          }
        }
        if (best >= 0) {
          TDownSegmentInfo& s = t->Segments[static_cast<size_t>(best)];
          own->SegStart = s.SegStart + s.SegCurPos + bestR / 2;
          own->SegEnd = s.SegEnd;
          own->SegCurPos = 0;
          own->SegState = 0;
          s.SegEnd = own->SegStart - 1;
          out.ReConn = true;
          TaskTreeDirty = true;
        } else {
          own->SegState = 2;
        }
      }
      conn->ConnState = ConnStateValues::Finished;
    }
  }
  for (int32_t c : interrupts) InterruptConnection(taskNo, c);
  return out;
}
