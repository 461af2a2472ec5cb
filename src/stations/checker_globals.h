#pragma once
// State of the streaming checker that the task code and the workers share.
#include <atomic>
#include <cstdint>

// Task number of the running media-check task; 0 none.
extern std::atomic<int32_t> CheckerTaskNo;
