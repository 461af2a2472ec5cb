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
#include "platform/tick.h"
#include "stream/rtsp/rtsp_reply.h"
#include "stream/wm/rtsp_sdp.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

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
    if (res != TRtspRead::Message) break;
    if (r.Message().Body.size() != static_cast<size_t>(r.Message().ContentLength)) std::abort();
    ReadWmSdp(r.Message().Body);
  }
  pos = 0;
  while (pos < buf.size()) {
    const TRtspItem it = NextRtspItem(buf.data() + pos, buf.size() - pos);
    if (it.Kind != TRtspItemKind::Frame) break;
    if (it.Size == 0 || it.Size > buf.size() - pos || it.PacketPos >= it.Size) std::abort();
    pos += it.Size;
  }
  const TWmSdp sdp = ReadWmSdp(std::string(data, data + size));
  if (sdp.Media.size() > WmSdpMediaCap) std::abort();
}

int32_t g_task = 0;

int32_t Task() {
  if (g_task != 0) return g_task;
  InitDefaultOptions();
  char tmpl[] = "/tmp/sq-wmrtsp-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  g_task = DownTasks.Append();
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  TaskAt(g_task)->LocalPath = std::string(dir != nullptr ? dir : "/tmp") + "/out.asf";
  return g_task;
}

}  // namespace

// The first byte: start mode, a live task, the phase the bytes arrive in; the second the size
// of the reads the rest arrives in. The rest is what the server sends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Readers(data, size);
  if (size < 2) return 0;
  const int32_t n = Task();
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    const std::string path = t->LocalPath;
    *t = DownTaskInfo{};
    t->LocalPath = path;
    t->StreamKind = StreamKindValues::WindowsMedia;
    t->CurrentProtocol = ProtocolValues::Rtsp;
    t->WmRtspTransport = 1;
    t->IsLive = (data[0] & 4) ? 1 : 0;
    t->AsfPacketSize = 64;
    t->Duration = 100000;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
    t->PimDownLogs[0].SegmentNo = 1;
    TDownSegmentInfo seg;
    seg.SegEnd = 99999;
    seg.SegID = 1;
    t->Segments.push_back(seg);
    t->PartRecs.assign(1, TDownPartInfo{});
  }
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  th->ConnNo = 1;
  th->StartMode = 1 + data[0] % 3;
  static const char* const phases[] = {"20", "21", "22", "23", "30", "30", "30", "30"};
  th->Phase = std::string(phases[(data[0] >> 3) & 7]);
  TWmSession s(*th);
  RtspStateOf(s).LastKeepAlive = GetTickCount64();
  const size_t piece = 1 + data[1];
  size_t pos = 2;
  while (pos < size && th->GetConnState() == ConnStateValues::Running) {
    const size_t take = std::min(piece, size - pos);
    s.LastCarried = s.Recv.Size();
    const size_t room = s.Recv.PrepareRead();
    if (room == 0) break;
    const size_t got = std::min(room, take);
    std::memcpy(s.Recv.ReadPtr(), data + pos, got);
    s.Recv.CommitRead(got);
    pos += got;
    try {
      const size_t used = OnWmRtspPhaseData(s, s.Recv.Data(), s.Recv.Size());
      if (used > s.Recv.Size()) std::abort();
      s.Recv.KeepFrom(used);
    } catch (...) {
      s.Recv.Clear();
    }
  }
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo* t = TaskAt(n);
  t->LiveStream.reset();
  for (TDownSegmentInfo& seg : t->Segments) seg.SegStream.reset();
  return 0;
}
