#pragma once
// What the replay of a capture serves, without I/O: the description it answers DESCRIBE with,
// the track a recorded frame belongs to, and the rewriting that joins capture rounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/quicktime/qt_hdr_dump.h"

// The recorded description reduced to the captured tracks, each with the control "track" + its
// number (1-based) and the session-level control "*"; range lines are left out (the replay
// starts at 0 and ends with its last frame). Lines end with CR LF.
std::string QtReplaySdp(const TQtHdrPlan& plan);

// True when an RTCP compound packet holds a BYE.
bool QtRtcpHasBye(const uint8_t* rtcp, size_t size);

// The track (0-based) a recorded channel belongs to, and whether it is the track's RTCP
// channel; -1 when no track has the channel.
int QtTrackOfChannel(const TQtHdrPlan& plan, int channel, bool& rtcp);

// Joins the rounds of a capture into one stream per track: in a later round every RTP packet of
// a track gets sequence numbers and time stamps that go on from the round before (one packet
// step after its last time stamp) and the first round's SSRC; RTCP packets of later rounds are
// dropped, their clock would not match the rewritten time stamps, and so is an RTCP BYE of the
// first round when more rounds follow (a reader would end the stream there).
class TQtRoundJoin {
 public:
  TQtRoundJoin(size_t tracks, size_t rounds) : tracks_(tracks), rounds_(rounds) {}
  void StartRound() {
    ++round_;
    for (Track& t : tracks_) t.Shifted = false;
  }
  // frame: a whole frame, head included. False when the frame is to be dropped.
  bool Rewrite(uint8_t* frame, size_t size, size_t track, bool rtcp);

 private:
  struct Track {
    bool Seen = false, Shifted = false;
    uint16_t LastSeq = 0, SeqShift = 0;
    uint32_t LastTime = 0, Step = 0, TimeShift = 0, Ssrc = 0;
  };
  std::vector<Track> tracks_;
  size_t rounds_;
  size_t round_ = 0;
};
