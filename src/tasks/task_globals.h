#pragma once
// Locks, counters and flags shared by the main thread and the connection threads.
// Everything two threads change is atomic here; the task records themselves are changed
// under DownTaskLock.
#include <atomic>
#include <cstdint>

#include "platform/critical_section.h"

// Re-entrant. Taken around every update of a task record, its segment and part tables,
// RunningTasks and the task counters. No thread may wait on the main thread while holding it.
extern TCriticalSection DownTaskLock;
// Taken by the FTP driver around a task's connection counter and the queues when an FTP
// connection ends or moves on to the next task on the same host.
extern TCriticalSection FtpLock;
// Would guard the connection log, which keeps nothing.
extern TCriticalSection ConnLogLock;

// Bytes received by all tasks; the statistics timer turns it into the speed display.
extern std::atomic<int64_t> TotalRecvBytes;
// 1 once exit is confirmed; data handlers and tree refreshes return at once while set.
extern std::atomic<int32_t> AppClosing;
// Set while StopDownTasks empties the queues; StartDownTask does nothing meanwhile.
extern std::atomic<bool> StoppingAllTasks;

// Task counters.
extern std::atomic<int32_t> AddedTaskQuan;      // tasks added this run
extern std::atomic<int32_t> RunningTaskQuan;    // tasks running (compared with MaxDownTaskQuan)
extern std::atomic<int32_t> WaitingTaskQuan;    // tasks in WaitingTasks
extern std::atomic<int32_t> ErrorTaskQuan;      // tasks in state 3
extern std::atomic<int32_t> ScheduledTaskQuan;  // tasks with a schedule time
extern std::atomic<int32_t> RecycledTaskQuan;   // shown for the recycle category
extern std::atomic<int32_t> MergingTaskQuan;    // tasks waiting for or in a join
extern std::atomic<int32_t> CaptureRecQuan;     // recordings running in the capture library

// The task shown in the detail area (0 none) and the connection whose log it shows.
extern std::atomic<int32_t> SelTaskNo;
extern std::atomic<int32_t> SelConnNo;

// Next local port of the stream sockets; set to LocalPortBase when the main window is made.
extern std::atomic<int32_t> NextLocalPort;
// Set when task data changed; the next all-done message refreshes the task list.
extern std::atomic<bool> TaskTreeDirty;
// Busy and result flags of the merge thread and the RTMP post-processing thread.
extern std::atomic<uint8_t> MergeThreadBusy;
extern std::atomic<uint8_t> MergeFailed;
extern std::atomic<uint8_t> RtmpProcessBusy;
