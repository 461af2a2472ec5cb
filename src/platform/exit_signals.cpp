/*
 * Turns exit signals into bytes on a pipe: OnExitSignal writes them at signal time and
 * TakeExitSignals drains them later in the main loop.
 */
#include "platform/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

int g_pipe[2] = {-1, -1};

void OnExitSignal(int sig) {
  // The handler can interrupt code that is about to read errno, so write must not leave its own
  // value there.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  // A full pipe already holds a signal for the loop: the byte may be dropped.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

int InstallExitSignalPipe() {
  if (g_pipe[0] >= 0) return g_pipe[0];
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return g_pipe[0];
}

int TakeExitSignals(int fd) {
  int last = 0;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      last = buf[n - 1];
      continue;
    }
    // An empty pipe gives EAGAIN, not a wait, and ends the loop.
    if (n < 0 && errno == EINTR) continue;
    return last;
  }
}
