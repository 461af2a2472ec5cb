/*
 * Builds the index object that follows the data of a recording and fills in header fields known
 * only at its end. PatchLiveAsfFile reads the header into memory, PatchLiveAsfHeader changes it
 * there, and the result goes back to the same place. Each patched field depends on finding its
 * object's identifier first, so a wrong position leaves bytes untouched and turns the result
 * false.
 */
#include "stream/wm/asf_file_objects.h"

#include "platform/file_stream.h"
#include "stream/wm/asf_header.h"

namespace {

constexpr int64_t DataObjectHead = 50;

// Comparing with limit - width avoids overflow in pos + width, and the test of width before it
// keeps the difference from going negative. An unset position of -1 fails here.
bool FieldInside(int64_t pos, int64_t width, int64_t limit) { return pos >= 0 && width <= limit && pos <= limit - width; }

}  // namespace

std::string BuildAsfSimpleIndex(const TAsfGuid& fileId, uint64_t intervalHns, uint32_t maxPacketCount,
                                const std::vector<TAsfIndexEntry>& entries) {
  const size_t size = 56 + 6 * entries.size();
  std::string out(size, '\0');
  auto* b = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < 16; ++i) b[i] = AsfSimpleIndexGuid[i];
  WriteLe64(b + 16, size);
  for (size_t i = 0; i < 16; ++i) b[24 + i] = fileId[i];
  WriteLe64(b + 40, intervalHns);
  WriteLe32(b + 48, maxPacketCount);
  WriteLe32(b + 52, static_cast<uint32_t>(entries.size()));
  uint8_t* e = b + 56;
  for (const TAsfIndexEntry& entry : entries) {
    WriteLe32(e, entry.PacketNo);
    WriteLe16(e + 4, entry.PacketCount);
    e += 6;
  }
  return out;
}

std::string BuildAsfMinimalIndex(const std::string& fileIdText) {
  TAsfGuid id{};
  if (!AsfFileIdBytes(fileIdText, id)) id = TAsfGuid{};
  return BuildAsfSimpleIndex(id);
}

bool PatchLiveAsfHeader(uint8_t* hdr, size_t len, const TAsfLivePatch& p) {
  const int64_t limit = p.HeaderSize < static_cast<int64_t>(len) ? p.HeaderSize : static_cast<int64_t>(len);
  bool all = true;
  // Milliseconds to 100 ns units: 1500 becomes 15000000. Zero or a negative duration is written as
  // 0.
  const uint64_t durationHns = p.DurationMs > 0 ? static_cast<uint64_t>(p.DurationMs) * 10000 : 0;
  const bool fileProps =
      FieldInside(p.FilePropsPos, 104, limit) && AsfGuidAt(hdr + p.FilePropsPos, AsfFilePropertiesGuid);
  if (fileProps) {
    uint8_t* f = hdr + p.FilePropsPos;
    WriteLe64(f + 64, durationHns);
    WriteLe64(f + 72, durationHns);
    // Replaces the whole byte, so the other flag bits in it are cleared.
    f[88] = 0x02;
  } else {
    all = false;
  }
  // The position must be the count field of the very object checked above; one taken from
  // elsewhere is not written to.
  if (fileProps && p.PacketQuanPos == p.FilePropsPos + 56)
    WriteLe64(hdr + p.PacketQuanPos, p.PacketsReceived);
  else
    all = false;
  if (fileProps && p.FileSizePos == p.FilePropsPos + 40)
    WriteLe64(hdr + p.FileSizePos, p.TotalSize > 0 ? static_cast<uint64_t>(p.TotalSize) : 0);
  else
    all = false;
  const int64_t data = p.HeaderSize - DataObjectHead;
  if (FieldInside(data, DataObjectHead, limit) && AsfGuidAt(hdr + data, AsfDataObjectGuid)) {
    // The object's size includes its own head: 100 packets of 1000 bytes give 100050.
    WriteLe64(hdr + data + 16, p.PacketsReceived * p.PacketSize + DataObjectHead);
    WriteLe64(hdr + data + 40, p.PacketsReceived);
  } else {
    all = false;
  }
  return all;
}

bool PatchLiveAsfFile(TFileStream& file, const TAsfLivePatch& patch) {
  if (patch.HeaderSize <= 0 || patch.HeaderSize > static_cast<int64_t>(AsfHeaderSizeCap)) return false;
  std::string hdr(static_cast<size_t>(patch.HeaderSize), '\0');
  if (file.ReadAt(0, hdr.data(), hdr.size()) != patch.HeaderSize) return false;
  const bool all = PatchLiveAsfHeader(reinterpret_cast<uint8_t*>(hdr.data()), hdr.size(), patch);
  // The write comes first in the condition so that the fields that could be patched are saved even
  // when others were left out.
  return file.WriteAt(0, hdr.data(), hdr.size()) && all;
}
