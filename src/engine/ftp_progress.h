#pragma once
// Progress of one FTP connection: each data block the client wrote is counted into the
// connection's segment and the task by the segment ledger (FTP rules), under DownTaskLock.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/segment_ledger.h"

// Counts n bytes just written by connection connNo of the task and runs the hand-over when they
// complete its segment (ranges over minDataBlockKb KB are halved). Nothing is counted when the connection's state is not 1 (running), when
// AppClosing is set or n is not positive. Takes DownTaskLock; other connections that lose their
// range are stopped through their threads after it.
TSegmentOutcome CountFtpBlock(int32_t taskNo, int32_t connNo, int64_t n, int32_t minDataBlockKb);

// True when every segment of the task's set A is complete (or empty) and the object's size is
// known. The caller holds DownTaskLock or owns the task.
struct DownTaskInfo;
bool AllFtpSegmentsComplete(const DownTaskInfo& t);
