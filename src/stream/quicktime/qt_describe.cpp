/*
 * Reads a DESCRIBE reply as plain text. ReadQtDescribe drives the rest: it copies the reply's
 * lines for the dump, strips the carriage returns, has ReadQtSdp collect media, controls and
 * ranges, and gives the same stripped lines to QtFileLines. The media hold line indexes and not
 * text, so they must be used with the list of lines they were read from. The body is read even
 * when the reply is not accepted, so Accepted has to be looked at first.
 */
#include "stream/quicktime/qt_describe.h"

#include <algorithm>

#include "platform/ascii_text.h"

namespace {

void ReadRange(const std::string& value, TQtSdp& sdp) {
  // value: what follows "a=range:npt="
  const size_t dash = value.find('-');
  if (dash == std::string::npos) return;
  const std::string start = sqtext::Trim(value.substr(0, dash));
  int64_t end = 0;
  // An open range such as "0-" leaves an empty text here, which QtSecondsToMs refuses, so ended is
  // false.
  const bool ended = QtSecondsToMs(sqtext::Trim(value.substr(dash + 1)), end);
  if (sqtext::EqualNoCase(start, "now")) {
    sdp.Live = true;
    if (ended) sdp.LengthMs = std::max(sdp.LengthMs, end);
    return;
  }
  int64_t from = 0;
  if (!QtSecondsToMs(start, from)) return;
  // DurationMs follows the last range read, while LengthMs keeps the longest. "10-30.5" sets
  // DurationMs to 30500 and gives a length of 20500.
  sdp.DurationMs = ended ? end : 0;
  if (ended && end > from) sdp.LengthMs = std::max(sdp.LengthMs, end - from);
}

}  // namespace

bool QtSecondsToMs(const std::string& text, int64_t& ms) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // Twelve digits keep v * 1000 far inside 64 bits.
  if (whole.empty() || whole.size() > 12) return false;
  int64_t v = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  int64_t f = 0, scale = 100;
  for (char c : frac) {
    if (c < '0' || c > '9') return false;
    // The scale runs 100, 10, 1 and then 0, so "1.2345" gives 1234. Digits after the third add
    // nothing but must still be digits.
    if (scale > 0) f += (c - '0') * scale;
    scale /= 10;
  }
  ms = v * 1000 + f;
  return true;
}

std::vector<std::string> TQtSdp::Controls() const {
  std::vector<std::string> r;
  for (const TQtSdpMedia& m : Media)
    if (!m.Control.empty()) r.push_back(m.Control);
  return r;
}

std::vector<std::string> QtSetupControls(const TQtSdp& sdp) {
  std::vector<std::string> c = sdp.Controls();
  if (c.size() > QtMaxTracks) c.resize(QtMaxTracks);
  return c;
}

std::vector<std::string> QtFileLines(const std::vector<std::string>& lines, const TQtSdp& sdp) {
  std::vector<std::string> out{"length " + std::to_string(sdp.LengthMs)};
  size_t tracks = 0;
  for (const TQtSdpMedia& m : sdp.Media) {
    if (m.Control.empty()) continue;
    // Only media with a control are counted, which keeps this to the same tracks that
    // QtSetupControls picks.
    if (++tracks > QtMaxTracks) break;
    for (size_t i = m.FirstLine; i < m.FirstLine + m.LineCount && i < lines.size(); ++i) {
      const std::string line = sqtext::Trim(lines[i]);
      if (i == m.FirstLine) {
        // "m=<media> <port> <proto> <formats>": the port is the session's.
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        // The second part begins with its own space: "m=video 5004 RTP/AVP 96" becomes "m=video
        // RTP/AVP 96".
        out.push_back(b == std::string::npos ? line : line.substr(0, a) + line.substr(b));
      } else if (sqtext::StartsWithNoCase(line, "a=rtpmap:") || sqtext::StartsWithNoCase(line, "a=fmtp:")) {
        out.push_back(line);
      }
    }
  }
  return out;
}

bool QtOnDemandTracks(const TQtSdp& sdp) { return !sdp.Live && !sdp.StreamIdControls && sdp.DurationMs > 0; }

TQtSdp ReadQtSdp(const std::vector<std::string>& lines) {
  TQtSdp sdp;
  bool dropping = false;  // media past the cap
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = sqtext::Trim(lines[i]);
    if (sqtext::StartsWithNoCase(line, "m=")) {
      dropping = sdp.Media.size() >= QtSdpMediaCap;
      if (!dropping) sdp.Media.push_back(TQtSdpMedia{{}, i, 0});
    }
    // The section grows with each line up to the next "m=". Lines of a medium past the cap must
    // not be added to the last one kept, and the same goes for its control below.
    if (!sdp.Media.empty() && !dropping) sdp.Media.back().LineCount = i + 1 - sdp.Media.back().FirstLine;
    if (sqtext::StartsWithNoCase(line, "a=range:npt=")) {
      ReadRange(line.substr(12), sdp);
    } else if (sqtext::StartsWithNoCase(line, "a=control:")) {
      const std::string value = sqtext::Trim(line.substr(10));
      if (sqtext::StartsWithNoCase(value, "streamid")) sdp.StreamIdControls = true;
      if (!sdp.Media.empty() && !dropping && sdp.Media.back().Control.empty()) sdp.Media.back().Control = value;
    }
  }
  return sdp;
}

std::vector<std::string> SplitQtBodyLines(const std::string& body) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    lines.push_back(body.substr(pos, end - pos));
    // A line feed at the very end starts no further line: "a\nb\n" gives two lines.
    pos = end + 1;
  }
  return lines;
}

std::string QtLineText(const std::string& line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

TQtDescription ReadQtDescribe(const TRtspMessage& reply) {
  TQtDescription d;
  d.Accepted = reply.IsReply && reply.Status == 200 &&
               static_cast<int64_t>(reply.Body.size()) == reply.ContentLength;
  d.DumpLines.push_back(reply.StartLine);
  d.DumpLines.insert(d.DumpLines.end(), reply.Lines.begin(), reply.Lines.end());
  const std::vector<std::string> body = SplitQtBodyLines(reply.Body);
  d.DumpLines.insert(d.DumpLines.end(), body.begin(), body.end());
  std::vector<std::string> text;
  text.reserve(body.size());
  for (const std::string& line : body) text.push_back(QtLineText(line));
  d.Sdp = ReadQtSdp(text);
  d.FileLines = QtFileLines(text, d.Sdp);
  return d;
}
