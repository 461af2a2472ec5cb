#pragma once
// Queues of task numbers: string lists whose entries are decimal task numbers without leading
// zeros. Each list guards itself, so the main thread and the connection threads may change it
// at the same time; a step that must see the list unchanged between two calls (look up, then
// delete) uses the single calls that do both.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TTaskNumberList {
 public:
  int32_t Count() const;
  bool Empty() const { return Count() == 0; }
  // The entry at a 0-based index, empty outside the list.
  std::string Get(int32_t index) const;
  // 0-based index of the first entry equal to the text (or the number's text), -1 when absent.
  int32_t IndexOf(const std::string& entry) const;
  int32_t IndexOf(int32_t taskNo) const;
  void Add(const std::string& entry);
  void Add(int32_t taskNo);
  // Inserts before a 0-based index; an index past the end appends, a negative one inserts
  // first. Returns the index used.
  int32_t Insert(int32_t index, const std::string& entry);
  int32_t Insert(int32_t index, int32_t taskNo);
  // Deletes the entry at a 0-based index; false outside the list.
  bool Delete(int32_t index);
  // Deletes the first entry of a task number; false when absent.
  bool Remove(int32_t taskNo);
  void Clear();
  std::vector<std::string> Snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> items_;
};

extern TTaskNumberList WaitingTasks;       // waiting to start, in start order
extern TTaskNumberList RunningTasks;       // running
extern TTaskNumberList ScheduledTasks;     // added with a schedule date
extern TTaskNumberList MergeQueue;         // waiting for the merge thread
extern TTaskNumberList QtBuildQueue;       // waiting for the QuickTime build
// A QuickTime build runs (or is asked for): whoever sets it posts WM_BUILDQUICKTIMEFILE.
extern std::atomic<bool> QtBuildRunning;
extern TTaskNumberList ConvertAddQueue;    // waiting for the converter page
extern TTaskNumberList LiveWaitingTasks;   // station recordings waiting
extern TTaskNumberList LiveRunningTasks;   // station recordings running
extern TTaskNumberList LiveTodaySchedule;  // today's station schedule
