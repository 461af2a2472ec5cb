/*
 * Plays a stream from a loopback RTSP server over one TCP connection and keeps the round with its
 * request and reply blocks. CaptureQt sends DESCRIBE, a SETUP per track and PLAY, then splits what
 * follows into frames that go to a file and to the reach tracker. Two buffers tie the stages
 * together: held carries unread bytes from the replies into the frame loop, and dump collects the
 * blocks in the order they are later handed on.
 */
#include "qt_capture_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "scripted_peer.h"
#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_requests.h"
#include "stream/rtsp/rtsp_reply.h"

namespace sqtest {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor and closes it on destruction, so each early return of CaptureQt ends the
// connection.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Send(const std::string& bytes) { return SendAll(fd_, bytes); }
  // Bytes of one read of at most max bytes; empty when the server closed (closed), went
  // silent or failed.
  std::string Read(size_t max, int idleMs, bool& closed) {
    // Only an orderly end of the stream (recv returning 0) sets closed; a timeout or an error also
    // gives an empty string but leaves it false.
    closed = false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, idleMs) <= 0) return {};
    std::string buf(max, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), max, 0);
    if (n <= 0) {
      closed = n == 0;
      return {};
    }
    buf.resize(static_cast<size_t>(n));
    return buf;
  }
  // One whole message; bytes behind it stay in held.
  bool ReadMessage(TRtspMessage& msg, std::string& held) {
    TRtspReader reader;
    // Feeds held before reading, since an earlier read may already have brought the next message.
    // The reader lives across the turns, so used bytes can be dropped while a message is still
    // partial.
    while (true) {
      size_t used = 0;
      const TRtspRead r = reader.Feed(reinterpret_cast<const uint8_t*>(held.data()), held.size(), used);
      held.erase(0, used);
      if (r == TRtspRead::Invalid) return false;
      if (r == TRtspRead::Message) {
        msg = reader.Message();
        return true;
      }
      bool closed = false;
      const std::string more = Read(64 * 1024, 15000, closed);
      if (more.empty()) return false;
      held += more;
    }
  }

 private:
  int fd_;
};

int PortOf(const std::string& url) {
  const std::string prefix = "rtsp://127.0.0.1:";
  if (url.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::atoi(url.c_str() + prefix.size());
}

}  // namespace

// Failures up to opening the frame file return at once and keep no round. Later ones only leave
// the loop, so the frames received so far still reach KeepQtRound.
QtCaptureResult CaptureQt(const QtCaptureOptions& o) {
  QtCaptureResult r;
  const int port = PortOf(o.Url);
  if (port <= 0) {
    r.Error = "not a loopback address: " + o.Url;
    return r;
  }
  Connection conn(ConnectTo(port));
  std::vector<TQtHdrBlock> dump;
  const std::string address = QtRequestAddress(o.Url);
  int32_t cseq = 0;
  std::string held;
  TRtspMessage reply;
  // Records the request before sending it, and overwrites reply, so a caller must take what it
  // needs before the next exchange.
  auto exchange = [&](const char* name, const TQtRequest& req) {
    dump.push_back({name, req.Lines});
    return conn.Send(req.Text()) && conn.ReadMessage(reply, held);
  };

  if (!exchange("DESCRIBE", BuildQtDescribe(address, ++cseq, o.BandwidthIndex))) {
    r.Error = "no DESCRIBE reply";
    return r;
  }
  const TQtDescription d = ReadQtDescribe(reply);
  if (!d.Accepted) {
    r.Error = "DESCRIBE refused: " + reply.StartLine;
    return r;
  }
  dump.push_back({"DESCRIBE_R", d.DumpLines});
  const std::vector<std::string> controls = QtSetupControls(d.Sdp);
  if (controls.empty()) {
    r.Error = "the description names no track";
    return r;
  }
  const bool onDemand = QtOnDemandTracks(d.Sdp);
  std::string etag;
  // k is the track number from 1, hence controls[k - 1]. etag is empty for the first SETUP, then
  // carries the latest Session header into the following requests.
  for (size_t k = 1; k <= controls.size(); ++k) {
    const TQtRequest setup = BuildQtSetup(address, controls[k - 1], static_cast<int32_t>(k), ++cseq, etag);
    // Cuts "SETUP " (6 characters) and " RTSP/1.0" (9) off the request line: a line of 38
    // characters leaves a target of 23.
    r.SetupTargets.push_back(setup.Lines[0].substr(6, setup.Lines[0].size() - 6 - 9));
    if (!exchange("SETUP", setup) || reply.Status != 200) {
      r.Error = "SETUP of track " + std::to_string(k) + " failed: " + reply.StartLine;
      return r;
    }
    if (reply.HasHeader("Session")) etag = reply.Header("Session");
    // For on-demand tracks the first SETUP reply is left out of the dump.
    if (k > 1 || !onDemand) dump.push_back({"SETUP_R", QtReplyHeadLines(reply)});
  }
  const bool live = d.Sdp.Live || d.Sdp.DurationMs == 0;
  if (!exchange("PLAY", BuildQtPlay(address, ++cseq, etag, live, d.Sdp.DurationMs)) || reply.Status != 200) {
    r.Error = "PLAY failed: " + reply.StartLine;
    return r;
  }
  const TRtspMessage playReply = reply;
  auto kaplo = OpenQtFrameFile(o.LocalPath, r.KaploPath);
  if (kaplo == nullptr) {
    r.Error = "cannot create the frame file";
    return r;
  }

  // Planned from the blocks gathered so far; PLAY_R and END join the dump only after the loop.
  TQtCaptureReach reach(PlanQtBuild(dump));
  TQtDataSplitter splitter;
  Clock::time_point first{}, last{};
  // Starts at the present so that the idle limit also covers a server that never sends a packet
  // after PLAY.
  Clock::time_point lastRtp = Clock::now();
  size_t turn = 0;
  bool ended = false;
  while (!ended) {
    ++r.Passes;
    bool writeFailed = false;
    // The first pass may find frames already in held, read together with the PLAY reply.
    const TQtWalk w = splitter.Walk(
        reinterpret_cast<const uint8_t*>(held.data()), held.size(), o.ItemsPerPass, [&](const TQtItem& it) {
          if (it.Kind == TQtItemKind::Frame) {
            writeFailed = writeFailed || !kaplo->Write(it.Bytes, it.Size);
            reach.Feed(it.Bytes, it.Size);
            ++r.Frames;
            r.Bytes += static_cast<int64_t>(it.Size);
            last = Clock::now();
            if (r.Frames == 1) first = last;
            // Behind the 4-byte interleaved header, byte 5 holds the RTCP packet type. RTCP does
            // not renew lastRtp, so a server sending only reports still runs into the idle limit.
            const bool rtcp = it.Size > 5 && it.Bytes[5] >= 200 && it.Bytes[5] <= 204;
            if (!rtcp) lastRtp = last;
          } else if (it.Kind == TQtItemKind::ServerRequest) {
            ++r.ServerRequests;
            conn.Send(BuildQtServerRequestAnswer(it.Message->Header("CSeq"), it.Message->Header("Session")));
          }
        });
    held.erase(0, w.Used);
    if (writeFailed) {
      r.Error = "writing the frame file failed";
      break;
    }
    switch (w.End) {
      case TQtWalkEnd::Budget:
        ++r.BudgetPasses;
        // Walks again without reading, as held may still contain complete items.
        continue;
      case TQtWalkEnd::Unrecognised:
        ended = true;
        continue;
      case TQtWalkEnd::Invalid:
        r.Error = "a message of the server is too long";
        ended = true;
        continue;
      case TQtWalkEnd::NeedMore:
        break;
    }
    // Cycles through the given sizes: {1, 7} reads at most 1, 7, 1, 7 bytes and so on.
    const size_t size = o.ReadSizes.empty() ? 64 * 1024 : o.ReadSizes[turn++ % o.ReadSizes.size()];
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastRtp).count();
    if (quiet >= o.IdleMs) break;
    // Waits only for the rest of the idle time: with IdleMs 3000 and 1200 ms of quiet, at most
    // 1800 ms.
    const std::string more = conn.Read(size, static_cast<int>(o.IdleMs - quiet), r.ServerClosed);
    if (more.empty()) ended = true;
    held += more;
  }
  r.Seconds = std::chrono::duration<double>(last - first).count();
  // Lets go of the frame file before its path is handed to KeepQtRound.
  kaplo.reset();
  dump.push_back({"PLAY_R", QtReplyHeadLines(playReply)});
  // The round's end and verdict as the capture takes them.
  const bool whole = held.empty() && !splitter.InMessage();
  // A close counts as the server's end only on an item boundary; one that leaves part of a frame
  // in held counts as Network, unless every stream had said goodbye.
  const TQtRoundEnd end = r.Error.empty() && (reach.AllBye() || (r.ServerClosed && whole)) ? TQtRoundEnd::Server
                                                                                            : TQtRoundEnd::Network;
  r.Finished = reach.HasEnd() && JudgeQtRound(reach, end, o.FinishRate).Finished();
  dump.push_back({"END", QtEndLines(end, o.FinishRate)});
  // Stands in when the caller passes no Kept; a caller's own object can carry its state from one
  // capture to the next.
  TQtKeptCapture alone;
  TQtKeptCapture& kept = o.Kept != nullptr ? *o.Kept : alone;
  std::string error;
  r.KeptRound = KeepQtRound(o.LocalPath, dump, {r.KaploPath, !reach.HasEnd(), r.Finished, reach.ReachMs(),
                                                reach.Packets(), d.FileLines}, kept, error);
  // An earlier error wins over one from keeping the round.
  if (!error.empty() && r.Error.empty()) r.Error = error;
  return r;
}

}  // namespace sqtest
