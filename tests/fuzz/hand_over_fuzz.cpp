#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/hand_over_frame.h"

// Bytes from another program's socket, fed in pieces whose sizes the first byte picks. Every
// frame taken is within the limits and encodes back to the bytes it came from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const char* p = reinterpret_cast<const char*>(data + 1);
  const std::string all(p, size - 1);
  THandOverDecoder decoder;
  std::string taken;
  bool bad = false;
  for (size_t at = 0; at < all.size() && !bad; at += piece) {
    const size_t n = std::min(piece, all.size() - at);
    decoder.Feed(p + at, n);
    for (;;) {
      TMessage m;
      const THandOverDecoder::Status st = decoder.Next(m);
      if (st == THandOverDecoder::Status::NeedMore) break;
      if (st == THandOverDecoder::Status::Bad) {
        bad = true;
        break;
      }
      if (m.Payload.size() > HandOverMaxPayload) std::abort();
      taken += EncodeHandOverFrame(m.Msg, m.WParam, m.LParam, m.Payload);
    }
  }
  // The frames taken are the input's first bytes, unchanged.
  if (all.compare(0, taken.size(), taken) != 0) std::abort();
  if (decoder.Buffered() > all.size()) std::abort();
  return 0;
}
