// A RealMedia description on its own: streams with their Base64 opaque data and MLTI
// substreams, the streams a recording can write whole, the comparison with the recorded
// description, the values by start mode, the header made from them (read back whole), the
// expected size, and the SMIL references of the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stream/real/real_sdp.h"
#include "stream/real/real_smil.h"
#include "stream/real/rm_file.h"

// The first byte: server level, content kind and start mode; the rest is the description.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const int level = (data[0] & 1) ? 9 : 8;
  const auto kind = static_cast<uint8_t>(data[0] >> 1 & 7);
  const TRealSdp sdp = ReadRealSdp(body, level, kind);
  if (sdp.Fresh.Streams.size() > RealStreamCap) std::abort();
  TRealPresentation p;
  ApplyRealSdp(sdp, 1, p);
  for (const TRealStreamInfo& s : p.Streams) {
    if (s.OpaqueData.size() > RealOpaqueCap || s.TypeSpecificData.size() > RealOpaqueCap) std::abort();
    if (s.StreamName.size() > RealShortTextCap || s.MimeType.size() > RealShortTextCap || s.RuleNo < 0) std::abort();
    std::string ts;
    if (RealTypeSpecificOf(s.OpaqueData, ts) && ts.size() > s.OpaqueData.size()) std::abort();
  }
  // The streams kept are a leading run of the records, each named and whole; the kinds come
  // from the streams kept.
  TRealSdp kept = sdp;
  const size_t refused = KeepWritableRealStreams(kept).size();
  const std::vector<TRealStreamInfo>& k = kept.Fresh.Streams;
  if (k.size() > sdp.Fresh.Streams.size() || refused != sdp.Fresh.Streams.size() + sdp.Undeclared - k.size())
    std::abort();
  for (size_t i = 0; i < k.size(); ++i) {
    if (kept.Declared.at(i) == 0 || !RealTypeSpecificWhole(k[i].MimeType, k[i].TypeSpecificData) ||
        k[i].TypeSpecificData != sdp.Fresh.Streams[i].TypeSpecificData)
      std::abort();
  }
  if ((kept.Fresh.HasVideo && !sdp.Fresh.HasVideo) || (kept.Fresh.HasAudio && !sdp.Fresh.HasAudio)) std::abort();
  TRealPresentation offered;
  ApplyRealSdp(kept, 1, offered);
  if (!RealSameDescription(offered, offered) || (k.size() != p.Streams.size() && RealSameDescription(p, offered)))
    std::abort();
  ApplyRealSdp(sdp, 2 + (data[0] >> 4 & 1), p);
  (void)RealExpectedSize(p, {(data[0] & 0x40) != 0, 1000, 5000}, data[0] % 100);
  const std::string h = BuildRealHeader(p);
  TRealFileHeader back;
  if (ReadRealFileHeader(reinterpret_cast<const uint8_t*>(h.data()), h.size(), back) != TRealRead::Ok ||
      back.Streams.size() != p.Streams.size())
    std::abort();
  if (RealSmilReferences(body, "rtsp://h/show/p.smil").size() > RealSmilRefCap) std::abort();
  return 0;
}
