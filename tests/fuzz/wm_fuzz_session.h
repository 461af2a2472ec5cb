#pragma once
// What the session targets share (Windows Media, QuickTime): one task and one connection thread
// for the whole process (no thread, queue or file per input), the task reset to a one-connection
// task for each input, and the server's bytes fed from memory in reads of a given size as the
// socket loop hands them to the session's data handler.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/main_window_queue.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

inline int32_t WmFuzzTask() {
  static const int32_t n = [] {
    InitDefaultOptions();
    SetTaskLogSink([](const TTaskLogLine&) {});
    return DownTasks.Append();
  }();
  return n;
}

// The connection thread of every input, its queue emptied; the main window's queue too. The
// session made on it enters its protocol's phase itself.
inline TVoskThread& WmFuzzThread(int32_t connNo, int32_t startMode) {
  static const std::shared_ptr<TVoskThread> th = TVoskThread::Create();
  TMessage m;
  while (th->Queue().Take(m)) {
  }
  MainWindowQueue::Instance().Reset();
  th->TaskNo = WmFuzzTask();
  th->ConnNo = connNo;
  th->StartMode = startMode;
  th->ReConnFlag = 0;
  th->InDataPhase = false;
  return *th;
}

// A blank task of connNo connections (all running, each with its own segment number) with the
// given output path; fill sets the rest under DownTaskLock.
template <typename Fill>
void WmFuzzResetTask(int32_t conns, const std::string& localPath, Fill&& fill) {
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo* t = TaskAt(WmFuzzTask());
  *t = DownTaskInfo{};
  t->LocalPath = localPath;
  t->StreamKind = StreamKindValues::WindowsMedia;
  t->PimsQuan = conns;
  t->PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
  for (int32_t k = 0; k < conns; ++k) {
    t->PimDownLogs[static_cast<size_t>(k)].ConnState = ConnStateValues::Running;
    t->PimDownLogs[static_cast<size_t>(k)].SegmentNo = k + 1;
  }
  fill(*t);
}

// Feeds data in reads of piece bytes while the connection runs, as the socket's data event
// does: the callback is not called before the held bytes reach the session's NeedBytes, and what
// a call leaves is held in front of the next read. The bytes are held here, not in the session's
// receive buffer, whose room for a whole socket read would be made for each input.
template <typename Session, typename Handler>
void WmFuzzFeed(Session& s, const uint8_t* data, size_t size, size_t piece, Handler&& handler) {
  std::vector<uint8_t> held;
  held.reserve(size);
  size_t start = 0;
  size_t pos = 0;
  size_t seen = 0;  // bytes held after the last call
  while (pos < size && s.Thread.GetConnState() == ConnStateValues::Running) {
    const size_t got = std::min(piece, size - pos);
    held.insert(held.end(), data + pos, data + pos + got);
    pos += got;
    if (held.size() - start < s.NeedBytes) continue;
    s.NeedBytes = 0;
    s.LastCarried = seen;
    try {
      const size_t used = handler(s, held.data() + start, held.size() - start);
      if (used > held.size() - start) std::abort();
      start += used;
    } catch (...) {
      start = held.size();
      s.NeedBytes = 0;
    }
    if (start == held.size()) {
      held.clear();
      start = 0;
    }
    seen = held.size() - start;
  }
}

// The server closes the connection behind its bytes, as the socket reports it.
inline void WmFuzzServerClose(TWmConnection& s) {
  if (s.Thread.GetConnState() == ConnStateValues::Running) s.OnStreamSessionClosed(0);
}

// The task's outputs let go before the next input.
inline void WmFuzzReleaseOutputs() {
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo* t = TaskAt(WmFuzzTask());
  t->LiveStream.reset();
  for (TDownSegmentInfo& seg : t->Segments) seg.SegStream.reset();
}
