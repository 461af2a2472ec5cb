/*
 * Writes the RTSP exchange as length-counted text blocks, reads them back and derives from them
 * what a build replays. ReadQtHdr splits the text into blocks, and PlanQtBuild picks the
 * description, pairs the SETUP blocks with its media and settles a channel pair per track. Damaged
 * input is not reported as such: reading stops there and the plan is made from the blocks before
 * it, with Error set when they yield no track.
 */
#include "stream/quicktime/qt_hdr_dump.h"

#include <algorithm>

#include "platform/ascii_text.h"

namespace {

constexpr std::string_view BlockNames[] = {"DESCRIBE", "DESCRIBE_R", "SETUP", "SETUP_R", "PLAY", "PLAY_R", "END"};
// Indexed by TQtRoundEnd in both directions, so the order must match the enum's.
constexpr std::string_view EndNames[] = {"unknown", "server", "network", "stop"};

bool KnownName(std::string_view name) {
  return std::find(std::begin(BlockNames), std::end(BlockNames), name) != std::end(BlockNames);
}

// A decimal of 1 to 10 digits.
bool ReadCount(std::string_view text, size_t& n) {
  // Ten digits stay far below the range of uint64_t, so the sum cannot overflow.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  n = static_cast<size_t>(v);
  return true;
}

bool ReadChannel(std::string_view text, int& ch) {
  size_t n = 0;
  if (!ReadCount(text, n) || n > 255) return false;
  ch = static_cast<int>(n);
  return true;
}

// Keys and values match in any case. An unknown end or a rate above 100 is passed over, which
// leaves the plan's value as it was.
void ReadEnd(const std::vector<std::string>& lines, TQtHdrPlan& plan) {
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = sqtext::Trim(std::string_view(line).substr(0, colon));
    const std::string value = sqtext::Trim(std::string_view(line).substr(colon + 1));
    size_t rate = 0;
    if (sqtext::EqualNoCase(key, "End")) {
      for (size_t i = 0; i < std::size(EndNames); ++i)
        if (sqtext::EqualNoCase(value, EndNames[i])) plan.End = static_cast<TQtRoundEnd>(i);
    } else if (sqtext::EqualNoCase(key, "Finish-Rate") && ReadCount(value, rate) && rate <= 100) {
      plan.FinishRate = static_cast<int32_t>(rate);
    }
  }
}

}  // namespace

std::vector<std::string> QtEndLines(TQtRoundEnd end, int32_t finishRate) {
  return {"End: " + std::string(EndNames[static_cast<size_t>(end)]),
          "Finish-Rate: " + std::to_string(std::clamp<int32_t>(finishRate, 0, 100))};
}

std::string QtHdrBlock(std::string_view name, const std::vector<std::string>& lines) {
  size_t n = 0;
  // The two extra bytes are each line's CR LF: "End: server" (11) and "Finish-Rate: 100" (16) make
  // 13 + 18, so the marker reads "[END:31]".
  for (const std::string& line : lines) n += line.size() + 2;
  std::string b = "[" + std::string(name) + ":" + std::to_string(n) + "]\r\n";
  b.reserve(b.size() + n);
  for (const std::string& line : lines) b += line + "\r\n";
  return b;
}

std::vector<std::string> QtReplyHeadLines(const TRtspMessage& reply) {
  std::vector<std::string> lines{reply.StartLine};
  lines.insert(lines.end(), reply.Lines.begin(), reply.Lines.end());
  return lines;
}

std::vector<TQtHdrBlock> ReadQtHdr(std::string_view text) {
  std::vector<TQtHdrBlock> blocks;
  if (text.size() > QtHdrSizeCap) return blocks;
  size_t pos = 0;
  while (pos < text.size() && blocks.size() < QtHdrBlockCap) {
    const size_t eol = text.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    const std::string_view marker = text.substr(pos, eol - pos);
    const size_t colon = marker.find(':');
    // With "[" in front and "]" at the back, the colon lies strictly between them, which keeps the
    // substr lengths below from wrapping.
    if (marker.size() < 4 || marker.front() != '[' || marker.back() != ']' || colon == std::string_view::npos) break;
    TQtHdrBlock b;
    b.Name = std::string(marker.substr(1, colon - 1));
    size_t n = 0;
    if (!KnownName(b.Name) || !ReadCount(marker.substr(colon + 1, marker.size() - colon - 2), n)) break;
    const size_t from = eol + 2;
    // The count is compared with what is left rather than added to from, so a huge one cannot
    // overflow. A body must end in CR LF for the line loop to find each end; a count of 1 fails
    // here too, since the two bytes tested then begin with the marker's LF.
    if (n > text.size() - from || (n > 0 && text.substr(from + n - 2, 2) != "\r\n")) break;
    const std::string_view body = text.substr(from, n);
    size_t p = 0;
    while (p < body.size()) {
      const size_t e = body.find("\r\n", p);  // the body ends with CR LF, so one is found
      b.Lines.emplace_back(body.substr(p, e - p));
      p = e + 2;
    }
    blocks.push_back(std::move(b));
    // The next marker is expected right behind the counted bytes, so a wrong count ends the
    // reading at the next round of the loop.
    pos = from + n;
  }
  return blocks;
}

// "RTP/AVP/TCP;interleaved=2-3" gives 2 and 3, and "interleaved=4" gives 4 and 5. rtp and rtcp are
// written only on success, so a caller's defaults survive a bad value.
bool QtInterleavedChannels(std::string_view transport, int& rtp, int& rtcp) {
  const std::string lower = sqtext::LowerCase(transport);
  const size_t at = lower.find("interleaved=");
  if (at == std::string::npos) return false;
  std::string_view v = std::string_view(lower).substr(at + 12);
  v = v.substr(0, v.find(';'));
  const size_t dash = v.find('-');
  int a = 0, b = 0;
  if (!ReadChannel(sqtext::Trim(v.substr(0, dash)), a)) return false;
  if (dash == std::string_view::npos) {
    // A lone 255 leaves no channel above it for RTCP.
    if (a == 255) return false;
    b = a + 1;
  } else if (!ReadChannel(sqtext::Trim(v.substr(dash + 1)), b)) {
    return false;
  }
  rtp = a;
  rtcp = b;
  return true;
}

// Works in three passes: find the last DESCRIBE_R, walk the blocks behind it for tracks and the
// END block, then give channels to the tracks whose reply named none. The last description wins
// because the set-ups that count are those that follow it.
TQtHdrPlan PlanQtBuild(const std::vector<TQtHdrBlock>& blocks) {
  TQtHdrPlan plan;
  size_t describe = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].Name == "DESCRIBE_R") describe = i;
  if (describe == blocks.size()) {
    plan.Error = "The capture dump holds no session description";
    return plan;
  }
  // The reply's head comes first; the description starts at its "v=" line.
  const std::vector<std::string>& lines = blocks[describe].Lines;
  size_t first = 0;
  while (first < lines.size() && !sqtext::StartsWith(lines[first], "v=")) ++first;
  for (size_t i = first; i < lines.size(); ++i) plan.SdpLines.push_back(QtLineText(lines[i]));
  plan.Sdp = ReadQtSdp(plan.SdpLines);

  // Set-ups are matched to media by order, not by the address they ask for: the first SETUP
  // belongs to the first medium with a control, the second to the next. Media without a control
  // are skipped.
  std::vector<size_t> controlled;
  for (size_t m = 0; m < plan.Sdp.Media.size() && controlled.size() < QtMaxTracks; ++m)
    if (!plan.Sdp.Media[m].Control.empty()) controlled.push_back(m);
  bool setupsDone = false;  // a SETUP beyond the tracks ends the reading of the set-ups
  for (size_t i = describe + 1; i < blocks.size(); ++i) {
    // Tested before setupsDone, so the END block is still read after surplus set-ups.
    if (blocks[i].Name == "END") {
      ReadEnd(blocks[i].Lines, plan);
    } else if (setupsDone) {
      continue;
    } else if (blocks[i].Name == "SETUP") {
      if (plan.Tracks.size() == controlled.size()) {
        setupsDone = true;
        continue;
      }
      TQtTrackPlan t;
      t.MediaIndex = controlled[plan.Tracks.size()];
      t.Control = plan.Sdp.Media[t.MediaIndex].Control;
      plan.Tracks.push_back(t);
    } else if (blocks[i].Name == "SETUP_R" && !plan.Tracks.empty() && !plan.Tracks.back().ChannelsFromReply) {
      for (const std::string& line : blocks[i].Lines) {
        // A reply belongs to the latest SETUP. Once that track has its channels, further replies
        // leave them alone.
        TQtTrackPlan& t = plan.Tracks.back();
        if (sqtext::StartsWithNoCase(line, "transport:") &&
            QtInterleavedChannels(std::string_view(line).substr(10), t.RtpChannel, t.RtcpChannel)) {
          t.ChannelsFromReply = true;
          break;
        }
      }
    }
  }
  if (plan.Tracks.empty()) {
    plan.Error = controlled.empty() ? "The session description names no track" : "The capture dump holds no SETUP";
    return plan;
  }
  // Channels from a reply count for every other track, assumed ones only for tracks already
  // passed; the defaults of tracks still to come must not block a pair.
  auto taken = [&plan](int ch, size_t self) {
    for (size_t j = 0; j < plan.Tracks.size(); ++j) {
      const TQtTrackPlan& o = plan.Tracks[j];
      if (j != self && (o.ChannelsFromReply || j < self) && (o.RtpChannel == ch || o.RtcpChannel == ch)) return true;
    }
    return false;
  };
  for (size_t k = 0; k < plan.Tracks.size(); ++k) {
    TQtTrackPlan& t = plan.Tracks[k];
    if (t.ChannelsFromReply) continue;
    // If the second track's reply gave 0-1 and the first has none, the first starts at 0, finds it
    // taken and gets 2-3.
    int ch = static_cast<int>(2 * k);
    while (ch < 254 && (taken(ch, k) || taken(ch + 1, k))) ch += 2;
    if (ch >= 254) ch = 0;
    t.RtpChannel = ch;
    t.RtcpChannel = ch + 1;
  }
  return plan;
}
