/*
 * Turns the arrival figures of successive calls into rising buffer lengths; the state moves from
 * probing to engaged, and off is final from either.
 */
#include "makerlibs/brenthaze/buffer_pacing.h"

#include <algorithm>

namespace brenthaze {

std::optional<uint32_t> BufferPacing::Next(int64_t arrivedMs, int64_t elapsedMs) {
  if (state_ == State::Off) return std::nullopt;
  const int64_t horizon = elapsedMs + announced_;
  if (arrivedMs > horizon + kPastMs) {
    state_ = State::Off;
    return std::nullopt;
  }
  if (state_ == State::Probing) {
    if (arrivedMs < horizon - kNearMs) {
      probing_ = false;
      return std::nullopt;
    }
    if (!probing_) {
      probing_ = true;
      probe_elapsed_ = elapsedMs;
      probe_arrived_ = arrivedMs;
      return std::nullopt;
    }
    const int64_t waited = elapsedMs - probe_elapsed_;
    if (waited < kProbeMs) return std::nullopt;
    // A server that stopped sending stands still; one that paces goes on in real time.
    if (2 * (arrivedMs - probe_arrived_) < waited) {
      // The next call near the horizon takes a fresh baseline.
      probing_ = false;
      return std::nullopt;
    }
    state_ = State::Engaged;
  }
  const int64_t want = std::min<int64_t>(arrivedMs + kSendAheadMs - elapsedMs, INT32_MAX);
  // The announced length never shrinks, and a negative want stops here, before the cast. Engaging
  // with 2040 arrived at 40 ms announces 4000 in the same call.
  if (want < announced_ + kStepMs) return std::nullopt;
  announced_ = want;
  return uint32_t(want);
}

}  // namespace brenthaze
