#pragma once
// TProcessRecordedDataThread: after a captured RTMP recording is cancelled, hands its temporary
// data to the RTMP file builder (velmorra.so in the program folder), which makes the ".flv"
// file. One runs at a time: a request that comes while one runs waits in a queue (each task
// once) and the same thread takes it next. RtmpProcessBusy holds while the thread exists.
//
// The work never touches a task field; a missing builder, a missing entry point or an
// exception ends a run silently. The builder's module stays loaded for the rest of the process.
#include <cstdint>
#include <vector>

#include "platform/lib_window.h"

class TProcessRecordedDataThread {
 public:
  int32_t TaskNo = 0;
  // One run: the builder's call for TaskNo.
  void Execute() const;
};

// WM_PROCESSRECORDEDDATA (main thread): a task number below 1 or above the table is ignored
// (false); otherwise the task is started, or queued behind the running one (true).
bool OnProcessRecordedData(int64_t taskNo);
// The tasks waiting behind the running one, in order.
std::vector<int32_t> QueuedRecordedData();
// The exit: drops the queue and waits for the running build to end.
void StopAndJoinRecordedDataThread();

// The window handle the builder gets (the main window's unless set; for tests).
void SetRecordedDataWindow(LibWindowHandle window);
