// The MMS and RTSP data handler: reads what arrived behind the held bytes and hands the whole
// to the phase handler of the connection's phase.
#include <exception>
#include <mutex>

#include "engine/vosk_thread.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "stream/wm/wm_handler_failure.h"
#include "stream/wm/wm_session.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

bool IsDataPhase(const std::string& phase) { return phase == "30" || phase == "99"; }

}  // namespace

void TWmSession::OnMmsRtspStreamData() {
  if (AppClosing == 1) return;
  if (ConnState() != ConnStateValues::Running) return;
  TWSocket* s = Socket.get();
  if (s == nullptr) return;
  // The receive buffer is this session's own: the read needs no lock.
  const size_t room = Recv.PrepareRead();
  if (room == 0) {
    // The held bytes fill the buffer and no phase can use them: the connection cannot go on.
    Recv.Clear();
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      if (SavePimDownLog* c = ConnOf(TaskAt(Thread.TaskNo), Thread.ConnNo)) c->ConnState = ConnStateValues::Error;
    }
    PostQuitToThread();
    return;
  }
  const int got = s->Receive(Recv.ReadPtr(), static_cast<int>(room));
  if (got <= 0) return;  // the held bytes stay for the next call
  LastCarried = Recv.Size();
  Recv.CommitRead(static_cast<size_t>(got));
  LastActivity = GetTickCount64();
  const std::string phase = Thread.Phase.Get();
  auto it = Protocols->Phases.find(phase);
  if (it == Protocols->Phases.end() || !it->second) {
    Recv.Clear();  // no handler for this phase: the bytes are dropped
    return;
  }
  try {
    const size_t used = it->second(*this, Recv.Data(), Recv.Size());
    Recv.KeepFrom(used);
  } catch (...) {
    LogHandlerFailure(Thread);
    Recv.Clear();
    if (IsDataPhase(phase)) {
      SetConnState(ConnStateValues::Stopped);
      PostQuitToThread();
    }
  }
}
