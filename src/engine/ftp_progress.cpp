/*
 * Applies freshly written FTP blocks to the shared task table under the task lock, and tells from
 * the segments' positions alone whether an object is complete.
 */
#include "engine/ftp_progress.h"

#include <algorithm>
#include <mutex>

#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

// Takes the smaller count, so that a SegmentQuan beyond the vector cannot index past its end.
int32_t SegCount(const DownTaskInfo& t) {
  return std::max<int32_t>(0, std::min<int32_t>(t.SegmentQuan, static_cast<int32_t>(t.Segments.size())));
}

}  // namespace

bool AllFtpSegmentsComplete(const DownTaskInfo& t) {
  if (t.TotalSize <= 0) return false;
  const int32_t count = SegCount(t);
  for (int32_t i = 0; i < count; ++i) {
    const TDownSegmentInfo& s = t.Segments[static_cast<size_t>(i)];
    // SegEnd is inclusive: a segment 0 to 99 is complete at SegCurPos 100, not at 99.
    if (s.SegStart + s.SegCurPos <= s.SegEnd) return false;
  }
  return true;
}

TSegmentOutcome CountFtpBlock(int32_t taskNo, int32_t connNo, int64_t n, int32_t minDataBlockKb) {
  TSegmentOutcome out;
  const TLedgerRules rules = FtpLedgerRules(minDataBlockKb);
  if (!WithTask(taskNo, [&](DownTaskInfo& t) { out = CountSegmentBytes(t, connNo, n, rules); })) return out;
  InterruptConnections(taskNo, out.Interrupt);
  return out;
}
