/*
 * An FTP client whose requests look blocking but run an event loop inside. Each request starts
 * with Begin (Open does its own reset), sends commands, and waits in WaitFor, which calls Pump
 * until a condition holds, the request is aborted or the line has been idle too long. Socket
 * events fill the reply queue and store file data while Pump runs. Downloads and listings share
 * TransferRequest, which needs both the server's final reply and the end of the data connection.
 * Finish closes the data side and reports the result, so each request path ends there.
 */
#include "platform/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ascii_text.h"
#include "platform/ftp_reply.h"
#include "platform/thread_queue.h"
#include "platform/tick.h"

namespace {

constexpr size_t kMaxLineLength = 64 * 1024;     // a longer reply line ends the connection
constexpr size_t kMaxQueuedReplies = 256;        // replies nobody asked for
constexpr int64_t kMaxListingBytes = 64LL << 20;  // a longer listing is refused
constexpr int kBlocksPerEvent = 16;              // blocks read per data event before the loop runs again

// Writes at an explicit offset, so the descriptor's own file position neither matters nor moves.
bool WriteAllAt(int fd, const char* buf, size_t n, int64_t pos) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, buf, n, static_cast<off_t>(pos));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
    pos += w;
  }
  return true;
}

}  // namespace

TFtpClient::TFtpClient()
    : window_([this](uint32_t msg, int64_t w, int64_t l) { WndProc(msg, w, l); }),
      owner_(std::this_thread::get_id()) {}

TFtpClient::~TFtpClient() {
  if (data_) data_->Release();
  if (ctrl_) ctrl_->Release();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (active_fd_ >= 0) ::close(active_fd_);
}

bool TFtpClient::PostAbort(HWND wnd) { return PostWindowMessage(wnd, kMsgAbort); }

void TFtpClient::Abort() {
  // The sockets belong to the thread that made the client. Another thread posts a message instead,
  // and the owner aborts when its loop next handles messages.
  if (std::this_thread::get_id() == owner_)
    AbortNow();
  else
    PostAbort(Handle());
}

void TFtpClient::WndProc(uint32_t msg, int64_t, int64_t) {
  if (msg == kMsgAbort) AbortNow();
}

void TFtpClient::AbortNow() {
  // Nothing is unwound here: the flag makes WaitFor return false at its next check, and the
  // waiting request then ends through its normal failure path.
  aborted_ = true;
  CloseData();
  if (ctrl_) ctrl_->Close();
  ctrl_open_ = false;
}

bool TFtpClient::Connected() const { return ctrl_open_ && !ctrl_lost_; }

void TFtpClient::ApplySocks(TWSocket& s) const {
  // Without a proxy the socket's SOCKS settings are left untouched.
  if (!SocksInUse()) return;
  s.SocksServer = SocksServer;
  s.SocksPort = SocksPort;
  s.SocksLevel = ConnectionType == ftpSocks4 ? "4" : ConnectionType == ftpSocks4A ? "4A" : "5";
  s.SocksUsercode = SocksUsercode;
  s.SocksPassword = SocksPassword;
  s.SocksAuthentication = SocksAuthentication;
}

void TFtpClient::Touch() { last_activity_ = GetTickCount(); }

// ---- requests: common steps ----

bool TFtpClient::Begin(TFtpRequest) {
  aborted_ = false;
  // No socket event of an earlier request is running now, so the sockets CloseData set aside can
  // be destroyed.
  retired_.clear();
  if (Connected()) return true;
  StatusCode = 421;
  LastResponse = "421 Not connected";
  return false;
}

bool TFtpClient::Finish(TFtpRequest rq, bool ok) {
  // CloseData moves the data socket to retired_ and the next line destroys it, before the handler
  // runs and perhaps starts another request.
  CloseData();
  retired_.clear();
  if (OnRequestDone) {
    // A failure must not be reported as 0: a refused file gives its reply code, such as 550, and a
    // failure without a code gives 1.
    uint16_t error = ok ? 0 : static_cast<uint16_t>(StatusCode > 0 ? StatusCode : 1);
    OnRequestDone(*this, rq, error);
  }
  return ok;
}

bool TFtpClient::Fail(TFtpRequest rq, int code, const std::string& text) {
  // After an abort the last status stays, since the error that follows is just a result of closing
  // the sockets.
  if (!aborted_) {
    StatusCode = code;
    LastResponse = text;
  }
  return Finish(rq, false);
}

// ---- the loop ----

void TFtpClient::Pump(uint32_t wait_ms) {
  // One turn of the loop: wait for activity on the thread's message queue, the two sockets or the
  // raw active-mode descriptors, run what is due, and return so that the caller can check its
  // condition.
  std::vector<pollfd> fds;
  fds.push_back({ThreadQueue::Current().Fd(), POLLIN, 0});
  auto add_socket = [&](TWSocket* s) {
    if (s == nullptr || s->PollFd() < 0) return;
    short ev = s->PollEvents();
    if (ev != 0) fds.push_back({s->PollFd(), ev, 0});
  };
  add_socket(ctrl_.get());
  add_socket(data_.get());
  // Entries from here on are plain descriptors, served at the end of this method; the sockets
  // before them are served by ProcessMessages.
  size_t raw_at = fds.size();
  if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
  if (active_fd_ >= 0) fds.push_back({active_fd_, POLLIN, 0});
  int rc;
  do {
    rc = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(wait_ms));
  } while (rc < 0 && errno == EINTR);
  // Socket events and posted messages (an abort among them) run here.
  if (TWSocket::ProcessMessages(0)) {
    quit_seen_ = true;
    AbortNow();
  }
  if (rc <= 0 || aborted_) return;
  for (size_t i = raw_at; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // The messages just run may have closed a descriptor that is still in the list, so each entry
    // is compared with the current member, which is -1 after a close.
    if (fds[i].fd == listen_fd_ && listen_fd_ >= 0)
      AcceptActive();
    else if (fds[i].fd == active_fd_ && active_fd_ >= 0)
      DataReadRaw();
  }
}

bool TFtpClient::WaitFor(const std::function<bool()>& done) {
  // The idle clock starts afresh with each wait. Arriving data calls Touch again, so a long
  // transfer does not time out while bytes keep coming.
  Touch();
  for (;;) {
    if (done()) return true;
    if (aborted_) return false;
    // A server may reply and close at once. Replies already queued are still handed out before the
    // lost connection counts as a failure.
    if (ctrl_lost_ && replies_.empty()) {
      // An error code from the server, 400 or above, says more than the closed connection and is
      // kept.
      if (StatusCode < 400 || StatusCode == 0) {
        StatusCode = 421;
        LastResponse = "421 Control connection closed";
      }
      return false;
    }
    // Timeout is in seconds and at least one is used: 0 gives 1000 ms, 15 gives 15000 ms.
    uint32_t limit = static_cast<uint32_t>(std::max(1, Timeout)) * 1000u;
    uint32_t waited = TickDiff(GetTickCount(), last_activity_);
    if (waited >= limit) {
      StatusCode = 421;
      LastResponse = "421 Timeout";
      CloseData();
      if (ctrl_) ctrl_->Close();
      ctrl_open_ = false;
      ctrl_lost_ = true;
      return false;
    }
    // Sleeps for the time left, but at most a second: with a limit of 15000 and 14600 waited, that
    // is 400 ms.
    Pump(std::min<uint32_t>(limit - waited, 1000));
  }
}

std::string FtpCommandLine(const std::string& cmd) {
  std::string line;
  line.reserve(cmd.size() + 2);
  for (char c : cmd) {
    line += c;
    // The control connection speaks Telnet: a data byte 0xFF (IAC) goes out twice.
    if (static_cast<unsigned char>(c) == 0xFF) line += c;
  }
  return line + "\r\n";
}

bool TFtpClient::SendCommand(const std::string& cmd) {
  if (sqtext::HasControlByte(cmd)) {
    // A line break would end the command early and start another one; FTP has no escape for
    // any control byte, so a command holding one is never sent.
    StatusCode = 501;
    LastResponse = "501 Control character in a command";
    return false;
  }
  if (OnDisplay) OnDisplay(*this, "> " + cmd);
  if (!Connected()) return false;
  const std::string line = FtpCommandLine(cmd);
  if (ctrl_->SendStr(line) < 0) {
    ctrl_lost_ = true;
    StatusCode = 421;
    LastResponse = "421 Control connection closed";
    return false;
  }
  return true;
}

bool TFtpClient::WaitReply(Reply& r) {
  if (!WaitFor([&] { return !replies_.empty(); })) return false;
  // Replies are taken in the order they came, and each one taken becomes the public status.
  r = replies_.front();
  replies_.erase(replies_.begin());
  StatusCode = r.Code;
  LastResponse = r.Last;
  return true;
}

bool TFtpClient::Command(const std::string& cmd, Reply& r) {
  if (!SendCommand(cmd)) return false;
  // Codes below 200 are preliminary, so the loop goes on to the final reply. TransferRequest does
  // not use this for its transfer command, because there the preliminary reply announces the data.
  do {
    if (!WaitReply(r)) return false;
  } while (r.Code < 200);
  return true;
}

// ---- control connection ----

void TFtpClient::CtrlDataAvailable() {
  char buf[4096];
  for (;;) {
    int n = ctrl_->Receive(buf, sizeof(buf));
    if (n <= 0) break;
    Touch();
    ctrl_in_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // Takes every complete line and leaves the rest for the next read: "220 Hi\r\n33" yields one
    // line and keeps "33" in ctrl_in_.
    for (;;) {
      size_t nl = ctrl_in_.find('\n', start);
      if (nl == std::string::npos) break;
      TakeCtrlLine(ctrl_in_.substr(start, nl - start));
      start = nl + 1;
      // The display handler called for a line may have aborted the session; the remaining input is
      // then dropped, and Open clears the buffer.
      if (!ctrl_open_) return;
    }
    ctrl_in_.erase(0, start);
    if (ctrl_in_.size() > kMaxLineLength || replies_.size() > kMaxQueuedReplies) {
      // A peer that never ends its line or floods replies is not an FTP server we can follow.
      ctrl_lost_ = true;
      ctrl_open_ = false;
      ctrl_->Close();
      return;
    }
  }
}

void TFtpClient::TakeCtrlLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (OnDisplay) OnDisplay(*this, "< " + line);
  int code = 0;
  // reply_code_ keeps its value from one line to the next, so a reply spread over several lines is
  // queued once, when TakeFtpReplyLine reports it complete.
  if (TakeFtpReplyLine(line, reply_code_, code)) replies_.push_back({code, line});
}

void TFtpClient::CtrlClosed(uint16_t) {
  ctrl_lost_ = true;
  ctrl_open_ = false;
}

// ---- requests ----

bool TFtpClient::Open() {
  // Everything left from an earlier session is cleared before the new socket exists, so that old
  // replies or half a line cannot be taken for the new server's greeting.
  aborted_ = false;
  quit_seen_ = false;
  CloseData();
  retired_.clear();
  if (ctrl_) ctrl_->Release();
  ctrl_ = std::make_unique<TWSocket>();
  ctrl_open_ = false;
  ctrl_lost_ = false;
  ctrl_in_.clear();
  replies_.clear();
  reply_code_ = 0;
  // Set before Connect, since the wait below ends when the connected handler clears it.
  ctrl_connecting_ = true;
  ctrl_connect_error_ = 0;
  StatusCode = 0;
  LastResponse.clear();

  TWSocket& s = *ctrl_;
  s.Addr = HostName;
  s.Port = Port.empty() ? "21" : Port;
  ApplySocks(s);
  s.OnSessionConnected = [this](TWSocket&, uint16_t error) {
    ctrl_connecting_ = false;
    ctrl_connect_error_ = error;
    if (error == 0) ctrl_open_ = true;
  };
  s.OnDataAvailable = [this](TWSocket&, uint16_t) { CtrlDataAvailable(); };
  s.OnSessionClosed = [this](TWSocket&, uint16_t error) { CtrlClosed(error); };
  try {
    s.Connect();
  } catch (const ESocketException& e) {
    ctrl_connecting_ = false;
    return Fail(ftpOpenAsync, 0, e.what());
  }
  bool connected = WaitFor([&] { return !ctrl_connecting_; });
  if (!connected || ctrl_connect_error_ != 0 || !ctrl_open_) {
    int err = ctrl_connect_error_ != 0 ? ctrl_connect_error_ : s.LastError();
    std::string text = "Connect failed: " + std::to_string(err) + " " + WSocketErrorDesc(err);
    // WaitFor has already described the timeout, and the socket's own error would say less.
    if (!connected && StatusCode == 421) text = LastResponse;  // timed out
    s.Close();
    ctrl_open_ = false;
    return Fail(ftpOpenAsync, 0, text);
  }
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  // Remembers the server's address for the data connections. Through a proxy the peer is the proxy
  // itself, so the address stays 0 and the host name is used instead.
  server_ip_ = 0;
  if (!SocksInUse() && getpeername(s.PollFd(), reinterpret_cast<sockaddr*>(&peer), &len) == 0)
    server_ip_ = peer.sin_addr.s_addr;
  Reply r;
  // A server that is not ready yet may first send a 120 reply; it is passed over, and only 220
  // counts as a welcome.
  do {
    if (!WaitReply(r)) return Finish(ftpOpenAsync, false);
  } while (r.Code < 200);
  return Finish(ftpOpenAsync, r.Code == 220);
}

bool TFtpClient::User() {
  if (!Begin(ftpUserAsync)) return Finish(ftpUserAsync, false);
  Reply r;
  if (!Command("USER " + UserName, r)) return Finish(ftpUserAsync, false);
  // 331 asks for a password, while 230 means the user is already logged in without one.
  return Finish(ftpUserAsync, r.Code == 331 || r.Code == 230);
}

bool TFtpClient::Pass() {
  if (!Begin(ftpPassAsync)) return Finish(ftpPassAsync, false);
  Reply r;
  if (!Command("PASS " + PassWord, r)) return Finish(ftpPassAsync, false);
  return Finish(ftpPassAsync, r.Code == 230 || r.Code == 202);
}

bool TFtpClient::TypeSet() {
  if (!Begin(ftpTypeSetAsync)) return Finish(ftpTypeSetAsync, false);
  Reply r;
  if (!Command(Binary ? "TYPE I" : "TYPE A", r)) return Finish(ftpTypeSetAsync, false);
  return Finish(ftpTypeSetAsync, r.Code >= 200 && r.Code < 300);
}

bool TFtpClient::Size() {
  if (!Begin(ftpSizeAsync)) return Finish(ftpSizeAsync, false);
  Reply r;
  if (!Command("SIZE " + HostFileName, r)) return Finish(ftpSizeAsync, false);
  if (r.Code != 213) return Finish(ftpSizeAsync, false);
  int64_t v = 0;
  // Skips the code and the blank, so "213 1024" is parsed as "1024"; a line shorter than four
  // characters gives an empty text.
  if (!ParseFtpSize(r.Last.substr(4 <= r.Last.size() ? 4 : r.Last.size()), v)) return Finish(ftpSizeAsync, false);
  SizeResult = v;
  return Finish(ftpSizeAsync, true);
}

bool TFtpClient::Dir() {
  if (!Begin(ftpDirAsync)) return Finish(ftpDirAsync, false);
  // An existing listing is emptied first. O_NOFOLLOW refuses a symbolic link as the file name, and
  // a new file is readable by its owner alone.
  int fd = ::open(LocalFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(ftpDirAsync, 451, "451 Cannot create " + LocalFileName);
  std::string cmd = HostFileName.empty() ? "LIST" : "LIST " + HostFileName;
  bool ok = TransferRequest(ftpDirAsync, cmd, fd, 0, true);
  ::close(fd);  // the done handler reads the file
  return Finish(ftpDirAsync, ok);
}

bool TFtpClient::RestGet() {
  if (!Begin(ftpRestGetAsync)) return Finish(ftpRestGetAsync, false);
  // The descriptor is the caller's: it is checked here, written at explicit offsets and left open
  // afterwards.
  if (LocalStream < 0 || ResumeAt < 0) return Fail(ftpRestGetAsync, 451, "451 No local stream");
  bool ok = TransferRequest(ftpRestGetAsync, "RETR " + HostFileName, LocalStream, ResumeAt, false);
  return Finish(ftpRestGetAsync, ok);
}

// ---- data connection ----

bool TFtpClient::OpenDataConnection() {
  data_connected_ = false;
  data_done_ = false;
  data_error_ = 0;
  // A proxy forces passive mode, because active mode needs the server to connect back to this
  // machine directly.
  if (Passive || SocksInUse()) {
    Reply r;
    if (!Command("PASV", r)) return false;
    uint16_t port = 0;
    if (r.Code != 227) return false;
    if (!ParsePasvReply(r.Last.substr(3), port)) {
      StatusCode = 425;
      LastResponse = "425 Unreadable passive reply";
      return false;
    }
    data_ = std::make_unique<TWSocket>();
    TWSocket& d = *data_;
    // The data connection goes where the control connection went, whatever address the reply names.
    if (server_ip_ != 0) {
      char text[INET_ADDRSTRLEN] = {};
      in_addr a{};
      a.s_addr = server_ip_;
      inet_ntop(AF_INET, &a, text, sizeof(text));
      d.Addr = text;
    } else {
      d.Addr = HostName;
    }
    d.Port = std::to_string(port);
    ApplySocks(d);
    bool connecting = true;
    int error = 0;
    d.OnSessionConnected = [this, &connecting, &error](TWSocket&, uint16_t e) {
      connecting = false;
      error = e;
      if (e == 0) data_connected_ = true;
    };
    d.OnDataAvailable = [this](TWSocket&, uint16_t) { DataReadSocket(); };
    d.OnSessionClosed = [this](TWSocket&, uint16_t) { data_done_ = true; };
    try {
      d.Connect();
    } catch (const ESocketException& e) {
      StatusCode = 425;
      LastResponse = std::string("425 ") + e.what();
      return false;
    }
    bool waited = WaitFor([&] { return !connecting; });
    if (data_) {
      // The first handler refers to the local variables connecting and error, which end with this
      // method, so one without them takes its place. data_ is null here if a timeout or an abort
      // has already set the socket aside.
      data_->OnSessionConnected = [this](TWSocket&, uint16_t e) {
        if (e == 0) data_connected_ = true;
      };
    }
    if (!waited) return false;
    if (error != 0 || !data_connected_) {
      StatusCode = 425;
      LastResponse = "425 Cannot open data connection: " + std::to_string(error) + " " + WSocketErrorDesc(error);
      return false;
    }
    return true;
  }
  // Active: listen on the control connection's local address.
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (getsockname(ctrl_->PollFd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    StatusCode = 425;
    LastResponse = "425 No local address";
    return false;
  }
  // Port 0 lets the system pick a free port; the second getsockname call reads back which one it
  // was.
  local.sin_port = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    if (fd >= 0) ::close(fd);
    StatusCode = 425;
    LastResponse = "425 Cannot listen for the data connection";
    return false;
  }
  listen_fd_ = fd;
  const auto* ip = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  uint16_t port = ntohs(local.sin_port);
  std::string cmd = "PORT " + std::to_string(ip[0]) + "," + std::to_string(ip[1]) + "," + std::to_string(ip[2]) +
                    "," + std::to_string(ip[3]) + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
  Reply r;
  if (!Command(cmd, r)) return false;
  return r.Code >= 200 && r.Code < 300;
}

bool TFtpClient::TransferRequest(TFtpRequest, const std::string& cmd, int file_fd, int64_t base, bool listing) {
  ByteCount = 0;
  LastBlockSize = 0;
  data_fd_ = file_fd;
  data_base_ = base;
  data_listing_ = listing;
  listing_tail_.clear();
  // The data connection, or the listener for it, must be ready before the transfer command, since
  // the server uses it as soon as it accepts the command.
  if (!OpenDataConnection()) {
    CloseData();
    return false;
  }
  Reply r;
  if (base > 0) {
    // The restart offset applies to the command that follows, so nothing may be sent in between.
    // Any answer but 350 ends the request, because data from byte 0 would otherwise be stored at
    // base.
    if (!Command("REST " + std::to_string(base), r) || r.Code != 350) {
      CloseData();
      return false;
    }
  }
  if (!SendCommand(cmd) || !WaitReply(r)) {
    CloseData();
    return false;
  }
  if (r.Code >= 300) {
    CloseData();
    return false;
  }
  // A 150 leaves the final reply to be awaited, while a 226 straight away means that just the data
  // is outstanding.
  bool have_final = r.Code >= 200;
  // The final reply and the end of the data travel on separate connections and may arrive in
  // either order, so the condition collects both. It takes at most one queued reply per check.
  bool ok = WaitFor([&] {
    if (!have_final && !replies_.empty()) {
      Reply f = replies_.front();
      replies_.erase(replies_.begin());
      StatusCode = f.Code;
      LastResponse = f.Last;
      have_final = f.Code >= 200;
    }
    if (data_error_ != 0) return true;
    // After a refusal such as 426 or 550 the data connection may never open or close, so it is not
    // waited for.
    if (have_final && StatusCode >= 400) return true;
    // In active mode the end also needs both raw descriptors closed; with a passive socket its
    // close event alone decides, in the next line.
    bool data_finished = data_done_ && active_fd_ < 0 && listen_fd_ < 0;
    if (data_ != nullptr) data_finished = data_done_;
    return have_final && data_finished;
  });
  if (!ok) {
    // Lost control or timed out during a transfer counts as a failed transfer.
    if (!aborted_ && (StatusCode < 400 || StatusCode == 421) && !ctrl_open_) {
      StatusCode = 426;
      LastResponse = "426 Connection closed; transfer aborted";
    }
    CloseData();
    return false;
  }
  if (data_error_ != 0) {
    StatusCode = data_error_;
    LastResponse = data_error_ == 451 ? "451 Local file write failed" : "426 Data connection failed";
    // The server goes on sending: the session is of no further use.
    CloseData();
    if (ctrl_) ctrl_->Close();
    ctrl_open_ = false;
    return false;
  }
  CloseData();
  // A last line without a line break was held back by DataBlock and is shown now.
  if (listing && DisplayFileFlag && !listing_tail_.empty() && OnDisplay) OnDisplay(*this, listing_tail_);
  return StatusCode >= 200 && StatusCode < 300;
}

void TFtpClient::DataBlock(const char* buf, int n) {
  if (n <= 0 || data_error_ != 0) return;
  // The limit is checked before writing, so a block that would cross it is not stored even in
  // part.
  if (data_listing_ && data_base_ + ByteCount + n > kMaxListingBytes) {
    data_error_ = 451;
    return;
  }
  // The place in the file follows from the count: a resume at 1000 with 500 bytes received writes
  // the next block at 1500.
  if (!WriteAllAt(data_fd_, buf, static_cast<size_t>(n), data_base_ + ByteCount)) {
    data_error_ = 451;
    return;
  }
  ByteCount += n;
  LastBlockSize = n;
  Touch();
  if (data_listing_ && DisplayFileFlag && OnDisplay) {
    listing_tail_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // Shows complete lines without their line ends; the unfinished rest waits for the next block.
    for (size_t nl; (nl = listing_tail_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = listing_tail_.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      OnDisplay(*this, line);
    }
    listing_tail_.erase(0, start);
  }
  if (OnProgress) {
    bool abort = false;
    // Progress counts from the start of the file, resumed part included, while ByteCount covers
    // this transfer alone.
    OnProgress(*this, data_base_ + ByteCount, abort);
    if (abort) AbortNow();
  }
}

void TFtpClient::DataReadSocket() {
  char buf[BlockSize];
  // The bound lets the loop return to messages and replies during a fast transfer. data_ is
  // checked each time because a handler called from DataBlock may abort and move the socket away.
  for (int i = 0; i < kBlocksPerEvent && data_ && !aborted_ && data_error_ == 0; ++i) {
    int n = data_->Receive(buf, sizeof(buf));
    if (n <= 0) break;
    DataBlock(buf, n);
  }
}

void TFtpClient::DataReadRaw() {
  char buf[BlockSize];
  for (int i = 0; i < kBlocksPerEvent && active_fd_ >= 0 && !aborted_ && data_error_ == 0; ++i) {
    ssize_t n = ::recv(active_fd_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
      DataBlock(buf, static_cast<int>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read for now; the descriptor stays open and the next poll brings the loop
    // back here.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Closed by the server (or failed): the transfer's data side is over.
    if (n < 0) data_error_ = 426;
    ::close(active_fd_);
    // Marked closed before data_done_ is set, as the transfer's end condition looks at both.
    active_fd_ = -1;
    data_done_ = true;
    return;
  }
}

void TFtpClient::AcceptActive() {
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // The listener stays open after a stranger is turned away, so the server can still connect.
  if (server_ip_ != 0 && from.sin_addr.s_addr != server_ip_) {
    ::close(fd);  // only the server may connect
    return;
  }
  ::close(listen_fd_);
  // A transfer has one data connection, so listening ends with the first one accepted.
  listen_fd_ = -1;
  active_fd_ = fd;
  data_connected_ = true;
  Touch();
}

void TFtpClient::CloseData() {
  // May be called repeatedly: the socket pointer is empty after the move and the descriptors are
  // -1 after closing, so a second call does nothing.
  if (data_) {
    data_->Release();
    // May run inside the socket's own event: destroyed when the request ends.
    retired_.push_back(std::move(data_));
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (active_fd_ >= 0) ::close(active_fd_);
  active_fd_ = -1;
}
