// Replies of a RealMedia server: the message reader over reads of any size, the reply reading
// in every phase, and the description of a good DESCRIBE reply taken in every start mode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream/real/real_reply.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_request.h"
#include "stream/real/rm_file.h"

namespace {

constexpr std::string_view Phases[] = {RealPhaseOptions, RealPhaseDescribe, RealPhaseSetup, RealPhaseSubscribe,
                                       RealPhasePlay,    RealPhaseOkReply,  RealPhaseData};

void Check(const TRtspMessage& m) {
  for (std::string_view phase : Phases) {
    const TRealReply r = ReadRealReply(m, phase);
    if (r.RealChallenge.size() > 32 || r.Rn5Nonce.size() > 16 || r.Rn5Params.size() > 99) std::abort();
    if (r.End == TRealReplyEnd::ServerRequest || r.ServerRequestSeen)
      (void)BuildRealOkReply(r.ServerCSeq, r.ServerSession, "");
    if (phase != RealPhaseDescribe || r.End != TRealReplyEnd::Good) continue;
    for (int level : {8, 9}) {
      const TRealSdp sdp = ReadRealSdp(m.Body, level, static_cast<uint8_t>(std::max(r.ContentKind, 0)));
      if (sdp.Fresh.Streams.size() > RealStreamCap) std::abort();
      TRealPresentation p;
      for (int mode = 1; mode <= 3; ++mode) ApplyRealSdp(sdp, mode, p);
      if (static_cast<int64_t>(BuildRealHeader(p).size()) != RealHeaderLength(p)) std::abort();
    }
  }
}

}  // namespace

// The first byte: the size of the reads; the rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] * 4;
  TRtspReader reader(RealRtspBodyCap);
  std::string held;
  size_t from = 1;
  while (from < size) {
    const size_t take = std::min(piece, size - from);
    held.append(reinterpret_cast<const char*>(data + from), take);
    from += take;
    for (;;) {
      size_t used = 0;
      const TRtspRead r = reader.Feed(reinterpret_cast<const uint8_t*>(held.data()), held.size(), used);
      if (used > held.size()) std::abort();
      held.erase(0, used);
      if (r == TRtspRead::Invalid) return 0;
      if (r == TRtspRead::NeedMore) break;
      if (reader.Message().Body.size() != static_cast<size_t>(reader.Message().ContentLength)) std::abort();
      Check(reader.Message());
    }
  }
  return 0;
}
