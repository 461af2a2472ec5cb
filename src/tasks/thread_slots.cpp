#include "tasks/thread_slots.h"

#include <algorithm>

TVoskThreadSlots VoskThreads;

std::array<std::atomic<uint8_t>, RunSlotCapacity> RunSlots{};
std::atomic<int32_t> RunSlotQuan{0};
std::atomic<int32_t> BusyRunSlotQuan{0};

int32_t TVoskThreadSlots::Append(TVoskThread* thread, int32_t busy) {
  std::lock_guard<std::mutex> g(lock_);
  Slot& s = slots_.emplace_back();
  s.Thread.store(thread);
  s.Busy.store(busy);
  return static_cast<int32_t>(slots_.size());
}

TVoskThreadSlots::Slot* TVoskThreadSlots::Find(int32_t slot) const {
  std::lock_guard<std::mutex> g(lock_);
  if (slot < 1 || slot > static_cast<int32_t>(slots_.size())) return nullptr;
  return &slots_[static_cast<size_t>(slot - 1)];
}

TVoskThread* TVoskThreadSlots::Thread(int32_t slot) const {
  Slot* s = Find(slot);
  return s != nullptr ? s->Thread.load() : nullptr;
}

void TVoskThreadSlots::SetThread(int32_t slot, TVoskThread* thread) {
  if (Slot* s = Find(slot)) s->Thread.store(thread);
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
  std::lock_guard<std::mutex> g(lock_);
  slots_.clear();
}

int32_t FindReusableThreadSlot() { return 0; }

namespace {

int32_t SearchedRunSlots() { return std::clamp(RunSlotQuan.load(), 0, RunSlotCapacity); }

}  // namespace

void ResetRunSlots() {
  for (auto& s : RunSlots) s.store(0);
  BusyRunSlotQuan.store(0);
  RunSlotQuan.store(RunSlotCapacity);
}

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
    if (RunSlots[static_cast<size_t>(i)].compare_exchange_strong(expected, 1)) return i + 1;
  }
  return 0;
}

void FreeRunSlot(int32_t slot) {
  if (slot >= 1 && slot <= RunSlotCapacity) RunSlots[static_cast<size_t>(slot - 1)].store(0);
}
