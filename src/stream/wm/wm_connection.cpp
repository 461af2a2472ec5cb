/*
 * Carries one connection from name lookup through connect and request exchange into the data
 * phase, all on a thread that waits by running its own message loop. Socket events don't return
 * results: they leave a reply verdict or a connection state and post WM_QUIT, and the call waiting
 * in WaitForQuit then reads what they left. Received bytes go into Recv and on to OnData, which
 * says how many it used; the rest is carried to the next call. OpenStreamSocket has to succeed
 * before Exchange can send anything.
 */
#include "stream/wm/wm_connection.h"

#include <cstring>
#include <mutex>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/hidden_window.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "stream/wm/wm_handler_failure.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/run_options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

// A failed exchange reloads cur, so next is worked out again from the value another thread stored
// and two threads don't take the same step. With base 20000, 29999 gives 30000, which wraps to
// 20000. A base above 30000 counts on to 65535 before it wraps.
int32_t TakeNextLocalPort(int32_t base) {
  int32_t cur = NextLocalPort.load();
  for (;;) {
    int32_t next = cur + 1;
    if (next == 30000 || next > 65535 || next < 1) next = base;
    if (NextLocalPort.compare_exchange_weak(cur, next)) return next;
  }
}

// ---- Receive buffer ----

size_t TWmRecvBuffer::PrepareRead() {
  // With 8,000,000 bytes held of the 8,388,608 cap, the next read gets 388,608 instead of the full
  // chunk. The resize may move the storage, so ReadPtr has to be taken after this call.
  if (size_ >= cap_) return 0;
  size_t want = cap_ - size_;
  if (want > WmReadChunk) want = WmReadChunk;
  if (buf_.size() < size_ + want) buf_.resize(size_ + want);
  return want;
}

void TWmRecvBuffer::KeepFrom(size_t offset) {
  if (offset >= size_) {
    size_ = 0;
    return;
  }
  // The two ranges may overlap, hence memmove: with 1000 bytes held and offset 700, the last 300
  // move to the front. The storage itself is never shrunk.
  if (offset > 0) std::memmove(buf_.data(), buf_.data() + offset, size_ - offset);
  size_ -= offset;
}

// ---- Connection ----

TWmConnection::TWmConnection(TVoskThread& th) : Thread(th) {}

// The socket's handlers capture a bare this, so the socket has to be let go before the object is
// gone.
TWmConnection::~TWmConnection() { ReleaseSocket(); }

void TWmConnection::ClearReceiveState() {
  Recv.Clear();
  LastCarried = 0;
  // Has to be reset together with the buffer, or the next callback would be told of carried bytes
  // that are no longer there.
  seen_ = 0;
  NeedBytes = 0;
  Rebase.HaveFirstSendTime = 0;
  Rebase.HaveFirstPresTime = 0;
}

void TWmConnection::SetLink(TWmLink link) {
  link_ = link;
  if (link < TWmLink::Exchange) phase_ = 0;
  // A length awaited in the old phase must not hold back the bytes of the new one. A callback that
  // changes the link therefore has to set NeedBytes afterwards.
  NeedBytes = 0;
  Thread.InDataPhase = link == TWmLink::Data;
}

int32_t TWmConnection::ConnState() const { return Thread.GetConnState(); }

void TWmConnection::SetConnState(int32_t state) const { Thread.SetConnState(state); }

void TWmConnection::PostQuitToSocket() {
  if (Socket) PostWindowMessage(Socket->Handle(), WM_QUIT);
  else Thread.PostQuit();
}

void TWmConnection::PostQuitToThread() { Thread.PostQuit(); }

void TWmConnection::ReleaseSocket() {
  // Socket is emptied before Release runs, so an event raised during the release finds no socket;
  // the local pointer keeps the object alive until the end.
  std::shared_ptr<TWSocket> s = std::move(Socket);
  Socket = nullptr;
  Thread.HasSocket = false;
  if (s) s->Release();
}

bool TWmConnection::Send(const std::string& bytes) {
  SendBuf = bytes;
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  if (!Socket || Socket->State() != wsConnected) return false;
  // A partly accepted request counts as a failed send.
  return Socket->Send(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

TWmReply TWmConnection::Exchange(const std::string& bytes, int32_t sendFailureKind,
                                 const std::string& sendFailureText, bool verdictFromReply) {
  // Cleared before sending, so a verdict left by an earlier reply can't pass for this one. Without
  // verdictFromReply the earlier verdict stands, such as the true a successful connect left.
  if (verdictFromReply) replyGood_ = false;
  const bool sent = Send(bytes);
  Thread.StampLastTick();
  if (!sent) {
    if (!sendFailureText.empty()) Thread.Log(sendFailureKind, sendFailureText);
    SetConnState(ConnStateValues::Error);
  } else {
    WaitForQuit();
  }
  // The state outranks the verdict: a stop or an error during the wait wins even over a good
  // reply. A time-out needs no check of its own, because WaitForQuit has already set the error
  // state.
  const int32_t state = ConnState();
  if (state == ConnStateValues::Stopped) return TWmReply::Stopped;
  if (state == ConnStateValues::Error) return fatal_ ? TWmReply::Fatal : TWmReply::Bad;
  return replyGood_ ? TWmReply::Good : TWmReply::Bad;
}

bool TWmConnection::OpenStreamSocket() {
  ReleaseSocket();
  auto s = std::make_shared<TWSocket>();
  s->MultiThreaded = true;
  s->Proto = "tcp";
  const TRunOptions& o = Thread.RunOptions;
  s->LocalPort = std::to_string(TakeNextLocalPort(o.LocalPortBase));
  uint8_t protocol = 0;
  WithTask(Thread.TaskNo, [&](const DownTaskInfo& t) { protocol = t.CurrentProtocol; });
  s->OnDataAvailable = [this](TWSocket&, uint16_t) { OnSocketData(); };
  s->OnDnsLookupDone = [this](TWSocket&, uint16_t e) { OnStreamDnsLookupDone(e); };
  s->OnSessionConnected = [this](TWSocket&, uint16_t e) { OnStreamSessionConnected(e); };
  s->OnSessionClosed = [this](TWSocket&, uint16_t e) { OnStreamSessionClosed(e); };
  Socket = s;
  Thread.HasSocket = true;
  SetLink(TWmLink::Idle);
  // Only a successful connect turns this true, so a wait that ends for another reason makes the
  // final return false.
  MarkReply(false);

  bool useProxy = false;
  std::string server, port, user;
  switch (protocol) {
    case ProtocolValues::Http:
      useProxy = o.UseProxyInHTTP;
      server = o.HTTPProxyServer, port = o.HTTPProxyPort, user = o.HTTPProxyUser;
      break;
    case ProtocolValues::Mms:
      useProxy = o.UseProxyInMMS;
      server = o.MMSProxyServer, port = o.MMSProxyPort, user = o.MMSProxyUser;
      break;
    case ProtocolValues::Rtsp:
      useProxy = o.UseProxyInRTSP;
      server = o.RTSPProxyServer, port = o.RTSPProxyPort, user = o.RTSPProxyUser;
      break;
    default:
      break;
  }
  bool started = false;
  try {
    if (protocol == ProtocolValues::Http || protocol == ProtocolValues::Mms || protocol == ProtocolValues::Rtsp) {
      if (useProxy) {
        s->Port = port;
        Thread.Log(TaskLogKind::Info, TxtConnConnectingProxyServer + "(" + server + ":" + port +
                                          (user.empty() ? ")" : ") - (" + user + ": ******)"));
        s->DnsLookup(server);
      } else {
        s->Port = Address.Port;
        s->DnsLookup(Address.Host);
      }
      started = true;
    }
  } catch (const ESocketException&) {
    // An empty host name: a failed lookup.
    Thread.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(WSAHOST_NOT_FOUND));
    SetConnState(ConnStateValues::Error);
    return false;
  }
  Thread.StampLastTick();
  LastActivity = GetTickCount64();
  // One limit covers lookup and connect together, since a finished lookup doesn't refresh
  // LastActivity. A ConnectTimeout of 30 gives 30000 ms; 0 leaves the choice to DefaultWaitMs,
  // which then gives 60000.
  if (started) WaitForQuit(o.ConnectTimeout > 0 ? static_cast<uint32_t>(o.ConnectTimeout) * 1000 : 0);
  const int32_t state = ConnState();
  if (state == ConnStateValues::Error) return false;
  if (state == ConnStateValues::Stopped) {
    Thread.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return true;
  }
  return started && ReplyGood();
}

void TWmConnection::OnStreamDnsLookupDone(uint16_t error) {
  TWSocket* s = Socket.get();
  if (s == nullptr) return;
  if (error != 0) {
    Thread.Log(TaskLogKind::Error, TxtConnDNSFailureError + std::to_string(error));
    SetConnState(ConnStateValues::Error);
    PostQuitToSocket();
    return;
  }
  s->Addr = s->DnsResult();
  s->Proto = "tcp";
  SetLink(TWmLink::Connecting);
  MarkReply(false);
  Thread.Log(TaskLogKind::Info, TxtConnStartConnectingHost + "(" + Address.Host + ":" + s->Port + ")");
  try {
    s->Connect();
  } catch (const ESocketException& e) {
    // A connect that cannot start is a failed connect, not a wait for the watchdog.
    OnStreamSessionConnected(static_cast<uint16_t>(e.ErrorCode != 0 ? e.ErrorCode : WSAECONNREFUSED));
  }
}

// Both outcomes end the wait in OpenStreamSocket, which tells them apart by the state and the
// verdict set here.
void TWmConnection::OnStreamSessionConnected(uint16_t error) {
  if (error != 0) {
    Thread.Log(TaskLogKind::Error, ConnectErrorText(error));
    SetConnState(ConnStateValues::Error);
  } else {
    MarkReply(true);
    LastActivity = GetTickCount64();
  }
  PostQuitToSocket();
}

void TWmConnection::OnStreamSessionClosed(uint16_t error) {
  if (error != 0) {
    Thread.Log(TaskLogKind::Error, "Socket closed, Error #" + std::to_string(error));
    if (error != WSAECONNABORTED) return;
    int32_t state = ConnStateValues::Error;
    WithTask(Thread.TaskNo, [&](const DownTaskInfo* t) {
      // An aborted connection counts as finished rather than failed when the source is live, has
      // an Icy reply or can't be resumed, provided the task has a total size.
      if ((t->ReadStream().IsLive == 1 || t->Icy().IcyReply != 0 || t->Resumable == 0) && t->TotalSize > 0)
        state = ConnStateValues::Finished;
    });
    SetConnState(state);
    PostQuitToSocket();
    return;
  }
  // The task's values are copied out first, so the judgement and the OnPeerClose callback run
  // outside WithTask.
  uint8_t mmsh = 0;
  int32_t streams = 0;
  int64_t total = 0, received = 0;
  WithTask(Thread.TaskNo, [&](const DownTaskInfo* t) {
    mmsh = t->ReadStream().MmshTransport;
    streams = t->Asf().AsfAudioQuan + t->Asf().AsfVideoQuan;
    total = t->TotalSize;
    received = t->BytesReceived;
  });
  const int32_t state = ConnState();
  // When the callback returns true it has dealt with the close entirely, including ending the
  // wait; nothing below runs.
  if (state == ConnStateValues::Running && OnPeerClose && OnPeerClose(*this)) return;
  if (mmsh == 1) {
    if (state == ConnStateValues::Running) {
      // A stream with audio or video counts; one with neither failed.
      if (streams > 0 && total > 0 && received >= total) {
        // With a total of 5000, 5000 bytes received end here, while 4999 or an unknown total of 0
        // end in the error state.
        SetConnState(ConnStateValues::Finished);
        RedirectKind = 0;
      } else {
        SetConnState(ConnStateValues::Error);
      }
      PostQuitToSocket();
    } else if (state == ConnStateValues::Finished) {
      PostQuitToSocket();
    }
    return;
  }
  if (state == ConnStateValues::Running) {
    SetConnState(ConnStateValues::Error);
    // A close of our own (the socket is already closed) ends no wait.
    if (Socket && Socket->State() != wsClosed) PostQuitToSocket();
  }
}

uint32_t TWmConnection::DefaultWaitMs() const {
  const bool data = link_ == TWmLink::Data;
  const int32_t secs = data ? Thread.RunOptions.GetDataTimeOut : Thread.RunOptions.ConnectTimeout;
  // A wait always ends: without a setting it falls back to a minute.
  return secs > 0 ? static_cast<uint32_t>(secs) * 1000 : 60000;
}

bool TWmConnection::WaitForQuit(uint32_t idleMs) {
  LastActivity = GetTickCount64();
  for (;;) {
    if (TWSocket::ProcessMessages(200)) return true;
    // The phase may change during one wait (a reply that goes on into data).
    const uint32_t limit = idleMs > 0 ? idleMs : DefaultWaitMs();
    // Connecting and each successful read move LastActivity forward, so this limits silence, not
    // the length of the whole wait.
    if (GetTickCount64() - LastActivity >= limit) {
      if (link_ < TWmLink::Exchange)
        Thread.Log(TaskLogKind::Error, TxtConnSocketError10060ConnectTimeout);
      else
        Thread.Log(TaskLogKind::Error, TxtMainReceivingDataTimeout);
      // A stop set meanwhile is kept, so Exchange reports Stopped and not Bad.
      if (ConnState() != ConnStateValues::Stopped) SetConnState(ConnStateValues::Error);
      return false;
    }
  }
}

// ---- Data event ----

void TWmConnection::OnSocketData() {
  if (AppClosing == 1) return;
  if (ReadOnlyWhileRunning && ConnState() != ConnStateValues::Running) return;
  TWSocket* s = Socket.get();
  if (s == nullptr) return;
  // The receive buffer is this connection's own: the read needs no lock.
  const size_t room = Recv.PrepareRead();
  if (room == 0) {
    // The held bytes fill the buffer and nothing can use them: the connection cannot go on.
    Recv.Clear();
    seen_ = 0;
    // Reached when the callback has left the whole cap unconsumed, so no further read could
    // complete its item.
    WithTask(Thread.TaskNo, [&](DownTaskInfo* t) {
      if (SavePimDownLog* c = ConnOf(t, Thread.ConnNo)) c->ConnState = ConnStateValues::Error;
    });
    PostQuitToThread();
    return;
  }
  const int got = s->Receive(Recv.ReadPtr(), static_cast<int>(room));
  if (got <= 0) return;  // the held bytes stay for the next call
  if (CountEveryRead) TotalRecvBytes += got;
  Recv.CommitRead(static_cast<size_t>(got));
  LastActivity = GetTickCount64();
  RunDataCallback();
}

// A skipped call leaves seen_ alone, so LastCarried still means what the callback has already been
// offered. If it kept 600 bytes and set NeedBytes to 1000, a read of 200 is held back; after 300
// more it gets 1100 bytes with LastCarried 600.
bool TWmConnection::RunDataCallback() {
  if (Recv.Size() < NeedBytes) return false;
  // Cleared before the call, so that a value the callback sets during it survives for the next
  // read.
  NeedBytes = 0;
  LastCarried = seen_;
  DataCalls += 1;
  OfferedBytes += Recv.Size();
  if (!OnData) {
    Recv.Clear();  // no session reads this connection: the bytes are dropped
  } else {
    try {
      const size_t used = OnData(*this, Recv.Data(), Recv.Size());
      Recv.KeepFrom(used);
    } catch (...) {
      LogHandlerFailure(Thread);
      Recv.Clear();
      // The callback may have set a length before it threw, and the bytes it counted on have just
      // been dropped.
      NeedBytes = 0;
      if (OnDataFailure) {
        OnDataFailure(*this);
      } else if (link_ == TWmLink::Data) {
        // Outside the data phase neither the state nor the wait is touched: the loop keeps waiting
        // for a reply until its time-out.
        SetConnState(ConnStateValues::Stopped);
        PostQuitToThread();
      }
    }
  }
  seen_ = Recv.Size();
  return true;
}
