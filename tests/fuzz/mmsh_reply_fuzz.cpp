#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/vosk_thread.h"
#include "stream/wm/mmsh_raw_source.h"
#include "stream/wm/mmsh_reply.h"
#include "stream/wm/mmsh_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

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

int32_t g_task = 0;

int32_t Task() {
  if (g_task != 0) return g_task;
  InitDefaultOptions();
  char tmpl[] = "/tmp/sq-mmsh-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  g_task = DownTasks.Append();
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  DownTaskInfo* t = TaskAt(g_task);
  t->LocalPath = std::string(dir != nullptr ? dir : "/tmp") + "/out.asf";
  return g_task;
}

}  // namespace

// The first byte: start mode, whether the header request is done, a live task, a raw source
// (stream kind 6); the second the
// size of the reads the rest arrives in. The rest is what the server sends after the request.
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
    t->StreamKind = (data[0] & 16) ? StreamKindValues::Rtmp : StreamKindValues::WindowsMedia;
    t->CurrentProtocol = ProtocolValues::Http;
    t->MmshTransport = 1;
    t->HeaderOnlyDone = (data[0] & 4) ? 1 : 0;
    t->IsLive = (data[0] & 8) ? 1 : 0;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
  }
  auto th = TVoskThread::Create();
  th->TaskNo = n;
  th->ConnNo = 1;
  th->StartMode = 1 + data[0] % 3;
  TWmSession s(*th);
  th->Phase = std::string("50");
  const size_t piece = 1 + data[1];
  size_t pos = 2;
  while (pos < size) {
    const size_t take = std::min(piece, size - pos);
    const size_t room = s.Recv.PrepareRead();
    if (room == 0) break;
    const size_t got = std::min(room, take);
    std::memcpy(s.Recv.ReadPtr(), data + pos, got);
    s.Recv.CommitRead(got);
    pos += got;
    try {
      const size_t used = HandleMmshBytes(s, s.Recv.Data(), s.Recv.Size());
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
