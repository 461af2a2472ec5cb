#pragma once
// Built-in completions of an attempt, for drivers that name no completion of their own
// (TDriverParts): the bookkeeping that must happen when a task's last connection ends (state, the final name of
// a finished download, the running counters, the parent, the station, the category counts and
// the conversion request).
#include <cstdint>
#include <string>

class TVoskThread;
struct DownTaskInfo;

// How the end of a run differs between the completions.
struct RunEndOptions {
  // Not null: the run failed and the task ends in error with this text as its status.
  const std::string* Failure = nullptr;
  // Child tasks were added from the task's file: a finished general download is stopped.
  bool ChildrenAdded = false;
  // The page refresh of the audio-sharing site is awaited only when the source address holds
  // its host; otherwise any general file with automatic address downloads awaits it.
  bool AudioShareBySource = false;
};

// The task's state when its run ends, under DownTaskLock: the reset of a run restarted as a
// stream, the completion state and status text, the parent's state, and the giving back of the
// run unless the page refresh of the worker may restart it.
void SetRunEndState(const TVoskThread& th, int32_t taskNo, DownTaskInfo& t, const RunEndOptions& options);
// A task of the queue category that stopped without the user's word goes back to the head of
// the waiting list and the queue is started again; under DownTaskLock.
void RequeueStoppedQueueTask(int32_t taskNo, DownTaskInfo& t);

// A general download after the HTTP driver, run by the task's last connection.
void DefaultCompleteDownload(TVoskThread& th);
// A stream recording after its driver: gives the connection back and, for the last one, sets
// the task's state from its connections and gives the run back.
void DefaultCompleteStream(TVoskThread& th);
// The media address of a finished Flash video page; takes the page's title and mirror list.
std::string DefaultReadVideoPage(TVoskThread& th);
// The stream address in the finished page of the audio-sharing site (empty when none).
std::string DefaultReadAudioSharePage(TVoskThread& th);
