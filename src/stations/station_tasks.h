#pragma once
// Station recordings seen from the task list: the station a recording task belongs to and the
// station counters the task list's start and stop change. Take DownTaskLock.
#include <cstdint>
#include <string>

// The station id of a task's category "!" + id; 0 when the task is no station recording.
int32_t StationIdOfCategory(const std::string& key);
// Entry number of the station whose recording the task is; 0 when none.
int32_t StationEntryOfTask(int32_t taskNo);
// Start of a station recording from the download list: its station counts one more new
// recording (LBNewRecQuan, LBRecTotal). False when the task is no recording of a known station.
bool StationRecordingQueued(int32_t taskNo);
// A waiting station recording was stopped: the station's LBState from GetLiveBroadcastTaskState.
bool StationRecordingUnqueued(int32_t taskNo);
