#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/wm/asf_file_objects.h"
#include "stream/wm/asf_header.h"

// The first byte picks the set number and whether the fields are read; the rest is the header.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the input's length, so a read past it is caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  TAsfHeaderRequest req;
  req.SetNo = (data[0] & 1) ? 2 : 1;
  req.ReadFields = (data[0] & 2) == 0;
  int steps = 0;
  req.Stopped = [&steps, stopAt = data[0] >> 2] { return stopAt != 0 && ++steps > stopAt; };
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(buf.data(), buf.size(), req);
  const int64_t n = static_cast<int64_t>(buf.size());
  if (h.FilePropsPos >= 0 && h.FilePropsPos + 104 > n) std::abort();
  if (h.PacketQuanPos >= 0 && (h.PacketQuanPos != h.FilePropsPos + 56)) std::abort();
  if (h.Error == TAsfHeaderError::None && h.HaveFileFields &&
      (h.PacketSize < AsfMinPacketSize || h.PacketSize > AsfMaxPacketSize))
    std::abort();
  if (h.AudioQuan < 0 || h.VideoQuan < 0) std::abort();
  // The live patch over the same bytes stays inside them.
  TAsfLivePatch patch;
  patch.FilePropsPos = h.FilePropsPos;
  patch.PacketQuanPos = h.PacketQuanPos;
  patch.FileSizePos = h.FileSizePos;
  patch.HeaderSize = h.HeaderObjectSize < static_cast<int64_t>(AsfHeaderSizeCap) ? h.HeaderObjectSize + 50 : 0;
  patch.PacketsReceived = 3;
  patch.PacketSize = h.PacketSize;
  patch.DurationMs = 1000;
  PatchLiveAsfHeader(buf.data(), buf.size(), patch);
  return 0;
}
