/*
 * Passes a task's log line on, kind placed before text.
 */
#include "app/task_log_messages.h"

#include "engine/task_log.h"

void AddTaskLogLine(int32_t taskIndex, int32_t connIndex, const std::string& text, int32_t kind) {
  EmitTaskLogLine(taskIndex, connIndex, kind, text);
}
