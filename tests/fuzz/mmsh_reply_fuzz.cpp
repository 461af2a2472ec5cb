#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_file.h"
#include "stream/wm/asf_header.h"
#include "stream/wm/mmsh_raw_source.h"
#include "stream/wm/mmsh_reply.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/wm_session.h"
#include "wm_fuzz_session.h"

namespace {

// The pure readers over the whole input.
void Readers(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const TMmshReplyHead h = ReadMmshReplyHead(buf.data(), buf.size());
  if (h.Complete && h.BodyOffset > buf.size()) std::abort();
  const TMmshHeader x = ExtractMmshHeader(buf.data(), buf.size());
  if (x.Status == TMmshHeaderStatus::Complete && (x.Consumed > buf.size() || x.Bytes.size() < 80)) std::abort();
  size_t pos = 0;
  while (pos < buf.size()) {
    TMmshChunk c;
    if (NextMmshChunk(buf.data() + pos, buf.size() - pos, 100, c) != TMmshNext::Chunk) break;
    if (c.Size == 0 || c.Size > buf.size() - pos) std::abort();
    if (c.Body != nullptr && (c.Body < buf.data() + pos || c.Body + c.BodyLen > buf.data() + pos + c.Size)) std::abort();
    pos += c.Size;
  }
  const TRawAsfStart r = ReadRawAsfStart(buf.data(), buf.size());
  if (r.Status == TRawAsfStatus::Header && (r.Consumed > buf.size() || r.Header.size() < 80)) std::abort();
}

constexpr int32_t StartModes[] = {StartModeValues::Fresh, StartModeValues::Resume, StartModeValues::Extra,
                                  StartModeValues::Fresh};

// Where the data phase begins in a whole reply: behind the reply head and the header, whose
// packet size it records with; 0 (and a small packet size) when they cannot be read.
size_t DataStart(const uint8_t* d, size_t n, uint32_t& packetSize) {
  packetSize = 100;
  const TMmshReplyHead h = ReadMmshReplyHead(d, n);
  if (!h.Complete) return 0;
  const TMmshHeader x = ExtractMmshHeader(d + h.BodyOffset, n - h.BodyOffset);
  if (x.Status != TMmshHeaderStatus::Complete) return 0;
  TAsfHeaderRequest req;
  const TAsfHeaderInfo info =
      ParseAsfHeaderBytes(reinterpret_cast<const uint8_t*>(x.Bytes.data()), x.Bytes.size(), req);
  if (info.Error == TAsfHeaderError::None) packetSize = std::clamp<uint32_t>(info.PacketSize, 24, 65536);
  return h.BodyOffset + x.Consumed;
}

}  // namespace

// What the server sends after the streaming (or header) request. The first byte: what meets it
// (0 the reply head and header, 1 a raw ASF source, 2 and 3 the data phase behind the header),
// a live task, the header request done, the start mode; the second the size of the reads. The
// task's path cannot be made, so a header that goes on to the data phase makes no file; the data
// phase writes into one memory output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Readers(data, size);
  if (size < 2) return 0;
  const int mode = data[0] & 3;
  const bool live = (data[0] & 4) != 0;
  const bool dataPhase = mode >= 2;
  const uint8_t* rest = data + 2;
  size_t n = size - 2;
  uint32_t packetSize = 0;
  if (dataPhase) {
    const size_t from = DataStart(rest, n, packetSize);
    rest += from;
    n -= from;
  }
  WmFuzzResetTask(1, "/proc/sq-mmsh-fuzz/out.asf", [&](DownTaskInfo& t) {
    t.StreamKind = mode == 1 ? StreamKindValues::Rtmp : StreamKindValues::WindowsMedia;
    t.CurrentProtocol = ProtocolValues::Http;
    t.Stream().MmshTransport = 1;
    t.Stream().HeaderOnlyDone = (data[0] & 8) != 0 || dataPhase ? 1 : 0;
    t.Stream().IsLive = live ? 1 : 0;
    if (dataPhase) {
      t.Asf().AsfPacketSize = static_cast<int32_t>(packetSize);
      t.Asf().AsfHeaderSize = 100;
      t.Asf().AsfPreroll = 3000;
      t.Duration = live ? 0 : 1000000;
      t.TotalSize = 1000 * static_cast<int64_t>(packetSize);
      TDownSegmentInfo seg;
      seg.SegEnd = live ? -1 : 999999;
      seg.SegID = 1;
      seg.SegStream = FuzzMemoryOutput();
      t.Segments.push_back(seg);
      t.SegmentQuan = 1;
      t.PartFiles().PartRecs.assign(1, TDownPartInfo{});
      t.PartFiles().PartRecs[0].PartID = 1;
      if (live) t.LiveStream = seg.SegStream;
    }
  });
  TVoskThread& th = WmFuzzThread(1, StartModes[(data[0] >> 4) & 3]);
  TMmshSession s(th);
  UseMmshDataCallback(s);
  EnterMmshPhase(s, dataPhase ? TMmshPhase::Data : TMmshPhase::Reply);
  WmFuzzFeed(s, rest, n, 1 + static_cast<size_t>(data[1]), HandleMmshBytes);
  WmFuzzServerClose(s);
  WmFuzzReleaseOutputs();
  return 0;
}
