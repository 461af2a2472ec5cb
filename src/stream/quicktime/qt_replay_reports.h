#pragma once
// The RTCP sender reports of a capture's replay (no I/O). libavformat's RTP reader times a packet
// of a track from the track's latest sender report: the report's wall clock, counted from the
// first report of any track and rounded to the track's tick, plus the packet's RTP distance from
// the report's time stamp; until a track's own first report it counts from its first packet. A
// server's reports hold their RTP clocks only to within a tick or so, and a track whose first
// report comes after its first packets changes from the one count to the other, so the recorded
// reports would move packets by a tick here and there.
//
// The replay therefore opens with one report per track, at the track's first RTP time stamp, and
// gives every recorded report of the first round the wall clock of its RTP time stamp on that
// count, so that each of them yields the same times: every track's times are one offset (its
// start apart from the first picture track's, by the recorded reports, in whole ticks) plus its
// exact RTP distances. A track without a known clock rate, a recorded report or an RTP packet
// keeps its reports as recorded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

// The wall clock of a number of ticks of the given rate, in the NTP format of a sender report
// (2^-32 s), rounded to the nearest unit; negative tick counts give the clock before 0 (modulo
// 2^64). Rounded back to the rate it gives the ticks exactly.
uint64_t QtNtpOfTicks(int64_t ticks, uint32_t rate);

class TQtReplayReports {
 public:
  explicit TQtReplayReports(const TQtHdrPlan& plan);
  // A frame of the first round as recorded ("$", channel, length, packet), read ahead of the
  // replay: each track's first RTP time stamp and source, and its first sender report.
  void Learn(const uint8_t* frame, size_t size);
  // Every track with a known clock rate has both: no further frame can tell more.
  bool Learned() const;
  // Fixes the count for the tracks set up (setUp[k]) and gives the opening reports, each an
  // RTCP packet for its track, in the order they go out.
  struct TReport {
    size_t Track;
    std::string Packet;
  };
  std::vector<TReport> Open(const std::vector<bool>& setUp);
  // An RTP packet of a track as it goes out (time stamps as sent).
  void Sent(size_t track, const uint8_t* rtp, size_t size);
  // An RTCP packet of a track as it goes out: its sender reports get their time stamp's clock.
  void Rewrite(size_t track, uint8_t* rtcp, size_t size) const;

 private:
  struct Track {
    uint32_t Clock = 0;
    bool Video = false;  // its medium is "m=video"
    bool HasFirst = false, HasReport = false, Counted = false;
    uint32_t First = 0, Ssrc = 0;  // the first RTP packet's time stamp and source
    uint64_t ReportNtp = 0;        // the first recorded sender report
    uint32_t ReportTime = 0;
    int64_t Offset = 0;    // ticks of the track's first packet after the one the count starts at
    uint32_t Last = 0;     // the last RTP time stamp sent
    int64_t Distance = 0;  // it, unwrapped, from First
  };
  const TQtHdrPlan& plan_;
  std::vector<Track> tracks_;
  uint64_t origin_ = 0;  // the wall clock the count starts at
};
