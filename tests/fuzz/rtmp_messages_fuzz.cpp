// The RTMP library's reading of what a server sends once a play runs: the RTMP library's packet
// reader and client through MessageReader (over a socket pair, the bytes written before the reads),
// the FLV the messages make, and the intake with the chunks they came in. What the transfer would
// keep must read back as whole FLV, and nothing the reader or the library took may be left over
// (the leak check runs at exit).
#include <fcntl.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "flv_check.h"
#include "makerlibs/brenthaze/flv_messages.h"
#include "makerlibs/brenthaze/message_reader.h"
#include "makerlibs/brenthaze/stream_intake.h"

// A first line "live" or "vod", then the server's bytes after the handshake.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] {
    RTMP_LogSetLevel(RTMP_LOGCRIT);
    signal(SIGPIPE, SIG_IGN);  // the library's answers go to a closed socket
  });
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  if (line == std::string_view::npos || line > 8) return 0;
  const bool live = input.substr(0, line) == "live";
  std::string_view server = input.substr(line + 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // What the socket takes at once: the reads come after the writes, on this thread.
  while (!server.empty()) {
    const ssize_t n = write(fds[1], server.data(), server.size());
    if (n <= 0) break;
    server.remove_prefix(size_t(n));
  }
  close(fds[1]);

  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  r->m_sb.sb_socket = fds[0];
  r->m_stream_id = 1;
  r->m_bPlaying = 1;
  {
    brenthaze::MessageReader reader(r);
    const brenthaze::FlvFileTail none;
    brenthaze::StreamIntake intake(live, none, 0);
    brenthaze::FlvFromMessages flv;
    std::string tags, out;
    for (;;) {
      const brenthaze::MessageReader::Outcome got = reader.Next();
      if (got == brenthaze::MessageReader::Outcome::OutOfStep) intake.JunkAt(reader.OutOfStepChunk());
      if (got != brenthaze::MessageReader::Outcome::Message) break;
      const RTMPPacket& m = reader.Message();
      if (reader.FirstChunk() > reader.LastChunk()) __builtin_trap();
      tags.clear();
      if (!flv.Take(m.m_packetType, m.m_nTimeStamp, std::string_view(m.m_body, m.m_nBodySize), 0, tags)) {
        intake.JunkAt(reader.FirstChunk());
        break;
      }
      if (!intake.Feed(tags, 0, out, {reader.FirstChunk(), reader.LastChunk()})) break;
    }
    intake.Finish(out);
    out.resize(intake.OutputKept());
    CheckWholeFlv(out, true);
  }
  RTMP_Close(r);
  RTMP_Free(r);
  return 0;
}
