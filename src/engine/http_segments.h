#pragma once
// Segment writing of multi-connection HTTP downloads: one body chunk of one connection written
// at its place in the task's shared temporary file, progress counted, and, when the connection
// reaches the end of its range, the hand-over of further work (the following segment, an
// unowned one, or the back half of the largest one left).
#include <cstdint>
#include <string>
#include <vector>

struct THttpChunkOutcome {
  enum Kind {
    Ignored,      // the connection has no open range or lost it (nothing written)
    Written,      // written; the request goes on
    WriteFailed,  // the file refused the bytes (nothing counted)
    Finished,     // the own range is complete and no follower was taken: end this request
  };
  Kind Result = Ignored;
  // With Finished: the own segment now holds a new range to request (start mode 3).
  bool ReConn = false;
  // The own range ran into the following segment, which this connection now writes.
  bool TookFollower = false;
  int WriteError = 0;  // errno of a failed write
  // Log lines of the hand-over (kind, text) for the connection's log.
  std::vector<std::pair<int32_t, std::string>> Log;
};

// Writes one chunk for connection connNo of task taskNo. Takes DownTaskLock. Other connections
// that lose (part of) their range get their new state here and are interrupted through
// InterruptConnection. The caller aborts its own request on Finished.
THttpChunkOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len);

// Wakes a connection from its retry wait, or aborts its running request; nothing when the
// connection has no thread. Any thread.
void InterruptConnection(int32_t taskNo, int32_t connNo);

// The split threshold: MinDataBlock KB, as a 32-bit product.
int64_t HttpSplitThreshold();

// Percentage of a task from BytesReceived (zip entries count their own range); caller holds
// DownTaskLock.
struct DownTaskInfo;
void UpdateTaskPercent(DownTaskInfo& t);
