/*
 * Puts each received body chunk at its object position in the task's temporary file without
 * holding the task lock, then asks the ledger under the lock whether those bytes count. The cursor
 * carries the file and position from one chunk to the next, so a steady connection needs the lock
 * once per chunk. Connections that lose range through the count are interrupted only after that
 * lock step has ended.
 */
#include "engine/http_segments.h"

#include <optional>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/tick.h"
#include "tasks/language_texts.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/temp_paths.h"
#include "tasks/thread_slots.h"

int64_t HttpSplitThreshold(int32_t minDataBlockKb) {
  // The product wraps as unsigned, where overflow is defined, and is then read as signed: 2097152
  // KB comes out as -2147483648.
  return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(minDataBlockKb) * 1024u));
}

void UpdateTaskPercent(DownTaskInfo& t) {
  if (t.TotalSize <= 0) {
    t.Percent = 0;
    return;
  }
  // A zip entry is measured by its own inclusive range: ClipStart 101 and ClipEnd 300 give 200
  // bytes, so 50 received bytes show 25.
  int64_t d = !t.Login().ZipEntryName.empty() ? t.ReadStream().ClipEnd - t.ReadStream().ClipStart + 1 : t.TotalSize;
  if (d <= 0) {
    t.Percent = 0;
    return;
  }
  int64_t p = t.BytesReceived * 100 / d;
  t.Percent = static_cast<int32_t>(p > 100 ? 100 : (p < 0 ? 0 : p));
}

void InterruptConnection(int32_t taskNo, int32_t connNo) {
  int32_t slot = 0;
  const bool known = WithTask(taskNo, [&](DownTaskInfo* t) {
    if (SavePimDownLog* c = ConnOf(t, connNo)) slot = c->ThreadSlot;
  });
  if (!known) return;
  if (slot <= 0) return;
  // The slot was copied under the task lock; the shared pointer keeps the thread object alive
  // while it is woken or aborted outside it.
  std::shared_ptr<TVoskThread> th = VoskThreads.Thread(slot);
  if (!th) return;
  try {
    if (!th->WakeWait()) th->AbortClient();
  } catch (...) {
    EmitTaskLogLine(taskNo - 1, connNo - 1, TaskLogKind::Error, CaughtErrorText());
  }
}

namespace {

// The next object position of the connection and the task's file (opened on the first chunk).
// The caller holds DownTaskLock.
bool AimCursor(DownTaskInfo& t, int32_t connNo, THttpWriteCursor& cursor) {
  cursor.Pos = SegmentWritePos(t, connNo);
  if (cursor.Pos < 0) return false;
  if (!t.LiveStream) t.LiveStream = TFileStream::Open(TempPathOf(t.LocalPath), TFileStream::Mode::OpenWrite);
  cursor.File = t.LiveStream;
  // With ClipStart 101 the file's first byte is object position 100, so position 150 is written at
  // file offset 50.
  cursor.FileOffset = !t.Login().ZipEntryName.empty() ? t.ReadStream().ClipStart - 1 : 0;
  return true;
}

}  // namespace

TSegmentOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len, int32_t minDataBlockKb,
                               THttpWriteCursor& cursor) {
  TSegmentOutcome out;
  if (len <= 0) return out;
  if (cursor.Pos < 0 && !WithTask(taskNo, [&](DownTaskInfo& t) { return AimCursor(t, connNo, cursor); }).value_or(false))
    return out;
  const int64_t pos = cursor.Pos;
  const bool written = cursor.File && cursor.File->WriteAt(pos - cursor.FileOffset, buf, static_cast<size_t>(len));
  const std::optional<bool> counted = WithTask(taskNo, [&](DownTaskInfo* t) {
    // The range was taken or cut before the count: its new owner writes the same bytes.
    if (SegmentWritePos(*t, connNo) != pos || cursor.File != t->LiveStream) {
      cursor = THttpWriteCursor{};
      return false;
    }
    if (!written) {
      out.WriteFailed = true;
      out.WriteError = cursor.File ? cursor.File->LastError() : 0;
      return false;
    }
    out = CountSegmentBytes(*t, connNo, len, HttpLedgerRules(minDataBlockKb));
    // Aiming again after the count moves the cursor behind the counted bytes; an empty cursor
    // makes the next chunk ask the task.
    if (!out.Counted || !AimCursor(*t, connNo, cursor)) cursor = THttpWriteCursor{};
    return true;
  });
  if (!counted.value_or(false)) return out;
  InterruptConnections(taskNo, out.Interrupt);
  return out;
}

TSegmentOutcome WriteHttpChunk(int32_t taskNo, int32_t connNo, const char* buf, int32_t len, int32_t minDataBlockKb) {
  THttpWriteCursor cursor;
  return WriteHttpChunk(taskNo, connNo, buf, len, minDataBlockKb, cursor);
}
