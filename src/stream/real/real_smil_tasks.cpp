/*
 * Turns a collected presentation into child tasks and passes an HTTP round's completion on to the
 * HTTP driver. SmilPhase reads the session's bytes to the end, releases the socket and then adds
 * the children. The task table is reached through WithTask each time, so a task that has gone is
 * noticed at each step.
 */
#include "stream/real/real_smil_tasks.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "engine/stream_driver.h"
#include "engine/vosk_thread.h"
#include "stream/real/real_session.h"
#include "stream/real/real_smil.h"
#include "tasks/task_globals.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/task_view.h"

int32_t AddRealSmilChildren(int32_t taskNo, std::string_view text) {
  std::string source, category;
  int32_t item = 0;
  const bool known = WithTask(taskNo, [&](const DownTaskInfo& t) {
    source = t.SourceURL;
    category = t.CategoryKey;
    item = t.ReadPodcast().PodcastItemNo;
  });
  if (!known) return 0;
  int32_t added = 0;
  for (const std::string& ref : RealSmilReferences(text, source)) {
    // Marked before each child is added, so a text without references leaves the task an ordinary
    // one. If the task has gone, the children added so far are still counted.
    if (!WithTask(taskNo, [](DownTaskInfo& t) { t.IsFolder = 1; })) return added;
    if (AddDownTask({.Url = ref, .Category = category, .ParentNo = taskNo, .PodcastItem = item})) added += 1;
  }
  if (added > 0) WithTask(taskNo, [&](DownTaskInfo& t) { t.TotalSize = added; });
  if (TaskViewRequests* v = GetTaskViewRequests()) v->RepaintTaskNode(taskNo);
  return added;
}

void TRealSession::SmilPhase() {
  EnterDataPhase();
  TRealSmilCollector smil(RdtMarkersOf(p_, req_.ContentKind));
  for (;;) {
    // Feeding comes before waiting because held_ may already contain frames. A frame cut at the
    // end stays at the front of held_ for the next turn.
    held_.erase(0, smil.Feed(reinterpret_cast<const uint8_t*>(held_.data()), held_.size()));
    if (smil.Complete() || !WaitForBytes()) break;
  }
  th_.InDataPhase = false;
  ReleaseSocket();
  // A presentation cut short by a stop, a time-out or an error adds nothing.
  if (!smil.Complete() && !(closed_ && th_.GetConnState() == ConnStateValues::Running)) return;
  // The count is not checked: a presentation without usable references also finishes the
  // connection.
  AddRealSmilChildren(th_.TaskNo, smil.Text());
  th_.SetConnState(ConnStateValues::Finished);
}

bool CompleteRealHttpRound(TVoskThread& th) {
  // A task that is no longer in the table counts as not HTTP.
  if (!WithTask(th.TaskNo, [](const DownTaskInfo& t) { return t.ReadStream().HttpStreamMode == 1; }).value_or(false)) return false;
  const std::shared_ptr<const TStreamDriver> http = FindStreamDriver(StreamKindValues::GeneralFile, SchemeClassValues::Http);
  if (!http) return false;
  http->Complete(th);
  return true;
}
