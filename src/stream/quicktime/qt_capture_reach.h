#pragma once
// How far one capture round got into its presentation, judged from its frames alone (no I/O):
// the session asks it how far a round that ended got and whether the server said goodbye, the
// builder how far the kept round got. Per set-up track it follows the RTP time stamps
// (unwrapped, measured from the smallest one of the round, with the clock rate the description
// gives the track) and whether an RTCP BYE arrived on the track's RTCP channel.
//
// A track reaches its last time stamp plus one packet step; the round holds what its furthest
// track reaches. A time stamp more than QtTimeJumpSeconds from the track's one before is taken
// for damage and not counted. Whether a round that ended is complete is JudgeQtRound's verdict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stream_end.h"
#include "stream/quicktime/qt_hdr_dump.h"

inline constexpr int64_t QtTimeJumpSeconds = 10;

// The RTP clock rate of a track of the plan: its medium's "a=rtpmap:" for its first payload
// type (else its first "a=rtpmap:"), else the rate of a static payload type; 0 when unknown.
uint32_t QtTrackClockRate(const TQtHdrPlan& plan, size_t track);

class TQtCaptureReach {
 public:
  explicit TQtCaptureReach(const TQtHdrPlan& plan);
  // One whole frame as received ("$", channel, length, packet).
  void Feed(const uint8_t* frame, size_t size);

  bool HasEnd() const { return length_ms_ > 0; }
  int64_t LengthMs() const { return length_ms_; }
  // Every set-up track's RTCP BYE arrived: the server ended the round.
  bool AllBye() const;
  // Some track has a known clock rate and packets, so the reach can be measured.
  bool Measurable() const;
  // How far the round got (ms): the furthest reach of the tracks with a known clock rate.
  int64_t ReachMs() const;
  // RTP packets counted on the tracks.
  int64_t Packets() const { return packets_; }
  // "12.30 s of 20.00 s" (for the logs).
  std::string Text() const;

 private:
  struct Track {
    int RtpChannel = 0, RtcpChannel = 1;
    uint32_t Clock = 0;
    bool Seen = false, Bye = false;
    uint32_t Last = 0;  // last counted time stamp as sent
    int64_t At = 0;     // it, unwrapped
    int64_t Min = 0, Max = 0;
    int64_t Step = 0;  // smallest rise between time stamps; 0 before one
  };
  // How far the track's packets reach (ms); negative when they cannot be measured.
  int64_t TrackReachMs(const Track& t) const;
  std::vector<Track> tracks_;
  int64_t length_ms_ = 0;
  int64_t packets_ = 0;
};

// The verdict on a round of a presentation with an announced length that ended by end, through
// JudgeStreamEnd: the server's end finishes the capture when the round reaches finishRate percent
// of the length; a network end, a stop or an unknown end never does. A round whose reach cannot
// be measured (no track's clock rate is known) is judged by its packets against no count.
TStreamEndJudgement JudgeQtRound(const TQtCaptureReach& reach, TQtRoundEnd end, int32_t finishRate);
