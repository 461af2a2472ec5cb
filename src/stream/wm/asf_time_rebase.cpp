#include "stream/wm/asf_time_rebase.h"

#include <algorithm>

#include "stream/wm/asf_bytes.h"
#include "stream/wm/asf_packet_layout.h"

namespace {

constexpr int64_t MaxTime = 0xFFFFFFFFll;

void Store(uint8_t* at, int64_t t, int64_t& duration) {
  bool clamped = false;
  if (t < 0) {
    t = 0;
    clamped = true;
  } else if (t > MaxTime) {
    t = MaxTime;
    clamped = true;
  }
  WriteLe32(at, static_cast<uint32_t>(t));
  if (!clamped && t > duration) duration = t;
}

// Rebases the presentation time at byte pos (4 bytes inside the packet). The first one read
// on the connection becomes the reference when first is true.
void RebasePresTime(uint8_t* pkt, size_t pos, bool mayBeFirst, int32_t preroll, int64_t& duration,
                    TAsfRebaseState& s) {
  const uint32_t cur = ReadLe32(pkt + pos);
  s.CurPresTime = cur;
  int64_t t;
  if (!s.HaveFirstPresTime && mayBeFirst) {
    s.FirstPresTime = cur;
    s.HaveFirstPresTime = 1;
    t = static_cast<int64_t>(preroll) + s.TimeOffset;
  } else if (!s.HaveFirstPresTime) {
    return;
  } else {
    t = static_cast<int64_t>(preroll) + (static_cast<int64_t>(cur) - static_cast<int64_t>(s.FirstPresTime)) + s.TimeOffset;
  }
  Store(pkt + pos, t, duration);
}

bool Fits(size_t pos, size_t len, size_t n) { return pos <= n && len <= n - pos; }

// Position of a payload's presentation time by its replicated-data length r, relative to the
// r byte (r at 0, offset field at -4); false when r holds none.
bool PresTimeOffset(uint8_t r, long& rel) {
  if (r == 8 || r == 10) {
    rel = 5;
    return true;
  }
  if (r == 1) {
    rel = -4;
    return true;
  }
  return false;
}

}  // namespace

TAsfRebaseResult RebaseLiveAsfPacket(uint8_t* pkt, size_t n, int32_t preroll, int64_t& duration,
                                     TAsfRebaseState& s) {
  TAsfRebaseResult res;
  if (n < 4 || !IsRebasedLayout(pkt[3])) return res;
  const TAsfPacketLayout l = AsfPacketLayoutOf(pkt[3]);
  const size_t sendPos = static_cast<size_t>(l.SendTimePos);
  if (!Fits(sendPos, 4, n)) return res;
  res.Rebased = true;

  // Send time. A clock that went back far (a looped or restarted stream) goes on behind the
  // times already written, send and presentation times alike.
  const uint32_t cur = ReadLe32(pkt + sendPos);
  if (!s.HaveFirstSendTime) {
    s.FirstSendTime = cur;
    s.HaveFirstSendTime = 1;
  } else if (static_cast<int64_t>(s.CurSendTime) - cur > AsfClockJumpBackMs) {
    s.TimeOffset += static_cast<int64_t>(s.CurSendTime) - cur + 1;
  }
  s.CurSendTime = cur;
  Store(pkt + sendPos, static_cast<int64_t>(cur) - static_cast<int64_t>(s.FirstSendTime) + s.TimeOffset, duration);

  // First payload.
  const size_t rPos = static_cast<size_t>(l.ReplicatedLenPos);
  if (!Fits(rPos, 1, n)) return res;
  uint8_t r = pkt[rPos];
  long rel = 0;
  if (PresTimeOffset(r, rel) && Fits(static_cast<size_t>(static_cast<long>(rPos) + rel), 4, n)) {
    RebasePresTime(pkt, static_cast<size_t>(static_cast<long>(rPos) + rel), true, preroll, duration, s);
    res.Payloads += 1;
  }
  if (!l.Multiple) return res;

  // Further payloads: p is the last byte of the current payload's replicated data.
  size_t p = rPos + r;
  for (;;) {
    if (!Fits(p + 1, 2, n)) break;
    const size_t len = ReadLe16(pkt + p + 1);
    p = p + 2 + len;  // last byte of this payload's data
    if (p + 1 >= n) break;
    // Next payload: stream number p+1, object number p+2, offset p+3..p+6, r at p+7.
    if (!Fits(p + 7, 1, n)) break;
    r = pkt[p + 7];
    if (PresTimeOffset(r, rel) && Fits(static_cast<size_t>(static_cast<long>(p + 7) + rel), 4, n)) {
      RebasePresTime(pkt, static_cast<size_t>(static_cast<long>(p + 7) + rel), false, preroll, duration, s);
      res.Payloads += 1;
    }
    p = p + 7 + r;
  }
  return res;
}

int64_t LiveContinuationOffset(int64_t recordedMs, int32_t preroll) {
  return recordedMs > 0 ? std::max<int64_t>(0, recordedMs - preroll + 1) : 0;
}
