#include "stream/wm/wm_session.h"

#include <cstring>
#include <mutex>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/hidden_window.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

std::mutex g_protocols_lock;
std::shared_ptr<const TWmProtocols> g_protocols = std::make_shared<TWmProtocols>();

}  // namespace

std::shared_ptr<const TWmProtocols> GetWmProtocols() {
  std::lock_guard<std::mutex> g(g_protocols_lock);
  return g_protocols;
}

void SetWmProtocols(const TWmProtocols& protocols) {
  auto next = std::make_shared<const TWmProtocols>(protocols);
  std::lock_guard<std::mutex> g(g_protocols_lock);
  g_protocols = std::move(next);
}

int32_t TakeNextLocalPort() {
  int32_t cur = NextLocalPort.load();
  for (;;) {
    int32_t next = cur + 1;
    if (next == 30000 || next > 65535 || next < 1) next = LocalPortBase;
    if (NextLocalPort.compare_exchange_weak(cur, next)) return next;
  }
}

// ---- Receive buffer ----

size_t TWmRecvBuffer::PrepareRead() {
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
  if (offset > 0) std::memmove(buf_.data(), buf_.data() + offset, size_ - offset);
  size_ -= offset;
}

// ---- Session ----

TWmSession::TWmSession(TVoskThread& th) : Thread(th), Protocols(GetWmProtocols()) {}

TWmSession::~TWmSession() { ReleaseSocket(); }

void TWmSession::ClearPassState() {
  Recv.Clear();
  LastCarried = 0;
  HeaderState = 0;
  BodyRead = 0;
  Rebase.HaveFirstSendTime = 0;
  Rebase.HaveFirstPresTime = 0;
}

int32_t TWmSession::ConnState() const { return Thread.GetConnState(); }

void TWmSession::SetConnState(int32_t state) const { Thread.SetConnState(state); }

void TWmSession::PostQuitToSocket() {
  if (Socket) PostWindowMessage(Socket->Handle(), WM_QUIT);
  else Thread.PostQuit();
}

void TWmSession::PostQuitToThread() { Thread.PostQuit(); }

void TWmSession::ReleaseSocket() {
  std::shared_ptr<TWSocket> s = std::move(Socket);
  Socket = nullptr;
  Thread.HasSocket = false;
  if (s) s->Release();
}

bool TWmSession::Send(const std::string& bytes) {
  SendBuf = bytes;
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  if (!Socket || Socket->State() != wsConnected) return false;
  return Socket->Send(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool TWmSession::OpenStreamSocket() {
  ReleaseSocket();
  auto s = std::make_shared<TWSocket>();
  s->MultiThreaded = true;
  s->Proto = "tcp";
  s->LocalPort = std::to_string(TakeNextLocalPort());
  uint8_t protocol = 0;
  uint8_t mmsh = 0;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    if (const DownTaskInfo* t = TaskAt(Thread.TaskNo)) {
      protocol = t->CurrentProtocol;
      mmsh = t->MmshTransport;
    }
  }
  s->OnDataAvailable = [this, mmsh](TWSocket&, uint16_t) {
    if (mmsh == 1) {
      if (Protocols->OnMmshStreamData) Protocols->OnMmshStreamData(*this);
    } else {
      OnMmsRtspStreamData();
    }
  };
  s->OnDnsLookupDone = [this](TWSocket&, uint16_t e) { OnStreamDnsLookupDone(e); };
  s->OnSessionConnected = [this](TWSocket&, uint16_t e) { OnStreamSessionConnected(e); };
  s->OnSessionClosed = [this](TWSocket&, uint16_t e) { OnStreamSessionClosed(e); };
  Socket = s;
  Thread.HasSocket = true;
  EnterWmPhase(Thread, "");
  CmdSucceeded = 0;

  bool useProxy = false;
  std::string server, port, user;
  switch (protocol) {
    case ProtocolValues::Http:
      useProxy = UseProxyInHTTP;
      server = HTTPProxyServer, port = HTTPProxyPort, user = HTTPProxyUser;
      break;
    case ProtocolValues::Mms:
      useProxy = UseProxyInMMS;
      server = MMSProxyServer, port = MMSProxyPort, user = MMSProxyUser;
      break;
    case ProtocolValues::Rtsp:
      useProxy = UseProxyInRTSP;
      server = RTSPProxyServer, port = RTSPProxyPort, user = RTSPProxyUser;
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
  if (started) WaitForQuit(ConnectTimeout > 0 ? static_cast<uint32_t>(ConnectTimeout) * 1000 : 0);
  const int32_t state = ConnState();
  if (state == ConnStateValues::Error) return false;
  if (state == ConnStateValues::Stopped) {
    Thread.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
    return true;
  }
  return started && CmdSucceeded == 1;
}

void TWmSession::OnStreamDnsLookupDone(uint16_t error) {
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
  EnterWmPhase(Thread, "00");
  CmdSucceeded = 0;
  Thread.Log(TaskLogKind::Info, TxtConnStartConnectingHost + "(" + Address.Host + ":" + s->Port + ")");
  try {
    s->Connect();
  } catch (const ESocketException& e) {
    // A connect that cannot start is a failed connect, not a wait for the watchdog.
    OnStreamSessionConnected(static_cast<uint16_t>(e.ErrorCode != 0 ? e.ErrorCode : WSAECONNREFUSED));
  }
}

void TWmSession::OnStreamSessionConnected(uint16_t error) {
  if (error != 0) {
    std::string text;
    switch (error) {
      case WSAECONNREFUSED: text = TxtConnSocketError10061ConnectionRefusedBy; break;
      case WSAEADDRINUSE: text = TxtConnSocketError10048AddressInUsed; break;
      case WSAETIMEDOUT: text = TxtConnSocketError10060ConnectTimeout; break;
      default: text = TxtConnSocketError + std::to_string(error); break;
    }
    Thread.Log(TaskLogKind::Error, text);
    SetConnState(ConnStateValues::Error);
  } else {
    CmdSucceeded = 1;
    LastActivity = GetTickCount64();
  }
  PostQuitToSocket();
}

void TWmSession::OnStreamSessionClosed(uint16_t error) {
  if (error != 0) {
    Thread.Log(TaskLogKind::Error, "Socket closed, Error #" + std::to_string(error));
    if (error != WSAECONNABORTED) return;
    int32_t state = ConnStateValues::Error;
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      if (const DownTaskInfo* t = TaskAt(Thread.TaskNo)) {
        if ((t->IsLive == 1 || t->IcyReply != 0 || t->Resumable == 0) && t->TotalSize > 0)
          state = ConnStateValues::Finished;
      }
    }
    SetConnState(state);
    PostQuitToSocket();
    return;
  }
  uint8_t mmsh = 0;
  int32_t streams = 0;
  int64_t total = 0, received = 0;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    if (const DownTaskInfo* t = TaskAt(Thread.TaskNo)) {
      mmsh = t->MmshTransport;
      streams = t->AsfAudioQuan + t->AsfVideoQuan;
      total = t->TotalSize;
      received = t->BytesReceived;
    }
  }
  const int32_t state = ConnState();
  if (mmsh == 1) {
    if (state == ConnStateValues::Running) {
      // A stream with audio or video counts; one with neither failed.
      if (streams > 0 && total > 0 && received >= total) {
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

void EnterWmPhase(TVoskThread& th, const std::string& phase) {
  th.Phase = phase;
  th.InDataPhase = phase == "30" || phase == "99";
}

uint32_t TWmSession::DefaultWaitMs() const {
  const bool data = Thread.Phase == "99" || Thread.Phase == "30";
  const int32_t secs = data ? GetDataTimeOut : ConnectTimeout;
  // A wait always ends: without a setting it falls back to a minute.
  return secs > 0 ? static_cast<uint32_t>(secs) * 1000 : 60000;
}

bool TWmSession::WaitForQuit(uint32_t idleMs) {
  LastActivity = GetTickCount64();
  for (;;) {
    if (TWSocket::ProcessMessages(200)) return true;
    // The phase may change during one wait (a reply that goes on into data).
    const uint32_t limit = idleMs > 0 ? idleMs : DefaultWaitMs();
    if (GetTickCount64() - LastActivity >= limit) {
      if (Thread.Phase == "00" || Thread.Phase.Get().empty())
        Thread.Log(TaskLogKind::Error, TxtConnSocketError10060ConnectTimeout);
      else
        Thread.Log(TaskLogKind::Error, TxtMainReceivingDataTimeout);
      if (ConnState() != ConnStateValues::Stopped) SetConnState(ConnStateValues::Error);
      return false;
    }
  }
}
