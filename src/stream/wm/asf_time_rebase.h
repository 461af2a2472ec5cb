#pragma once
// Live ASF time rebasing: before a live data packet is written, its send time is moved so that
// the connection's first packet is sent at 0, and each payload's presentation time so that the
// first payload is presented at the preroll. Packets are rewritten in place; their length never
// changes. No I/O; bounded by the packet's bytes.
//
// The packet layout is the usual one (error-correction data 82 00 00, property flags 0x5D,
// 16-bit payload lengths), for the seven length-type flag values of IsRebasedLayout; any other
// packet is left unchanged. Times that would leave 0..2^32-1 are clamped (a send time before the
// first one becomes 0, a presentation time before preroll - first becomes 0) and a clamped time
// never raises the duration.
#include <cstddef>
#include <cstdint>

// A send time more than this (ms) below the packet before it is the server's clock starting
// again: the times go on behind the ones written (TimeOffset grows by the jump). Smaller steps
// back are packets out of order and keep the clamping below.
inline constexpr int64_t AsfClockJumpBackMs = 5000;

// One set per connection; cleared when the control loop starts a connection.
struct TAsfRebaseState {
  uint8_t HaveFirstSendTime = 0;
  uint32_t FirstSendTime = 0;
  uint8_t HaveFirstPresTime = 0;
  uint32_t FirstPresTime = 0;
  uint32_t CurSendTime = 0;  // the last send time read
  uint32_t CurPresTime = 0;  // the last presentation time read
  // Added to every rebased time: a recording that goes on in the same file after a reconnect
  // starts behind what it already holds, and a clock that went back goes on behind what was
  // written. Not cleared with the first times.
  int64_t TimeOffset = 0;
};

struct TAsfRebaseResult {
  bool Rebased = false;  // the packet had a handled layout
  int Payloads = 0;      // presentation times rewritten
};

// Rewrites the n bytes of one packet. duration (ms) grows to the largest time written that was
// not clamped.
TAsfRebaseResult RebaseLiveAsfPacket(uint8_t* pkt, size_t n, int32_t preroll, int64_t& duration,
                                     TAsfRebaseState& state);

// The TimeOffset for a live recording that goes on in a file holding recordedMs of stream
// (its Duration): the next first payload is presented right after the last one recorded.
int64_t LiveContinuationOffset(int64_t recordedMs, int32_t preroll);
