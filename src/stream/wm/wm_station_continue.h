#pragma once
// The continuation rule of a station recording: a live recording of a station that ended
// finished, while the station's recording limit (a time length or a data size) is switched on
// and not yet reached with what this recording added, queues the next recording of the station.
// The station keeps the time and bytes recorded toward its limit; the task's comment tells why
// it goes on.
#include <cstdint>
#include <string>

inline constexpr const char* StationTimeLimitGoesOnText =
    "Have not finished the defined <Record time length>, continue...";
inline constexpr const char* StationSizeLimitGoesOnText =
    "Have not finished the defined <Record Data Size>, continue...";

// Applies the rule to the task's field set (1 or 2) after its connection finished; true when a
// continuation task was added. Takes DownTaskLock; any thread.
bool ContinueStationRecording(int32_t taskNo, int32_t setNo);
