#pragma once
// Look-up of a podcast subscription by its task id.
#include <cstdint>

// Task number of the first task that is not deleted and has this TaskID; 0 when none.
int32_t FindTaskIndexById(int32_t taskId);
