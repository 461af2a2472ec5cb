// The QuickTime capture session over what a server sends: the DESCRIBE, SETUP and PLAY replies
// and the data phase, as one round of a fresh start takes them, in reads of one size. The first
// line of an input is the size of the reads, the rest is the server's bytes. No socket, thread
// or file per input: the round's frames go to one memory output of the process.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vosk_thread.h"
#include "fuzz_file.h"
#include "stream/quicktime/qt_session.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "wm_fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t skip = 0, piece = 0;
  while (skip < size && skip < 7 && data[skip] >= '0' && data[skip] <= '9') piece = piece * 10 + (data[skip++] - '0');
  if (skip < size && data[skip] == '\n') ++skip;
  // "/proc" takes no files: the ".hdr" dump is not written.
  WmFuzzResetTask(1, "/proc/sq-qt-fuzz/clip.mov", [](DownTaskInfo& t) {
    t.StreamKind = StreamKindValues::QuickTime;
    t.SourceURL = "rtsp://localhost/clip.mov";
  });
  TVoskThread& th = WmFuzzThread(1, StartModeValues::Fresh);
  TQtScript script;
  script.Data = data + skip;
  script.Size = size - skip;
  script.Piece = piece == 0 ? 65536 : piece;
  script.Frames = FuzzMemoryOutput();
  TQtKeptCapture kept;
  TQtSession(th, true, kept, &script).Run();
  if (script.Sent.rfind("DESCRIBE rtsp://localhost/clip.mov RTSP/1.0\r\n", 0) != 0) std::abort();
  const int32_t state = th.GetConnState();
  if (state != ConnStateValues::Stopped && state != ConnStateValues::Running && state != ConnStateValues::Error)
    std::abort();
  // The frame output holds whole frames only, every byte of it received.
  if (script.Frames) {
    const int64_t total = script.Frames->Size();
    if (total < 0 || static_cast<size_t>(total) > script.Size) std::abort();
    int64_t pos = 0;
    uint8_t head[4];
    while (pos < total) {
      if (script.Frames->ReadAt(pos, head, 4) != 4 || head[0] != '$') std::abort();
      pos += 4 + (head[2] << 8 | head[3]);
    }
    if (pos != total) std::abort();
  }
  WmFuzzReleaseOutputs();
  return 0;
}
