#pragma once
// The connection log. Nothing is kept for the user: no line is stored in a task record or
// shown. Every line is handed to one sink, which tests (and a developer) may install.
#include <cstdint>
#include <functional>
#include <string>

// Log kinds.
namespace TaskLogKind {
inline constexpr int32_t Request = 0;  // request sent
inline constexpr int32_t Reply = 1;    // reply received
inline constexpr int32_t Info = 2;     // a step begins, or a notice
inline constexpr int32_t Success = 3;
inline constexpr int32_t Error = 4;
}  // namespace TaskLogKind

struct TTaskLogLine {
  int32_t TaskIndex = 0;  // task number - 1
  int32_t ConnIndex = 0;  // connection number - 1, or 0
  int32_t Kind = 0;       // TaskLogKind
  std::string Text;
};

using TTaskLogSink = std::function<void(const TTaskLogLine&)>;

// Installs the sink (an empty one drops the lines). The sink runs on the logging thread, which
// may hold DownTaskLock; it must not wait on another thread.
void SetTaskLogSink(TTaskLogSink sink);
// Hands one line to the sink. Any thread.
void EmitTaskLogLine(int32_t taskIndex, int32_t connIndex, int32_t kind, const std::string& text);
// Inside a catch block: the text of the exception being handled, for an error line.
std::string CaughtErrorText();
