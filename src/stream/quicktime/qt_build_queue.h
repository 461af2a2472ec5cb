#pragma once
// The work behind WM_BUILDQUICKTIMEFILE: the tasks of QtBuildQueue, one after the other, get their
// file built from their capture (BuildQuickTimeFile with LocalPath + ".hdr", the frame files
// and LocalPath). A task ends finished ("Rip Finished. ") only when the built file exists and is
// not empty; otherwise it ends in error with the builder's reason and its capture files stay.
// A file already at LocalPath is never replaced: the build takes the next free numbered name,
// and LocalPath and FileName then name the file written (the capture files keep their names).
// An entry that is not a task number is dropped.
//
// The builds run on a thread of their own, never on the main thread; the worker that queues a
// task sets QtBuildRunning and posts the message, the build thread clears it when the queue is
// empty. Task records change under DownTaskLock.
#include <atomic>
#include <cstdint>

// Works through QtBuildQueue until it is empty (or stop is set) and clears QtBuildRunning.
void RunQtBuildQueue(const std::atomic<bool>* stop);

// Starts the build thread for the message (the main window's handler); a build thread that
// has ended is joined first.
void StartQtBuildThread();
// Stops the build between tasks (the running build fails) and joins the thread; at exit.
void StopAndJoinQtBuildThread();
