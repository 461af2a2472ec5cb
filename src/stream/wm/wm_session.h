#pragma once
// What the sessions of the Windows Media driver share. There is one session type per protocol
// (TMmsSession, TMmshSession, TWmRtspSession): each embeds the connection core (TWmConnection:
// socket, receive buffer, rebasing, header positions, the waits) and owns its protocol's run
// state and phase enum; TVoskThread keeps only what the main window reads (InDataPhase,
// HasSocket, CurActivity, Waiting).
//
// The protocol passes (MMS steps, RTSP steps, the MMS-over-HTTP session) and the data callbacks
// of MMS and RTSP plug into one table, TWmProtocols; the driver and the control loop frame
// dispatch to it. Everything here runs on the connection's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/stream_end.h"
#include "tasks/task_record.h"
#include "stream/wm/wm_connection.h"

// How one pass's protocol steps ended (MMS or RTSP), for the control loop frame.
enum class TWmStepEnd {
  Retry,      // a step failed: the retry policy applies with Row
  NextPass,   // go on with the next pass at once, without a pause
  Reconnect,  // prepare again and start a fresh pass count
  End,        // end the loop with the connection state the steps left
};

// The failed step, choosing the retry row's text, pause and actions.
enum class TWmRetryRow {
  Connect,
  RtspRequest,  // DESCRIBE, GET_PARAMETER, SETUP
  RtspPlay,     // PLAY ending in state 3
  Mms01,
  Mms18,
  Mms02,
  Mms05,
  Mms1A,
  Mms15,
  MmsHeaderWithoutPackets,
  Mms33,
  Mms07,
};

struct TWmStepResult {
  TWmStepEnd End = TWmStepEnd::End;
  TWmRetryRow Row = TWmRetryRow::Connect;
  bool AfterStreamChange = false;  // the failed step followed a stream change
};

TWmStepResult WmRetry(TWmRetryRow row, bool afterStreamChange = false);
inline TWmStepResult WmEndPass() { return TWmStepResult{}; }
TWmStepResult WmReconnect();
// True when the connection was stopped (logged as cancelled).
bool WmStopped(TWmConnection& c);
// How the pass ends after a request's reply: empty while it goes on, the retry row for a bad
// reply, the end after a stop or a fatal failure (logged as cancelled).
std::optional<TWmStepResult> WmAfterRequest(TWmConnection& c, TWmReply reply, TWmRetryRow row,
                                            bool afterStreamChange = false);

// The end of an on-demand stream: the server's own end ("$E", MMS's end of stream, the WM-RTSP
// end notice) or a network end (a cut, a close without the server's end signal, a time-out),
// judged by JudgeStreamEnd against the run's finish rate. held and announced are packets (each
// held one counted once), or, over RTSP where the header gives no count, the milliseconds from
// the stream's start the recording reaches against the announced length. Logs the verdict's line.
TStreamEndJudgement JudgeWmStreamEnd(TVoskThread& th, TStreamEndKind kind, TStreamMeasure measure, int64_t held,
                                     int64_t announced);
// The server's end on a segment that another one follows: the stream ended inside it, at reached
// of its length, an early end whatever the finish rate (the segments after it hold the rest).
// Logs the line.
void LogEarlySegmentEnd(TVoskThread& th, TStreamMeasure measure, int64_t reached, int64_t length);
// Whether the first count segments of an on-demand recording make it finished: every one done, or
// all but the one the server ended while other connections still recorded (SegServerEnded), and
// the recording holds every announced packet, or else the finish rate of them (that verdict is
// logged: segments complete by their packets may lack packets the server left out). A segment
// is done when finished, or when it starts past its end, but the one that runs to the stream's
// end (streamEnd, its last unit) only when finished. False without segments.
// Without an announced count (announced 0 or less: an RTSP header without one) the segments are
// times in ms and held is not used: a segment the server ended is judged by length, the time
// before its start (all the recording holds) against streamEnd + 1.
bool WmSegmentsFinished(TVoskThread& th, const std::vector<TDownSegmentInfo>& segs, size_t count, int64_t streamEnd,
                        int64_t held, int64_t announced);

class TMmsSession;
class TMmshSession;
class TWmRtspSession;

// A data callback of a protocol, called with its session.
template <class Session>
using TWmPhaseHandler = std::function<size_t(Session&, const uint8_t* data, size_t len)>;

struct TWmProtocols {
  // The protocol steps of one pass, after the socket connected.
  std::function<TWmStepResult(TMmsSession&)> RunMmsSteps;
  std::function<TWmStepResult(TWmRtspSession&)> RunRtspSteps;
  // The data callbacks of an MMS and an RTSP pass (set before the socket opens).
  TWmPhaseHandler<TMmsSession> MmsData;
  TWmPhaseHandler<TWmRtspSession> RtspData;
  // Judges the server's close of a running RTSP connection (TWmConnection::OnPeerClose).
  std::function<bool(TWmRtspSession&)> RtspClose;
  // The MMS-over-HTTP control loop (protocol 1 for a stream that is not an MP3 stream); it sets
  // its own data callback.
  std::function<void(TMmshSession&)> RunMmshSession;
};

// The table in use (a snapshot) and its installer.
std::shared_ptr<const TWmProtocols> GetWmProtocols();
void SetWmProtocols(const TWmProtocols& protocols);

// What every protocol's session has: the connection core it embeds and the protocol table it
// started with. Session is the protocol's own session type, which owns its run state.
template <class Session>
class TWmSessionOf : public TWmConnection {
 public:
  explicit TWmSessionOf(TVoskThread& th) : TWmConnection(th), Protocols(GetWmProtocols()) {}

  std::shared_ptr<const TWmProtocols> Protocols;

  // Makes the session's data callback this handler, with the default read rules (for a
  // connection not yet opened).
  void SetDataCallback(TWmPhaseHandler<Session> handler) {
    // The read rules of another protocol's earlier attempt do not carry over.
    OnDataFailure = nullptr;
    OnPeerClose = nullptr;
    ReadOnlyWhileRunning = true;
    CountEveryRead = false;
    if (!handler) {
      OnData = nullptr;
      return;
    }
    OnData = [this, h = std::move(handler)](TWmConnection&, const uint8_t* d, size_t n) {
      return h(static_cast<Session&>(*this), d, n);
    };
  }
};
