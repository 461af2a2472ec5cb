#include "stream/real/real_media_check.h"

#include <mutex>

#include "engine/vosk_thread.h"
#include "stations/checker_globals.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_stream_info.h"
#include "tasks/language_texts.h"
#include "tasks/task_table.h"
#include "view/main_view.h"

bool IsMediaCheckTask(int32_t taskNo) {
  std::lock_guard<TCriticalSection> lock(DownTaskLock);
  const DownTaskInfo* t = TaskAt(taskNo);
  return t != nullptr && t->TaskKind == TaskKindValues::MediaCheck;
}

bool AnswerRealMediaCheck(int32_t taskNo, const TRealPresentation& p) {
  TCheckMediaInfo info;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(taskNo);
    if (t == nullptr || t->TaskKind != TaskKindValues::MediaCheck) return false;
    t->IsLive = p.IsLive;
    t->Duration = p.Duration;
    t->TotalSize = RealExpectedSize(p, {t->ClipRange != 0, t->ClipStart, t->ClipEnd}, t->Percent);
    info = {t->SourceURL, t->Duration, t->TotalSize, t->IsLive};
  }
  const int32_t no = CheckMediaInfos.Store(info);
  ViewRequest([no, info](CheckerRequests& v) {
    v.ShowCheckResult(no, info.CheckDuration, info.CheckSize, info.CheckLive == 1);
  });
  ShowCheckerStatus(TxtChkSucceedGetTheStreamingMediaInformation);
  return true;
}
