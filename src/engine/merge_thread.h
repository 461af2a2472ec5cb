#pragma once
// TMergeDataThread: joins the parts of segmented stream recordings waiting in MergeQueue, one
// task after the other, outside the connection threads. The main window starts it on
// WM_STARTMERGE with a mode: 2 joins ASF parts (the worker hooks' JoinAsfParts), 3 RealMedia
// parts (the join installed with SetMergeRealJoin), any other mode joins nothing.
// Each entry ends with its task finished (2), or in error (3) with the join's text while the
// parts stay.
//
// A task a worker still runs is left to that worker, which joins it itself and takes it out of
// the queue; the thread takes an entry out before joining it, so no task is joined twice. An
// entry that is not a task number is dropped. Stop asks the thread to end between tasks and
// inside a join (an unfinished join leaves its files as they were and its entry at the head of
// the queue), so that the exit can join the thread. MergeQueue and MergingTaskQuan change
// together under one lock (AddMergeEntry, FinishMergeEntry and the thread): the count drops by
// one per entry that leaves for good and never below 0. MergeThreadBusy is cleared when the
// thread ends.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class TMergeDataThread {
 public:
  explicit TMergeDataThread(uint8_t mode) : MergeMode(mode) {}
  ~TMergeDataThread();
  TMergeDataThread(const TMergeDataThread&) = delete;
  TMergeDataThread& operator=(const TMergeDataThread&) = delete;

  const uint8_t MergeMode;

  void Start();
  void Stop() { stop_ = true; }
  // Waits for the end; nothing when never started.
  void Join();
  bool Ended() const { return ended_.load(); }

  // The queue loop (the thread's body; tests may run it on their own thread).
  void Execute();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Queues a task for the merge and counts it.
void AddMergeEntry(int32_t taskNo);
// A task's join has ended: its entry leaves the queue and is counted down; false (and nothing
// counted) when the queue does not hold it.
bool FinishMergeEntry(int32_t taskNo);

// The RealMedia join of mode 3: true when the file is whole under its final name, else false
// with the status text (empty when stop ended it). Empty until a RealMedia join is installed.
using TMergeJoin = std::function<bool(int32_t taskNo, const std::atomic<bool>* stop, std::string& failure)>;
void SetMergeRealJoin(TMergeJoin join);

// The program's merge thread (main thread only): starts one for the mode, after joining an
// earlier one that has ended; false when one still runs.
bool StartMergeDataThread(uint8_t mode);
// Asks the running merge thread to end.
void TerminateMergeDataThread();
// Asks it to end and waits for it (the exit).
void StopAndJoinMergeDataThread();
