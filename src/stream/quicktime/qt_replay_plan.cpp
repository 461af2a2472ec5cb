/*
 * Derives from a capture's plan what a replay serves: a description cut down to the captured
 * tracks, a lookup from recorded channel to track, and the joining of rounds. The joining edits
 * RTP headers in place and depends on frame order, since the values last sent on a track fix the
 * shift of its next round.
 */
#include "stream/quicktime/qt_replay_plan.h"

#include "platform/ascii_text.h"
#include "platform/big_endian.h"

namespace {

bool Dropped(const std::string& line) {
  const std::string t = sqtext::Trim(line);
  return sqtext::StartsWithNoCase(t, "a=control:") || sqtext::StartsWithNoCase(t, "a=range:");
}

}  // namespace

std::string QtReplaySdp(const TQtHdrPlan& plan) {
  std::string sdp;
  const size_t sessionEnd = plan.Sdp.Media.empty() ? plan.SdpLines.size() : plan.Sdp.Media.front().FirstLine;
  for (size_t i = 0; i < sessionEnd && i < plan.SdpLines.size(); ++i)
    if (!Dropped(plan.SdpLines[i])) sdp += plan.SdpLines[i] + "\r\n";
  sdp += "a=control:*\r\n";
  for (size_t k = 0; k < plan.Tracks.size(); ++k) {
    const TQtSdpMedia& m = plan.Sdp.Media[plan.Tracks[k].MediaIndex];
    for (size_t i = m.FirstLine; i < m.FirstLine + m.LineCount && i < plan.SdpLines.size(); ++i)
      if (!Dropped(plan.SdpLines[i])) sdp += plan.SdpLines[i] + "\r\n";
    // The number is the position in plan.Tracks plus one; the server matches SETUP targets against
    // the same numbering.
    sdp += "a=control:track" + std::to_string(k + 1) + "\r\n";
  }
  return sdp;
}

bool QtRtcpHasBye(const uint8_t* rtcp, size_t size) {
  constexpr uint8_t Bye = 203;
  size_t pos = 0;
  while (pos + 4 <= size) {
    if (rtcp[pos + 1] == Bye) return true;
    // The length field counts 32-bit words after the first one: 6 moves on by 28 bytes. Even 0
    // moves on by 4, so the walk ends.
    pos += 4 + 4 * (static_cast<size_t>(rtcp[pos + 2]) << 8 | rtcp[pos + 3]);
  }
  return false;
}

int QtTrackOfChannel(const TQtHdrPlan& plan, int channel, bool& rtcp) {
  for (size_t k = 0; k < plan.Tracks.size(); ++k) {
    if (plan.Tracks[k].RtpChannel == channel) {
      rtcp = false;
      return static_cast<int>(k);
    }
    if (plan.Tracks[k].RtcpChannel == channel) {
      rtcp = true;
      return static_cast<int>(k);
    }
  }
  return -1;
}

bool TQtRoundJoin::Rewrite(uint8_t* frame, size_t size, size_t track, bool rtcp) {
  if (track >= tracks_.size()) return false;
  if (rtcp) return round_ == 0 && (rounds_ <= 1 || !QtRtcpHasBye(frame + 4, size - 4));
  if (size < 4 + 12) return true;  // no RTP header to go on from
  Track& t = tracks_[track];
  uint8_t* rtp = frame + 4;
  uint16_t seq = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
  uint32_t time = ReadBe32(rtp + 4);
  if (round_ > 0 && t.Seen) {
    if (!t.Shifted) {
      // A round's first packet fixes both shifts for the whole round, which keeps its inner gaps.
      // After LastSeq 65535, a recorded 500 gives shift 65036 and goes out as 0.
      t.SeqShift = static_cast<uint16_t>(t.LastSeq + 1 - seq);
      t.TimeShift = t.LastTime + (t.Step > 0 ? t.Step : 1) - time;
      t.Shifted = true;
    }
    seq = static_cast<uint16_t>(seq + t.SeqShift);
    time += t.TimeShift;
    rtp[2] = static_cast<uint8_t>(seq >> 8);
    rtp[3] = static_cast<uint8_t>(seq);
    StoreBe32(rtp + 4, time);
    StoreBe32(rtp + 8, t.Ssrc);
  } else if (!t.Seen) {
    t.Ssrc = ReadBe32(rtp + 8);
  }
  if (t.Seen) {
    // Modulo 2^32, so a wrap still counts as forward; equal or backward time stamps leave Step
    // alone.
    const uint32_t step = time - t.LastTime;
    if (step > 0 && step < 0x80000000u) t.Step = step;
  }
  t.Seen = true;
  t.LastSeq = seq;
  t.LastTime = time;
  return true;
}
