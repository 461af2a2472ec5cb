/*
 * Queues a finished task for conversion and remembers its number, so that a later message can
 * announce it to the converter.
 */
#include "engine/conversion_handoff.h"

#include "platform/main_window_queue.h"
#include "tasks/run_options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_record.h"
#include "view/main_messages.h"

TConversionHandOff::TConversionHandOff(const TRunOptions& options)
    : wanted_(options.NeedConvert && options.ConvID > 0) {}

void TConversionHandOff::Note(int32_t taskNo, DownTaskInfo& t) {
  // A media check's file is no download: it goes with the check.
  if (wanted_ && t.TaskKind != TaskKindValues::MediaCheck) {
    t.ConvertState = ConvertStateValues::Waiting;
    ConvertAddQueue.Add(taskNo);
    // A second waiting task would overwrite this number, so one object serves one task.
    task_no_ = taskNo;
  } else {
    t.ConvertState = ConvertStateValues::None;
  }
}

void TConversionHandOff::Send() const {
  // The number is still 0 when Note queued nothing, and no message goes out.
  if (task_no_ > 0) MainWindowQueue::Instance().SendMessage(WM_CONVERTTASKFILE, task_no_, 0);
}
