/*
 * Turns the frames of one round into a span of media time per track and has that span judged. The
 * constructor makes one record per planned track, in plan order, with its clock rate. Feed then
 * updates the record whose channel matches; frames must come in the order received, because each
 * time stamp is unwrapped against the one counted before it. The query methods only read these
 * records, so they may be called between frames, and JudgeQtRound turns them into the facts for
 * JudgeStreamEnd.
 */
#include "stream/quicktime/qt_capture_reach.h"

#include <algorithm>
#include <cstdio>

#include "platform/ascii_text.h"
#include "platform/big_endian.h"
#include "stream/quicktime/qt_replay_plan.h"

namespace {

// A decimal number of at most 9 digits at the start of s; -1 when there is none.
int64_t LeadingNumber(std::string_view s) {
  int64_t v = 0;
  size_t i = 0;
  while (i < s.size() && i < 9 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  // Payload type 0 is a real number, so "no digits" needs a value of its own: "0" gives 0, "" and
  // "x" give -1.
  return i == 0 ? -1 : v;
}

// Clock rates of the static payload types that have one.
uint32_t StaticClockRate(int64_t pt) {
  switch (pt) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 9:
    case 12:
    case 13:
    case 15:
    case 18: return 8000;
    case 6: return 16000;
    case 10:
    case 11: return 44100;
    case 16: return 11025;
    case 17: return 22050;
    case 14:
    case 25:
    case 26:
    case 28:
    case 31:
    case 32:
    case 33:
    case 34: return 90000;
    default: return 0;
  }
}

std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms / 1000);
  return text;
}

}  // namespace

uint32_t QtTrackClockRate(const TQtHdrPlan& plan, size_t track) {
  if (track >= plan.Tracks.size() || plan.Tracks[track].MediaIndex >= plan.Sdp.Media.size()) return 0;
  const TQtSdpMedia& m = plan.Sdp.Media[plan.Tracks[track].MediaIndex];
  if (m.FirstLine >= plan.SdpLines.size()) return 0;
  // "m=<media> <port> <proto> <fmt> ...": the first format.
  const std::string mline = sqtext::Trim(plan.SdpLines[m.FirstLine]);
  int64_t pt = -1;
  size_t field = 0, pos = 0;
  // Each pass moves pos to the start of the next field. In "m=audio 0 RTP/AVP 96" it goes to 8, 10
  // and 18, where 96 is read. With fewer fields pt stays -1.
  while (pos < mline.size() && field < 3) {
    pos = mline.find(' ', pos);
    if (pos == std::string::npos) break;
    while (pos < mline.size() && mline[pos] == ' ') ++pos;
    ++field;
  }
  if (field == 3 && pos < mline.size()) pt = LeadingNumber(std::string_view(mline).substr(pos));
  uint32_t first = 0;
  for (size_t i = m.FirstLine; i < m.FirstLine + m.LineCount && i < plan.SdpLines.size(); ++i) {
    const std::string line = sqtext::Trim(plan.SdpLines[i]);
    if (!sqtext::StartsWithNoCase(line, "a=rtpmap:")) continue;
    const std::string_view v = std::string_view(line).substr(9);
    const size_t slash = v.find('/');
    if (slash == std::string_view::npos) continue;
    const int64_t rate = LeadingNumber(v.substr(slash + 1));
    if (rate <= 0) continue;
    // Without the test on pt, an unreadable payload type on both sides would count as a match, as
    // both are -1 then.
    if (LeadingNumber(v) == pt && pt >= 0) return static_cast<uint32_t>(rate);
    if (first == 0) first = static_cast<uint32_t>(rate);
  }
  return first != 0 ? first : StaticClockRate(pt);
}

TQtCaptureReach::TQtCaptureReach(const TQtHdrPlan& plan) : length_ms_(plan.Sdp.LengthMs) {
  for (size_t k = 0; k < plan.Tracks.size(); ++k) {
    Track t;
    t.RtpChannel = plan.Tracks[k].RtpChannel;
    t.RtcpChannel = plan.Tracks[k].RtcpChannel;
    t.Clock = QtTrackClockRate(plan, k);
    tracks_.push_back(t);
  }
}

void TQtCaptureReach::Feed(const uint8_t* frame, size_t size) {
  if (size < 4) return;
  const uint8_t* packet = frame + 4;
  const size_t n = size - 4;
  for (Track& t : tracks_) {
    if (frame[1] == t.RtcpChannel) {
      t.Bye = t.Bye || QtRtcpHasBye(packet, n);
      return;
    }
    if (frame[1] != t.RtpChannel) continue;
    if (n < 12 || packet[0] >> 6 != 2) return;
    const uint32_t time = ReadBe32(packet + 4);
    ++packets_;
    if (!t.Seen) {
      t.Seen = true;
      t.Last = time;
      return;
    }
    // The unsigned difference read as signed survives the 32-bit wrap: from 0xFFFFFF00 to
    // 0x00000100 is a rise of 512. A packet that arrives late gives a negative rise.
    const int64_t rise = static_cast<int32_t>(time - t.Last);
    // Last stays as it was, so one damaged stamp does not shift the packets after it. The packet
    // is already in packets_ by then. Without a clock rate there is no limit to test against.
    if (t.Clock > 0 && (rise > QtTimeJumpSeconds * t.Clock || -rise > QtTimeJumpSeconds * t.Clock)) return;
    t.Last = time;
    t.At += rise;
    t.Min = std::min(t.Min, t.At);
    t.Max = std::max(t.Max, t.At);
    if (rise > 0 && (t.Step == 0 || rise < t.Step)) t.Step = rise;
    return;
  }
}

// Step stands for the time the last packet itself covers. At clock 90000, stamps 0, 3000 and 6000
// give (6000 - 0 + 3000) * 1000 / 90000 = 100 ms. A single packet gives 0, which still counts as
// measured.
int64_t TQtCaptureReach::TrackReachMs(const Track& t) const {
  if (t.Clock == 0 || !t.Seen) return -1;
  return (t.Max - t.Min + t.Step) * 1000 / t.Clock;
}

bool TQtCaptureReach::AllBye() const {
  if (tracks_.empty()) return false;
  for (const Track& t : tracks_)
    if (!t.Bye) return false;
  return true;
}

bool TQtCaptureReach::Measurable() const {
  for (const Track& t : tracks_)
    if (TrackReachMs(t) >= 0) return true;
  return false;
}

// Starting from 0 hides the -1 of tracks that cannot be measured, so 0 alone does not tell whether
// there was a measure; Measurable does.
int64_t TQtCaptureReach::ReachMs() const {
  int64_t furthest = 0;
  for (const Track& t : tracks_) furthest = std::max(furthest, TrackReachMs(t));
  return furthest;
}

std::string TQtCaptureReach::Text() const {
  return Seconds(static_cast<double>(ReachMs())) + " s of " + Seconds(static_cast<double>(length_ms_)) + " s";
}

TStreamEndJudgement JudgeQtRound(const TQtCaptureReach& reach, TQtRoundEnd end, int32_t finishRate) {
  TStreamEndFacts f;
  f.Kind = end == TQtRoundEnd::Server ? TStreamEndKind::ServerEnd : TStreamEndKind::NetworkEnd;
  f.FinishRate = finishRate;
  if (reach.Measurable()) {
    f.Measure = TStreamMeasure::Milliseconds;
    f.Held = reach.ReachMs();
    f.Announced = reach.LengthMs();
  } else {
    f.Measure = TStreamMeasure::Packets;
    f.Held = reach.Packets();
  }
  return JudgeStreamEnd(f);
}
