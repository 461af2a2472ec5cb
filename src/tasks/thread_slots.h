#pragma once
// Slots of the connection threads (VoskThreads) and the run slots of RTMP tasks.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class TVoskThread;

// One entry per connection thread started, addressed by its 1-based slot number; each entry
// holds a share of the thread object and its busy flag. Entries are appended on the main thread
// and never move or go away during a run; a thread object lives while a slot (or anyone else)
// holds it, so a reference taken from a slot is safe to use after the thread has ended. A thread
// changes only its own busy flag.
class TVoskThreadSlots {
 public:
  // Appends a slot for a thread, with the given busy flag; returns the slot number.
  int32_t Append(std::shared_ptr<TVoskThread> thread, int32_t busy = 1);
  std::shared_ptr<TVoskThread> Thread(int32_t slot) const;  // empty outside 1..Quan()
  void SetThread(int32_t slot, std::shared_ptr<TVoskThread> thread);
  int32_t Busy(int32_t slot) const;         // 0 outside 1..Quan()
  void SetBusy(int32_t slot, int32_t busy);
  int32_t Quan() const;                     // VoskThreadQuan: number of slots
  void Clear();                             // program start and tests only

 private:
  struct Slot {
    std::shared_ptr<TVoskThread> Thread;  // under lock_
    std::atomic<int32_t> Busy{0};
  };
  Slot* Find(int32_t slot) const;
  mutable std::mutex lock_;
  mutable std::deque<Slot> slots_;
};

extern TVoskThreadSlots VoskThreads;

// A free slot to reuse: always 0, so every started thread gets a new slot.
int32_t FindReusableThreadSlot();

// Run slots: RTMP tasks (stream kind 6) run only while they hold one.
inline constexpr int32_t RunSlotCapacity = 8;
extern std::array<std::atomic<uint8_t>, RunSlotCapacity> RunSlots;  // 1 = taken
extern std::atomic<int32_t> RunSlotQuan;      // slots in use by the search (8 once shown)
extern std::atomic<int32_t> BusyRunSlotQuan;  // RTMP tasks holding or about to hold a slot

// RunSlotQuan := 8, BusyRunSlotQuan := 0, every slot free.
void ResetRunSlots();
// The 1-based number of the first free slot among the first RunSlotQuan, 0 when all are taken.
int32_t FindFreeRunSlot();
// Finds a free slot and marks it taken in one step; 0 when all are taken.
int32_t TakeFreeRunSlot();
// Marks a slot free again; numbers outside 1..8 are ignored.
void FreeRunSlot(int32_t slot);
