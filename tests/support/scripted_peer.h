#pragma once
// A scripted TCP peer on 127.0.0.1 for what no real server sends: each accepted connection is
// handed to a script on the peer's own thread, one connection after the other.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqtest {

class ScriptedPeer {
 public:
  // backlog is passed to listen(); accept_connections false leaves connections in the backlog;
  // port 0 takes a free port (another one: a server started again where one was).
  explicit ScriptedPeer(std::function<void(int fd)> script, int backlog = 16, bool accept_connections = true,
                        int port = 0);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  void Run();
  std::function<void(int)> script_;
  bool accept_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A scripted peer that serves every connection on a thread of its own, so several connections
// run at once. Stop() (at the latest the destructor) closes the listener, shuts every connection
// down and waits for the threads; an owner whose serve function uses its own members calls it
// first in its destructor. port 0 takes a free port.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::function<void(int fd)> serve, int port = 0);
  ~ConnectionThreads() { Stop(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  int Port() const { return port_; }
  void Stop();

 private:
  std::function<void(int)> serve_;
  std::mutex lock_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::unique_ptr<ScriptedPeer> peer_;
  int port_ = 0;
};

// When a peer that answers every connection alike sends its bytes: once the request's head
// (up to its blank line) has come, once the client's first bytes have come, or at once.
enum class AnswerTurn { AfterHead, AfterFirstBytes, First };

// A scripted peer that answers every connection with bytes at its turn, then ends its side and
// reads until the client closes (at most 10 s).
std::unique_ptr<ScriptedPeer> AnswerEveryConnection(std::string bytes, AnswerTurn turn = AnswerTurn::AfterHead);

// Reads until marker has arrived (included in the result), the peer closes, or timeout_ms passes.
std::string ReadUntil(int fd, const std::string& marker, int timeout_ms = 5000);
// Reads until the peer closes or timeout_ms passes.
std::string ReadToClose(int fd, int timeout_ms = 5000);
// Reads until count bytes (or more) have arrived, the peer closes, or timeout_ms passes.
std::string ReadCount(int fd, size_t count, int timeout_ms);
bool SendAll(int fd, const std::string& bytes);
// Makes the coming close() send a reset instead of an orderly close.
void CloseWithReset(int fd);
// A plain blocking connect to 127.0.0.1:port; -1 on failure, and where the socket met itself.
int ConnectTo(int port);

// Reads one RTSP message (head and body by Content-Length) from fd into message, keeping what
// follows in held; false when the peer closed or nothing came within timeoutMs.
bool ReadRtspMessage(int fd, std::string& held, std::string& message, int timeoutMs);
// The value of a header line of an RTSP message (name in any case), blanks trimmed at the
// front; empty when there is none.
std::string RtspHeaderValue(const std::string& message, const std::string& name);

// True when text, split at its CR LF pairs, holds no other control byte (below 0x20, and 0x7F):
// no line of a request ends early and none is added.
bool OnlyLineEnds(const std::string& text);

// With every > 0: whether a server leaves out packet k (0-based) of a clip, the every-th of each
// run of every packets (as for a stream the client did not select).
inline bool LeftOut(int every, size_t k) { return every > 0 && k % static_cast<size_t>(every) == static_cast<size_t>(every - 1); }

}  // namespace sqtest
