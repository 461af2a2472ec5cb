#pragma once
// How far one capture round got into its presentation, judged from its frames alone (no I/O):
// the session asks it whether a round that ended holds the whole presentation, the builder
// which round to build. Per set-up track it follows the RTP time stamps (unwrapped, measured
// from the smallest one of the round, with the clock rate the description gives the track)
// and whether an RTCP BYE arrived on the track's RTCP channel.
//
// A round is whole when the presentation announces a length and
//   - every track ended: its BYE arrived, or its packets reach the end (the last time stamp
//     plus one packet step, within half a step of the announced length), and
//   - the packets of one track reach the end (within half a step; within QtByeSlackMs when
//     every track said BYE, for a server that rounds the length it announces; when no track's
//     clock rate is known, the BYEs alone).
// A time stamp more than QtTimeJumpSeconds from the track's one before is taken for damage and
// not counted. Without an announced length there is no end to reach: no round is whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

inline constexpr int64_t QtByeSlackMs = 1000;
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
  bool Whole() const;
  // How far every track got (ms): the least reach of the tracks with a known clock rate.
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
  double TrackReachMs(const Track& t) const;
  // Whether they reach the announced end within half a packet step, or within slackMs.
  bool Reaches(const Track& t, double slackMs = -1) const;
  std::vector<Track> tracks_;
  int64_t length_ms_ = 0;
  int64_t packets_ = 0;
};
