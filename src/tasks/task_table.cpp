/*
 * Stores task records in fixed blocks and keeps the highest TaskID and SeqNo beside them, so that
 * appending and numbering seldom need a scan. Changes are made under DownTaskLock, which is taken
 * again by nested calls such as GiveNextSeqNo to MaxSeqNo and so must be re-entrant. DownTaskQuan
 * mirrors count_ for readers that hold no lock.
 */
#include "tasks/task_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "tasks/task_globals.h"

TDownTaskTable DownTasks;
std::atomic<int32_t> DownTaskQuan{0};

// The pages of a block are filled in by one call rather than one fault each: every record in
// it is written when the block is made.
TDownTaskTable::TRecordBlock TDownTaskTable::NewBlock() {
  // From the heap rather than a mapping of our own: leak checkers look for pointers only there.
  void* p = ::operator new(kBlockBytes, std::align_val_t(kPage));
  ::madvise(p, kBlockBytes, MADV_POPULATE_WRITE);
  auto* records = static_cast<DownTaskInfo*>(p);
  size_t made = 0;
  // If a constructor throws, the records already built are destroyed in reverse before the memory
  // is freed.
  try {
    for (; made < kBlockRecords; ++made) new (records + made) DownTaskInfo();
  } catch (...) {
    while (made > 0) records[--made].~DownTaskInfo();
    ::operator delete(p, std::align_val_t(kPage));
    throw;
  }
  return TRecordBlock(records);
}

void TDownTaskTable::TBlockRelease::operator()(DownTaskInfo* block) const {
  // Destroys the whole block, beyond count_ too, because NewBlock constructs each record up front.
  for (size_t i = kBlockRecords; i > 0; --i) block[i - 1].~DownTaskInfo();
  ::operator delete(block, std::align_val_t(kPage));
}

int32_t TDownTaskTable::Append() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Runs before count_ changes, so a failed allocation leaves the table as it was. After DropLast
  // the freed place is reused and no block is added.
  if (count_ == blocks_.size() * kBlockRecords) blocks_.push_back(NewBlock());
  ++count_;
  const int32_t n = static_cast<int32_t>(count_);
  AtLocked(n)->TaskID = ++max_task_id_;
  // Published last, once the record has its TaskID.
  DownTaskQuan.store(n);
  return n;
}

bool TDownTaskTable::DropLast(int32_t taskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Checked against count_ because removing a middle record would shift the task numbers after it.
  if (taskNo < 1 || static_cast<size_t>(taskNo) != count_) return false;
  *AtLocked(taskNo) = DownTaskInfo{};  // the next append finds it empty
  --count_;
  if (max_seq_holder_ == taskNo) max_seq_holder_ = 0;
  // With ids 4 and 9, dropping 9 brings this back to 4, and the next append gives 5.
  max_task_id_ = 0;
  for (int32_t i = 1; i <= static_cast<int32_t>(count_); ++i) max_task_id_ = std::max(max_task_id_, AtLocked(i)->TaskID);
  DownTaskQuan.store(static_cast<int32_t>(count_));
  return true;
}

DownTaskInfo* TDownTaskTable::At(int32_t taskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  return AtLocked(taskNo);
}

int32_t TDownTaskTable::Count() const { return DownTaskQuan.load(); }

int32_t TDownTaskTable::MaxSeqNo() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  const DownTaskInfo* holder = AtLocked(max_seq_holder_);
  // The remembered maximum holds only while its record still carries it. With 5, 7, 3 and task 2
  // set to 0, the scan below finds 5 at task 1.
  if (holder != nullptr && holder->SeqNo == max_seq_no_) return max_seq_no_;
  max_seq_no_ = 0;
  max_seq_holder_ = 0;
  for (int32_t i = 1; i <= static_cast<int32_t>(count_); ++i) {
    const int32_t seq = AtLocked(i)->SeqNo;
    // The second test lets a record with 0 become holder when no number is higher, which spares
    // the next call a scan.
    if (seq > max_seq_no_ || (seq == max_seq_no_ && max_seq_holder_ == 0)) {
      max_seq_no_ = seq;
      max_seq_holder_ = i;
    }
  }
  return max_seq_no_;
}

int32_t TDownTaskTable::GiveNextSeqNo(int32_t taskNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = AtLocked(taskNo);
  if (t == nullptr) return 0;
  const int32_t next = MaxSeqNo() + 1;
  t->SeqNo = next;
  max_seq_no_ = next;
  max_seq_holder_ = taskNo;
  return next;
}

void TDownTaskTable::SetSeqNo(int32_t taskNo, int32_t seqNo) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  DownTaskInfo* t = AtLocked(taskNo);
  if (t == nullptr) return;
  t->SeqNo = seqNo;
  // SeqNo is already written, so lowering the holder makes MaxSeqNo scan again: 9 lowered to 4
  // beside a 6 leaves 6 as the maximum.
  if (seqNo >= MaxSeqNo()) {
    max_seq_no_ = seqNo;
    max_seq_holder_ = taskNo;
  }
}

void TDownTaskTable::Clear() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  // Destroys the records, so pointers obtained earlier from TaskAt dangle from here on.
  blocks_.clear();
  count_ = 0;
  max_task_id_ = 0;
  max_seq_no_ = 0;
  max_seq_holder_ = 0;
  DownTaskQuan.store(0);
}
