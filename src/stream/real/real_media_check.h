#pragma once
// The answer of a RealMedia session to a media-check task: the description's length, expected
// size and live mark go into the checker's records and its window; the task records nothing.
#include <cstdint>

struct TRealPresentation;
class TVoskThread;

// For the thread's task, when it is a media check: writes Duration, TotalSize and IsLive into
// the task, stores the record for its address, asks the checker's window to show it and says
// so (the check's answer); true. False (and nothing written) for any other task.
bool AnswerRealMediaCheck(TVoskThread& th, const TRealPresentation& p);

// True for a media-check task.
bool IsMediaCheckTask(int32_t taskNo);
