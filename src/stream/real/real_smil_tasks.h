#pragma once
// What a SMIL presentation leaves in the task table: its references become child tasks of the
// presentation's task, which becomes a folder task.
#include <cstdint>
#include <string_view>

struct DownTaskInfo;

// Adds a child task (not started) for each reference of the presentation text; the task becomes
// a folder and its TotalSize the number of children. Returns that number.
int32_t AddRealSmilChildren(int32_t taskNo, std::string_view text);

// The end of a presentation whose references became children: finished. Call under
// DownTaskLock.
void FinishRealSmilFolder(int32_t taskNo, DownTaskInfo& t);
