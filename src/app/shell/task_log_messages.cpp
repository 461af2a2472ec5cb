#include "app/shell/task_log_messages.h"

#include <exception>

#include "engine/task_log.h"

void AddTaskLogLine(int32_t taskIndex, int32_t connIndex, const std::string& text, int32_t kind) {
  EmitTaskLogLine(taskIndex, connIndex, kind, text);
}

void AddCaughtErrorLine(int32_t taskIndex, int32_t connIndex, const std::string& what) {
  try {
    std::string text = what + ": ";
    try {
      throw;
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "unknown error";
    }
    EmitTaskLogLine(taskIndex, connIndex, TaskLogKind::Error, text);
  } catch (...) {
    // No memory for the line, or a failing sink: the caller is handling an error already.
  }
}
