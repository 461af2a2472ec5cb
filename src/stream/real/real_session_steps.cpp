// Steps of a RealMedia session beside its request sequence: what a description's reply asks of
// the task (a redirection, a parent to fetch again, a live stream's name), the room a recording
// needs, and the keep-alive of the data phase.
#include <atomic>
#include <cmath>
#include <string>

#include "actions/add_task.h"
#include "engine/download_completion.h"
#include "engine/segment_planning.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "platform/tick.h"
#include "stream/real/real_reply.h"
#include "stream/real/real_request.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_session.h"
#include "tasks/run_options.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"
#include "view/main_messages.h"

std::atomic<int64_t> RealKeepAliveInterval{RealKeepAliveEvery};

void TRealSession::TakeReplyHints(const TRealReply& r) {
  const std::string& location = r.Location;
  bool refetch = false;
  WithTask(th_.TaskNo, [&](DownTaskInfo& t) {
    if (!location.empty()) t.RedirectURL = LowerUrlScheme(location);
    // Once per child task.
    if (r.Alert && t.ParentID > 0 && t.RefetchAsked == 0) {
      t.RefetchAsked = 1;
      refetch = true;
    }
  });
  // The next attempt connects to the new address.
  if (!location.empty()) address_ = SplitTaskUrl(th_.TaskNo, th_.RunOptions);
  if (refetch) MainWindowQueue::Instance().PostMessage(WM_REFETCHPARENT, th_.TaskNo, 0);
}

void TRealSession::NameLiveRecording() {
  if (p_.IsLive != 1) return;
  WithTask(th_.TaskNo, [](DownTaskInfo& t) {
    t.Resumable = 0;
    if (sqtext::EndsWithNoCase(t.FileName, ".ra") || sqtext::EndsWithNoCase(t.FileName, ".rm")) return;
    t.FileName += ".rm";
    t.LocalPath = ComposeLocalPath(t.SaveFolder, t.SiteSubFolder != 0, t.SourceURL, t.FileName);
  });
}

bool TRealSession::RoomForRecording() {
  std::string path;
  int64_t expected = 0;
  WithTask(th_.TaskNo, [&](const DownTaskInfo& t) {
    path = t.LocalPath;
    expected = RealExpectedSize(p_, ClipRangeOf(t), t.Percent);
  });
  const double wanted = std::trunc(static_cast<double>(expected) * 1.2);
  const int64_t bytes = wanted >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(wanted);
  if (HasFreeSpaceFor(path, bytes, th_.RunOptions)) return true;
  th_.Log(TaskLogKind::Error, RealTextDiskSpace);
  SetTaskFailure(th_.TaskNo, RealTextDiskSpace);
  fatal_ = true;
  th_.SetConnState(ConnStateValues::Error);
  return false;
}

void TRealSession::KeepAlive() {
  if (req_.RtspETag.find(';') == std::string::npos) return;
  const uint64_t now = GetTickCount64();
  if (static_cast<int64_t>(now - keepAliveTick_) < RealKeepAliveInterval.load()) return;
  req_.CSeq += 1;
  keepAliveTick_ = now;
  Send(BuildRealOptionsKeepAlive(req_, req_.CSeq));
}
