#pragma once
// Segment tables of multi-connection downloads: planning, advancing, compaction and the
// pre-sizing of temporary files. Each routine works on a task by number (and, where it says so,
// on the connection that calls it) and takes DownTaskLock itself.
#include <cstdint>
#include <string>

#include "tasks/run_options.h"

// Units of a segment by DownTaskInfo.ConfirmedProtocol: bytes (HTTP, FTP), data packets (MMS),
// milliseconds (RTSP, PNM).

// Byte ranges, on segment set A: gives segments 1..count to connections 1..count, splitting the
// largest range left (more than o.MinDataBlock KB) for each connection beyond the table; when
// nothing can be split and the object is larger than the file, grows the file by the expected
// size and plans that range. A failed pre-size sets the calling connection's state to 3.
void PlanHttpSegments(int32_t taskNo, int32_t callerConnNo, int32_t count, const TRunOptions& o);
// Packet ranges, on the set that StreamSetNo selects; at most 20 connections (a 21st pass marks
// the calling connection failed and asks the main window to end its socket loop).
void PlanMmsSegments(int32_t taskNo, int32_t callerConnNo, int32_t count, const TRunOptions& o);
// Time ranges, on set A: an unowned range of more than 30,000 units first, else the largest
// such range is halved.
void PlanStreamSegments(int32_t taskNo, int32_t count);
// 1-based segment of set A that PlanStreamSegments gives away or splits, 0 for none.
int32_t PickSplittableSegment(int32_t taskNo);
// Folds the progress of the segment at a 0-based index into its start.
void AdvanceSegment(int32_t taskNo, int32_t index);
// The size the object should have: the zip entry's range, else the selected set's total size.
int64_t GetExpectedTaskSize(int32_t taskNo);
// Creates the folders of path and the file at that size (an existing file is replaced), after
// checking the free space of its file system unless o.Canceldiskspacemonitor is set. With
// keepContent an existing file keeps its bytes and only grows (used when a plan extends the
// file that connections already write). True when the file has the size afterwards.
bool PrepareLocalFile(int32_t taskNo, int32_t connNo, const std::string& path, int64_t size, const TRunOptions& o,
                      bool keepContent = false);
// The free-space test: true when the file system of path has bytes free, or when
// o.Canceldiskspacemonitor is set. Any thread.
bool HasFreeSpaceFor(const std::string& path, int64_t bytes, const TRunOptions& o);
// Rewrites the selected set to the ranges still missing, with no owners.
void CompactBlockTable(int32_t taskNo);
// The first connection's start messages after planning: WM_STARTDOWNTHREAD (start mode 3) for
// every segment after the first that has an owner and an end above 0. Returns how many.
int32_t StartPlannedConnections(int32_t taskNo);
