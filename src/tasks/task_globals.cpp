/*
 * Holds the single definition of the locks, counters and flags that the task code shares between
 * threads. The atomics start at zero or false, so at start no task is selected and no stop or exit
 * is in progress.
 */
#include "tasks/task_globals.h"

TCriticalSection DownTaskLock;
TCriticalSection FtpLock;
TCriticalSection ConnLogLock;

std::atomic<int64_t> TotalRecvBytes{0};
std::atomic<int32_t> AppClosing{0};
std::atomic<bool> StoppingAllTasks{false};

std::atomic<int32_t> AddedTaskQuan{0};
std::atomic<int32_t> RunningTaskQuan{0};
std::atomic<int32_t> WaitingTaskQuan{0};
std::atomic<int32_t> ErrorTaskQuan{0};
std::atomic<int32_t> ScheduledTaskQuan{0};
std::atomic<int32_t> RecycledTaskQuan{0};
std::atomic<int32_t> MergingTaskQuan{0};
std::atomic<int32_t> CaptureRecQuan{0};

std::atomic<int32_t> SelTaskNo{0};
std::atomic<int32_t> SelConnNo{0};

std::atomic<int32_t> NextLocalPort{0};
std::atomic<bool> TaskTreeDirty{false};
std::atomic<uint8_t> MergeThreadBusy{0};
std::atomic<uint8_t> MergeFailed{0};
std::atomic<uint8_t> RtmpProcessBusy{0};
