/*
 * Runs non-blocking IPv4 TCP sockets, optionally through a SOCKS 4, 4A or 5 proxy, on the message
 * loop of the thread that made them. Connect goes through name lookups, the TCP connect and the
 * proxy handshake, each step resumed by a window message or by poll, until OnSessionConnected
 * reports success or an error. Detached threads do the lookups and hand the result back in a
 * shared job. Two guards cover handlers that act on the socket: alive_ tells that it was
 * destroyed, conn_serial_ that the connection was closed or replaced.
 */
#include "platform/wsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/number_text.h"

namespace {

// The sockets of the calling thread, polled by its message loop.
thread_local std::vector<TWSocket*> t_sockets;

// Never destroyed: lookup threads may still run when the program ends.
struct ResolverSlot {
  std::mutex lock;
  std::function<int(const std::string&, std::string&)> resolver;
};

ResolverSlot& Resolver() {
  static ResolverSlot* slot = new ResolverSlot;
  return *slot;
}

// Takes four decimal parts only, so "10.1" counts as a name and goes to a lookup.
bool IsDottedIPv4(const std::string& s) {
  in_addr a{};
  return !s.empty() && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// A decimal port 0..65535 (leading zeros allowed); -1 when the text is not one.
int ParsePort(const std::string& s) { return sqtext::PortNumber(s); }

int SystemResolve(const std::string& host, std::string& ip) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return WinsockErrorFromLookup(rc, errno);
  // Stays the result when the list holds no IPv4 address that can be written out; otherwise the
  // first such address is used.
  int err = WSAHOST_NOT_FOUND;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) != nullptr) {
      ip = text;
      err = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return err;
}

int Resolve(const std::string& host, std::string& ip) {
  // The function is copied under the lock and called outside it. A lookup can take seconds, and
  // holding the lock that long would make other lookups and SetHostResolver wait.
  std::function<int(const std::string&, std::string&)> resolver;
  {
    std::lock_guard<std::mutex> g(Resolver().lock);
    resolver = Resolver().resolver;
  }
  return resolver ? resolver(host, ip) : SystemResolve(host, ip);
}

// One round of the thread's loop: waits at most wait_ms for the queue or a socket, then runs the
// events of the ready sockets.
void PollRound(uint32_t wait_ms) {
  ThreadQueue& q = ThreadQueue::Current();
  std::vector<pollfd> fds;
  std::vector<TWSocket*> owners;
  // Entry 0 is the queue, with no owner: it only ends the wait, and its messages are left for the
  // caller to take. Socket entries start at 1.
  fds.push_back({q.Fd(), POLLIN, 0});
  owners.push_back(nullptr);
  for (TWSocket* s : t_sockets) {
    short ev = s->PollEvents();
    // A socket with nothing to wait for is left out altogether, because poll reports hang-ups and
    // errors even for an empty event mask and the loop would then spin.
    if (ev != 0 && s->PollFd() >= 0) {
      fds.push_back({s->PollFd(), ev, 0});
      owners.push_back(s);
    }
  }
  int timeout = wait_ms == INFINITE ? -1 : static_cast<int>(std::min<uint32_t>(wait_ms, 0x7fffffff));
  int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
  if (n <= 0) return;
  for (size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    TWSocket* s = owners[i];
    // A handler may have destroyed or reused a socket meanwhile.
    if (std::find(t_sockets.begin(), t_sockets.end(), s) == t_sockets.end()) continue;
    if (s->PollFd() != fds[i].fd) continue;
    s->HandlePoll(fds[i].revents);
  }
}

void RunPosted(TMessage& m) {
  if (!m.Call) return;  // a thread message nobody handles
  try {
    m.Call();
  } catch (...) {
    // A failing handler of a posted message must not end the loop.
  }
}

}  // namespace

// An empty function brings back the system lookup. The resolver runs on lookup threads, perhaps
// several at once, and gives 0 with ip filled in or an error code. Dotted addresses never reach
// it, since StartLookup answers them itself.
void SetHostResolver(std::function<int(const std::string& host, std::string& ip)> resolver) {
  std::lock_guard<std::mutex> g(Resolver().lock);
  Resolver().resolver = std::move(resolver);
}

// Shared by the socket and the lookup thread, so it lives until both have let go. The id, purpose
// and host are set before the thread starts and not changed after; m guards error and ip, which
// the thread writes.
struct TWSocket::LookupJob {
  std::mutex m;
  uint64_t id = 0;
  int purpose = 0;  // 0 DnsLookup, 1 the SOCKS server of a connect, 2 the target of a connect
  std::string host;
  int error = 0;
  std::string ip;
};

namespace {
// Atomic because sockets of different threads draw from the same counter. A fresh number for each
// lookup lets LookupFinished tell a replaced lookup from the current one.
uint64_t NextLookupId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}
}  // namespace

// Enters the socket in the calling thread's list, which is the one that thread's loop polls. It
// must therefore be destroyed on the same thread: the destructor searches only the list of its own
// caller.
TWSocket::TWSocket()
    : alive_(std::make_shared<bool>(true)),
      window_([this](uint32_t msg, int64_t w, int64_t l) { WndProc(msg, w, l); }) {
  t_sockets.push_back(this);
}

TWSocket::~TWSocket() {
  *alive_ = false;
  // Raises no events. Dropping the jobs does not stop lookup threads that still run; each keeps
  // its own share of the job.
  dns_job_.reset();
  connect_job_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  auto it = std::find(t_sockets.begin(), t_sockets.end(), this);
  if (it != t_sockets.end()) t_sockets.erase(it);
}

// Runs a call that may reach a handler and tells whether the socket still exists afterwards. The
// flag is copied first because the handler may destroy the socket, and alive_ with it. After false
// the caller must return without touching a member.
template <typename F>
bool TWSocket::Raise(F&& call) {
  std::shared_ptr<bool> alive = alive_;
  try {
    call();
  } catch (...) {
    // An exception inside an event ends the connection, as a background error does.
    if (*alive && state_ != wsClosed) Close();
  }
  return *alive;
}

// The new state is stored before the event, so a handler that reads it or calls Close sees the
// change as done. Callers that go on afterwards wrap this call in their own Raise, since the
// result of the inner one is not passed on.
void TWSocket::ChangeState(TSocketState s) {
  if (s == state_) return;
  TSocketState old = state_;
  state_ = s;
  if (OnChangeState) Raise([&] { OnChangeState(*this, old, s); });
}

// ---- lookup ----

uint64_t TWSocket::StartLookup(const std::string& host, int purpose) {
  auto job = std::make_shared<LookupJob>();
  job->id = NextLookupId();
  job->purpose = purpose;
  job->host = host;
  if (purpose == 0)
    dns_job_ = job;
  else
    connect_job_ = job;
  // Taken here so that the thread captures the handle and not this: the socket may be gone before
  // the lookup ends.
  HWND wnd = window_.Handle();
  // A dotted address needs no thread, but its result still comes by message, so callers see the
  // same order of events for both kinds.
  if (IsDottedIPv4(host)) {
    job->ip = host;
    PostWindowMessage(wnd, kMsgLookupDone, static_cast<int64_t>(job->id), purpose);
    return job->id;
  }
  std::thread([job, wnd] {
    std::string ip;
    int err = Resolve(job->host, ip);
    {
      std::lock_guard<std::mutex> g(job->m);
      job->error = err;
      job->ip = ip;
    }
    // Dropped when the socket is gone; ignored when the lookup was cancelled.
    PostWindowMessage(wnd, kMsgLookupDone, static_cast<int64_t>(job->id), job->purpose);
  }).detach();
  return job->id;
}

// A second call replaces the lookup under way, whose result is then ignored. Lookups for a connect
// are kept in a job of their own and are not disturbed.
void TWSocket::DnsLookup(const std::string& host) {
  if (host.empty()) throw ESocketException("DNS lookup: invalid host name", WSAEINVAL);
  dns_result_.clear();
  StartLookup(host, 0);
}

void TWSocket::CancelDnsLookup() { dns_job_.reset(); }

void TWSocket::LookupFinished(int purpose, uint64_t id) {
  std::shared_ptr<LookupJob> job = purpose == 0 ? dns_job_ : connect_job_;
  if (!job || job->id != id) return;  // cancelled or replaced
  int err;
  std::string ip;
  {
    std::lock_guard<std::mutex> g(job->m);
    err = job->error;
    ip = job->ip;
  }
  if (purpose == 0) {
    // Dropped before the event, so that the handler can start the next DnsLookup without it being
    // wiped out on return.
    dns_job_.reset();
    last_error_ = err;
    if (err == 0) dns_result_ = ip;
    if (OnDnsLookupDone) Raise([&] { OnDnsLookupDone(*this, static_cast<uint16_t>(err)); });
    return;
  }
  connect_job_.reset();
  if (err != 0) {
    ConnectFailed(err);
    return;
  }
  if (purpose == 1)
    socks_ip_ = ip;
  else
    target_ip_ = ip;
  // The address just stored lets ContinueConnect get past the step where it stopped. An error here
  // is reported through the event, since the caller of Connect returned long ago.
  int rc = ContinueConnect();
  if (rc != 0) ConnectFailed(rc);
}

// ---- connect ----

void TWSocket::Connect() {
  // Wrong settings throw before the state changes, so the socket stays closed and can be used
  // again once they are corrected.
  if (state_ != wsClosed || fd_ >= 0) throw ESocketException("Connect: socket already in use", WSAEISCONN);
  if (Proto != "tcp") throw ESocketException("Connect: unsupported protocol " + Proto, WSAEPROTONOSUPPORT);
  target_port_ = ParsePort(Port);
  // Port 0 is a well-formed number but no target to connect to, so it is refused together with
  // unreadable text (-1).
  if (target_port_ <= 0) {
    last_error_ = WSAEINVAL;
    throw ESocketException("Connect: invalid port " + Port, WSAEINVAL);
  }
  if (Addr.empty()) {
    last_error_ = WSAEDESTADDRREQ;
    throw ESocketException("Connect: no address", WSAEDESTADDRREQ);
  }
  use_socks_ = !SocksServer.empty();
  if (use_socks_) {
    socks_port_ = ParsePort(SocksPort);
    std::string level = sqtext::UpperCase(SocksLevel);
    if (socks_port_ <= 0 || (level != "4" && level != "4A" && level != "5")) {
      last_error_ = WSAEINVAL;
      throw ESocketException("Connect: invalid SOCKS settings", WSAEINVAL);
    }
  }
  target_ip_.clear();
  socks_ip_.clear();
  target_by_name_ = false;
  close_invoked_ = false;
  pending_close_error_ = 0;
  send_failed_ = false;
  armed_ = true;
  paused_ = false;
  // From here on, posted messages that carry the number of an earlier connection no longer match
  // and are dropped.
  ++conn_serial_;
  ChangeState(wsConnecting);
  int rc = ContinueConnect();
  if (rc != 0) {
    CloseSocketFd();
    ++conn_serial_;
    last_error_ = rc;
    // Marks the close event as already given, because the connection never opened: the caller
    // learns of the failure from the exception, not from OnSessionClosed.
    close_invoked_ = true;
    ChangeState(wsClosed);
    throw ESocketException("Connect: " + WSocketErrorDesc(rc), rc);
  }
}

// Can be entered again: each pass does the first step still open and returns 0 when that step is a
// lookup. With SOCKS level 4 and names for both proxy and target it runs three times: proxy
// lookup, target lookup, then the connect to the proxy. A result other than 0 is an error the
// caller must report.
int TWSocket::ContinueConnect() {
  if (use_socks_ && socks_ip_.empty()) {
    if (!IsDottedIPv4(SocksServer)) {
      StartLookup(SocksServer, 1);
      return 0;
    }
    socks_ip_ = SocksServer;
  }
  if (target_ip_.empty() && !target_by_name_) {
    std::string level = sqtext::UpperCase(SocksLevel);
    if (IsDottedIPv4(Addr)) {
      target_ip_ = Addr;
    } else if (use_socks_ && (level == "4A" || level == "5")) {
      target_by_name_ = true;  // the proxy looks the name up
    } else {
      StartLookup(Addr, 2);
      return 0;
    }
  }
  return use_socks_ ? OpenAndConnect(socks_ip_, socks_port_) : OpenAndConnect(target_ip_, target_port_);
}

// Gives 0 when the connect is under way or its failure will be reported from the loop, otherwise
// an error with no socket left open.
int TWSocket::OpenAndConnect(const std::string& ip, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return WSAEINVAL;

  std::string local = LocalAddr.empty() ? "0.0.0.0" : LocalAddr;
  int local_port = LocalPort.empty() ? 0 : ParsePort(LocalPort);
  if (local_port < 0) return WSAEINVAL;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (inet_pton(AF_INET, local.c_str(), &from.sin_addr) != 1) return WSAEADDRNOTAVAIL;
  bool bind_needed = local != "0.0.0.0" || local_port != 0;

  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return WinsockErrorFromErrno(errno);
    if (bind_needed) {
      from.sin_port = htons(static_cast<uint16_t>(local_port));
      if (local_port != 0) {
        int one = 1;
        // Allows a fixed local port to be bound again while an earlier connection from it is still
        // in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      }
      int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
      if (rc != 0 && local_port != 0 && (errno == EADDRINUSE || errno == EACCES)) {
        // The chosen port is taken: any free one will do.
        from.sin_port = 0;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
      }
      if (rc != 0) {
        int err = WinsockErrorFromErrno(errno);
        ::close(fd);
        return err;
      }
    }
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EADDRNOTAVAIL && bind_needed && local_port != 0 && attempt == 0) {
      // The same local port is still tied to this peer: try again from an ephemeral one.
      ::close(fd);
      local_port = 0;
      bind_needed = local != "0.0.0.0";
      continue;
    }
    // Stored even when the connect was refused at once: ConnectFailed closes it later. If poll
    // reports the failure first, the serial number has moved on and the posted message is ignored.
    fd_ = fd;
    if (rc == 0 || errno == EINPROGRESS) return 0;  // the loop sees it writable when done
    // Refused at once: reported from the loop, as an asynchronous connect reports it.
    PostWindowMessage(window_.Handle(), kMsgConnectFailed, static_cast<int64_t>(conn_serial_),
                      WinsockErrorFromErrno(errno));
    return 0;
  }
  return WSAEADDRNOTAVAIL;
}

void TWSocket::ConnectFailed(int error) {
  CloseSocketFd();
  ++conn_serial_;
  connect_job_.reset();
  last_error_ = error;
  close_invoked_ = true;  // nothing was open: no close event
  // The outer Raise is there for its result: a state handler may destroy the socket, and the event
  // below must then not run.
  if (!Raise([&] { ChangeState(wsClosed); })) return;
  if (OnSessionConnected) Raise([&] { OnSessionConnected(*this, static_cast<uint16_t>(error)); });
}

void TWSocket::TcpConnected() {
  if (use_socks_) {
    ChangeState(wsSocksConnected);
    SocksStart();
    return;
  }
  // The state handler may close the socket and even connect anew. The changed serial number shows
  // it, and the success of the old connection is then not reported for the new one.
  uint64_t serial = conn_serial_;
  if (!Raise([&] { ChangeState(wsConnected); }) || serial != conn_serial_) return;
  if (OnSessionConnected) Raise([&] { OnSessionConnected(*this, 0); });
}

// ---- SOCKS ----

void TWSocket::SocksSend(const std::string& bytes) {
  out_.append(bytes);
  FlushOut();
}

void TWSocket::SocksStart() {
  std::string level = sqtext::UpperCase(SocksLevel);
  socks_in_.clear();
  auto port_bytes = [&] {
    std::string p;
    // High byte first, as SOCKS wants it: port 8080 (0x1F90) becomes 1F 90.
    p.push_back(static_cast<char>((target_port_ >> 8) & 0xff));
    p.push_back(static_cast<char>(target_port_ & 0xff));
    return p;
  };
  if (level == "5") {
    // Version, number of methods, then the methods: 5, 2, 0, 2 offers "no login" and "user and
    // password"; 5, 1, 0 offers "no login" alone. The server picks one in its two-byte answer.
    std::string hello = {5};
    if (SocksAuthentication == socksAuthenticateUsercode) {
      hello += std::string{2, 0, 2};
    } else {
      hello += std::string{1, 0};
    }
    socks_phase_ = spV5Method;
    socks_need_ = 2;
    SocksSend(hello);
    return;
  }
  std::string req = {4, 1};
  req += port_bytes();
  if (target_by_name_) {
    req += std::string{0, 0, 0, 1};
  } else {
    in_addr a{};
    inet_pton(AF_INET, target_ip_.c_str(), &a);
    req.append(reinterpret_cast<const char*>(&a.s_addr), 4);
  }
  req += SocksUsercode;
  req.push_back('\0');
  if (target_by_name_) {
    req += Addr;
    req.push_back('\0');
  }
  socks_phase_ = spV4Reply;
  socks_need_ = 8;
  SocksSend(req);
}

void TWSocket::SocksSendConnect() {
  std::string req = {5, 1, 0};
  if (target_by_name_) {
    // The name goes out behind a single length byte, so 255 bytes is the most it can have.
    if (Addr.size() > 255) {
      SocksFail(socksUnknownAddressType, WSocketErrorDesc(socksUnknownAddressType));
      return;
    }
    req.push_back(3);
    req.push_back(static_cast<char>(Addr.size()));
    req += Addr;
  } else {
    in_addr a{};
    inet_pton(AF_INET, target_ip_.c_str(), &a);
    req.push_back(1);
    req.append(reinterpret_cast<const char*>(&a.s_addr), 4);
  }
  req.push_back(static_cast<char>((target_port_ >> 8) & 0xff));
  req.push_back(static_cast<char>(target_port_ & 0xff));
  socks_phase_ = spV5ReplyHead;
  socks_in_.clear();
  socks_need_ = 5;  // version, reply, reserved, address type and the first address byte
  SocksSend(req);
}

// Collects socks_need_ bytes, over several polls when they come in pieces, and then acts on them
// by phase. Nothing is decided on a partial reply, so the cases below can index the bytes they
// need without checking the size.
void TWSocket::SocksRead() {
  // Read no more than the reply needs: what follows belongs to the caller.
  while (socks_in_.size() < socks_need_) {
    char buf[300];
    size_t want = std::min(sizeof(buf), socks_need_ - socks_in_.size());
    ssize_t r = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (r > 0) {
      socks_in_.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r == 0) {
      SocksFail(socksProtocolError, "SOCKS server closed the connection");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    int err = WinsockErrorFromErrno(errno);
    SocksFail(err, WSocketErrorDesc(err));
    return;
  }
  const auto b = [&](size_t i) { return static_cast<unsigned char>(socks_in_[i]); };
  switch (socks_phase_) {
    case spV4Reply:
      switch (b(1)) {
        case 0x5A: SocksDone(); return;
        case 0x5B: SocksFail(socksRejectedOrFailed, WSocketErrorDesc(socksRejectedOrFailed)); return;
        case 0x5C: SocksFail(socksNoIdentdConnection, WSocketErrorDesc(socksNoIdentdConnection)); return;
        case 0x5D: SocksFail(socksIdentdUserMismatch, WSocketErrorDesc(socksIdentdUserMismatch)); return;
        default: SocksFail(socksUnknownError, WSocketErrorDesc(socksUnknownError)); return;
      }
    case spV5Method:
      if (b(0) != 5) {
        SocksFail(socksVersionError, WSocketErrorDesc(socksVersionError));
      } else if (b(1) == 0) {
        SocksSendConnect();
      } else if (b(1) == 2 && SocksAuthentication == socksAuthenticateUsercode) {
        // Both fields travel behind one length byte, so a longer one could not be sent whole and
        // the login is given up here.
        if (SocksUsercode.size() > 255 || SocksPassword.size() > 255) {
          SocksFail(socksAuthenticationFailed, WSocketErrorDesc(socksAuthenticationFailed));
          return;
        }
        std::string auth = {1};
        auth.push_back(static_cast<char>(SocksUsercode.size()));
        auth += SocksUsercode;
        auth.push_back(static_cast<char>(SocksPassword.size()));
        auth += SocksPassword;
        socks_phase_ = spV5Auth;
        socks_in_.clear();
        socks_need_ = 2;
        SocksSend(auth);
      } else {
        SocksFail(socksAuthMethodError, WSocketErrorDesc(socksAuthMethodError));
      }
      return;
    case spV5Auth:
      if (b(1) != 0)
        SocksFail(socksAuthenticationFailed, WSocketErrorDesc(socksAuthenticationFailed));
      else
        SocksSendConnect();
      return;
    case spV5ReplyHead: {
      if (b(0) != 5) {
        SocksFail(socksVersionError, WSocketErrorDesc(socksVersionError));
        return;
      }
      static const int kReplyErrors[] = {0,
                                         socksGeneralFailure,
                                         socksConnectionNotAllowed,
                                         socksNetworkUnreachable,
                                         socksHostUnreachable,
                                         socksConnectionRefused,
                                         socksTtlExpired,
                                         socksUnknownCommand,
                                         socksUnknownAddressType};
      if (b(1) != 0) {
        // Codes 1 to 8 have their own entry in the table; 9 and above become the unknown error.
        int err = b(1) < 9 ? kReplyErrors[b(1)] : socksUnknownError;
        SocksFail(err, WSocketErrorDesc(err));
        return;
      }
      // Full size of the reply: four head bytes, the address and two port bytes. That makes 10 for
      // IPv4 and 22 for IPv6. A name has its length in byte 4, so 11 characters give 4 + 1 + 11 +
      // 2 = 18.
      size_t total;
      switch (b(3)) {
        case 1: total = 4 + 4 + 2; break;
        case 3: total = 4 + 1 + b(4) + 2; break;
        case 4: total = 4 + 16 + 2; break;
        default:
          SocksFail(socksUnknownAddressType, WSocketErrorDesc(socksUnknownAddressType));
          return;
      }
      socks_phase_ = spV5ReplyRest;
      socks_need_ = total;
      // socks_in_ keeps the five head bytes, so only the remainder is read, 5 more for an IPv4
      // reply. The bound address itself is not used, but it must be taken off the stream or the
      // caller would receive it as data.
      SocksRead();
      return;
    }
    case spV5ReplyRest:
      SocksDone();
      return;
    case spNone:
      return;
  }
}

void TWSocket::SocksFail(int error, const std::string& msg) {
  uint64_t serial = conn_serial_;
  socks_phase_ = spNone;
  if (OnSocksError && !Raise([&] { OnSocksError(*this, error, msg); })) return;
  // The handler closed the socket or began another connection, which ConnectFailed would otherwise
  // tear down.
  if (serial != conn_serial_) return;
  ConnectFailed(error);
}

void TWSocket::SocksDone() {
  socks_phase_ = spNone;
  socks_in_.clear();
  uint64_t serial = conn_serial_;
  // Three events follow one another here, and each may close or destroy the socket; the next one
  // runs only while this same connection stands.
  if (!Raise([&] { ChangeState(wsConnected); }) || serial != conn_serial_) return;
  if (OnSocksConnected && (!Raise([&] { OnSocksConnected(*this, 0); }) || serial != conn_serial_)) return;
  if (OnSessionConnected) Raise([&] { OnSessionConnected(*this, 0); });
}

// ---- data ----

bool TWSocket::FlushOut() {
  // Sends what the kernel takes now. True means no error, not that all is out: on a full buffer
  // the rest stays from out_pos_ on and PollEvents asks for POLLOUT. False means the output was
  // dropped and a message that ends the connection is posted.
  while (out_pos_ < out_.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the program by default.
    ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    int err = WinsockErrorFromErrno(n < 0 ? errno : EPIPE, true);
    last_error_ = err;
    out_.clear();
    out_pos_ = 0;
    send_notify_ = false;
    // The failure is posted rather than handled here, because Send may be running inside a handler
    // that does not expect the socket to close under it. During the SOCKS handshake it counts as a
    // failed connect instead.
    if (state_ == wsConnected) {
      send_failed_ = true;
      // The first error is kept as the reason for the close; later ones are usually its
      // consequences.
      if (pending_close_error_ == 0) pending_close_error_ = err;
      PostWindowMessage(window_.Handle(), kMsgCloseLater, static_cast<int64_t>(conn_serial_), err);
    } else {
      int fail = err;
      PostWindowMessage(window_.Handle(), kMsgConnectFailed, static_cast<int64_t>(conn_serial_), fail);
    }
    return false;
  }
  out_.clear();
  out_pos_ = 0;
  return true;
}

// Gives len once the bytes are in the buffer, even when few or none have left yet, and -1 with
// last_error_ set on failure. The data is copied, so the caller may reuse its memory at once.
int TWSocket::Send(const void* data, int len) {
  if (fd_ < 0 || state_ != wsConnected) {
    last_error_ = WSAENOTCONN;
    return -1;
  }
  if (send_failed_) {
    last_error_ = pending_close_error_ != 0 ? pending_close_error_ : WSAECONNABORTED;
    return -1;
  }
  if (len <= 0) return 0;
  // Looked up before the append: only with nothing waiting may the data be sent straight away.
  bool idle = out_pos_ >= out_.size();
  out_.append(static_cast<const char*>(data), static_cast<size_t>(len));
  send_notify_ = true;
  if (!idle) return len;  // the loop sends it behind what waits
  if (!FlushOut()) return -1;
  if (out_.empty() && !sent_posted_) {
    sent_posted_ = true;
    // Posted, so that OnDataSent runs from the loop and not inside Send, where a handler that
    // sends again would nest ever deeper.
    PostWindowMessage(window_.Handle(), kMsgDataSent, static_cast<int64_t>(conn_serial_), 0);
  }
  return len;
}

int TWSocket::Receive(void* buf, int len) {
  // Asks for the next OnDataAvailable. HandlePoll disarms before each one, so a handler that never
  // calls Receive gets no further data events. Result: the bytes read, 0 at the peer's orderly
  // end, or -1 with last_error_ set, which is WSAEWOULDBLOCK when nothing has arrived.
  armed_ = true;
  if (fd_ < 0 || state_ != wsConnected) {
    last_error_ = WSAENOTCONN;
    return -1;
  }
  if (len <= 0) {
    last_error_ = WSAEINVAL;
    return -1;
  }
  for (;;) {
    ssize_t r = ::recv(fd_, buf, static_cast<size_t>(len), MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      last_error_ = WSAEWOULDBLOCK;
      return -1;
    }
    last_error_ = WinsockErrorFromErrno(errno, true);
    // Remembered so that HandlePoll ends the connection with this error at the next event; reading
    // the socket again might no longer show it.
    if (pending_close_error_ == 0) pending_close_error_ = last_error_;
    return -1;
  }
}

void TWSocket::SetLingerOption() {
  // Works on an open socket only: set before Connect has made one, the linger values are not
  // applied.
  if (fd_ < 0) return;
  linger l{};
  l.l_onoff = LingerOnOff ? 1 : 0;
  l.l_linger = LingerTimeout;
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

// Stops data and close events alike; unread bytes wait in the kernel, and output goes on. What
// arrived meanwhile is reported after Resume, since poll still finds it.
void TWSocket::Pause() { paused_ = true; }

void TWSocket::Resume() { paused_ = false; }

std::string TWSocket::GetXPort() const {
  // The local port in decimal, which is how a port picked by the system becomes known; "0" without
  // a socket.
  if (fd_ < 0) return "0";
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "0";
  return std::to_string(ntohs(a.sin_port));
}

// ---- close ----

void TWSocket::CloseSocketFd() {
  // Drops unsent output and any half-read proxy reply. State and serial number are left to the
  // callers, which raise the number themselves so that posted messages of this connection expire.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  out_.clear();
  out_pos_ = 0;
  send_notify_ = false;
  socks_phase_ = spNone;
  socks_in_.clear();
}

void TWSocket::Close() {
  // Comes before the early return and makes LookupFinished ignore a lookup for this connect that
  // is still running.
  connect_job_.reset();
  // Both are checked because a connect that waits for a lookup has no descriptor yet, but it is
  // not closed either.
  if (state_ == wsClosed && fd_ < 0) return;
  CloseSocketFd();
  ++conn_serial_;
  if (!Raise([&] { ChangeState(wsClosed); })) return;
  if (!close_invoked_) {
    // Set before the event, so that a Close inside the handler does not raise it a second time.
    close_invoked_ = true;
    if (OnSessionClosed) Raise([&] { OnSessionClosed(*this, 0); });
  }
}

void TWSocket::Release() {
  // The handlers go first, so that the Close below raises no event into an owner that is letting
  // go of the socket.
  OnDnsLookupDone = nullptr;
  OnSessionConnected = nullptr;
  OnDataAvailable = nullptr;
  OnDataSent = nullptr;
  OnSessionClosed = nullptr;
  OnSocksConnected = nullptr;
  OnSocksError = nullptr;
  OnError = nullptr;
  OnChangeState = nullptr;
  CancelDnsLookup();
  Close();
}

void TWSocket::PeerClosed(int error) {
  // Ends a connection that the peer closed or an error broke. Unlike in Close, the events come
  // before the descriptor is closed; a handler that closes or reconnects changes the serial
  // number, and the rest is then skipped so as not to hit the new connection.
  uint64_t serial = conn_serial_;
  if (!close_invoked_) {
    close_invoked_ = true;
    if (send_failed_ && OnError && (!Raise([&] { OnError(*this); }) || serial != conn_serial_)) return;
    // The event sees the socket still connected; it is closed afterwards unless the handler did.
    if (OnSessionClosed && (!Raise([&] { OnSessionClosed(*this, static_cast<uint16_t>(error)); }) ||
                            serial != conn_serial_))
      return;
  }
  CloseSocketFd();
  ++conn_serial_;
  Raise([&] { ChangeState(wsClosed); });
}

// ---- events from the loop ----

short TWSocket::PollEvents() const {
  // No descriptor exists while a name is being looked up, and none after a close.
  if (fd_ < 0) return 0;
  bool out_pending = out_pos_ < out_.size();
  switch (state_) {
    case wsConnecting:
      // A non-blocking connect shows its end, good or bad, by the socket becoming writable.
      return POLLOUT;
    case wsSocksConnected:
      return static_cast<short>(POLLIN | (out_pending ? POLLOUT : 0));
    case wsConnected: {
      short ev = 0;
      // POLLRDHUP goes together with POLLIN: poll keeps reporting a peer's close, so asking for it
      // while disarmed or paused would wake the loop without end.
      if (armed_ && !paused_) ev |= POLLIN | POLLRDHUP;
      if (out_pending) ev |= POLLOUT;
      return ev;
    }
    default:
      return 0;
  }
}

void TWSocket::HandlePoll(short revents) {
  uint64_t serial = conn_serial_;
  std::shared_ptr<bool> alive = alive_;
  if (state_ == wsConnecting) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    int err = 0;
    socklen_t len = sizeof(err);
    // Writable alone does not mean connected; SO_ERROR holds the outcome, 0 for success.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0 && (revents & POLLHUP) != 0) err = ECONNREFUSED;
    if (err != 0)
      ConnectFailed(WinsockErrorFromErrno(err));
    else
      TcpConnected();
    return;
  }
  if (state_ == wsSocksConnected) {
    // Queued handshake bytes go out first. After a failed send the posted message ends the
    // attempt, so the reply is not read any more.
    if ((revents & POLLOUT) != 0 && out_pos_ < out_.size() && !FlushOut()) return;
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) SocksRead();
    return;
  }
  if (state_ != wsConnected) return;
  if ((revents & POLLOUT) != 0 && out_pos_ < out_.size()) {
    if (!FlushOut()) return;
    if (out_.empty() && send_notify_ && !sent_posted_) {
      send_notify_ = false;
      if (OnDataSent && (!Raise([&] { OnDataSent(*this, 0); }) || serial != conn_serial_)) return;
    }
  }
  if (!armed_ || paused_) return;
  if ((revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) == 0) return;
  // An error already met by Send or Receive closes the connection here, with the code noted then,
  // and no more data is offered.
  if (pending_close_error_ != 0) {
    PeerClosed(pending_close_error_);
    return;
  }
  // Readable while the peer's side is open: data is there; the reader reads until empty.
  if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    armed_ = false;
    if (OnDataAvailable) Raise([&] { OnDataAvailable(*this, 0); });
    return;
  }
  int avail = 0;
  // The peer may send its last data and close at once. Unread bytes are delivered first, and the
  // close follows when a later poll finds none: with 500 bytes waiting, OnDataAvailable comes now
  // and OnSessionClosed after they are read.
  if (ioctl(fd_, FIONREAD, &avail) == 0 && avail > 0) {
    armed_ = false;
    if (OnDataAvailable) Raise([&] { OnDataAvailable(*this, 0); });
    return;
  }
  // Peeking takes nothing from the stream. It tells data that came in since the count above from
  // the orderly end (0) and from an error.
  char c;
  ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r > 0) {
    armed_ = false;
    if (OnDataAvailable) Raise([&] { OnDataAvailable(*this, 0); });
    return;
  }
  if (r == 0) {
    PeerClosed(0);
    return;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  PeerClosed(WinsockErrorFromErrno(errno, true));
}

void TWSocket::WndProc(uint32_t msg, int64_t wparam, int64_t lparam) {
  switch (msg) {
    case kMsgLookupDone:
      // The lookup has its own number to check, the job's id, because a DnsLookup can run without
      // any connection.
      LookupFinished(static_cast<int>(lparam), static_cast<uint64_t>(wparam));
      return;
    case kMsgDataSent:
      if (static_cast<uint64_t>(wparam) != conn_serial_) return;
      sent_posted_ = false;
      if (state_ == wsConnected && out_.empty() && send_notify_) {
        send_notify_ = false;
        if (OnDataSent) Raise([&] { OnDataSent(*this, 0); });
      }
      return;
    case kMsgCloseLater:
      // The handler may have closed the socket between the failed send and this message; the event
      // must then not come again.
      if (static_cast<uint64_t>(wparam) != conn_serial_ || state_ != wsConnected) return;
      PeerClosed(static_cast<int>(lparam));
      return;
    case kMsgConnectFailed:
      if (static_cast<uint64_t>(wparam) != conn_serial_) return;
      // A matching number is not enough: the message counts only while the connect or the proxy
      // handshake is still going on.
      if (state_ != wsConnecting && state_ != wsSocksConnected) return;
      ConnectFailed(static_cast<int>(lparam));
      return;
    default:
      return;
  }
}

// ---- the thread's loop ----

void TWSocket::MessageLoop() {
  ThreadQueue& q = ThreadQueue::Current();
  for (;;) {
    // Only the messages present now are run before the sockets get their turn. Handlers that keep
    // posting new ones could otherwise starve the sockets.
    size_t n = q.Size();
    for (size_t i = 0; i < n; ++i) {
      TMessage m;
      if (!q.Take(m)) break;
      // Returns at once and leaves messages behind WM_QUIT in the queue.
      if (m.Msg == WM_QUIT) return;
      RunPosted(m);
    }
    // With messages still queued the sockets are only looked at; otherwise the thread sleeps until
    // a message or a socket wakes it.
    PollRound(q.Empty() ? INFINITE : 0);
  }
}

bool TWSocket::ProcessMessages(uint32_t wait_ms) {
  ThreadQueue& q = ThreadQueue::Current();
  // One round for callers with a loop of their own: sockets first, waiting at most wait_ms, then
  // the queue until it is empty, including what handlers post meanwhile.
  PollRound(q.Empty() ? wait_ms : 0);
  bool quit = false;
  TMessage m;
  while (q.Take(m)) {
    if (m.Msg == WM_QUIT) {
      // WM_QUIT is taken off the queue and the messages behind it still run. The result is the
      // only trace of it, so the caller must act on true.
      quit = true;
      continue;
    }
    RunPosted(m);
  }
  return quit;
}
