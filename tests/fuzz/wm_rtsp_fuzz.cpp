/*
 * Puts the input through two stages. The pure readers take all of it first, checking sizes and
 * progress. Then the shared task is reset, a session is made on the shared thread and put into a
 * phase, and the remaining bytes are fed to its data handler in small reads, ending with a server
 * close. Task and thread outlive the input, so the reset must come first and the outputs are
 * released last.
 */
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vosk_thread.h"
#include "fuzz_file.h"
#include "platform/tick.h"
#include "stream/rtsp/rtsp_reply.h"
#include "stream/wm/rtsp_sdp.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"
#include "wm_fuzz_session.h"

namespace {

// The pure readers over the whole input.
void Readers(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  TRtspReader r;
  size_t pos = 0;
  while (pos < buf.size()) {
    size_t used = 0;
    const TRtspRead res = r.Feed(buf.data() + pos, buf.size() - pos, used);
    if (used > buf.size() - pos) std::abort();
    pos += used;
    // NeedMore ends the loop as Invalid does: all the input is already in the buffer.
    if (res != TRtspRead::Message) break;
    if (r.Message().Body.size() != static_cast<size_t>(r.Message().ContentLength)) std::abort();
    ReadWmSdp(r.Message().Body);
  }
  pos = 0;
  while (pos < buf.size()) {
    const TRtspItem it = NextRtspItem(buf.data() + pos, buf.size() - pos);
    if (it.Kind != TRtspItemKind::Frame) break;
    // A frame of size zero would leave pos where it is and loop forever.
    if (it.Size == 0 || it.Size > buf.size() - pos || it.PacketPos >= it.Size) std::abort();
    pos += it.Size;
  }
  const TWmSdp sdp = ReadWmSdp(std::string(data, data + size));
  if (sdp.Media.size() > WmSdpMediaCap) std::abort();
}

// Fresh stands twice so that two bits always index an entry.
constexpr int32_t StartModes[] = {StartModeValues::Fresh, StartModeValues::Resume, StartModeValues::Extra,
                                  StartModeValues::Fresh};
constexpr int32_t PacketSizes[] = {64, 512, 1000, 3200};
// Data fills half of the eight entries, so half of the three-bit values start there.
constexpr TWmRtspPhase Phases[] = {TWmRtspPhase::Describe, TWmRtspPhase::GetParameter, TWmRtspPhase::Setup,
                                   TWmRtspPhase::Play,     TWmRtspPhase::Data,         TWmRtspPhase::Data,
                                   TWmRtspPhase::Data,     TWmRtspPhase::Data};

}  // namespace

// The first byte: start mode, a live task, the phase the bytes arrive in, the packet size; the
// second the size of the reads the rest arrives in. The rest is what the server sends. Packets
// go to one memory output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs before the size check and includes the two control bytes, so even an empty input reaches
  // the readers.
  Readers(data, size);
  if (size < 2) return 0;
  const bool live = (data[0] & 4) != 0;
  WmFuzzResetTask(1, "/proc/sq-wmrtsp-fuzz/out.asf", [&](DownTaskInfo& t) {
    t.CurrentProtocol = ProtocolValues::Rtsp;
    t.Stream().WmRtspTransport = 1;
    t.Stream().IsLive = live ? 1 : 0;
    // First byte 0xA5, for example: packet size 1000 (top bits 2), Data phase (4), live, Resume
    // (1).
    t.Asf().AsfPacketSize = PacketSizes[data[0] >> 6];
    t.Duration = 100000;
    TDownSegmentInfo seg;
    seg.SegEnd = 99999;
    seg.SegID = 1;
    seg.SegStream = FuzzMemoryOutput();
    t.Segments.push_back(seg);
    t.SegmentQuan = 1;
    t.PartFiles().PartRecs.assign(1, TDownPartInfo{});
    // Live output and segment share one memory output.
    if (live) t.LiveStream = seg.SegStream;
  });
  TVoskThread& th = WmFuzzThread(1, StartModes[data[0] & 3]);
  TWmRtspSession s(th);
  EnterWmRtspPhase(s, Phases[(data[0] >> 3) & 7]);
  s.Rtsp.LastKeepAlive = GetTickCount64();
  // Reads hold 1 to 256 bytes.
  WmFuzzFeed(s, data + 2, size - 2, 1 + static_cast<size_t>(data[1]), OnWmRtspPhaseData);
  s.OnPeerClose = [&s](TWmConnection&) { return JudgeWmRtspClose(s); };
  // Does nothing if the bytes already ended the connection.
  WmFuzzServerClose(s);
  WmFuzzReleaseOutputs();
  return 0;
}
