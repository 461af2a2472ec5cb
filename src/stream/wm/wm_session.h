#pragma once
// One run of the Windows Media driver on a connection thread: TWmSession embeds the connection
// core (TWmConnection: socket, receive buffer, rebasing, header positions, the waits) and holds
// the run state of the protocol it speaks (MMS over TCP, MMS over HTTP or WM-RTSP), each with
// its own phase enum; TVoskThread keeps only what the main window reads (InDataPhase,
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

#include "stream/wm/wm_connection.h"

class TWmSession;
struct TMmshState;
struct TMmsRunState;
struct TRtspRunState;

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

// A data callback of a protocol, called with the session.
using TWmPhaseHandler = std::function<size_t(TWmSession&, const uint8_t* data, size_t len)>;

struct TWmProtocols {
  // The protocol steps of one pass, after the socket connected.
  std::function<TWmStepResult(TWmSession&)> RunMmsSteps;
  std::function<TWmStepResult(TWmSession&)> RunRtspSteps;
  // The data callbacks of an MMS and an RTSP pass (set before the socket opens).
  TWmPhaseHandler MmsData;
  TWmPhaseHandler RtspData;
  // The MMS-over-HTTP control loop (protocol 1 for a stream that is not an MP3 stream); it sets
  // its own data callback.
  std::function<void(TWmSession&)> RunMmshSession;
};

// The table in use (a snapshot) and its installer.
std::shared_ptr<const TWmProtocols> GetWmProtocols();
void SetWmProtocols(const TWmProtocols& protocols);

class TWmSession : public TWmConnection {
 public:
  explicit TWmSession(TVoskThread& th);
  ~TWmSession() override;

  std::shared_ptr<const TWmProtocols> Protocols;

  // ---- Reply state (cleared at the start of every pass) ----
  uint8_t HeaderState = 0;    // 0 no reply header yet, 1 header read, 2 complete
  int64_t BodyRead = 0;
  uint8_t AuthRound = 0;
  uint8_t AuthRequired = 0;
  // State of an MMS-over-HTTP run (mmsh_session.h); empty for MMS and RTSP.
  std::shared_ptr<TMmshState> Mmsh;
  // State of the MMS-over-TCP steps for the whole run (mms_session.h).
  std::shared_ptr<TMmsRunState> Mms;
  // State of the RTSP steps for the whole run (rtsp_session.h).
  std::shared_ptr<TRtspRunState> Rtsp;

  // Clears the per-pass state of the receive side and the replies.
  void ClearPassState();
  // Makes the session's data callback this handler, with the default read rules (for a
  // connection not yet opened).
  void SetDataCallback(TWmPhaseHandler handler);
};
