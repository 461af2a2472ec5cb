/*
 * Runs a TCP server on loopback whose background thread accepts connections and hands each to a
 * caller's script, one at a time; ConnectionThreads builds on it to serve several at once. An
 * eventfd wakes the accepting thread when it has to stop. Scripts are put together from the
 * helpers here, which read up to a marker, a count, the close or a time limit, send whole strings,
 * and take RTSP messages from a buffer kept between calls.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace sqtest {

ScriptedPeer::ScriptedPeer(std::function<void(int fd)> script, int backlog, bool accept_connections, int port)
    : script_(std::move(script)), accept_(accept_connections) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(a);
  // With port 0 the kernel picks a free port, and getsockname writes it back into a, from which
  // port_ is taken.
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listen_fd_, backlog) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("scripted peer: cannot listen");
  port_ = ntohs(a.sin_port);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // Started last, because Run uses both descriptors at once.
  thread_ = std::thread([this] { Run(); });
}

// The join comes before the closes, so Run never polls a closed descriptor. A script still at work
// is waited for, so scripts need time limits of their own.
ScriptedPeer::~ScriptedPeer() {
  uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof(one));
  thread_.join();
  close(listen_fd_);
  close(stop_fd_);
}

void ScriptedPeer::Run() {
  for (;;) {
    // Without accepting, the listening socket is polled for no events: clients still connect, as
    // the kernel completes up to the backlog, but nobody serves them.
    pollfd p[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, static_cast<short>(accept_ ? POLLIN : 0), 0}};
    if (poll(p, 2, -1) < 0) continue;
    // Tested before the listening socket, so a connection still waiting at the stop is not served.
    if (p[0].revents != 0) return;
    if (p[1].revents == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    // The script runs on this thread and the next client waits until it returns. It must leave fd
    // open, since the close follows here.
    script_(fd);
    close(fd);
  }
}

namespace {

// Reads until done(what arrived) holds, the peer closes, or timeout_ms passes.
std::string ReadWhileNot(int fd, const std::function<bool(const std::string&)>& done, int timeout_ms) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Tested before any read, so a condition that already holds, such as a count of 0, returns
  // without waiting.
  while (!done(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the top, where the time left is worked out
    // afresh.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // The result may run past the marker or count, by whatever the last recv brought, and those
  // bytes are gone from the socket. A close, an error and a timeout all just return what had
  // arrived.
  return got;
}

}  // namespace

// An empty marker never matches, which is how ReadToClose reads on to the end. The whole text is
// searched each time, so a marker split between two reads is found.
std::string ReadUntil(int fd, const std::string& marker, int timeout_ms) {
  return ReadWhileNot(
      fd, [&marker](const std::string& got) { return !marker.empty() && got.find(marker) != std::string::npos; },
      timeout_ms);
}

std::string ReadToClose(int fd, int timeout_ms) { return ReadUntil(fd, "", timeout_ms); }

std::string ReadCount(int fd, size_t count, int timeout_ms) {
  return ReadWhileNot(fd, [count](const std::string& got) { return got.size() >= count; }, timeout_ms);
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::unique_ptr<ScriptedPeer> AnswerEveryConnection(std::string bytes, AnswerTurn turn) {
  return std::make_unique<ScriptedPeer>([bytes = std::move(bytes), turn](int fd) {
    if (turn == AnswerTurn::AfterHead) ReadUntil(fd, "\r\n\r\n");
    if (turn == AnswerTurn::AfterFirstBytes) ReadCount(fd, 1, 5000);
    SendAll(fd, bytes);
    // Only the sending side closes, so the client sees the end of the answer. Reading on until it
    // closes matters: a close with unread input would send a reset, which can cost the client the
    // last bytes.
    shutdown(fd, SHUT_WR);
    ReadToClose(fd, 10000);
  });
}

// Only arms the socket: with a linger time of zero, the later close, such as the one in Run, sends
// a reset instead of an orderly end.
void CloseWithReset(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  // A port of the ephemeral range with nobody on it can still answer: the socket may be given
  // that port and connect to itself.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_port == a.sin_port) {
    close(fd);
    return -1;
  }
  return fd;
}

// The script only starts a thread and returns, so the next client is accepted at once. As the copy
// stays open until Stop, a client does not see the connection close merely because serve_ has
// returned.
ConnectionThreads::ConnectionThreads(std::function<void(int fd)> serve, int port) : serve_(std::move(serve)) {
  peer_ = std::make_unique<ScriptedPeer>(
      [this](int fd) {
        // The accepting thread closes fd when this returns; the connection's thread keeps a copy.
        const int own = dup(fd);
        std::lock_guard<std::mutex> g(lock_);
        fds_.push_back(own);
        threads_.emplace_back([this, own] { serve_(own); });
      },
      16, true, port);
  port_ = peer_->Port();
}

void ConnectionThreads::Stop() {
  // Ending the peer first joins its thread, so no connection is added after this. The shutdowns
  // then wake threads blocked on their sockets, and the descriptors close only after the joins,
  // lest a number be reused while a thread still holds it. A second call finds nothing to do.
  peer_.reset();
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (int fd : fds_) close(fd);
  fds_.clear();
}

// Bytes beyond one message stay in held for the next call, so the caller must pass the same string
// for a connection. timeoutMs bounds each wait, not the whole message.
bool ReadRtspMessage(int fd, std::string& held, std::string& message, int timeoutMs) {
  for (;;) {
    const size_t end = held.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = held.substr(0, end + 4);
      const std::string cl = RtspHeaderValue(head, "Content-Length");
      const size_t body = cl.empty() ? 0 : static_cast<size_t>(std::atoi(cl.c_str()));
      // A blank line found at end = 56 with a Content-Length of 20 needs 80 bytes; until then the
      // loop reads more.
      if (held.size() >= end + 4 + body) {
        message = held.substr(0, end + 4 + body);
        held.erase(0, end + 4 + body);
        return true;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t got = recv(fd, buf, sizeof(buf), 0);
    if (got <= 0) return false;
    held.append(buf, static_cast<size_t>(got));
  }
}

std::string RtspHeaderValue(const std::string& message, const std::string& name) {
  // The leading line break ties the name to the start of a line, so the request line and names
  // that merely end alike do not match. Lowering keeps the length, so positions in lower hold for
  // message.
  std::string lower = message, key = "\r\n" + name + ":";
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  size_t from = at + key.size();
  while (from < message.size() && message[from] == ' ') ++from;
  return message.substr(from, message.find("\r\n", from) - from);
}

bool OnlyLineEnds(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up pass instead of comparing as negative. "a\r\nb" is
    // accepted; a lone \r or \n, or a tab, is not.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace sqtest
