#include "wm_rtsp_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_packet_layout.h"
#include "tasks/base64.h"

namespace sqtest {

namespace {

constexpr const char* ServerLine = "Server: WMServer/9.1.1.5001\r\n";

std::string Reply(const std::string& request, const std::string& lines, const std::string& body = {}) {
  std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + RtspHeaderValue(request, "CSeq") + "\r\n" + ServerLine + lines;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

void PutBe16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

void PutBe32(std::string& s, uint32_t v) {
  PutBe16(s, v >> 16);
  PutBe16(s, v & 0xFFFF);
}

// The packet as the server sends it: without its padding, the padding-length field replaced
// by a 16-bit packet length. A packet without padding goes as it stands.
std::string ServerForm(const std::string& packet) {
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  const uint8_t flags = p[3];
  const TAsfPacketLayout l = AsfPacketLayoutOf(flags, p[4]);
  if (l.PaddingLengthSize == 0 || l.PacketLengthSize != 0 || !l.Valid) return packet;
  const size_t padding = l.PaddingLengthSize == 1 ? p[l.PaddingLengthPos] : ReadLe16(p + l.PaddingLengthPos);
  const size_t used = packet.size() - std::min(padding, packet.size());
  const size_t length = used - static_cast<size_t>(l.PaddingLengthSize) + 2;
  if (length > packet.size()) return packet;
  std::string out = packet.substr(0, 3);
  out += static_cast<char>((flags & ~0x18) | 0x40);
  out += packet[4];
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  out += packet.substr(5, static_cast<size_t>(l.PaddingLengthPos) - 5);
  out += packet.substr(static_cast<size_t>(l.PaddingLengthPos + l.PaddingLengthSize),
                       used - static_cast<size_t>(l.PaddingLengthPos + l.PaddingLengthSize));
  return out;
}

}  // namespace

uint32_t WmRtspServer::SendTimeOf(const std::string& packet) {
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  const TAsfPacketLayout l = AsfPacketLayoutOf(p[3], p[4]);
  return ReadLe32(p + l.SendTimePos);
}

std::string WmRtspServer::SentForm(const std::string& packet) { return ServerForm(packet); }

std::string WmRtspServer::RecordedForm(const std::string& packet) {
  std::string p = ServerForm(packet);
  p.resize(packet.size(), '\0');
  return p;
}

WmRtspServer::WmRtspServer(const MmshClip& clip, WmRtspScript script) : clip_(clip), script_(std::move(script)) {
  conns_ = std::make_unique<ConnectionThreads>([this](int fd) { Serve(fd); });
}

WmRtspServer::~WmRtspServer() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    played_.notify_all();
  }
  conns_->Stop();
}

std::vector<std::string> WmRtspServer::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::string WmRtspServer::Sdp(const MmshClip& clip) const {
  std::string s = "v=0\r\no=- 2026121417 2026121417 IN IP4 127.0.0.1\r\ns=clip\r\nc=IN IP4 0.0.0.0\r\nb=AS:300\r\n";
  s += "a=maxps:" + std::to_string(clip.PacketSize) + "\r\n";
  s += "t=0 0\r\n";
  s += "a=control:" + Url() + "/\r\n";
  s += "a=etag:{00000000-0000-0000-0000-000000000000}\r\n";
  if (script_.Live) {
    s += "a=range:npt=0-\r\na=type:broadcast\r\n";
  } else {
    const uint32_t last = SendTimeOf(clip.Packets.back());
    const int end = script_.RangeEndMs > 0 ? script_.RangeEndMs : static_cast<int>(last / 1000 + 1) * 1000;
    const std::string ms = std::to_string(1000 + end % 1000).substr(1);
    s += "a=range:npt=0-" + std::to_string(end / 1000) + "." + ms + "\r\n";
  }
  const std::string header = script_.HeaderText.empty() ? Base64Encode(clip.Header) : script_.HeaderText;
  s += "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + header + "\r\n";
  for (const WmRtspMedia& m : script_.Media) {
    s += "m=" + m.Type + " 0 RTP/AVP 96\r\n";
    s += "b=AS:" + std::to_string(m.Bitrate) + "\r\n";
    s += "b=X-AV:" + std::to_string(m.Bitrate * 1000) + "\r\n";
    s += "a=rtpmap:96 x-asf-pf/1000\r\n";
    s += "a=control:" + m.Type + std::to_string(m.StreamNo) + "\r\n";
    s += "a=stream:" + std::to_string(m.StreamNo) + "\r\n";
  }
  return s;
}

bool WmRtspServer::Put(int fd, const std::string& bytes) {
  if (!script_.ByteByByte) return SendAll(fd, bytes);
  for (char c : bytes)
    if (!SendAll(fd, std::string(1, c))) return false;
  return true;
}

void WmRtspServer::Serve(int fd) {
  const int connection = ++connections_;
  const MmshClip& clip = script_.Other != nullptr && connection == script_.OtherOnConnection ? *script_.Other : clip_;
  std::string held;
  std::string pending;  // a glued reply waits for the bytes that follow it
  bool playing = false;
  auto flush = [&](const std::string& more) {
    pending += more;
    const bool ok = Put(fd, pending);
    pending.clear();
    return ok;
  };
  auto answer = [&](const std::string& request) -> std::string {
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(request);
    }
    const std::string method = request.substr(0, request.find(' '));
    if (method == "OPTIONS")
      return Reply(request, "Public: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n");
    if (method == "DESCRIBE") {
      std::string lines = "Content-Type: application/sdp\r\nX-Playlist-Gen-Id: " + script_.PlaylistGenId +
                          "\r\nContent-Base: " + Url() + "/\r\n";
      if (script_.Live) lines += "Cache-Control: x-wms-stream-type=\"broadcast\"\r\n";
      return Reply(request, lines, Sdp(clip));
    }
    if (method == "GET_PARAMETER") {
      std::string lines = "Content-Type: application/x-rtsp-packetpair\r\n";
      if (!RtspHeaderValue(request, "Session").empty()) lines += "Session: " + script_.Session + "\r\n";
      return Reply(request, lines, std::string(16, '\x5A'));
    }
    if (method == "SETUP")
      return Reply(request, "Session: " + script_.Session + ";timeout=60\r\nTransport: " +
                                RtspHeaderValue(request, "Transport") + "\r\n");
    if (method == "PLAY") {
      playing = true;
      return Reply(request, "Session: " + script_.Session + ";timeout=60\r\nRange: npt=" +
                                RtspHeaderValue(request, "Range").substr(4) + "\r\n");
    }
    if (method == "TEARDOWN") return Reply(request, "");
    return "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + RtspHeaderValue(request, "CSeq") + "\r\n" + ServerLine + "\r\n";
  };

  for (;;) {
    std::string request;
    if (stop_ || !ReadRtspMessage(fd, held, request, 10000)) break;
    const std::string reply = answer(request);
    playing = playing && request.rfind("PLAY ", 0) == 0;
    if (script_.GlueReplies) {
      pending += reply;
      if (!playing && !flush("")) break;
    } else if (!Put(fd, reply)) {
      break;
    }
    if (!playing) continue;

    // The data phase: the packets from the asked second on, and requests answered in between.
    const int play = ++plays_;
    {
      std::unique_lock<std::mutex> g(lock_);
      played_.notify_all();
      played_.wait_for(g, std::chrono::seconds(60),
                       [this] { return stop_ || plays_.load() >= script_.HoldDataUntilPlays; });
    }
    const std::string range = RtspHeaderValue(request, "Range");
    const double startSec = range.size() > 4 ? std::atof(range.c_str() + 4) : 0.0;
    const uint32_t startMs = static_cast<uint32_t>(startSec * 1000);
    size_t first = 0;
    while (first + 1 < clip.Packets.size() && SendTimeOf(clip.Packets[first + 1]) <= startMs) ++first;
    uint16_t seq = 1;
    int sent = 0;
    bool alive = true;
    const std::vector<int>& alone = script_.NoticeOnlyPlays;
    const bool noticeOnly = std::find(alone.begin(), alone.end(), play) != alone.end();
    const bool endEarly = script_.EndAt >= 0 && (play == 1 || script_.EndEvery);
    size_t last = endEarly ? std::min(clip.Packets.size(), static_cast<size_t>(script_.EndAt)) : clip.Packets.size();
    if (noticeOnly) last = first;
    for (size_t i = first; i < last && alive && !stop_; ++i) {
      if (play == 1 && script_.DropAfter == 0 && script_.CutFrameAt == 0) {
        shutdown(fd, SHUT_RDWR);
        return;
      }
      if (LeftOut(script_.LeaveOutEvery, i)) continue;
      const std::string pkt = ServerForm(clip.Packets[i]);
      std::string frame = "$";
      frame += '\0';
      const int rtpHead = 12 + 4 * script_.Csrc;
      PutBe16(frame, static_cast<uint32_t>(rtpHead + 4 + pkt.size()));
      frame += static_cast<char>(0x80 | script_.Csrc);
      frame += static_cast<char>(0xE0);  // marker: the packet is whole
      PutBe16(frame, seq++);
      PutBe32(frame, SendTimeOf(pkt));
      PutBe32(frame, 0x54F33838);
      // CSRC entries that look like the start of a packet must not be taken for one.
      for (int c = 0; c < script_.Csrc; ++c) PutBe32(frame, 0x82000000u | static_cast<uint32_t>(c));
      frame += static_cast<char>(0x40);
      frame += static_cast<char>((pkt.size() + 4) >> 16 & 0xFF);
      PutBe16(frame, static_cast<uint32_t>(pkt.size() + 4));
      frame += pkt;
      if (script_.RtcpEvery > 0 && sent > 0 && sent % script_.RtcpEvery == 0) {
        std::string rtcp = "$";
        rtcp += '\x01';
        PutBe16(rtcp, 28);
        rtcp += std::string("\x81\xC9\x00\x06", 4) + std::string(24, '\x01');
        frame = rtcp + frame;
      }
      if (play == 1 && script_.DropAfter >= 0 && script_.CutFrameAt > 0 && sent == script_.DropAfter) {
        (void)flush(frame.substr(0, static_cast<size_t>(script_.CutFrameAt)));
        shutdown(fd, SHUT_RDWR);
        return;
      }
      alive = flush(frame);
      sent += 1;
      if (play == 1 && script_.DropAfter >= 0 && sent >= script_.DropAfter) {
        shutdown(fd, SHUT_RDWR);
        return;
      }
      // Requests of the client in between (keep-alives).
      pollfd p{fd, POLLIN, 0};
      while (alive && poll(&p, 1, 0) > 0) {
        if (!ReadRtspMessage(fd, held, request, 30000)) {
          alive = false;
          break;
        }
        const std::string r = answer(request);
        if (script_.GlueReplies) pending += r;
        else alive = Put(fd, r);
      }
    }
    if (!alive || stop_) break;
    if (script_.SendEnd || endEarly || noticeOnly) {
      const std::string body = "X-Notice: 2101 \"End-of-stream Reached\"\r\nX-RTP-Info: seq=" + std::to_string(seq) +
                               "\r\nX-Playlist-Gen-Id: 71\r\n";
      const std::string eos =
          script_.EndInReply
              ? "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: " + script_.Session + "\r\n" + ServerLine + body + "\r\n"
              : "SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 1\r\nSession: " + script_.Session + "\r\n" + ServerLine +
                    "Content-Type: application/x-wms-extension-cmd\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
      if (!flush(eos)) break;
    } else if (!flush("")) {
      break;
    }
    // A client that does not close by itself (a probe) is closed after a while.
    std::string rest;
    while (ReadRtspMessage(fd, held, rest, 3000)) {
      const std::string r = answer(rest);
      if (!Put(fd, r)) break;
      if (rest.rfind("TEARDOWN", 0) == 0) break;
    }
    break;
  }
  shutdown(fd, SHUT_RDWR);
}

}  // namespace sqtest
