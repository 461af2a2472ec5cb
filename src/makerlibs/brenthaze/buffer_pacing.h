#pragma once
// The buffer length an on-demand transfer announces to the server. Servers such as nginx's RTMP
// module send a stream as far ahead of real time as the client's buffer, then at its real pace;
// sent further ahead faster than the link takes it, their send queue overflows and they drop
// frames. So the transfer announces kSendAheadMs first, and once the server shows that it paces
// by the buffer (what arrived stays at that horizon and grows in real time), keeps moving the
// buffer on with what arrived: the server then sends at the speed of the link, never more than
// about kSendAheadMs of the stream ahead of what arrived. A server that sends past the horizon
// does not pace by the buffer and is sent nothing more (a server that closes without reading
// what the client sent resets the connection, losing what the client has not read yet).
// No I/O; the caller sends what Next answers.
#include <cstdint>
#include <optional>

namespace brenthaze {

class BufferPacing {
 public:
  static constexpr int64_t kSendAheadMs = 2000;
  // Within this of the horizon, what arrived stands at it.
  static constexpr int64_t kNearMs = 500;
  // Past the horizon by more than this, the server does not pace by the buffer.
  static constexpr int64_t kPastMs = 1500;
  // How long what arrived must stand at the horizon, growing, before the pacing counts.
  static constexpr int64_t kProbeMs = 30;
  static constexpr int64_t kStepMs = 250;

  // arrivedMs: the span of the stream that arrived (the latest media stamp less the first);
  // elapsedMs: time since the first media arrived. The buffer length to announce now, if any.
  std::optional<uint32_t> Next(int64_t arrivedMs, int64_t elapsedMs);
  bool Engaged() const { return state_ == State::Engaged; }

 private:
  enum class State { Probing, Engaged, Off };
  State state_ = State::Probing;
  int64_t announced_ = kSendAheadMs;
  bool probing_ = false;
  int64_t probe_elapsed_ = 0;
  int64_t probe_arrived_ = 0;
};

}  // namespace brenthaze
