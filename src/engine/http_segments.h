#pragma once
// Segment writing of multi-connection HTTP downloads: one body chunk of one connection written
// at its place in the task's shared temporary file, then counted and handed over by the segment
// ledger.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/segment_ledger.h"

class TFileStream;

// Where a connection's next chunk goes, kept by the connection between chunks so that the chunk
// is written without DownTaskLock: the task's file and the object position of the next byte.
// Cleared when a request starts.
struct THttpWriteCursor {
  std::shared_ptr<TFileStream> File;
  int64_t Pos = -1;         // object position of the next byte; -1: ask the task
  int64_t FileOffset = 0;   // object position of the file's first byte (a zip entry's start)
};

// Writes one chunk for connection connNo of task taskNo at its place in the task's file, then
// counts it through the segment ledger (HTTP rules, minDataBlockKb). The file is written outside DownTaskLock;
// the lock is taken once to count (and once more when the cursor is empty). Bytes of a
// connection that lost its range are the object's own bytes at their own place: written,
// never counted. Other connections that lose (part of) their range are interrupted. The caller
// aborts its own request when the outcome's RangeEnded is set.
TSegmentOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len, int32_t minDataBlockKb,
                               THttpWriteCursor& cursor);
// The same with a cursor of its own (tests).
TSegmentOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len, int32_t minDataBlockKb);

// Wakes a connection from its retry wait, or aborts its running request; nothing when the
// connection has no thread. Any thread.
void InterruptConnection(int32_t taskNo, int32_t connNo);

// The split threshold: minDataBlockKb KB, as a 32-bit product.
int64_t HttpSplitThreshold(int32_t minDataBlockKb);

// Percentage of a task from BytesReceived (zip entries count their own range); caller holds
// DownTaskLock.
struct DownTaskInfo;
void UpdateTaskPercent(DownTaskInfo& t);
