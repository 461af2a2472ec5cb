#pragma once
// RTMP recording (stream kind 6) through the program's RTMP library: the task's connection 1
// calls the library's getrtmp once per attempt in a reconnect loop; the main window's statistics
// timer reads its progress and the stop command reaches it through StopGetRtmpStream.
#include <cstdint>
#include <string>

class TVoskThread;
struct DownTaskInfo;

// What an attempt's result code means for the loop: true when the recording is done.
bool RtmpAttemptDone(int32_t result, int32_t percent, uint8_t isLive, int64_t duration, int64_t lastTimestamp);

// How a failed attempt goes on: the wait before the next one (ms, at least one second; every
// attempt counts, whatever the wait) and whether the limit ends the recording. counter is the
// number of failed attempts so far and goes up by one.
struct TRtmpRetry {
  bool GiveUp = false;
  uint32_t WaitMs = 0;
};
TRtmpRetry NextRtmpRetry(int32_t& counter, int32_t retryWaitTime, bool limited, int32_t maxReconnects);

// Renames from to base + ".flv", or to the first free "base-n.flv" (n from 1) when that is
// taken; an existing file is never replaced. The new path; empty when the rename failed.
std::string RenameToFlvName(const std::string& from, const std::string& base);

// The five status entry points are known. Call under DownTaskLock.
bool RtmpProgressReadable(const DownTaskInfo& t);
// Takes size, time stamp, percent and duration from the library into the task (a live task's
// duration runs from its first time stamp). Call under DownTaskLock.
void ReadRtmpProgress(DownTaskInfo& t, int32_t taskNo);

// The recording of the worker's task (connection 1); returns when it is done, stopped or given up.
void RecordRtmpStream(TVoskThread& th);

// Registers the RTMP driver for stream kind 6.
void InstallRtmpRecording();
