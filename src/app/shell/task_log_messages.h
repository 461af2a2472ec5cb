#pragma once
// The main window's connection log call. Nothing is kept: no line is stored in a task record or
// reaches a list; the line goes to the task log sink (engine/task_log.h). Any thread.
#include <cstdint>
#include <string>

void AddTaskLogLine(int32_t taskIndex, int32_t connIndex, const std::string& text, int32_t kind);
// Logs the exception being handled as an error line "<what>: <its text>" (taskIndex -1 when no
// task is concerned). Only inside a catch block; never throws.
void AddCaughtErrorLine(int32_t taskIndex, int32_t connIndex, const std::string& what);
