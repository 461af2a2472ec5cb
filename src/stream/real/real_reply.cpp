#include "stream/real/real_reply.h"

#include <cstdlib>

#include "platform/ascii_text.h"
#include "platform/number_text.h"

namespace {

using sqtext::Contains;
using sqtext::EndsWithNoCase;
using sqtext::LowerCase;
using sqtext::StartsWith;
using sqtext::Trim;

std::string AfterColon(std::string_view line) {
  const size_t c = line.find(':');
  return c == std::string_view::npos ? std::string() : Trim(line.substr(c + 1));
}

// A CSeq value: decimal digits only; -1 when it is none.
int32_t CSeqOf(const std::string& v) {
  if (v.empty() || v[0] < '0' || v[0] > '9') return -1;
  return sqtext::ParseInt32(v).value_or(-1);
}

void ReadAuthenticate(const std::string& line, const std::string& lower, TRealReply& r) {
  if (Contains(lower, "www-authenticate: rn5")) {
    r.AuthScheme = 2;
    const size_t at = lower.find("nonce");
    if (at != std::string::npos) r.Rn5Nonce = sqtext::Copy(line, at + 7, 16);
    r.Rn5Params = sqtext::Copy(line, 18, 99);
  } else if (Contains(lower, "www-authenticate: basic")) {
    r.AuthScheme = 1;
  }
}

// A channel number of 0 to 255 at s[at..]; -1 when there is none. at moves behind it.
int ChannelAt(std::string_view s, size_t& at) {
  int v = -1;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = (v < 0 ? 0 : v) * 10 + (s[at] - '0');
    if (v > 255) return -1;
    ++at;
  }
  return v;
}

// "interleaved=a" or "interleaved=a-b" of a Transport value.
void ReadInterleaved(std::string_view lower, TRealReply& r) {
  const size_t key = lower.find("interleaved=");
  if (key == std::string_view::npos) return;
  size_t at = key + 12;
  const int first = ChannelAt(lower, at);
  if (first < 0) return;
  int last = first;
  if (at < lower.size() && lower[at] == '-') {
    ++at;
    last = ChannelAt(lower, at);
    if (last < first) return;
  }
  r.InterleavedFirst = first;
  r.InterleavedLast = last;
}

}  // namespace

uint8_t RealContentKind(std::string_view contentBase) {
  std::string v = Trim(contentBase);
  const size_t q = v.find('?');
  if (q != std::string::npos) v.resize(q);
  if (!v.empty() && v.back() == '/') v.pop_back();
  const size_t slash = v.rfind('/');
  const std::string name = slash == std::string::npos ? v : v.substr(slash + 1);
  if (EndsWithNoCase(name, ".ra") || EndsWithNoCase(name, ".rm") || EndsWithNoCase(name, ".rmvb")) return RealKindMedia;
  if (EndsWithNoCase(name, "smi") || EndsWithNoCase(name, "smil")) return RealKindSmil;
  if (EndsWithNoCase(name, ".mov")) return RealKindMov;
  if (EndsWithNoCase(name, ".mp4")) return RealKindMp4;
  if (EndsWithNoCase(name, ".mp3")) return RealKindMp3;
  if (EndsWithNoCase(name, ".swf")) return RealKindSwf;
  if (EndsWithNoCase(name, ".gif")) return RealKindGif;
  if (EndsWithNoCase(name, ".rp")) return RealKindRealPix;
  return RealKindMedia;
}

int RealServerLevel(std::string_view serverLine) {
  if (Contains(LowerCase(serverLine), "helix")) return 9;
  return serverLine.size() >= 28 && serverLine[27] == '9' ? 9 : 8;
}

TRealReply ReadRealReply(const TRtspMessage& m, std::string_view phase) {
  TRealReply r;
  r.ContentLength = m.ContentLength;
  if (!m.IsReply) {
    r.ServerCSeq = CSeqOf(m.Header("CSeq"));
    r.ServerSession = m.Header("Session");
    const std::string method = sqtext::UpperCase(m.StartLine.substr(0, m.StartLine.find(' ')));
    if (phase == RealPhaseSetup && method == "SET_PARAMETER") {
      r.ServerRequestSeen = true;
      r.End = TRealReplyEnd::Good;
    } else {
      r.End = TRealReplyEnd::ServerRequest;
    }
    return r;
  }
  bool good = false;
  bool error = false;
  // The status line and the header lines; "200 OK" counts only on a line that is not the last.
  const size_t count = m.Lines.size() + 1;
  for (size_t i = 0; i < count; ++i) {
    const std::string& line = i == 0 ? m.StartLine : m.Lines[i - 1];
    const std::string lower = LowerCase(line);
    if (phase == RealPhaseOptions && StartsWith(lower, "session:")) {
      r.HaveSession = true;
      r.Session = AfterColon(line);
    } else if (phase == RealPhaseDescribe && StartsWith(lower, "etag:")) {
      r.HaveETag = true;
      r.ETag = AfterColon(line);
    } else if (phase == RealPhaseDescribe && StartsWith(lower, "set-cookie:")) {
      const size_t c = line.find(':');
      const size_t semi = line.find(';', c + 1);
      r.HaveCookie = true;
      r.Cookie = line.substr(c + 1, semi == std::string::npos ? std::string::npos : semi - c - 1);
    } else if (phase == RealPhaseDescribe && StartsWith(lower, "content-base:")) {
      r.ContentKind = RealContentKind(AfterColon(line));
    } else if (phase == RealPhaseDescribe && StartsWith(lower, "location:")) {
      r.Location = AfterColon(line);
    } else if (StartsWith(lower, "realchallenge1")) {
      r.HaveChallenge = true;
      r.RealChallenge = AfterColon(line).substr(0, 32);
    } else if (Contains(line, "ALERT")) {
      r.Alert = true;
    } else if (StartsWith(lower, "server:")) {
      if (Contains(lower, "server: qtss")) {
        r.End = TRealReplyEnd::Stop;
        r.ServerLine = line;
        r.Text = RealTextNotRealServer;
        return r;
      }
      r.ServerLevel = RealServerLevel(line);
    } else if (Contains(lower, "401 unauthorized")) {
      r.AuthRequired = true;
    } else if (StartsWith(lower, "www-authenticate:")) {
      ReadAuthenticate(line, lower, r);
    } else if (phase == RealPhaseSetup && StartsWith(lower, "transport:")) {
      ReadInterleaved(lower, r);
    }
    if (Contains(line, "200 OK") && i + 1 < count) good = true;
    if (i == 0 && (StartsWith(line, "RTSP/1.0 4") || StartsWith(line, "RTSP/1.1 4") || StartsWith(line, "RTSP/1.0 5") ||
                   StartsWith(line, "RTSP/1.1 5")))
      error = true;
  }
  if (error) {
    r.End = TRealReplyEnd::Error;
    r.Text = RealTextError;
    return r;
  }
  if (phase == RealPhaseDescribe && r.ContentKind >= 0 && RealKindRefused(r.ContentKind)) {
    r.End = TRealReplyEnd::Stop;
    r.Text = RealTextNotSupported;
    return r;
  }
  if (good && phase == RealPhasePlay && r.Alert) good = false;
  r.End = good ? TRealReplyEnd::Good : TRealReplyEnd::NotGood;
  r.StartData = good && phase == RealPhasePlay;
  return r;
}
