#include "app/shell/second_start.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/shell/address_intake.h"
#include "app/shell/hand_over_frame.h"
#include "platform/ascii_text.h"

std::string SecondStartListFile(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string first = sqtext::Trim(args.front());
  struct stat st {};
  if (first.empty() || ::stat(first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The running instance has a working folder of its own.
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(first, ec);
  return ec ? std::string() : path.string();
}

TSecondStartRequest SecondStartRequest(const std::vector<std::string>& args) {
  TSecondStartRequest r;
  const std::string listFile = SecondStartListFile(args);
  if (!listFile.empty()) {
    r.Msg = WM_OPENADDDIALOG;
    r.WParam = OpenAddDialogListFile;
    r.Payload = listFile;
    return r;
  }
  const std::vector<std::string> list = args.empty() ? std::vector<std::string>() : DecodeAddressList(args.front());
  if (list.empty()) {
    r.Msg = WM_TOGGLEMAINWIN;
    r.WParam = WindowToFrontOnly;
    return r;
  }
  r.Msg = WM_OPENADDDIALOG;
  r.Payload = EncodeAddressList(list);
  return r;
}

namespace {

// One attempt: connects to the socket and sends the request as one frame, each step within the
// time-out. False when nobody listens there or the frame does not go out whole.
bool SendRequest(const TSecondStartRequest& req, const std::string& socketPath, std::chrono::milliseconds timeout) {
  if (socketPath.empty() || req.Payload.size() > HandOverMaxPayload) return false;
  sockaddr_un addr{};
  if (socketPath.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Also bounds a connect that waits for room in a busy listener's backlog.
  const auto ms = std::max<int64_t>(timeout.count(), 1);
  timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const std::string frame = EncodeHandOverFrame(req.Msg, req.WParam, 0, req.Payload);
  size_t sent = 0;
  while (ok && sent < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else sent += size_t(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

int ListenForHandOvers(const std::string& socketPath) {
  sockaddr_un addr{};
  if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The caller holds the lock: a file there is an ended run's, and nobody listens on it.
  ::unlink(socketPath.c_str());
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::chmod(socketPath.c_str(), 0600) == 0 && ::listen(fd, SOMAXCONN) == 0;
  if (ok) return fd;
  ::close(fd);
  return -1;
}

bool HandOverToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath) {
  return SendRequest(SecondStartRequest(args), socketPath, std::chrono::seconds(5));
}

THandOverOutcome HandOverWhenListening(const std::vector<std::string>& args, TSingleInstanceLock& lock,
                                       const std::string& socketPath, const THandOverWait& wait) {
  using Clock = std::chrono::steady_clock;
  const TSecondStartRequest req = SecondStartRequest(args);
  if (req.Payload.size() > HandOverMaxPayload) return THandOverOutcome::NoAnswer;
  const Clock::time_point until = Clock::now() + wait.Bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (SendRequest(req, socketPath, std::min(left, std::chrono::milliseconds(5000))))
      return THandOverOutcome::Delivered;
    // The program that held the lock has ended without listening: this start is the first now.
    if (lock.Acquire() == TSingleInstanceLock::Result::Acquired) return THandOverOutcome::LockTaken;
    if (Clock::now() >= until) return THandOverOutcome::NoAnswer;
    if (wait.Unanswered) wait.Unanswered();
    std::this_thread::sleep_for(
        std::min(wait.Retry, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
  }
}
