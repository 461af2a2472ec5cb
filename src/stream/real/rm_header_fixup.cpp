/*
 * Fills in the totals of a finished recording by recomputing where each header chunk must lie from
 * the presentation, without parsing the chunk sizes in the file. It first checks the identifier at
 * every computed position, then stores the values in a memory copy, and writes that copy back
 * last. The presentation's texts and type-specific data must therefore have the same lengths as
 * when the header was built.
 */
#include "stream/real/rm_header_fixup.h"

#include <algorithm>
#include <cstring>

#include "platform/big_endian.h"
#include "platform/file_stream.h"
#include "stream/real/rm_file.h"

namespace {

// Keeps the low 32 bits, so a value out of range wraps and is not clamped: -1 becomes 0xFFFFFFFF.
uint32_t Low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool FixRealMediaHeader(TFileStream& file, const TRealPresentation& p, const TRealFixupTotals& t, std::string* error) {
  const int64_t headerLen = RealHeaderLength(p);
  const int64_t size = file.Size();
  if (size < headerLen) return Fail(error, "the file is shorter than its header");
  std::string h(static_cast<size_t>(headerLen), '\0');
  if (file.ReadAt(0, h.data(), h.size()) != headerLen) return Fail(error, "the header cannot be read");
  auto* b = reinterpret_cast<uint8_t*>(h.data());
  const int64_t prop = static_cast<int64_t>(RealRmfChunkSize) + RealContSize(p);
  const int64_t data = RealDataOffset(p);
  if (std::memcmp(b, ".RMF", 4) != 0 || std::memcmp(b + RealRmfChunkSize, "CONT", 4) != 0 ||
      std::memcmp(b + prop, "PROP", 4) != 0 || std::memcmp(b + data, "DATA", 4) != 0)
    return Fail(error, "the file does not hold the recording's header");
  // All MDPR positions are checked before the first store, as one differing text length would
  // shift every chunk behind it.
  int64_t at = prop + static_cast<int64_t>(RealPropChunkSize);
  for (const TRealStreamInfo& s : p.Streams) {
    if (std::memcmp(b + at, "MDPR", 4) != 0) return Fail(error, "the file does not hold the recording's header");
    at += RealMdprSize(s);
  }

  const size_t n = p.Streams.size();
  int64_t maxBr = 0, avgBr = 0, maxPs = 0, avgPs = 0;
  for (const TRealStreamInfo& s : p.Streams) {
    maxBr += s.MaxBitRate;
    avgBr += s.AvgBitRate;
    maxPs += s.MaxPacketSize;
    avgPs += s.AvgPacketSize;
  }
  uint32_t packets = 0;
  if (n >= 1) packets = Low32(p.Streams[0].PacketQuan);
  if (n >= 2) packets += Low32(p.Streams[1].PacketQuan);
  // The four others are .RMF, CONT, PROP and DATA, so two streams give 6.
  StoreBe32(b + 14, static_cast<uint32_t>(n + 4));
  uint8_t* pr = b + prop;
  StoreBe32(pr + 10, Low32(maxBr));
  StoreBe32(pr + 14, Low32(avgBr));
  // Bit rates are summed over the streams, packet sizes averaged with the fraction dropped: 600
  // and 401 give 500. The test on n avoids dividing by zero.
  StoreBe32(pr + 18, n > 0 ? Low32(maxPs / static_cast<int64_t>(n)) : 0);
  StoreBe32(pr + 22, n > 0 ? Low32(avgPs / static_cast<int64_t>(n)) : 0);
  StoreBe32(pr + 26, packets);
  StoreBe32(pr + 30, Low32(t.LastTimestamp));
  StoreBe32(pr + 34, n > 0 ? static_cast<uint32_t>(p.Streams[0].Preroll) : 0);
  StoreBe32(pr + 38, 0);
  StoreBe32(pr + 42, Low32(data));
  StoreBe16(pr + 46, static_cast<uint32_t>(n));
  at = prop + static_cast<int64_t>(RealPropChunkSize);
  for (const TRealStreamInfo& s : p.Streams) {
    StoreBe32(b + at + 36, Low32(t.LastTimestamp));
    at += RealMdprSize(s);
  }
  // Runs from the DATA identifier to the end of the file: with DATA at 86 and a file of 1104 bytes
  // it is 1018.
  StoreBe32(b + data + 4, Low32(std::min<int64_t>(size - data, RealFileSizeLimit)));
  StoreBe32(b + data + 10, Low32(t.PacketsReceived));
  if (!file.WriteAt(0, h.data(), h.size())) return Fail(error, "the header cannot be written");
  return true;
}
