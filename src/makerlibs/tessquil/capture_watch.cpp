#include "makerlibs/tessquil/capture_watch.h"

#include <algorithm>

#include "platform/ascii_text.h"
#include "platform/capture_records.h"
#include "platform/url_authority.h"

namespace tessquil {

namespace {

using sqtext::HasControlByte;
using sqtext::LowerCase;
using sqtext::Trim;
using sqtext::TUrlAuthority;
using sqtext::UrlAuthorityAt;

// Client-to-server flow key of a segment (from its sender when fromSource, else reversed).
std::string FlowKey(const TcpSegment& s, bool reversed) {
  std::string key;
  key.reserve(37);
  key += s.V6 ? '6' : '4';
  const auto& a = reversed ? s.Dst : s.Src;
  const auto& b = reversed ? s.Src : s.Dst;
  const uint16_t pa = reversed ? s.DstPort : s.SrcPort;
  const uint16_t pb = reversed ? s.SrcPort : s.DstPort;
  key.append(reinterpret_cast<const char*>(a.data()), a.size());
  key.append(reinterpret_cast<const char*>(b.data()), b.size());
  key += char(pa >> 8);
  key += char(pa & 0xFF);
  key += char(pb >> 8);
  key += char(pb & 0xFF);
  return key;
}

std::string ServerText(const TcpSegment& s) {
  const std::string a = AddressText(s, false);
  return s.V6 ? "[" + a + "]" : a;
}

// text cut to fit field (with its zero), before a UTF-8 sequence; control bytes make it empty.
std::string Fitted(std::string_view text, RecordField f) {
  if (HasControlByte(text)) return {};
  if (text.size() < f.Width) return std::string(text);
  size_t end = f.Width - 1;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Writes a text that must stand whole; false when it does not fit or holds a control byte.
bool PutWhole(std::string& rec, RecordField f, std::string_view text) {
  return !HasControlByte(text) && PutRecordText(rec, f, text);
}

// The host part of an address ("scheme://[user@]host[:port]/...").
std::string HostOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const TUrlAuthority authority = UrlAuthorityAt(url, scheme + 3);
  return std::string(url.substr(authority.Host, authority.End - authority.Host));
}

}  // namespace

void HostList::Assign(std::string_view linesOfHosts) {
  hosts_.clear();
  size_t pos = 0;
  while (pos < linesOfHosts.size() && hosts_.size() < MaxHosts) {
    size_t end = linesOfHosts.find('\n', pos);
    if (end == std::string_view::npos) end = linesOfHosts.size();
    const std::string host = Trim(linesOfHosts.substr(pos, end - pos));
    if (!host.empty() && !HasControlByte(host)) hosts_.push_back(LowerCase(host));
    pos = end + 1;
  }
}

bool HostList::Matches(std::string_view host) const {
  if (hosts_.empty()) return false;
  // Without the port: "[v6]:port" or "name:port".
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else if (host.find(':') == host.rfind(':')) {
    host = host.substr(0, host.find(':'));
  }
  const std::string h = LowerCase(Trim(host));
  if (h.empty()) return false;
  for (const std::string& e : hosts_) {
    if (h == e) return true;
    if (h.size() > e.size() && h[h.size() - e.size() - 1] == '.' &&
        h.compare(h.size() - e.size(), e.size(), e) == 0)
      return true;
  }
  return false;
}

void CaptureWatch::Forget(double now) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (now - it->second.Time > RequestWaitSeconds) it = requests_.erase(it);
    else ++it;
  }
  for (auto it = rtmp_.begin(); it != rtmp_.end();) {
    if (now - it->second.Time > RequestWaitSeconds) it = rtmp_.erase(it);
    else ++it;
  }
}

void CaptureWatch::Feed(int linkType, double time, std::string_view frame, uint32_t wireLength) {
  ++counts_.Frames;
  TcpSegment s;
  if (!DecodeFrame(linkType, frame, wireLength, s)) return;
  ++counts_.Segments;
  const std::string key = FlowKey(s, false);

  if ((s.Flags & TcpFlag::Syn) && !(s.Flags & TcpFlag::Ack)) {
    // A client opens a connection: it may speak RTMP. A full table gives up its longest-quiet
    // connection: a new one is likelier to be a play than one silent since.
    if (rtmp_.size() >= MaxRtmpFlows) Forget(time);
    if (rtmp_.size() >= MaxRtmpFlows)
      rtmp_.erase(std::min_element(rtmp_.begin(), rtmp_.end(), [](const auto& a, const auto& b) {
        return a.second.Time < b.second.Time;
      }));
    RtmpFlow& f = rtmp_[key];
    f = RtmpFlow{};
    f.NextSeq = s.Seq + 1;
    f.Server = ServerText(s);
    f.ServerPort = s.DstPort;
    f.ClientPort = s.SrcPort;
    f.Time = time;
    return;
  }

  auto flow = rtmp_.find(key);
  if (flow != rtmp_.end()) {
    if (!s.Payload.empty()) RtmpPayload(key, flow->second, s, time);
    if (s.Flags & (TcpFlag::Fin | TcpFlag::Rst)) rtmp_.erase(key);
    if (rtmp_.count(key) != 0) return;
  } else if (s.Flags & (TcpFlag::Fin | TcpFlag::Rst)) {
    rtmp_.erase(FlowKey(s, true));  // the server closed or refused the connection
  }
  if (s.Payload.empty()) return;
  const std::string_view p = s.Payload;
  if (p.substr(0, 5) == "HTTP/" || p.substr(0, 4) == "ICY ") ServerSegment(s, time);
  else ClientSegment(s, time);
}

void CaptureWatch::RtmpPayload(const std::string& key, RtmpFlow& flow, const TcpSegment& s,
                               double time) {
  std::string_view p = s.Payload;
  const int32_t ahead = static_cast<int32_t>(s.Seq - flow.NextSeq);
  if (ahead > 0 || s.Truncated) {
    // Bytes went missing: the stream cannot be followed any more.
    rtmp_.erase(key);
    return;
  }
  const size_t seen = static_cast<size_t>(-static_cast<int64_t>(ahead));
  if (seen >= p.size()) return;  // a repeat of bytes already read
  p.remove_prefix(seen);
  if (!flow.Started) {
    if (uint8_t(p[0]) != 3) {
      rtmp_.erase(key);  // not RTMP; the segment is read as HTTP
      return;
    }
    flow.Started = true;
  }
  std::vector<RtmpPlayInfo> plays;
  flow.Reader.Feed(p, plays);
  flow.NextSeq += static_cast<uint32_t>(p.size());
  flow.Time = time;
  for (const RtmpPlayInfo& play : plays) EmitRtmp(flow, play);
  const RtmpClientReader::State st = flow.Reader.Status();
  if (st == RtmpClientReader::State::Failed || st == RtmpClientReader::State::Done) rtmp_.erase(key);
}

void CaptureWatch::ClientSegment(const TcpSegment& s, double time) {
  PendingRequest req;
  if (!ReadHttpRequestHead(s.Payload, req.Head)) return;
  if (req.Head.Host.empty()) req.Head.Host = ServerText(s);
  if (IsIgnoredHost(req.Head.Host)) {
    ++counts_.Ignored;
    return;
  }
  req.ServerPort = s.DstPort;
  req.Time = time;
  if (requests_.size() >= MaxPendingRequests) Forget(time);
  if (requests_.size() >= MaxPendingRequests) {
    auto oldest = std::min_element(requests_.begin(), requests_.end(), [](const auto& a, const auto& b) {
      return a.second.Time < b.second.Time;
    });
    requests_.erase(oldest);
  }
  // A new request on a connection replaces one still waiting for its reply.
  requests_[FlowKey(s, false)] = std::move(req);
}

void CaptureWatch::ServerSegment(const TcpSegment& s, double time) {
  HttpReplyHead reply;
  if (!ReadHttpReplyHead(s.Payload, reply)) return;
  auto it = requests_.find(FlowKey(s, true));
  if (it == requests_.end()) return;
  if (reply.Status >= 100 && reply.Status < 200 && !reply.Icy) return;  // an interim reply
  if (time - it->second.Time <= RequestWaitSeconds && reply.Status < 400) EmitHttp(it->second, reply);
  requests_.erase(it);
}

void CaptureWatch::EmitHttp(const PendingRequest& req, const HttpReplyHead& reply) {
  const std::string rec = MakeHttpRecord(req.ServerPort, req.Head, reply);
  if (rec.empty()) {
    ++counts_.Unfit;
    return;
  }
  ++counts_.HttpRecords;
  if (sink_) sink_(static_cast<int32_t>(CopyDataCode::CapturedHttp), rec);
}

void CaptureWatch::EmitRtmp(const RtmpFlow& flow, const RtmpPlayInfo& play) {
  const RtmpConnectInfo& c = flow.Reader.Connect();
  const std::string fallback =
      "rtmp://" + flow.Server + ":" + std::to_string(flow.ServerPort) + "/" + c.App;
  std::string host = HostOfUrl(c.TcUrl);
  if (host.empty()) host = flow.Server;
  if (IsIgnoredHost(host)) {
    ++counts_.Ignored;
    return;
  }
  std::string rec = MakeRtmpRecord(c, play, fallback);
  if (rec.empty()) {
    ++counts_.Unfit;
    return;
  }
  int32_t id = 0;
  if (recorder_) {
    RtmpStreamFound found;
    found.Server = flow.Server;
    found.V6 = !flow.Server.empty() && flow.Server.front() == '[';
    found.ServerPort = flow.ServerPort;
    found.ClientPort = flow.ClientPort;
    found.Host = host;
    found.Url = c.TcUrl.empty() ? fallback : c.TcUrl;
    found.Connect = &c;
    found.Play = &play;
    found.FileName = RtmpFileName(play.PlayPath);
    id = recorder_(found);
    if (id > 0) {
      PutRecordInt32(rec, CapturedRtmpField::RecordFlag, 1);
      PutRecordInt32(rec, CapturedRtmpField::CaptureID, id);
    }
  }
  ++counts_.RtmpRecords;
  if (sink_) sink_(static_cast<int32_t>(CopyDataCode::CapturedRtmp), rec);
  if (id > 0 && announced_) announced_(id);
}

std::string MakeHttpRecord(uint16_t port, const HttpRequestHead& req, const HttpReplyHead& reply) {
  namespace F = CapturedHttpField;
  std::string rec(CapturedHttpRecordSize, '\0');
  PutRecordInt32(rec, F::Port, port);
  if (!PutWhole(rec, F::Host, req.Host) || !PutWhole(rec, F::Path, req.Path)) return {};
  PutRecordText(rec, F::ContentType, Fitted(reply.Icy ? std::string("ICY") : reply.ContentType, F::ContentType));
  PutRecordText(rec, F::Referer, Fitted(req.Referer, F::Referer));
  PutRecordText(rec, F::Name, Fitted(reply.FileName, F::Name));
  // The reply's Location goes into the spare text only whole.
  PutWhole(rec, F::Text, reply.Location);
  return rec;
}

std::string RtmpFileName(std::string_view playPath) {
  playPath = playPath.substr(0, playPath.find('?'));
  const size_t slash = playPath.find_last_of("/\\");
  if (slash != std::string_view::npos) playPath.remove_prefix(slash + 1);
  const size_t colon = playPath.find(':');
  if (colon != std::string_view::npos) playPath.remove_prefix(colon + 1);  // "mp4:", "flv:"
  const size_t dot = playPath.rfind('.');
  if (dot != std::string_view::npos && dot > 0) playPath = playPath.substr(0, dot);
  std::string base = SafeFileName(playPath, CapturedRtmpField::FileName.Width - 1 - 4);
  if (base.empty()) base = "stream";
  return base + ".flv";
}

std::string MakeRtmpRecord(const RtmpConnectInfo& connect, const RtmpPlayInfo& play,
                           const std::string& fallbackUrl, int32_t captureId) {
  namespace F = CapturedRtmpField;
  std::string rec(CapturedRtmpRecordSize, '\0');
  PutRecordInt32(rec, F::Live, play.Live ? 1 : 0);
  PutRecordInt32(rec, F::RecordFlag, captureId > 0 ? 1 : 0);
  PutRecordInt32(rec, F::CaptureID, captureId > 0 ? captureId : 0);
  const std::string& url = connect.TcUrl.empty() ? fallbackUrl : connect.TcUrl;
  if (!PutWhole(rec, F::StreamUrl, url) || !PutWhole(rec, F::PlayPath, play.PlayPath) ||
      !PutWhole(rec, F::SwfUrl, connect.SwfUrl) || !PutWhole(rec, F::PageUrl, connect.PageUrl) ||
      !PutWhole(rec, F::ObjectEncoding, connect.ObjectEncoding))
    return {};
  PutRecordText(rec, F::FileName, RtmpFileName(play.PlayPath));
  return rec;
}

}  // namespace tessquil
