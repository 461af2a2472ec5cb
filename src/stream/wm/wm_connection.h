#pragma once
// The connection core of the Windows Media sessions (MMS over TCP, MMS over HTTP, WM-RTSP): the
// stream socket, its receive buffer and the data callback that reads it, the live rebasing
// state, the positions in the parsed ASF header and the waits of the control loops. A session
// embeds one and owns its protocol's run state and phase; the core only knows whether the
// connection is connecting, exchanging requests or in its data phase (TVoskThread::InDataPhase).
//
// Everything here runs on the connection's own thread; other threads reach it only by posting
// WM_QUIT to the thread or setting its WaitEvent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_address.h"
#include "stream/wm/asf_time_rebase.h"

class TVoskThread;
class TWSocket;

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

// Where the connection stands, for its waits (time-out and text) and the watchdog.
enum class TWmLink : uint8_t {
  Idle,        // no connect started
  Connecting,  // the server's address is known, the connect runs
  Exchange,    // requests and replies
  Data,        // the data phase
};

class TWmConnection;

// How a request whose reply was awaited ended.
enum class TWmReply : uint8_t {
  Good,     // the reply handler gave a good verdict
  Bad,      // a bad reply, a failed send, a failed connection or no verdict
  Stopped,  // the connection was stopped meanwhile
  Fatal,    // a failure reconnecting cannot mend (MarkFatal)
};

// The session's data callback: gets the held bytes followed by the new ones and returns how
// many it consumed from the front; the rest is held for the next call. It may throw: in the
// data phase that stops the connection (unless OnDataFailure says otherwise), in the others the
// bytes are dropped.
using TWmDataCallback = std::function<size_t(TWmConnection&, const uint8_t* data, size_t len)>;

class TWmConnection {
 public:
  explicit TWmConnection(TVoskThread& th);
  virtual ~TWmConnection();
  TWmConnection(const TWmConnection&) = delete;
  TWmConnection& operator=(const TWmConnection&) = delete;

  TVoskThread& Thread;
  // The run's address, split at the start of each pass.
  TRunAddress Address;

  // ---- Receive side (cleared at the start of every pass) ----
  TWmRecvBuffer Recv;
  size_t LastCarried = 0;  // bytes that were held in front of the last read's new bytes
  // The callback can use nothing before the buffer holds this many bytes (0: any read); set
  // by the callback when it knows how long the item it waits for is, cleared at every call.
  size_t NeedBytes = 0;
  // Work done: calls of the data callback and the bytes they were given.
  uint64_t DataCalls = 0;
  uint64_t OfferedBytes = 0;
  TWmDataCallback OnData;
  // MMS over HTTP reads whatever the connection's state and counts every read in
  // TotalRecvBytes; MMS and RTSP read only while running and count in their callbacks.
  bool ReadOnlyWhileRunning = true;
  bool CountEveryRead = false;
  // Called instead of the default after the data callback threw (the failure is logged and
  // the held bytes are dropped first).
  std::function<void(TWmConnection&)> OnDataFailure;
  // Judges the server's orderly close of a connection that is still running; false leaves it to
  // the default rule (OnStreamSessionClosed).
  std::function<bool(TWmConnection&)> OnPeerClose;
  TAsfRebaseState Rebase;
  // Tick of the last sign of life on the socket (connect, data); the waits' time-outs count
  // from it.
  uint64_t LastActivity = 0;

  // ---- Wait outcome and what the run leaves for the completion ----
  // The verdict on the awaited reply (or the connect), given by the reply handlers.
  void MarkReply(bool good) { replyGood_ = good; }
  bool ReplyGood() const { return replyGood_; }
  // A failure reconnecting cannot mend (a failed write, a refused download); never cleared.
  void MarkFatal() { fatal_ = true; }
  bool IsFatal() const { return fatal_; }
  std::shared_ptr<TWSocket> Socket;  // the socket of the current pass
  std::string SendBuf;               // the request just sent
  int32_t RedirectKind = 0;          // 0 none, 3 MMS, 4 RTSP (set by the reply handlers)
  // Positions in the parsed ASF header (wm_header_commit.h).
  int64_t AsfFilePropsPos = 0;
  int64_t AsfFileSizePos = 0;
  int64_t AsfPacketQuanPos = 0;
  uint8_t HaveFileProps = 0;

  // Clears what one pass read (buffer, carried bytes, rebasing marks).
  void ClearReceiveState();

  // ---- Phase ----
  TWmLink Link() const { return link_; }
  // Sets the link and the thread's InDataPhase flag; a link before Exchange also resets the
  // protocol's phase.
  void SetLink(TWmLink link);
  // The protocol's phase, an enum of the session's own (0 is always "none").
  template <class P>
  P PhaseAs() const {
    return static_cast<P>(phase_);
  }
  template <class P>
  void EnterPhase(P phase, bool data) {
    phase_ = static_cast<uint8_t>(phase);
    SetLink(data ? TWmLink::Data : TWmLink::Exchange);
  }

  // ---- Stream socket ----
  // Makes the socket (new local port), looks up the server or proxy, connects and waits. True
  // when connected, and also when the connection was stopped meanwhile (state 0: the caller
  // tests it); false on a failed lookup or connect (state 3).
  bool OpenStreamSocket();
  // Runs the thread's message loop until WM_QUIT, or until nothing happened on the socket for
  // idleMs (then the connection gets state 3 and false is returned). 0 uses the default of the
  // link: ConnectTimeout while no data flows, GetDataTimeOut in the data phase.
  bool WaitForQuit(uint32_t idleMs = 0);
  // Sends bytes on the socket; false when there is none or the send failed.
  bool Send(const std::string& bytes);
  // Sends a request and waits for its reply (the only wait of a request): Good when its
  // handler gave a good verdict. A failed send fails the connection (state 3) after logging
  // sendFailureText (when not empty) as sendFailureKind. With verdictFromReply false the
  // answer is the stream itself and the reply is good unless the connection failed.
  TWmReply Exchange(const std::string& bytes, int32_t sendFailureKind, const std::string& sendFailureText,
                    bool verdictFromReply = true);
  // Ends the wait of the control loop.
  void PostQuitToSocket();
  void PostQuitToThread();
  // Closes and drops the socket.
  void ReleaseSocket();

  // Socket events (public for the tests, which drive them without a network).
  void OnStreamDnsLookupDone(uint16_t error);
  void OnStreamSessionConnected(uint16_t error);
  void OnStreamSessionClosed(uint16_t error);
  // The socket's data event: one read behind the held bytes (outside DownTaskLock), then the
  // data callback when the buffer holds what it waits for.
  void OnSocketData();
  // Hands the held bytes to the data callback as a read would; false when it was not called
  // (too few bytes for what it waits for). Failures of the callback are handled here.
  bool RunDataCallback();

  // Connection state helpers (DownTaskLock inside).
  int32_t ConnState() const;
  void SetConnState(int32_t state) const;

 private:
  uint32_t DefaultWaitMs() const;
  TWmLink link_ = TWmLink::Idle;
  bool replyGood_ = false;
  bool fatal_ = false;
  uint8_t phase_ = 0;
  size_t seen_ = 0;  // bytes held after the last call of the data callback
};

// Advances NextLocalPort (30000 wraps to base) and returns the port to bind; atomic.
int32_t TakeNextLocalPort(int32_t base);
