/*
 * Splits the bytes of an RTSP connection into messages and "$" frames. NextRtspItem names what
 * begins at a position without consuming anything; TRtspReader::Feed consumes the bytes of a
 * message and counts them in used. Feed gathers the head in head_, lets ParseHead turn it into
 * msg_, then appends body bytes until remaining_ is 0. The finished message has to be read before
 * the next Feed, which clears it.
 */
#include "stream/rtsp/rtsp_reply.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_text.h"

namespace {

bool IEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (sqtext::Lower(a[i]) != sqtext::Lower(b[i])) return false;
  return true;
}

bool IContains(std::string_view hay, std::string_view needle) {
  return sqtext::LowerCase(hay).find(sqtext::LowerCase(needle)) != std::string::npos;
}

std::string Trimmed(std::string_view v) { return sqtext::Trim(v); }

bool ParseLength(const std::string& text, int64_t& out) {
  // Eighteen digits stay below 10^18 and fit an int64_t, so the loop needs no overflow check. A
  // sign or a blank is refused, and out is left alone on failure.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// A request line begins with a method: capital letters or "_", then a blank.
bool LooksLikeMethod(const uint8_t* d, size_t len, bool& decided) {
  decided = false;
  for (size_t i = 0; i < len && i < 32; ++i) {
    const uint8_t c = d[i];
    if (c == ' ') {
      decided = true;
      return i > 0;
    }
    if (!((c >= 'A' && c <= 'Z') || c == '_')) {
      decided = true;
      return false;
    }
  }
  // Short input with no verdict yet, such as "OPTI", leaves decided false so that the caller waits
  // for more; 32 bytes without a blank settle it as no method.
  decided = len >= 32;
  return false;
}

}  // namespace

std::string TRtspMessage::Header(std::string_view name) const {
  for (const std::string& line : Lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (IEqual(Trimmed(std::string_view(line).substr(0, colon)), name)) return Trimmed(std::string_view(line).substr(colon + 1));
  }
  return {};
}

// Tells an empty header from a missing one, which Header returns alike; ParseHead needs this to
// refuse an empty Content-Length instead of taking it as absent.
bool TRtspMessage::HasHeader(std::string_view name) const {
  for (const std::string& line : Lines) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && IEqual(Trimmed(std::string_view(line).substr(0, colon)), name)) return true;
  }
  return false;
}

bool TRtspMessage::Mentions(std::string_view text) const {
  for (const std::string& line : Lines)
    if (IContains(line, text)) return true;
  return IContains(Body, text);
}

void TRtspReader::Reset() {
  stage_ = Stage::Head;
  head_.clear();
  remaining_ = 0;
  msg_ = TRtspMessage{};
}

bool TRtspReader::ParseHead() {
  msg_ = TRtspMessage{};
  size_t pos = 0;
  bool first = true;
  while (pos < head_.size()) {
    size_t end = head_.find("\r\n", pos);
    if (end == std::string::npos) end = head_.size();
    std::string line = head_.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    if (first) {
      msg_.StartLine = line;
      first = false;
    } else {
      msg_.Lines.push_back(std::move(line));
    }
  }
  const std::string start = sqtext::UpperCase(Trimmed(msg_.StartLine));
  msg_.IsReply = start.compare(0, 6, "RTSP/1") == 0;
  // In "RTSP/1.0 200 OK" the digits sit at index 9 to 11, hence at least 12 characters; anything
  // but three digits there leaves Status at 0.
  if (msg_.IsReply && msg_.StartLine.size() >= 12) {
    int64_t status = 0;
    if (ParseLength(msg_.StartLine.substr(9, 3), status)) msg_.Status = static_cast<int>(status);
  }
  if (msg_.HasHeader("Content-Length")) {
    int64_t n = 0;
    if (!ParseLength(msg_.Header("Content-Length"), n) || n > body_cap_) return false;
    msg_.ContentLength = n;
  }
  return true;
}

TRtspRead TRtspReader::Feed(const uint8_t* data, size_t len, size_t& used) {
  used = 0;
  if (stage_ == Stage::Bad) return TRtspRead::Invalid;
  if (stage_ == Stage::Done) Reset();
  if (stage_ == Stage::Head) {
    // Blank lines between messages are no message.
    while (head_.empty() && used < len && (data[used] == '\r' || data[used] == '\n')) ++used;
    // An interleaved frame behind them is no head either: it is left to the caller.
    if (head_.empty() && used < len && data[used] == '$') return TRtspRead::NeedMore;
    // The blank line may be split between two reads, "\r\n\r" in one and "\n" in the next, so the
    // search goes back over the last three bytes.
    const size_t from = head_.size() >= 3 ? head_.size() - 3 : 0;
    const size_t room = RtspHeadCap - head_.size();
    const size_t take = std::min(len - used, room);
    head_.append(reinterpret_cast<const char*>(data + used), take);
    const size_t end = head_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      used += take;
      if (head_.size() >= RtspHeadCap) {
        stage_ = Stage::Bad;
        return TRtspRead::Invalid;
      }
      return TRtspRead::NeedMore;
    }
    // Give back what lies behind the blank line.
    const size_t extra = head_.size() - (end + 4);
    used += take - extra;
    head_.resize(end + 4);
    if (!ParseHead()) {
      stage_ = Stage::Bad;
      return TRtspRead::Invalid;
    }
    remaining_ = msg_.ContentLength;
    stage_ = Stage::Body;
  }
  if (stage_ == Stage::Body) {
    // With a ContentLength of 0 this takes nothing, and the message completes in the same call as
    // its head.
    const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(len - used)));
    msg_.Body.append(reinterpret_cast<const char*>(data + used), take);
    used += take;
    remaining_ -= static_cast<int64_t>(take);
    if (remaining_ > 0) return TRtspRead::NeedMore;
    stage_ = Stage::Done;
    head_.clear();
    return TRtspRead::Message;
  }
  return TRtspRead::NeedMore;
}

TRtspItem NextRtspItem(const uint8_t* d, size_t len) {
  TRtspItem it;
  if (len == 0) return it;
  if (d[0] == '$') {
    if (len < 4) return it;
    const size_t l = static_cast<size_t>(d[2]) << 8 | d[3];
    // Size is set before the frame is known to be whole, so the caller can tell how much to wait
    // for: length bytes 05 DC give 1500 and a Size of 1504.
    it.Size = l + 4;
    if (len < l + 4) return it;
    it.Kind = TRtspItemKind::Frame;
    it.Channel = d[1];
    if (l >= 12) {
      it.RtpTime = static_cast<uint32_t>(d[8]) << 24 | static_cast<uint32_t>(d[9]) << 16 |
                   static_cast<uint32_t>(d[10]) << 8 | d[11];
      // The "$" head, the fixed RTP header, then 4 bytes for each contributing source counted in
      // the low four bits: a first RTP byte of 0x82 means 2, so the search starts at 24.
      const size_t head = 4 + 12 + 4 * static_cast<size_t>(d[4] & 0x0F);
      for (size_t i = head; i + 3 <= it.Size; ++i) {
        if (d[i] == 0x82 && d[i + 1] == 0 && d[i + 2] == 0) {
          it.PacketPos = i;
          break;
        }
      }
    }
    return it;
  }
  // Blank lines between messages go to the message reader, which skips them.
  if (d[0] == '\r' || d[0] == '\n') {
    it.Kind = TRtspItemKind::Message;
    return it;
  }
  static constexpr char Reply[] = "RTSP/";
  // Only the bytes at hand are compared, so "RT" stays NeedMore; a method starting with "R" is
  // judged below once it differs from "RTSP/".
  const size_t n = std::min(len, sizeof(Reply) - 1);
  if (std::memcmp(d, Reply, n) == 0) {
    if (n == sizeof(Reply) - 1) it.Kind = TRtspItemKind::Message;
    return it;
  }
  bool decided = false;
  const bool method = LooksLikeMethod(d, len, decided);
  if (!decided) return it;
  it.Kind = method ? TRtspItemKind::Message : TRtspItemKind::Invalid;
  return it;
}
