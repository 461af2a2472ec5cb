#pragma once
// RTMP recording (stream kind 6) through the program's RTMP library: the task's connection 1
// calls the library's getrtmp once per attempt in a reconnect loop; the main window's statistics
// timer reads its progress and the stop command reaches it through StopGetRtmpStream.
#include <cstdint>
#include <string>

class TVoskThread;
struct DownTaskInfo;

// A recording that ends with what it holds however it ends (a stop, the server's end, its
// reconnects spent): one marked live, or one whose server gives no duration.
bool RtmpRecordsLikeLive(uint8_t isLive, int64_t duration);

// What one getrtmp call means for the recording: the result code (the server ended the stream,
// the network did, nothing came, a stop) and what the file holds against the server's duration.
enum class TRtmpNext {
  Finished,  // the recording holds the stream
  Retry,     // another attempt, counted
  End,       // no further attempt: a stop, a refusal, an output that failed
};
struct TRtmpAttemptFacts {
  int32_t Result = 0;        // RtmpResult
  bool LikeLive = false;     // RtmpRecordsLikeLive
  bool MarkedLive = false;   // the task's live mark
  int64_t LastStampMs = 0;   // the file's latest stamp
  int64_t DurationMs = 0;    // the server's duration, 0 when it gives none
  int32_t FinishRate = 100;  // StreamMediaFinishRate
};
struct TRtmpAttemptVerdict {
  TRtmpNext Next = TRtmpNext::Retry;
  int32_t LogKind = 0;  // TaskLogKind; no line when Log is empty
  std::string Log;
};
TRtmpAttemptVerdict JudgeRtmpAttempt(const TRtmpAttemptFacts& f);

// How a failed attempt goes on: the wait before the next one (ms, at least one second; every
// attempt counts, whatever the wait) and whether the limit ends the recording. counter is the
// number of failed attempts so far and goes up by one.
struct TRtmpRetry {
  bool GiveUp = false;
  uint32_t WaitMs = 0;
};
TRtmpRetry NextRtmpRetry(int32_t& counter, int32_t retryWaitTime, bool limited, int32_t maxReconnects);

// Renames from to base + ext, or to the first free base + "-n" + ext (n from 1) when that is
// taken; an existing file is never replaced. The new path; empty when the rename failed, with
// the reason in error when given.
std::string RenameToFlvName(const std::string& from, const std::string& base, const std::string& ext = ".flv",
                            std::string* error = nullptr);

// The five status entry points are known. Call under DownTaskLock.
bool RtmpProgressReadable(const DownTaskInfo& t);
// Takes size, time stamp, percent and duration from the library into the task (a live task's
// duration runs from its first time stamp). Call under DownTaskLock.
void ReadRtmpProgress(DownTaskInfo& t, int32_t taskNo);

// The recording of the worker's task (connection 1) into TempPathOf(LocalPath), which a resume
// continues; returns when it is done, stopped or given up. The completion gives a finished
// recording its ".flv" name.
void RecordRtmpStream(TVoskThread& th);

// Registers the RTMP driver for stream kind 6.
void InstallRtmpRecording();
