#include "stream/real/real_media_check.h"

#include <mutex>

#include "engine/vosk_thread.h"
#include "stations/checker_globals.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_session.h"
#include "stream/real/real_stream_info.h"
#include "tasks/language_texts.h"
#include "tasks/task_table.h"
#include "view/main_view.h"

bool IsMediaCheckTask(int32_t taskNo) {
  const auto check = [](const DownTaskInfo& t) { return t.TaskKind == TaskKindValues::MediaCheck; };
  return WithTask(taskNo, check).value_or(false);
}

bool AnswerRealMediaCheck(TVoskThread& th, const TRealPresentation& p) {
  TCheckMediaInfo info;
  const bool check = WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    if (t.TaskKind != TaskKindValues::MediaCheck) return false;
    t.Stream().IsLive = p.IsLive;
    t.Duration = p.Duration;
    t.TotalSize = RealExpectedSize(p, ClipRangeOf(t), t.Percent);
    info = {t.SourceURL, t.Duration, t.TotalSize, t.ReadStream().IsLive};
    return true;
  }).value_or(false);
  if (!check) return false;
  const int32_t no = CheckMediaInfos.Store(info);
  ViewRequest([no, info](CheckerRequests& v) {
    v.ShowCheckResult(no, info.CheckDuration, info.CheckSize, info.CheckLive == 1);
  });
  th.AnswerCheck(TxtChkSucceedGetTheStreamingMediaInformation);
  return true;
}
