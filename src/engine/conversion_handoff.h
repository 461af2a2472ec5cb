#pragma once
// The hand-off of a finished task to the converter, the last step of every completion. It has
// two halves around DownTaskLock: the task is noted while the completion holds the lock, and
// the converter is told once the lock is released (its handler runs before the worker goes on).
#include <cstdint>

struct DownTaskInfo;
struct TRunOptions;

class TConversionHandOff {
 public:
  // Conversions are on when the run's options ask for them (NeedConvert and a preset chosen).
  explicit TConversionHandOff(const TRunOptions& options);
  // Under DownTaskLock, for a task that finished: with conversions on the task waits for the
  // converter (ConvertState 5, ConvertAddQueue); otherwise, and always for a media check, its
  // ConvertState is cleared.
  void Note(int32_t taskNo, DownTaskInfo& t);
  // Without DownTaskLock: sends WM_CONVERTTASKFILE for a task noted as waiting.
  void Send() const;

 private:
  bool wanted_ = false;
  int32_t task_no_ = 0;
};
