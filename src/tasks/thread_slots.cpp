/*
 * Keeps two tables of 1-based slots. The connection-thread slots sit behind a mutex that guards
 * the deque and the thread pointers, while each busy flag is atomic and is read or written after
 * that lock is released. The run slots are atomics with no lock, claimed by compare-and-exchange,
 * and a search finds none until ResetRunSlots has set their count.
 */
#include "tasks/thread_slots.h"

#include <algorithm>

TVoskThreadSlots VoskThreads;

std::array<std::atomic<uint8_t>, RunSlotCapacity> RunSlots{};
std::atomic<int32_t> RunSlotQuan{0};
std::atomic<int32_t> BusyRunSlotQuan{0};

int32_t TVoskThreadSlots::Append(std::shared_ptr<TVoskThread> thread, int32_t busy) {
  std::lock_guard<std::mutex> g(lock_);
  Slot& s = slots_.emplace_back();
  s.Thread = std::move(thread);
  s.Busy.store(busy);
  return static_cast<int32_t>(slots_.size());
}

// The pointer outlives the lock: appending at a deque's end moves no element, so it holds until
// Clear.
TVoskThreadSlots::Slot* TVoskThreadSlots::Find(int32_t slot) const {
  std::lock_guard<std::mutex> g(lock_);
  if (slot < 1 || slot > static_cast<int32_t>(slots_.size())) return nullptr;
  return &slots_[static_cast<size_t>(slot - 1)];
}

std::shared_ptr<TVoskThread> TVoskThreadSlots::Thread(int32_t slot) const {
  std::lock_guard<std::mutex> g(lock_);
  if (slot < 1 || slot > static_cast<int32_t>(slots_.size())) return nullptr;
  return slots_[static_cast<size_t>(slot - 1)].Thread;
}

void TVoskThreadSlots::SetThread(int32_t slot, std::shared_ptr<TVoskThread> thread) {
  std::lock_guard<std::mutex> g(lock_);
  if (slot < 1 || slot > static_cast<int32_t>(slots_.size())) return;
  slots_[static_cast<size_t>(slot - 1)].Thread = std::move(thread);
}

int32_t TVoskThreadSlots::Busy(int32_t slot) const {
  Slot* s = Find(slot);
  return s != nullptr ? s->Busy.load() : 0;
}

void TVoskThreadSlots::SetBusy(int32_t slot, int32_t busy) {
  if (Slot* s = Find(slot)) s->Busy.store(busy);
}

int32_t TVoskThreadSlots::Quan() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(slots_.size());
}

void TVoskThreadSlots::Clear() {
  std::deque<Slot> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    old.swap(slots_);
  }
  // The thread objects may go away here, outside the lock.
}

int32_t FindReusableThreadSlot() { return 0; }

namespace {

// Bounds the search loops by the array, whatever the count holds.
int32_t SearchedRunSlots() { return std::clamp(RunSlotQuan.load(), 0, RunSlotCapacity); }

}  // namespace

void ResetRunSlots() {
  for (auto& s : RunSlots) s.store(0);
  BusyRunSlotQuan.store(0);
  RunSlotQuan.store(RunSlotCapacity);
}

// Only looks: another thread may take the slot before the caller acts on the number.
int32_t FindFreeRunSlot() {
  int32_t n = SearchedRunSlots();
  for (int32_t i = 0; i < n; ++i)
    if (RunSlots[static_cast<size_t>(i)].load() == 0) return i + 1;
  return 0;
}

int32_t TakeFreeRunSlot() {
  int32_t n = SearchedRunSlots();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t expected = 0;
    // Of two threads that see the same 0, one turns it into 1 and the other goes on to the next
    // slot.
    if (RunSlots[static_cast<size_t>(i)].compare_exchange_strong(expected, 1)) return i + 1;
  }
  return 0;
}

void FreeRunSlot(int32_t slot) {
  if (slot >= 1 && slot <= RunSlotCapacity) RunSlots[static_cast<size_t>(slot - 1)].store(0);
}
