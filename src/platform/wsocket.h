#pragma once
// TWSocket: a non-blocking TCP client socket on poll(), owned by the thread that creates it and
// driven by that thread's message loop. Every event runs on the owner thread, inside
// TWSocket::MessageLoop() or ProcessMessages(). Other threads never touch a socket: they post to
// its window (PostWindowMessage(socket.Handle(), WM_QUIT)) or to the owner's ThreadQueue.
//
// Data events follow the Winsock read rule: after OnDataAvailable fired it fires again only once
// the handler has called Receive (a handler that does not read is not called again), and
// OnSessionClosed comes after all received data has been read. Error numbers are Winsock's
// (socket_errors.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/hidden_window.h"
#include "platform/socket_errors.h"

enum TSocketState { wsInvalidState, wsOpened, wsBound, wsConnecting, wsSocksConnected, wsConnected, wsClosed };

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };

class ESocketException : public std::runtime_error {
 public:
  ESocketException(const std::string& msg, int error_code) : std::runtime_error(msg), ErrorCode(error_code) {}
  int ErrorCode;
};

class TWSocket {
 public:
  using TSessionNotify = std::function<void(TWSocket& sender, uint16_t error)>;
  using TNotifyEvent = std::function<void(TWSocket& sender)>;
  using TSocksErrorEvent = std::function<void(TWSocket& sender, int error, const std::string& msg)>;
  using TChangeStateEvent = std::function<void(TWSocket& sender, TSocketState old_state, TSocketState new_state)>;

  TWSocket();
  ~TWSocket();  // closes without events
  TWSocket(const TWSocket&) = delete;
  TWSocket& operator=(const TWSocket&) = delete;

  // Settings, read by Connect.
  std::string Addr;                 // dotted IPv4 address or a host name (then looked up first)
  std::string Port;                 // decimal port
  std::string Proto = "tcp";        // only "tcp"
  std::string LocalAddr = "0.0.0.0";
  std::string LocalPort = "0";      // a taken port falls back to an ephemeral one
  std::string SocksServer;          // empty: no SOCKS proxy
  std::string SocksPort = "1080";
  std::string SocksLevel = "5";     // "4", "4A" or "5"
  std::string SocksUsercode;
  std::string SocksPassword;
  TSocksAuthentication SocksAuthentication = socksNoAuthentication;
  bool MultiThreaded = false;       // kept for callers; the socket always belongs to its thread
  bool LingerOnOff = false;         // SO_LINGER as SetLingerOption applies it
  int LingerTimeout = 0;            // seconds

  // Events; each runs on the owner thread.
  TSessionNotify OnDnsLookupDone;
  TSessionNotify OnSessionConnected;  // error 0, or why the connect (or SOCKS handshake) failed
  TSessionNotify OnDataAvailable;
  TSessionNotify OnDataSent;          // everything given to Send has gone out
  TSessionNotify OnSessionClosed;     // 0 for an orderly close, else 10053, 10054, ...
  TSessionNotify OnSocksConnected;
  TSocksErrorEvent OnSocksError;
  TNotifyEvent OnError;               // a send failed; the close event follows
  TChangeStateEvent OnChangeState;

  // Starts a lookup of host (a name or a dotted address); OnDnsLookupDone follows with 0 and
  // DnsResult, or with 11001 and the like. Throws ESocketException for an empty name.
  void DnsLookup(const std::string& host);
  // Forgets the running lookup: no OnDnsLookupDone for it.
  void CancelDnsLookup();
  const std::string& DnsResult() const { return dns_result_; }

  // Starts connecting to Addr:Port (through the SOCKS server when one is set); OnSessionConnected
  // follows. Throws ESocketException (with LastError) when it cannot start.
  void Connect();
  // Queues all bytes for sending; returns len, or -1 (LastError) when not connected or failed.
  int Send(const void* data, int len);
  int SendStr(const std::string& s) { return Send(s.data(), static_cast<int>(s.size())); }
  // Reads at most len bytes: the count, 0 when the peer has closed, -1 with LastError 10035 when
  // nothing is there now (or another error). Every call re-arms OnDataAvailable.
  int Receive(void* buf, int len);
  // Closes at once; OnSessionClosed(0) follows synchronously when a connection was open or opening.
  void Close();
  // Leaves the socket for good: every event handler dropped, a running lookup forgotten, closed
  // without a close event.
  void Release();
  // Applies LingerOnOff and LingerTimeout to the open connection.
  void SetLingerOption();
  // Stops and restarts data and close notifications.
  void Pause();
  void Resume();

  TSocketState State() const { return state_; }
  int LastError() const { return last_error_; }
  // The socket's window: post WM_QUIT to it to end the owner's message loop.
  HWND Handle() const { return window_.Handle(); }
  // The local port of the connection ("0" when none).
  std::string GetXPort() const;

  // The owner thread's message loop: runs posted messages and the events of all sockets of the
  // thread until WM_QUIT is taken (a WM_QUIT queued before ends it at once).
  static void MessageLoop();
  // Waits at most wait_ms for a message or a socket event, then handles all ready socket events
  // and all queued messages (also those posted meanwhile). A WM_QUIT met there is taken and only
  // marks the loop as ended: true when one was taken.
  static bool ProcessMessages(uint32_t wait_ms = 0);

  // Internal: called by the thread's loop.
  int PollFd() const { return fd_; }
  short PollEvents() const;
  void HandlePoll(short revents);

 private:
  enum SocksPhase { spNone, spV4Reply, spV5Method, spV5Auth, spV5ReplyHead, spV5ReplyRest };
  enum WindowMsg : uint32_t { kMsgLookupDone = 1, kMsgDataSent, kMsgCloseLater, kMsgConnectFailed };
  struct LookupJob;

  void WndProc(uint32_t msg, int64_t wparam, int64_t lparam);
  void ChangeState(TSocketState s);
  // Runs an event handler; false when the handler destroyed the socket.
  template <typename F>
  bool Raise(F&& call);
  uint64_t StartLookup(const std::string& host, int purpose);
  void LookupFinished(int purpose, uint64_t id);
  int ContinueConnect();
  int OpenAndConnect(const std::string& ip, int port);
  void ConnectFailed(int error);
  void TcpConnected();
  void SocksStart();
  void SocksSendConnect();
  void SocksRead();
  void SocksFail(int error, const std::string& msg);
  void SocksDone();
  void SocksSend(const std::string& bytes);
  bool FlushOut();
  void PeerClosed(int error);
  void CloseSocketFd();

  std::shared_ptr<bool> alive_;
  int fd_ = -1;
  TSocketState state_ = wsClosed;
  int last_error_ = 0;
  std::string dns_result_;
  bool armed_ = true;           // OnDataAvailable may fire
  bool paused_ = false;
  bool close_invoked_ = false;  // the close (or failed connect) has been reported
  int pending_close_error_ = 0;
  bool send_failed_ = false;
  uint64_t conn_serial_ = 0;    // changes with every connect and close; stale posted events drop
  std::string out_;             // bytes not yet sent
  size_t out_pos_ = 0;
  bool send_notify_ = false;    // OnDataSent due once out_ is empty
  bool sent_posted_ = false;

  // Connect in progress.
  bool use_socks_ = false;
  std::string target_ip_, socks_ip_;
  int target_port_ = 0, socks_port_ = 0;
  bool target_by_name_ = false;  // SOCKS 4A and 5 pass the name on
  std::shared_ptr<LookupJob> dns_job_;      // the caller's DnsLookup
  std::shared_ptr<LookupJob> connect_job_;  // a lookup made by Connect

  SocksPhase socks_phase_ = spNone;
  std::string socks_in_;
  size_t socks_need_ = 0;

  THiddenWindow window_;
};

// Replaces the system host lookup (getaddrinfo) for every socket of the process, for tests;
// an empty function restores it. The function runs on a helper thread and returns 0 with a
// dotted IPv4 address, or a Winsock error number.
void SetHostResolver(std::function<int(const std::string& host, std::string& ip)> resolver);
