/*
 * Serves a recorded capture to a local RTSP client from one background thread. Start binds a
 * loopback port, builds the address and launches Run, which takes connections one after another
 * until one counts as served or its tries run out. A connection loops over a non-blocking socket:
 * replies and frames share one output buffer, so their order there is their order on the wire, and
 * the client's requests set the flags that steer the loop. The thread writes the result without a
 * lock, so it may be read only once Finish has joined the thread.
 */
#include "stream/quicktime/qt_replay_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/ascii_text.h"
#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_replay_feed.h"
#include "stream/quicktime/qt_replay_plan.h"
#include "stream/rtsp/rtsp_request_parts.h"

namespace {

constexpr size_t OutLowWater = 256 * 1024;  // frames are read ahead up to this much
constexpr int MaxClients = 4;               // connections tried before the replay gives up

// A steady clock, so setting the system time cannot stretch or cut the idle time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string RandomPath() {
  uint8_t bytes[12] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char Hex[] = "0123456789abcdef";
  std::string p;
  for (uint8_t b : bytes) {
    p += Hex[b >> 4];
    p += Hex[b & 15];
  }
  return p;
}

// The request target of a request's start line.
std::string TargetOf(const TRtspMessage& m) {
  const size_t a = m.StartLine.find(' ');
  if (a == std::string::npos) return {};
  const size_t b = m.StartLine.find(' ', a + 1);
  return m.StartLine.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

std::string MethodOf(const TRtspMessage& m) { return m.StartLine.substr(0, m.StartLine.find(' ')); }

// Echoes a CSeq of one to nine digits and answers anything else with 0, so no other header text
// gets into a reply.
std::string CSeqOf(const TRtspMessage& m) {
  const std::string c = m.Header("CSeq");
  bool number = !c.empty() && c.size() <= 9;
  for (char ch : c) number = number && ch >= '0' && ch <= '9';
  return number ? c : "0";
}

// Each line in headers must bring its own CR LF; the blank line that ends the head is added here.
std::string Reply(const std::string& status, const TRtspMessage& req, const std::string& headers,
                  const std::string& body = {}) {
  std::string r = "RTSP/1.0 " + status + "\r\nCSeq: " + CSeqOf(req) + "\r\n" + headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// One client connection, from its first request to its close.
class TReplayConnection {
 public:
  TReplayConnection(int fd, const TQtHdrPlan& plan, const std::vector<std::string>& files, const std::string& url,
                    const std::atomic<bool>* stop, int idleMs, int stopCheckMs, TQtReplayResult& result)
      : fd_(fd),
        plan_(plan),
        url_(url),
        stop_(stop),
        idle_ms_(idleMs),
        stop_check_ms_(stopCheckMs),
        result_(result),
        feed_(plan, files),
        session_(RandomPath()) {}

  // False when the connection was not the replay's client (it never asked for the replay's
  // address): the next one may be.
  bool Serve();

 private:
  bool Fill();
  void Handle(const TRtspMessage& m);
  bool Flush();

  // Borrowed: Run closes it after Serve returns. The plan, address and result are references to
  // the server's members, which outlive the connection.
  int fd_;
  const TQtHdrPlan& plan_;
  const std::string& url_;
  const std::atomic<bool>* stop_;
  int idle_ms_;
  int stop_check_ms_;
  TQtReplayResult& result_;
  TQtReplayFeed feed_;
  std::string session_;
  std::string in_, out_;
  // Bytes of out_ already sent; what is still waiting is out_.size() - out_pos_.
  size_t out_pos_ = 0;
  TQtDataSplitter splitter_;
  bool playing_ = false, done_ = false, sent_end_ = false;
  bool wrong_client_ = false, teardown_ = false, right_client_ = false;
};

void TReplayConnection::Handle(const TRtspMessage& m) {
  const std::string method = sqtext::UpperCase(MethodOf(m));
  const std::string target = TargetOf(m);
  // The slash keeps longer paths out: for an address ending in /ab, /ab/track1 matches but /abc
  // does not.
  const bool ours = target == url_ || sqtext::StartsWith(target, url_ + "/");
  if (method == "OPTIONS") {
    out_ += Reply("200 OK", m, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n");
  } else if (!ours) {
    out_ += Reply("404 Not Found", m, "");
    // Only marks the connection: Serve acts on it once out_ is empty, so the 404 still goes out.
    // After a good DESCRIBE a stray address no longer ends the connection.
    if (!right_client_) wrong_client_ = true;
  } else if (method == "DESCRIBE") {
    right_client_ = true;
    out_ += Reply("200 OK", m, "Content-Type: application/sdp\r\nContent-Base: " + url_ + "/\r\n", QtReplaySdp(plan_));
  } else if (method == "SETUP") {
    // Counts from 1 here, so 0 means that no track matched; the feed gets track - 1.
    size_t track = 0;
    for (size_t k = 0; k < plan_.Tracks.size(); ++k)
      if (target == url_ + "/track" + std::to_string(k + 1)) track = k + 1;
    const std::string transport = m.Header("Transport");
    // Defaults for a Transport header that names no channels: track 3 gets 4 and 5. The reply
    // states the pair the feed was given.
    int rtp = static_cast<int>(2 * (track > 0 ? track - 1 : 0)), rtcp = rtp + 1;
    if (track == 0) {
      out_ += Reply("404 Not Found", m, "");
    } else if (sqtext::FindNoCase(transport, "/TCP") == std::string::npos) {
      out_ += Reply("461 Unsupported Transport", m, "");
    } else {
      QtInterleavedChannels(transport, rtp, rtcp);
      feed_.SetChannels(track - 1, rtp, rtcp);
      out_ += Reply("200 OK", m,
                    "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtp) + "-" + std::to_string(rtcp) +
                        "\r\nSession: " + session_ + ";timeout=60\r\n");
    }
  } else if (method == "PLAY") {
    out_ += Reply("200 OK", m, "Session: " + session_ + "\r\nRange: npt=0.000-\r\n");
    // Frames are first read on the loop's next turn, so the PLAY reply stands ahead of them in
    // out_.
    playing_ = true;
  } else if (method == "TEARDOWN") {
    out_ += Reply("200 OK", m, "Session: " + session_ + "\r\n");
    teardown_ = true;
  } else if (method == "GET_PARAMETER" || method == "SET_PARAMETER") {
    out_ += Reply("200 OK", m, "Session: " + session_ + "\r\n");
  } else {
    out_ += Reply("501 Not Implemented", m, "");
  }
}

// Reads frames ahead into out_. False when a frame file cannot be read.
bool TReplayConnection::Fill() {
  if (!playing_ || done_ || out_.size() - out_pos_ >= OutLowWater) return true;
  // Asks only for what is missing: with 100 KiB unsent, room is 156 KiB. The counts are copied
  // before the failure check, so a broken frame file still leaves them up to date.
  const bool ok = feed_.Fill(out_, OutLowWater - (out_.size() - out_pos_));
  result_.FramesSent = feed_.FramesSent();
  result_.FramesDropped = feed_.FramesDropped();
  result_.FramesCut = feed_.FramesCut();
  if (!ok) {
    result_.Error = feed_.Error();
    return false;
  }
  done_ = feed_.Done();
  return true;
}

// Sends what the socket takes. False on a send error.
bool TReplayConnection::Flush() {
  while (out_pos_ < out_.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full socket is no failure: the rest stays in out_ and goes out after poll reports room.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    out_pos_ += static_cast<size_t>(n);
  }
  // Sent bytes are cut from the front only once they exceed OutLowWater, which spares moving the
  // buffer after every partial send.
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > OutLowWater) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
  return true;
}

// Each turn checks for a stop, tops up and sends out_, handles the ends that need it empty, then
// waits for the socket and reads requests. True ends the whole replay, false lets Run accept
// another connection.
bool TReplayConnection::Serve() {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  int64_t last = NowMs();
  char buf[64 * 1024];
  while (true) {
    if (stop_ != nullptr && stop_->load()) {
      result_.Error = "Stopped";
      return true;
    }
    if (!Fill()) return true;
    const size_t before = out_.size() - out_pos_;
    if (!Flush()) {
      if (!result_.AllSent) result_.Error = "The replay's client went away";
      return right_client_;
    }
    // Taken after Fill, so a difference means that bytes went out, which counts as a sign of life
    // from the client.
    if (out_.size() - out_pos_ != before) last = NowMs();
    if (out_.empty()) {
      if (wrong_client_) return false;
      if (teardown_) return true;
      // Closing only the sending side marks the end of the stream while the client can still be
      // read. A later reply then fails in Flush, which is no error once AllSent is set.
      if (done_ && !sent_end_) {
        ::shutdown(fd_, SHUT_WR);
        sent_end_ = true;
        result_.AllSent = true;
      }
    }
    // While frames remain the socket is polled for room too, so they go out as fast as the
    // client takes them; the time-out only runs when nothing is left to send.
    const bool sending = !out_.empty() || (playing_ && !done_);
    pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, stop_check_ms_);
    if (r < 0 && errno != EINTR) return true;
    if (r <= 0) {
      // A client that stops reading ends up here too: its socket stays full, nothing goes out and
      // last stands still.
      if (NowMs() - last > idle_ms_) {
        if (!result_.AllSent) result_.Error = "The replay's client went silent";
        return right_client_;
      }
      continue;
    }
    if ((p.revents & POLLIN) == 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return true;
    if ((p.revents & POLLIN) == 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (!result_.AllSent && result_.Error.empty()) result_.Error = "The replay's client closed the connection";
      return right_client_;
    }
    last = NowMs();
    in_.append(buf, static_cast<size_t>(n));
    const TQtWalk w = splitter_.Walk(reinterpret_cast<const uint8_t*>(in_.data()), in_.size(), SIZE_MAX,
                                     [this](const TQtItem& it) {
                                       if (it.Kind == TQtItemKind::ServerRequest) Handle(*it.Message);
                                     });
    // Only what the walk used is removed, so the start of an incomplete request waits in in_ for
    // the next read.
    in_.erase(0, w.Used);
    if (w.End == TQtWalkEnd::Unrecognised || w.End == TQtWalkEnd::Invalid) {
      if (!result_.AllSent) result_.Error = "The replay's client sent what is no RTSP";
      return right_client_;
    }
  }
}

}  // namespace

// The join comes first because Run polls the listening socket and uses the members; it can last
// until the client leaves, a stop or the idle time.
TQtReplayServer::~TQtReplayServer() {
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool TQtReplayServer::Start(const TQtHdrPlan& plan, std::vector<std::string> frameFiles, const std::atomic<bool>* stop,
                            int idleMs, int stopCheckMs) {
  plan_ = plan;
  files_ = std::move(frameFiles);
  stop_ = stop;
  idle_ms_ = idleMs;
  stop_check_ms_ = stopCheckMs;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  // The port stays 0, so bind picks a free one and getsockname reads it back for the address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, MaxClients) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  path_ = RandomPath();
  url_ = "rtsp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/" + path_;
  // Started last: the thread reads the members set above without a lock.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TQtReplayServer::Run() {
  for (int client = 0; client < MaxClients; ++client) {
    const int64_t start = NowMs();
    int fd = -1;
    while (fd < 0) {
      if (stop_ != nullptr && stop_->load()) {
        result_.Error = "Stopped";
        return;
      }
      // The idle time starts afresh for each awaited connection, and an error left by the one
      // before is kept.
      if (NowMs() - start > idle_ms_) {
        if (result_.Error.empty()) result_.Error = "No client came to the replay";
        return;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      // A failed accept leaves fd negative, so the wait goes on within the same idle time.
      if (::poll(&p, 1, stop_check_ms_) > 0) fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Clears the counts and error of a connection that was turned away.
    result_ = TQtReplayResult{};
    TReplayConnection conn(fd, plan_, files_, url_, stop_, idle_ms_, stop_check_ms_, result_);
    const bool served = conn.Serve();
    ::close(fd);
    if (served) return;
  }
}

TQtReplayResult TQtReplayServer::Finish() {
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Keeps the destructor from closing the descriptor a second time.
    listen_fd_ = -1;
  }
  return result_;
}
