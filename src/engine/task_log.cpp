/*
 * Passes each connection log line to one replaceable sink and turns a caught exception into text
 * for such a line.
 */
#include "engine/task_log.h"

#include <exception>
#include <memory>
#include <mutex>

namespace {

std::mutex g_sink_lock;
std::shared_ptr<const TTaskLogSink> g_sink;

}  // namespace

void SetTaskLogSink(TTaskLogSink sink) {
  std::shared_ptr<const TTaskLogSink> next;
  if (sink) next = std::make_shared<const TTaskLogSink>(std::move(sink));
  std::lock_guard<std::mutex> g(g_sink_lock);
  g_sink = std::move(next);
}

void EmitTaskLogLine(int32_t taskIndex, int32_t connIndex, int32_t kind, const std::string& text) {
  std::shared_ptr<const TTaskLogSink> sink;
  {
    std::lock_guard<std::mutex> g(g_sink_lock);
    // The copied pointer keeps the sink alive through the call, which runs unlocked, so a sink may
    // install another without deadlock.
    sink = g_sink;
  }
  if (!sink) return;
  TTaskLogLine line;
  line.TaskIndex = taskIndex;
  line.ConnIndex = connIndex;
  line.Kind = kind;
  line.Text = text;
  (*sink)(line);
}

std::string CaughtErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
