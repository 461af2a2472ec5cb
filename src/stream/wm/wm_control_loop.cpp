/*
 * Drives one MMS or RTSP connection as a series of passes. The two RunMmsRtspSession overloads
 * wrap their protocol's pass setup and steps in TPassHooks, and RunControlLoop treats both alike:
 * Prepare splits the address and settles the output name, then each pass clears the receive state,
 * opens the socket and runs the steps. The step result chooses what follows; a failed connect or a
 * Retry goes through ApplyRetry, whose verdict is another pass, an end or giving up. The
 * connection state is shared with the data handler and the stopping side, so it is read again
 * after each wait.
 */
#include "stream/wm/wm_control_loop.h"

#include <functional>

#include "view/main_messages.h"
#include "engine/run_address.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "actions/add_task.h"
#include "platform/ascii_text.h"
#include "tasks/language_texts.h"
#include "tasks/local_names.h"
#include "tasks/options.h"
#include "tasks/run_options.h"
#include "tasks/task_family.h"
#include "tasks/task_globals.h"
#include "tasks/task_lookups.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "platform/wsocket.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/rtsp_session.h"

namespace {

// Clears the progress of the first output once a second output exists.
void ResetFirstOutput(TVoskThread& th, DownTaskInfo& t) {
  t.TotalSize = 0;
  t.Percent = 0;
  t.Duration = 0;
  t.Stream().ParamInt64 = 0;
  t.BytesReceived = 0;
  t.Stream().LastTimestamp = 0;
  t.Stream().PacketsReceived = 0;
  t.SegmentQuan = 0;
  // Set before the callers test StartMode: Prepare then settles the output name, and
  // RunControlLoop zeroes the stream counts.
  th.StartMode = StartModeValues::Fresh;
}

void SettleOutputName(TVoskThread& th) {
  const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    bool rebuild = false;
    if (t->FileName.empty()) {
      // The redirected address wins over the source address. Only an empty FileName is filled, so
      // a name the task already has is kept apart from its extension.
      t->FileName = EscapeRtmpUrl(!t->RedirectURL.empty() ? t->RedirectURL : t->SourceURL);
      rebuild = true;
    }
    const std::string named = WmOutputFileName(t->FileName);
    if (named != t->FileName) {
      t->FileName = named;
      rebuild = true;
    }
    if (rebuild) t->LocalPath = ComposeLocalPath(t->SaveFolder, t->SiteSubFolder == 1, t->SourceURL, t->FileName);
    // Another task with the same path gets this one numbered; bounded, as numbering may repeat.
    for (int i = 0; i < 1000 && FindSameLocalFileTask(th.TaskNo - 1) != 0; ++i) {
      // The path is not read here: MakeUniqueLocalName takes the task number itself, while the
      // search in the loop condition takes it less one.
      std::string path;
      MakeUniqueLocalName(th.TaskNo, path);
    }
  });
  if (!known) return;
  th.RefreshTaskRow();
}

// Runs before the first pass and again after a Reconnect result, so the address is split anew from
// the task each time.
void Prepare(TWmConnection& s) {
  TVoskThread& th = s.Thread;
  s.Address = SplitTaskUrl(th.TaskNo, th.RunOptions);
  s.ClearReceiveState();
  WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    if (t.StreamSet == 2) ResetFirstOutput(th, t);
  });
  if (th.StartMode == StartModeValues::Fresh) SettleOutputName(th);
}

void ReleaseLiveStream(TVoskThread& th, bool onlyWhenSecondOutput) {
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    if (onlyWhenSecondOutput && t->StreamSet != 2) return;
    t->LiveStream.reset();
  });
}

// The default covers Mms07. WmRetryText handles the connect, RTSP and missing-packet rows itself
// and asks here only for the rest.
const std::string& MmsFailedText(TWmRetryRow row) {
  switch (row) {
    case TWmRetryRow::Mms01: return TxtConn01CommandFailedWait;
    case TWmRetryRow::Mms18: return TxtConn18CommandFailedWait;
    case TWmRetryRow::Mms02: return TxtConn02CommandFailedWait;
    case TWmRetryRow::Mms05: return TxtConn05CommandFailedWait;
    case TWmRetryRow::Mms1A: return TxtConn1ACommandFailedWait;
    case TWmRetryRow::Mms15: return TxtConn15CommandFailedWait;
    case TWmRetryRow::Mms33: return TxtConn33CommandFailedWait;
    default: return TxtConn07CommandFailedWait;
  }
}

int32_t RowKind(TWmRetryRow row) {
  switch (row) {
    case TWmRetryRow::Connect:
    case TWmRetryRow::RtspRequest:
    case TWmRetryRow::RtspPlay:
    case TWmRetryRow::MmsHeaderWithoutPackets:
      return TaskLogKind::Info;
    default:
      return TaskLogKind::Error;
  }
}

enum class TRetryVerdict { NextPass, End, GiveUp };

// The retry policy after a failed step.
TRetryVerdict ApplyRetry(TWmConnection& s, const TWmStepResult& step, int32_t passes) {
  TVoskThread& th = s.Thread;
  const TRunOptions& o = th.RunOptions;
  // The failed pass is already counted: with MaxReConnQuan 3, failures of passes 1 and 2 are
  // retried and the third gives up. A NoLimitRetryQuan of 0 switches this bound off.
  if (o.NoLimitRetryQuan != 0 && passes >= o.MaxReConnQuan) return TRetryVerdict::GiveUp;
  // A task that no longer exists counts as unconfirmed, so it gives up as well instead of pausing.
  const bool confirmed =
      WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.ConfirmedProtocol != 0; }).value_or(false);
  if (!confirmed) return TRetryVerdict::GiveUp;
  // Closed before the pause, so the failed connection is not held open while waiting.
  if (s.Socket) s.Socket->Close();
  th.Log(RowKind(step.Row), WmRetryText(step.Row, step.AfterStreamChange, o.RetryWaitTime));
  th.StampLastTick();
  // Before the pause.
  if (step.Row == TWmRetryRow::Mms15 && th.StartMode == StartModeValues::Fresh) ReleaseLiveStream(th, false);
  if (step.Row == TWmRetryRow::MmsHeaderWithoutPackets) th.SetConnState(ConnStateValues::Error);
  if (!WmRetryPausesOnlyAboveOne(step.Row) || o.RetryWaitTime > 1) th.RetryWaitDefault();
  // Must come before the next pass, which sets the state to Running and would wipe out a stop made
  // during the pause.
  if (th.GetConnState() == ConnStateValues::Stopped) {
    th.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return TRetryVerdict::End;
  }
  // After the pause.
  switch (step.Row) {
    // StartMode Extra makes the next pass keep the task's stream counts, which are zeroed only for
    // Fresh and Resume, and makes ParseAsfHeader leave the header fields unread.
    case TWmRetryRow::RtspPlay:
      s.ReleaseSocket();
      th.StartMode = StartModeValues::Extra;
      break;
    case TWmRetryRow::Mms33:
      th.StartMode = StartModeValues::Extra;
      break;
    case TWmRetryRow::Mms07:
      th.StartMode = StartModeValues::Extra;
      // After a stream change the live stream is dropped in every case, otherwise only when
      // StreamSet is 2.
      ReleaseLiveStream(th, !step.AfterStreamChange);
      break;
    default:
      break;
  }
  return TRetryVerdict::NextPass;
}

}  // namespace

std::string WmOutputFileName(const std::string& fileName) {
  // Only the last dot counts: "a.b.WMV" is kept, while "talk.mp3" becomes "talk.mp3.asf". Without
  // a dot the extension is empty and matches none of the three.
  const size_t dot = fileName.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : sqtext::LowerCase(fileName.substr(dot));
  if (ext == ".asf" || ext == ".wma" || ext == ".wmv") return fileName;
  return fileName + ".asf";
}

bool WmRetryPausesOnlyAboveOne(TWmRetryRow row) {
  return row != TWmRetryRow::RtspRequest && row != TWmRetryRow::RtspPlay;
}

std::string WmRetryText(TWmRetryRow row, bool afterStreamChange, int32_t retryWaitTime) {
  switch (row) {
    case TWmRetryRow::Connect:
    case TWmRetryRow::RtspRequest:
    case TWmRetryRow::RtspPlay:
      return RetryWaitText(TxtConnFailedToConnectHostWait, retryWaitTime, TxtConnReconnect);
    case TWmRetryRow::MmsHeaderWithoutPackets:
      // After a stream change the text is the bare wait: a retryWaitTime of 5 gives "5 second, "
      // followed by TxtConnRetry.
      if (afterStreamChange) return std::to_string(retryWaitTime) + " " + "second, " + TxtConnRetry;
      return RetryWaitText("the base info of object is unknown, cannot download,", retryWaitTime, TxtConnRetry);
    default:
      return RetryWaitText(MmsFailedText(row), retryWaitTime, TxtConnRetry);
  }
}

namespace {

// One protocol's part of the frame: what starts each pass (a fresh pass state and the data
// callback) and the steps after the socket connected (none in a build without them).
struct TPassHooks {
  std::function<void()> StartPass;
  std::function<TWmStepResult()> Steps;
  // Used only when Steps is empty, to choose the retry row of a pass that could connect but has
  // nothing to run.
  TWmRetryRow FirstRow;
};

int32_t RunControlLoop(TWmConnection& s, const TPassHooks& hooks) {
  TVoskThread& th = s.Thread;
  Prepare(s);
  int32_t passes = 0;
  for (;;) {
    const bool known = WithTask(th.TaskNo, [&](DownTaskInfo* t) {
      // Comes before the StartMode test below, because the reset sets Fresh and the counts must
      // then be zeroed in this same pass.
      if (t->StreamSet == 2 && t->Set2().SegmentQuan2 > 0) ResetFirstOutput(th, *t);
      if (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume) {
        // CommitFields adds to these counts, so without zeroing, a header with one audio stream
        // read in two passes would count two.
        t->Asf().AsfAudioQuan = 0;
        t->Asf().AsfVideoQuan = 0;
      }
    });
    if (!known) return 0;
    // Every connection starts empty: nothing read on the last one is carried into this one.
    hooks.StartPass();
    // Counted before connecting, so a failed connect uses up a pass too. A NextPass result keeps
    // the count; only Reconnect returns it to zero.
    passes += 1;
    // Needed before the socket opens: OnMmsRtspStreamData ignores whatever arrives while the state
    // is not Running.
    th.SetConnState(ConnStateValues::Running);

    TWmStepResult step;
    const bool connected = s.OpenStreamSocket();
    // Tested before the connect result, so a stop during connecting ends the loop instead of being
    // retried as a failed connect.
    if (th.GetConnState() == ConnStateValues::Stopped) return 1;
    if (!connected) {
      step.End = TWmStepEnd::Retry;
      step.Row = TWmRetryRow::Connect;
    } else {
      if (hooks.Steps) {
        step = hooks.Steps();
      } else {
        // No protocol steps in this build: the pass failed at its first request.
        step.End = TWmStepEnd::Retry;
        step.Row = hooks.FirstRow;
      }
    }

    switch (step.End) {
      case TWmStepEnd::End:
        return 1;
      case TWmStepEnd::NextPass:
        continue;
      case TWmStepEnd::Reconnect:
        Prepare(s);
        passes = 0;
        continue;
      case TWmStepEnd::Retry:
        break;
    }
    switch (ApplyRetry(s, step, passes)) {
      case TRetryVerdict::NextPass:
        continue;
      case TRetryVerdict::End:
        return 1;
      case TRetryVerdict::GiveUp:
        th.Log(TaskLogKind::Error, TxtConnFailedToConnectHostEncounteredMaximum);
        // Error, unlike Stopped, lets RunWmDriver move on to another protocol while none is
        // confirmed.
        th.SetConnState(ConnStateValues::Error);
        return 0;
    }
  }
}

}  // namespace

int32_t RunMmsRtspSession(TMmsSession& s) {
  // A reference into the protocol table, captured by the step function; the table and the session
  // must outlive the loop, which runs entirely within this call.
  const auto& steps = s.Protocols->RunMmsSteps;
  return RunControlLoop(s, {.StartPass =
                                [&s] {
                                  s.ClearPassState();
                                  s.AuthRound = 0;
                                  s.SetDataCallback(s.Protocols->MmsData);
                                },
                            .Steps = steps ? std::function<TWmStepResult()>([&s, &steps] { return steps(s); }) : nullptr,
                            .FirstRow = TWmRetryRow::Mms01});
}

int32_t RunMmsRtspSession(TWmRtspSession& s) {
  const auto& steps = s.Protocols->RunRtspSteps;
  return RunControlLoop(s, {.StartPass =
                                [&s] {
                                  s.ClearReceiveState();
                                  s.SetDataCallback(s.Protocols->RtspData);
                                  if (s.Protocols->RtspClose)
                                    s.OnPeerClose = [&s](TWmConnection&) { return s.Protocols->RtspClose(s); };
                                },
                            .Steps = steps ? std::function<TWmStepResult()>([&s, &steps] { return steps(s); }) : nullptr,
                            .FirstRow = TWmRetryRow::RtspRequest});
}
