#include <cstdint>
#include <cstdlib>

#include "stream/wm/asf_header.h"
#include "stream/wm/mms_messages.h"

// The input is what an MMS server sends: the first byte picks the connection's login scheme and
// round, the rest is split into messages as the data phase does. Every command is judged in every
// set-up phase; every packet's payload is tried as the start of a header block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t scheme = data[0] & 3;
  const uint8_t round = (data[0] >> 2) & 3;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  size_t at = 0;
  while (at < n) {
    const TMmsItem item = NextMmsItem(p + at, n - at);
    if (item.Kind == TMmsItemKind::NeedMore || item.Kind == TMmsItemKind::Broken) break;
    if (item.Size == 0 || item.Size > n - at) std::abort();
    if (item.Kind == TMmsItemKind::Command) {
      if (item.Size < 16 || item.Size - 16 > MmsMaxCommandLength) std::abort();
      for (const TMmsPhase phase : {TMmsPhase::Reply01, TMmsPhase::Reply18, TMmsPhase::Reply02, TMmsPhase::Reply05,
                                     TMmsPhase::Reply1A, TMmsPhase::Reply33}) {
        const TMmsReplyOutcome o = JudgeMmsReply(phase, scheme, round, p + at, item.Size);
        if (o.AuthScheme > 2) std::abort();
      }
    } else {
      if (item.PayloadOffset != 8 || item.PayloadOffset + item.PayloadSize != item.Size) std::abort();
      const uint64_t block = MmsHeaderBlockSize(p + at + 8, item.PayloadSize, AsfHeaderSizeCap);
      if (block != 0 && (block < 80 || block > AsfHeaderSizeCap + 50)) std::abort();
    }
    const TMmsStartStep step = NextMmsStartStep(p + at, n - at);
    if (step.Size > n - at) std::abort();
    at += item.Size;
  }
  return 0;
}
