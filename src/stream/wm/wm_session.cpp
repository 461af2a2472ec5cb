#include "stream/wm/wm_session.h"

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

bool HoldsAnnouncedPackets(TVoskThread& th, const DownTaskInfo& t, int64_t held) {
  return HoldsAnnouncedPackets(th, held, t.Asf().AsfPacketQuan);
}

bool HoldsAnnouncedPackets(TVoskThread& th, int64_t held, int64_t announced) {
  if (held >= announced) return true;
  th.Log(TaskLogKind::Error, "The server ended the stream early: " + std::to_string(held) + " of " +
                                 std::to_string(announced) + " " + TxtConnPackets);
  return false;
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
