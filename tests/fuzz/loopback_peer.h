#pragma once
// A scripted server on 127.0.0.1 for the fuzz targets that drive a client over a real socket:
// the first connection after SetScript gets the script's bytes at once, then the end of the
// stream, and the peer reads until the client closes; later ones (a relocation) get a short
// 404, so one input never makes the client loop. Name lookups answer only "localhost", and connect() refuses
// every address but loopback, so no input can make the process talk to another host.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/http_client.h"
#include "platform/socket_errors.h"
#include "platform/wsocket.h"

extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
  static ConnectFn real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
  bool loopback = false;
  if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (addr != nullptr && addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  } else if (addr != nullptr && addr->sa_family == AF_UNIX) {
    loopback = true;
  }
  if (!loopback || real == nullptr) {
    errno = ECONNREFUSED;
    return -1;
  }
  return real(fd, addr, len);
}

class TFuzzLoopbackPeer {
 public:
  TFuzzLoopbackPeer() {
    SetHostResolver([](const std::string& host, std::string& ip) {
      if (host != "localhost") return WSAHOST_NOT_FOUND;
      ip = "127.0.0.1";
      return 0;
    });
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int Port() const { return port_; }
  void SetScript(std::string bytes) {
    std::lock_guard<std::mutex> g(lock_);
    script_ = std::move(bytes);
    fresh_ = true;
  }

 private:
  void Serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string script;
      {
        std::lock_guard<std::mutex> g(lock_);
        script = fresh_ ? script_ : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        fresh_ = false;
      }
      size_t at = 0;
      while (at < script.size()) {
        ssize_t n = ::send(fd, script.data() + at, script.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      // Until the client closes (bounded, so a client that never does cannot stall the peer).
      char buf[4096];
      for (int rounds = 0; rounds < 200; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::string script_;
  bool fresh_ = false;
};

// A GET by the client to its end, relocations followed a few times; the reply's fields are in
// range and the body no longer than what the peer sent.
inline void RunFuzzGet(THttpCli& c, size_t scriptSize) {
  std::ostringstream body;
  c.ReceiveStream = &body;
  int relocations = 0;
  c.OnLocationChange = [&relocations](THttpCli& sender) {
    if (++relocations > 3) sender.AbortHttpRequest();
  };
  try {
    c.GetSync();
  } catch (...) {
  }
  if (c.StatusCode() < 0 || c.StatusCode() > 999) std::abort();
  if (c.ContentLength() < -1) std::abort();
  if (body.str().size() > scriptSize) std::abort();
}
