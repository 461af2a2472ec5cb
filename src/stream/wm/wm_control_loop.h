#pragma once
// The MMS and RTSP control loop frame: settles the task's output name, runs connection passes
// (open the stream socket, then the MMS or RTSP steps of the protocol table) and applies the
// retry policy to a failed step by its row: the text, whether to pause RetryWaitTime seconds,
// and what to do before and after the pause. Before the task's protocol is confirmed any failure
// ends the loop (the driver then rotates); with NoLimitRetryQuan set the passes are bounded by
// MaxReConnQuan. The outcome is left in the connection's state (0 stopped, 2 finished, 3 error).
//
// Runs on the connection's thread, inside the driver's run.
#include <cstdint>
#include <string>

#include "stream/wm/wm_session.h"

class TMmsSession;
class TWmRtspSession;

// Returns 1 after a stop or a normal end, 0 after giving up (no caller needs it).
int32_t RunMmsRtspSession(TMmsSession& session);
int32_t RunMmsRtspSession(TWmRtspSession& session);

// The report of a failed step's row (n = retryWaitTime).
std::string WmRetryText(TWmRetryRow row, bool afterStreamChange, int32_t retryWaitTime);
// Whether the row pauses only when RetryWaitTime is above 1 (else it always pauses).
bool WmRetryPausesOnlyAboveOne(TWmRetryRow row);

// The output name rules of a fresh start: a name from the address when empty, ".asf" appended
// unless the name ends in ".asf", ".wma" or ".wmv" (any case).
std::string WmOutputFileName(const std::string& fileName);
