/*
 * Tries the transports of one Windows Media task in turn until one is confirmed, the connection
 * stops or finishes, or the attempts run out. RunWmDriver picks the protocol, and RunAttempt sets
 * the task's transport flags and runs the matching session to its end on the same thread. The loop
 * then judges the outcome by the task's ConfirmedProtocol and the connection state, not by a
 * return value. DownloadWMStream and the registered TWmDriverSession enter the same loop and
 * differ only in where the TWmRun lives.
 */
#include "stream/wm/wm_driver.h"

#include <optional>

#include "view/main_messages.h"
#include "engine/stream_driver.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "stream/wm/wm_completion.h"
#include "stream/wm/wm_control_loop.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

namespace {

// Returns a reference, hence the static empty string. An empty text tells RunWmDriver to log
// nothing.
const std::string& ProtocolText(uint8_t protocol) {
  static const std::string none;
  switch (protocol) {
    case ProtocolValues::Http: return TxtConnUseHTTPProtocolToDownload;
    case ProtocolValues::Mms: return TxtConnUseMMSProtocolToDownload;
    case ProtocolValues::Rtsp: return TxtConnUseRTSPProtocolToDownload;
    default: return none;
  }
}

// Sets the task's transport flags for the attempt; returns the stream kind.
uint8_t PrepareAttempt(TVoskThread& th, uint8_t protocol) {
  const std::optional<uint8_t> kind = WithTask(th.TaskNo, [&](DownTaskInfo* t) -> uint8_t {
    if (protocol == ProtocolValues::Http) {
      // Both flags are written on every attempt, so a rotation from RTSP to HTTP leaves no RTSP
      // flag behind.
      t->Stream().MmshTransport = 1;
      t->Stream().WmRtspTransport = 0;
      // An Extra connection skips this and keeps the packet figures already in the task.
      if (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume) {
        t->Stream().HeaderOnlyDone = 0;
        t->Asf().AsfHeaderSize = 0;
        t->Asf().AsfPacketQuan = 0;
        t->Asf().AsfPacketSize = 0;
        t->Stream().PacketsReceived = 0;
      }
    } else {
      t->Stream().MmshTransport = 0;
      t->Stream().WmRtspTransport = protocol == ProtocolValues::Rtsp ? 1 : 0;
    }
    return t->StreamKind;
  });
  return kind.value_or(0);
}

void SetCurrentProtocol(TVoskThread& th, uint8_t protocol) {
  WithTask(th.TaskNo, [&](DownTaskInfo& t) { t.CurrentProtocol = protocol; });
}

// Returns 0 both when nothing is confirmed yet and when the task is gone.
uint8_t ConfirmedProtocol(TVoskThread& th) {
  return WithTask(th.TaskNo, [](const DownTaskInfo& t) -> uint8_t { return t.ConfirmedProtocol; }).value_or(0);
}

// The sessions of one run, one per protocol; each keeps its run state over the attempts.
struct TWmRun {
  explicit TWmRun(TVoskThread& th) : Thread(th), Mms(th), Mmsh(th), Rtsp(th) {}
  TVoskThread& Thread;
  TMmsSession Mms;
  TMmshSession Mmsh;
  TWmRtspSession Rtsp;
};

// One attempt over the protocol; returns the connection it used, if any.
TWmConnection* RunAttempt(TWmRun& run, uint8_t protocol) {
  // The result stays null when the HTTP recorder ran or the table has no MMSH session; the driver
  // then has no socket of its own to release.
  TVoskThread& th = run.Thread;
  const uint8_t kind = PrepareAttempt(th, protocol);
  th.CurActivity = ActivityValues::StreamSession;
  TWmConnection* used = nullptr;
  if (protocol == ProtocolValues::Http) {
    if (kind == StreamKindValues::Mp3Stream) {
      // The HTTP/ICY recorder of the general downloads.
      if (const auto http = FindStreamDriver(StreamKindValues::Mp3Stream, SchemeClassValues::Http))
        http->NewSession(th)->Run();
    } else if (run.Mmsh.Protocols->RunMmshSession) {
      run.Mmsh.Protocols->RunMmshSession(run.Mmsh);
      used = &run.Mmsh;
    }
  } else if (protocol == ProtocolValues::Rtsp) {
    RunMmsRtspSession(run.Rtsp);
    used = &run.Rtsp;
  } else {
    // Only MMS gets here, since RunWmDriver filters out other values before the call.
    RunMmsRtspSession(run.Mms);
    used = &run.Mms;
  }
  th.CurActivity = ActivityValues::Idle;
  return used;
}

void RunWmDriver(TWmRun& run) {
  TVoskThread& th = run.Thread;
  int32_t attempts = 0;
  for (;;) {
    uint8_t protocol = 0;
    // Only a fresh start rotates. Other start modes stay with the confirmed protocol, which is
    // also made the current one.
    if (th.StartMode == StartModeValues::Fresh) {
      protocol = SelectNextStreamProtocol(th.TaskNo);
    } else {
      protocol = ConfirmedProtocol(th);
      SetCurrentProtocol(th, protocol);
    }
    if (!ProtocolText(protocol).empty()) th.Log(TaskLogKind::Info, ProtocolText(protocol));

    TWmConnection* used = nullptr;
    // Any other value, such as 0, runs nothing but still counts as an attempt below, so the loop
    // stays bounded.
    if (protocol == ProtocolValues::Http || protocol == ProtocolValues::Mms || protocol == ProtocolValues::Rtsp)
      used = RunAttempt(run, protocol);

    // Returns even if the confirmed protocol's session failed: its control loop has already
    // applied its own retries, and rotating would leave the confirmed transport.
    if (ConfirmedProtocol(th) != 0) return;
    if (used != nullptr) used->ReleaseSocket();
    attempts += 1;
    const int32_t state = th.GetConnState();
    // Tested after counting: with MaxReConnQuan 3, two failed attempts are followed by a pause and
    // the third returns at once. CurrentProtocol goes back to 0 as none was confirmed.
    if (attempts >= th.RunOptions.MaxReConnQuan || state == ConnStateValues::Stopped || state == ConnStateValues::Finished) {
      SetCurrentProtocol(th, 0);
      return;
    }
    th.Log(TaskLogKind::Info,
           RetryWaitText(TxtConnFailedToConnectHostWait, th.RunOptions.RetryWaitTime, TxtConnReconnect));
    th.StampLastTick();
    if (th.RunOptions.RetryWaitTime > 1) th.RetryWaitDefault();
    // A stop during the pause must be caught here, because the next control loop would set the
    // state to Running again.
    if (th.GetConnState() == ConnStateValues::Stopped) {
      th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
      return;
    }
  }
}

// One run of the driver: the sessions live as long as the run.
class TWmDriverSession : public TDriverSession {
 public:
  explicit TWmDriverSession(TVoskThread& th) : run_(th) {}
  TSessionEnd Run() override {
    RunWmDriver(run_);
    return TSessionEnd::Ended;
  }

 private:
  TWmRun run_;
};

}  // namespace

void DownloadWMStream(TVoskThread& th) {
  TWmRun run(th);
  RunWmDriver(run);
}

void InstallWmStreamDriver() {
  RegisterStreamDriver(StreamKindValues::WindowsMedia, SchemeClassValues::AnyScheme,
                       MakeSessionDriver<TWmDriverSession>({.Close = TAttemptClose::Stream,
                                                            .Prepare = PrepareStreamAttempt,
                                                            .Complete = CompleteWmAttempt}));
}
