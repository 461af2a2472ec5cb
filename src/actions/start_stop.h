#pragma once
// Starting a queued task, the fresh-start preparation of its files, and stopping tasks.
// Main thread only.
#include <cstdint>

// Starts the first connection of a waiting task: checks its folder, address and (for a resume)
// its partial files, marks it running and posts WM_STARTDOWNTHREAD. A refused task ends in
// state 3; a task whose start failed part-way is given back as stopped. Nothing happens while
// StoppingAllTasks is set.
void StartDownTask(int32_t taskNo);

// 1 fresh start, 2 resume. A task that fits neither rule starts fresh.
int32_t DecideRestartMode(int32_t taskNo);

// Discards a task's earlier data for a fresh start and names its file again. False for a task
// number below 1 or when an old file could not be deleted.
bool PrepareTaskFiles(int32_t taskNo);

// Clears the second output's transfer fields (field set B).
void ResetTaskTransfer(int32_t taskNo);

// Scopes of StopDownTasks.
namespace StopScope {
inline constexpr uint8_t All = 0;        // waiting and running
inline constexpr uint8_t Running = 1;
inline constexpr uint8_t Waiting = 2;
inline constexpr uint8_t Scheduled = 3;  // waiting or stopped tasks lose their schedule
}  // namespace StopScope

// Any other scope only refreshes the category tree.
void StopDownTasks(uint8_t scope);
