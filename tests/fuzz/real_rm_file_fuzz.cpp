// RealMedia files of any origin: the header chunks, the data packets behind them, index chunks
// and the side files (".strm" index records, the ".ffi" packet-size list).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "stream/real/rm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRealFileHeader h;
  if (ReadRealFileHeader(data, size, h) == TRealRead::Ok) {
    if (h.DataChunkAt < 0 || static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize > size) std::abort();
    size_t at = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize;
    for (uint32_t k = 0; k < h.DataPackets && at < size; ++k) {
      TRealPacketHead p;
      if (ReadRealPacketHead(data + at, size - at, p) != TRealRead::Ok || p.Length > size - at) break;
      at += p.Length;
    }
    TRealIndexChunk c;
    while (at < size && ReadRealIndexChunk(data + at, size - at, c) == TRealRead::Ok) {
      if (c.Entries.size() != c.Records) std::abort();
      at += RealIndexHeadSize + RealIndexRecordSize * c.Entries.size();
    }
  }
  std::vector<uint32_t> sizes;
  if (ReadRealPacketSizeList(data, size, sizes) && 4 + 4 * sizes.size() > size) std::abort();
  if (ReadRealIndexRecords(data, size).size() * RealIndexRecordSize > size) std::abort();
  return 0;
}
