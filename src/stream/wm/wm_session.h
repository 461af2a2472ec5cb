#pragma once
// One run of the Windows Media driver on a connection thread: TWmSession owns the protocol
// state of the run (receive buffer, reply and header state, live rebasing, the stream socket's
// wait, the ASF header positions), so that TVoskThread keeps only what the main window reads
// (Phase, HasSocket, CurActivity, Waiting).
//
// The protocol passes (MMS steps, RTSP steps, the MMS-over-HTTP session and the phase handlers
// of the data handler) plug into one table, TWmProtocols; the driver, the control loop frame and
// the data handler frame dispatch to it. Everything here runs on the connection's own thread;
// other threads reach the run only by posting WM_QUIT to the thread or setting its WaitEvent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_address.h"
#include "stream/wm/asf_time_rebase.h"

class TVoskThread;
class TWSocket;
class TWmSession;
struct TMmshState;
struct TMmsRunState;
struct TRtspRunState;

// Largest number of bytes a connection holds at once (carried bytes plus one read).
inline constexpr size_t WmRecvBufferCap = 8 * 1024 * 1024;
// Largest single read.
inline constexpr size_t WmReadChunk = 512000;

// The receive buffer of one connection: bytes kept back by the last call stay in front, and a
// read takes at most the free room. It grows on demand up to its cap.
class TWmRecvBuffer {
 public:
  explicit TWmRecvBuffer(size_t cap = WmRecvBufferCap) : cap_(cap) {}
  // Free room behind the held bytes for the next read (at most WmReadChunk); grows the storage
  // first. 0 when the held bytes fill the cap.
  size_t PrepareRead();
  uint8_t* ReadPtr() { return buf_.data() + size_; }
  void CommitRead(size_t n) { size_ += n; }
  const uint8_t* Data() const { return buf_.data(); }
  uint8_t* Data() { return buf_.data(); }
  size_t Size() const { return size_; }
  // Keeps the bytes from offset on for the next call (moved to the front); offset >= Size()
  // keeps nothing.
  void KeepFrom(size_t offset);
  void Clear() { size_ = 0; }
  size_t Cap() const { return cap_; }
  // True when an item of this declared length can ever be held.
  bool CanHold(uint64_t len) const { return len <= cap_; }

 private:
  size_t cap_;
  std::vector<uint8_t> buf_;
  size_t size_ = 0;
};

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

// A phase handler of the data handler: gets the held bytes followed by the new ones and returns
// how many it consumed from the front; the rest is held for the next call. It may throw: in the
// data phases ("30", "99") that stops the connection, in the others it is dropped.
using TWmPhaseHandler = std::function<size_t(TWmSession&, const uint8_t* data, size_t len)>;

struct TWmProtocols {
  // The protocol steps of one pass, after the socket connected.
  std::function<TWmStepResult(TWmSession&)> RunMmsSteps;
  std::function<TWmStepResult(TWmSession&)> RunRtspSteps;
  // The MMS-over-HTTP control loop (protocol 1 for a stream that is not an MP3 stream).
  std::function<void(TWmSession&)> RunMmshSession;
  // Data handler of an MMS-over-HTTP connection (installed as the socket's data event).
  std::function<void(TWmSession&)> OnMmshStreamData;
  // Phase handlers of the MMS and RTSP data handler, by phase text.
  std::map<std::string, TWmPhaseHandler> Phases;
};

// Sets the connection's phase; "30" and "99" are the data phases (TVoskThread::InDataPhase).
void EnterWmPhase(TVoskThread& th, const std::string& phase);

// The table in use (a snapshot) and its installer.
std::shared_ptr<const TWmProtocols> GetWmProtocols();
void SetWmProtocols(const TWmProtocols& protocols);

class TWmSession {
 public:
  explicit TWmSession(TVoskThread& th);
  ~TWmSession();
  TWmSession(const TWmSession&) = delete;
  TWmSession& operator=(const TWmSession&) = delete;

  TVoskThread& Thread;
  std::shared_ptr<const TWmProtocols> Protocols;
  // The run's address, split at the start of each pass.
  TRunAddress Address;

  // ---- Data handler state (cleared at the start of every pass) ----
  TWmRecvBuffer Recv;
  size_t LastCarried = 0;     // bytes that were held in front of the last read's new bytes
  uint8_t HeaderState = 0;    // 0 no reply header yet, 1 header read, 2 complete
  int64_t BodyRead = 0;
  uint8_t AuthRound = 0;
  TAsfRebaseState Rebase;
  int32_t CmdSucceeded = 0;   // 1: the awaited reply was good
  uint8_t FatalError = 0;     // a failure reconnecting cannot mend; never cleared
  uint8_t AuthRequired = 0;
  // MMS-over-HTTP reply content length and whether the reply gave one.
  int64_t MmshContentLength = 0;
  bool MmshHaveContentLength = false;
  // Tick of the last sign of life on the socket (connect, data); the waits' time-outs count
  // from it.
  uint64_t LastActivity = 0;

  // ---- Stream socket and what the run leaves for the completion ----
  std::shared_ptr<TWSocket> Socket;  // the socket of the current pass
  std::string SendBuf;               // the request just sent
  int32_t RedirectKind = 0;          // 0 none, 3 MMS, 4 RTSP (set by the reply handlers)
  // Positions in the parsed ASF header (wm_header_commit.h).
  int64_t AsfFilePropsPos = 0;
  int64_t AsfFileSizePos = 0;
  int64_t AsfPacketQuanPos = 0;
  uint8_t HaveFileProps = 0;
  // State of an MMS-over-HTTP run (mmsh_session.h); empty for MMS and RTSP.
  std::shared_ptr<TMmshState> Mmsh;
  // State of the MMS-over-TCP steps for the whole run (mms_session.h).
  std::shared_ptr<TMmsRunState> Mms;
  // State of the RTSP steps for the whole run (rtsp_session.h).
  std::shared_ptr<TRtspRunState> Rtsp;

  // Clears the per-pass state of the data handler.
  void ClearPassState();

  // ---- Stream socket ----
  // Makes the socket (new local port), looks up the server or proxy, connects and waits. True
  // when connected, and also when the connection was stopped meanwhile (state 0: the caller
  // tests it); false on a failed lookup or connect (state 3).
  bool OpenStreamSocket();
  // Runs the thread's message loop until WM_QUIT, or until nothing happened on the socket for
  // idleMs (then the connection gets state 3 and false is returned). 0 uses the default of the
  // phase: ConnectTimeout while no data flows, GetDataTimeOut in the data phase.
  bool WaitForQuit(uint32_t idleMs = 0);
  // Sends bytes on the socket; false when there is none or the send failed.
  bool Send(const std::string& bytes);
  // Ends the wait of the control loop.
  void PostQuitToSocket();
  void PostQuitToThread();
  // Closes and drops the socket.
  void ReleaseSocket();

  // Socket events (public for the tests, which drive them without a network).
  void OnStreamDnsLookupDone(uint16_t error);
  void OnStreamSessionConnected(uint16_t error);
  void OnStreamSessionClosed(uint16_t error);
  // The MMS and RTSP data handler (wm_data_handler.cpp).
  void OnMmsRtspStreamData();

  // Connection state helpers (DownTaskLock inside).
  int32_t ConnState() const;
  void SetConnState(int32_t state) const;

 private:
  uint32_t DefaultWaitMs() const;
};

// Advances NextLocalPort (30000 wraps to LocalPortBase) and returns the port to bind; atomic.
int32_t TakeNextLocalPort();
