/*
 * Holds the protocol table in use and turns request replies, stops and stream ends into the
 * results the control loop acts on. A session takes a snapshot of the table when it is built, so a
 * later SetWmProtocols does not change the one it started with. Stream ends go through
 * JudgeStreamEnd, and the line it returns is logged here.
 */
#include "stream/wm/wm_session.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/hidden_window.h"
#include "platform/tick.h"
#include "platform/wsocket.h"
#include "tasks/language_texts.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

std::mutex g_protocols_lock;
std::shared_ptr<const TWmProtocols> g_protocols = std::make_shared<TWmProtocols>();

}  // namespace

std::shared_ptr<const TWmProtocols> GetWmProtocols() {
  std::lock_guard<std::mutex> g(g_protocols_lock);
  return g_protocols;
}

void SetWmProtocols(const TWmProtocols& protocols) {
  // The copy is made before the lock is taken; holders of the old table keep it alive through
  // their shared_ptr.
  auto next = std::make_shared<const TWmProtocols>(protocols);
  std::lock_guard<std::mutex> g(g_protocols_lock);
  g_protocols = std::move(next);
}

TWmStepResult WmRetry(TWmRetryRow row, bool afterStreamChange) {
  TWmStepResult r;
  r.End = TWmStepEnd::Retry;
  r.Row = row;
  r.AfterStreamChange = afterStreamChange;
  return r;
}

TWmStepResult WmReconnect() {
  TWmStepResult r;
  r.End = TWmStepEnd::Reconnect;
  return r;
}

TStreamEndJudgement JudgeWmStreamEnd(TVoskThread& th, TStreamEndKind kind, TStreamMeasure measure, int64_t held,
                                     int64_t announced) {
  TStreamEndJudgement j = JudgeStreamEnd({kind, measure, held, announced, th.RunOptions.StreamMediaFinishRate});
  th.Log(j.LogKind, j.Log);
  return j;
}

void LogEarlySegmentEnd(TVoskThread& th, TStreamMeasure measure, int64_t reached, int64_t length) {
  // Rate 100 replaces the run's finish rate here; of the judgement only the text is used, logged
  // as an error.
  const TStreamEndJudgement j = JudgeStreamEnd({TStreamEndKind::ServerEnd, measure, reached, length, 100});
  th.Log(TaskLogKind::Error, j.Log);
}

bool WmSegmentsFinished(TVoskThread& th, const std::vector<TDownSegmentInfo>& segs, size_t count, int64_t streamEnd,
                        int64_t held, int64_t announced) {
  count = std::min(count, segs.size());
  if (count == 0) return false;
  const TDownSegmentInfo* ended = nullptr;
  for (size_t k = 0; k < count; ++k) {
    const TDownSegmentInfo& seg = segs[k];
    // A segment with start 500 and end 499 has nothing left and is done without state 2, unless
    // its end reaches streamEnd.
    if (seg.SegState == 2 || (seg.SegStart > seg.SegEnd && seg.SegEnd < streamEnd)) continue;
    // One server-ended segment is tolerated; a second one, or an open one without that mark, means
    // the recording is unfinished.
    if (seg.SegServerEnded == 0 || ended != nullptr) return false;
    ended = &seg;
  }
  if (announced <= 0) {
    // Segments of time: the recording holds everything before the ended segment's start.
    if (ended == nullptr) return true;
    // streamEnd is the last unit, so a last millisecond of 59999 makes an announced length of
    // 60000.
    return JudgeWmStreamEnd(th, TStreamEndKind::ServerEnd, TStreamMeasure::Milliseconds, ended->SegStart, streamEnd + 1)
        .Finished();
  }
  // Segments complete by their packets may still lack packets the server left out.
  if (held >= announced) return true;
  return JudgeWmStreamEnd(th, TStreamEndKind::ServerEnd, TStreamMeasure::Packets, held, announced).Finished();
}

bool WmStopped(TWmConnection& c) {
  if (c.ConnState() != ConnStateValues::Stopped) return false;
  c.Thread.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
  return true;
}

std::optional<TWmStepResult> WmAfterRequest(TWmConnection& c, TWmReply reply, TWmRetryRow row, bool afterStreamChange) {
  switch (reply) {
    case TWmReply::Good:
      return std::nullopt;
    case TWmReply::Bad:
      return WmRetry(row, afterStreamChange);
    case TWmReply::Stopped:
    case TWmReply::Fatal:
      break;
  }
  c.Thread.Log(TaskLogKind::Info, TxtConnDownloadCanceled);
  return WmEndPass();
}
