#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fuzz_file.h"
#include "stream/wm/mms_session.h"
#include "stream/wm/wm_session.h"
#include "wm_fuzz_session.h"

namespace {

constexpr TMmsPhase Phases[] = {TMmsPhase::Reply15, TMmsPhase::Data, TMmsPhase::NewHeader, TMmsPhase::Reply07};
constexpr int32_t PacketSizes[] = {100, 512, 1000, 3200, 24, 64, 800, 2048};

}  // namespace

// What an MMS server sends once the set-up is done, as the connection's data handler meets it.
// The first byte: the phase (header reply and header block, data packets, the new header after
// a stream change, the start-playing reply and the data behind it), a broadcast, the first
// connection (header phase only; else a further one), the second output (data phase), the packet
// size; the second the size of the reads; the third where the connection's segment starts. The
// rest is the server's bytes. The first connection's task is a media check, so that its header
// makes no file; the packets go to one memory output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const TMmsPhase phase = Phases[data[0] & 3];
  const bool live = (data[0] & 4) != 0;
  const bool dataPhase = phase == TMmsPhase::Data || phase == TMmsPhase::NewHeader;
  // Only the header phase runs as the first connection: its later steps make and rename files.
  const bool first = (data[0] & 8) != 0 && phase == TMmsPhase::Reply15;
  const int32_t setNo = (data[0] & 16) != 0 && dataPhase ? 2 : 1;
  const int32_t ps = PacketSizes[data[0] >> 5];
  const int32_t headerSize = 80;
  const int64_t segStart = data[2];
  const int32_t connNo = first ? 1 : 2;
  const std::string dir = "/nonexistent-sq-mms-fuzz/";
  WmFuzzResetTask(2, dir + "out.wmv", [&](DownTaskInfo& t) {
    t.CurrentProtocol = ProtocolValues::Mms;
    t.TaskKind = first ? 2 : 0;
    t.Stream().IsLive = live ? 1 : 0;
    t.StreamSet = static_cast<uint8_t>(setNo);
    t.StreamSetNo = setNo;
    t.Set2().LocalPath2 = dir + "2_out.wmv";
    t.Asf().AsfPacketSize = t.Set2().AsfPacketSize2 = ps;
    t.Asf().AsfHeaderSize = t.Set2().AsfHeaderSize2 = headerSize;
    t.Asf().AsfPacketQuan = t.Set2().AsfPacketQuan2 = live ? 0 : 1000;
    t.Asf().AsfPreroll = t.Set2().AsfPreroll2 = 3000;
    t.TotalSize = t.Set2().TotalSize2 = int64_t{1000} * ps + headerSize;
    TDownSegmentInfo seg;
    seg.SegStart = segStart;
    seg.SegEnd = live ? -1 : segStart + 400;
    seg.SegConnNo = connNo;
    std::vector<TDownSegmentInfo>& segs = setNo == 2 ? t.Set2().Segments2 : t.Segments.Edit();
    segs.assign(2, seg);
    (setNo == 2 ? t.Set2().SegmentQuan2 : t.SegmentQuan) = 2;
    t.LiveStream = phase != TMmsPhase::Reply15 ? FuzzMemoryOutput() : nullptr;
  });
  TVoskThread& th = WmFuzzThread(connNo, first ? StartModeValues::Fresh : StartModeValues::Extra);
  TMmsSession s(th);
  EnterMmsPhase(s, phase);
  TMmsRunState& m = s.Mms;
  m.Broadcast = live ? 1 : 0;
  m.RecordingSet = setNo;
  if (phase == TMmsPhase::NewHeader) m.StreamChangeState = 1;
  WmFuzzFeed(s, data + 3, size - 3, 1 + static_cast<size_t>(data[1]), OnMmsPhaseData);
  WmFuzzReleaseOutputs();
  return 0;
}
