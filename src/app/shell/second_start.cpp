#include "app/shell/second_start.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/shell/address_intake.h"
#include "app/shell/hand_over_frame.h"
#include "platform/ascii_text.h"

std::vector<std::string> SecondStartAddresses(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string first = sqtext::Trim(args.front());
  struct stat st {};
  if (!first.empty() && ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::ifstream in(first, std::ios::binary);
    std::string text(HandOverMaxPayload, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    // A file longer than one frame: its last, cut line is left out.
    if (text.size() == HandOverMaxPayload) text.erase(text.find_last_of('\n') + 1);
    return DecodeAddressList(text);
  }
  return DecodeAddressList(args.front());
}

TSecondStartRequest SecondStartRequest(const std::vector<std::string>& args) {
  TSecondStartRequest r;
  const std::vector<std::string> list = SecondStartAddresses(args);
  if (list.empty()) {
    r.Msg = WM_TOGGLEMAINWIN;
    r.WParam = WindowToFrontOnly;
    return r;
  }
  r.Msg = WM_OPENADDDIALOG;
  r.Payload = EncodeAddressList(list);
  return r;
}

bool HandOverToRunningInstance(const std::vector<std::string>& args, const std::string& socketPath) {
  if (socketPath.empty()) return false;
  const TSecondStartRequest req = SecondStartRequest(args);
  if (req.Payload.size() > HandOverMaxPayload) return false;
  sockaddr_un addr{};
  if (socketPath.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{5, 0};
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
