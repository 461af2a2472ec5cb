#pragma once
// The program's RTMP recording library: loaded once from the program folder at start; every
// RTMP recording takes its own reference into its task's RtmpDllHandle and gives it back when it
// ends. Without the library a task's handle stays empty and its recording calls nothing.
#include <cstdint>
#include <string>

#include "platform/maker_libraries.h"

struct DownTaskInfo;

// Loads the library of folder (the program folder). Called once at start, before any worker runs.
LibraryLoad LoadRtmpLibrary(const std::string& folder);
// Unloads it (tests; a task keeps its own reference).
void UnloadRtmpLibrary();
bool RtmpLibraryLoaded();

// Gives the task a reference to the loaded library in RtmpDllHandle, unless it holds one
// already; the handle stays empty when the library is not loaded. Call under DownTaskLock.
void AttachRtmpLibrary(DownTaskInfo& t);
// Resolves the seven entry points of the task's handle into its fields (each empty when the
// module lacks it, all empty without a handle). Call under DownTaskLock.
void ResolveRtmpEntryPoints(DownTaskInfo& t);
// Empties the task's seven entry points and its handle under DownTaskLock, so the statistics
// timer stops calling them, then gives the reference back.
void ReleaseTaskRtmpLibrary(int32_t taskNo);
