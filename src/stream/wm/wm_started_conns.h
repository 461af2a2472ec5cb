#pragma once
// The connections a first connection asks the main window to start, and the wait for them: a
// connection that ends before the ones it started have begun would complete the task under
// them. Runs on the connection's thread.
#include <cstdint>
#include <utility>
#include <vector>

class TVoskThread;

// Connection number and its thread slot when the start was asked.
using TStartedConns = std::vector<std::pair<int32_t, int32_t>>;

// Posts WM_STARTDOWNTHREAD (start mode 3) for the owner of every segment after the first that
// has an end above 0, not below its start, and an owner other than this connection; notes them.
void StartSegmentOwners(TVoskThread& th, TStartedConns& started);

// Waits until every noted connection has begun (a new thread slot that counted itself in, or
// ended), at most ConnectTimeout; a stop ends the wait. Clears the notes.
void WaitForStartedConnections(TVoskThread& th, TStartedConns& started);
