/*
 * Keeps the table that maps a stream kind and scheme class to a driver, and supplies the
 * function-based driver, the built-in completions and the shared preparations. A lookup hands out
 * shared ownership, so a driver in use survives being replaced or cleared. The preparations write
 * the task's protocol fields through WithTask, and two of them depend on the thread's start mode.
 */
#include "engine/stream_driver.h"

#include <map>
#include <mutex>
#include <utility>

#include "engine/vosk_completion.h"
#include "engine/vosk_thread.h"
#include "tasks/task_globals.h"
#include "tasks/task_record.h"
#include "tasks/task_status.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

namespace {

// Guards g_drivers; each access to the map below takes it.
std::mutex g_lock;
std::map<std::pair<uint8_t, int32_t>, std::shared_ptr<const TStreamDriver>> g_drivers;

class TFunctionSession : public TDriverSession {
 public:
  TFunctionSession(TVoskThread& th, const std::function<void(TVoskThread&)>& run) : th_(th), run_(run) {}
  TSessionEnd Run() override {
    run_(th_);
    return TSessionEnd::Ended;
  }

 private:
  TVoskThread& th_;
  // Refers to the function stored in the driver instead of copying it, so the driver must outlive
  // its sessions.
  const std::function<void(TVoskThread&)>& run_;
};

class TFunctionDriver : public TStreamDriver {
 public:
  // The completion is settled once, here: Complete is passed empty, so CompletionOf picks the
  // built-in one for close, or none for SelfCounted.
  TFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run, TAttemptStep prepare)
      : close_(close), run_(std::move(run)), prepare_(std::move(prepare)),
        complete_(CompletionOf(TDriverParts{close, {}, {}})) {}
  TAttemptClose Close() const override { return close_; }
  void Prepare(TVoskThread& th) const override {
    // Calling an empty std::function throws, so a driver without a preparation has to be skipped.
    if (prepare_) prepare_(th);
  }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override {
    return std::make_unique<TFunctionSession>(th, run_);
  }
  void Complete(TVoskThread& th) const override {
    if (complete_) complete_(th);
  }

 private:
  TAttemptClose close_;
  std::function<void(TVoskThread&)> run_;
  TAttemptStep prepare_;
  TAttemptStep complete_;
};

}  // namespace

void RegisterStreamDriver(uint8_t streamKind, int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver) {
  std::lock_guard<std::mutex> g(g_lock);
  g_drivers[{streamKind, schemeClass}] = std::move(driver);
}

void RegisterGeneralDriver(int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver) {
  // One driver object is shared by the three kinds. Each registration takes the lock separately,
  // so a lookup in between may find only some of them.
  for (uint8_t kind : {StreamKindValues::GeneralFile, StreamKindValues::Mp3Stream, StreamKindValues::FlashVideo})
    RegisterStreamDriver(kind, schemeClass, driver);
}

std::shared_ptr<const TStreamDriver> FindStreamDriver(uint8_t streamKind, int32_t schemeClass) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_drivers.find({streamKind, schemeClass});
  // AnyScheme is tried only after the exact key fails, which lets a specific registration win
  // whatever the order of registration.
  if (it == g_drivers.end()) it = g_drivers.find({streamKind, SchemeClassValues::AnyScheme});
  return it == g_drivers.end() ? nullptr : it->second;
}

void ClearStreamDrivers() {
  std::lock_guard<std::mutex> g(g_lock);
  g_drivers.clear();
}

TAttemptStep CompletionOf(const TDriverParts& parts) {
  // An explicit completion takes precedence, even for SelfCounted.
  if (parts.Complete) return parts.Complete;
  switch (parts.Close) {
    case TAttemptClose::Download: return DefaultCompleteDownload;
    case TAttemptClose::Stream: return DefaultCompleteStream;
    case TAttemptClose::SelfCounted: break;
  }
  return {};
}

std::shared_ptr<const TStreamDriver> MakeFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run,
                                                        TAttemptStep prepare) {
  return std::make_shared<TFunctionDriver>(close, std::move(run), std::move(prepare));
}

// ---- Preparations ----

void PrepareHttpAttempt(TVoskThread& th) {
  WithTask(th.TaskNo, [&](DownTaskInfo* t) {
    t->Real().RealKeepSession = 0;
    // Other start modes keep both protocol fields, so a resumed or additional connection does not
    // undo what the task has already settled.
    if (th.StartMode == StartModeValues::Fresh) {
      t->CurrentProtocol = ProtocolValues::Http;
      t->ConfirmedProtocol = 0;
    }
    // An extra connection joins a task already under way and leaves its state and status text
    // alone.
    if (th.StartMode == StartModeValues::Fresh || th.StartMode == StartModeValues::Resume) {
      t->State = StateValues::Running;
      GetTaskStatusText(th.TaskNo, t->StatusText);
    }
  });
}

void PrepareFtpAttempt(TVoskThread& th) {
  // Applies to each start mode, unlike the HTTP preparation: the protocol is confirmed at once.
  WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    t.CurrentProtocol = ProtocolValues::Ftp;
    t.ConfirmedProtocol = ProtocolValues::Ftp;
  });
  th.CurActivity = ActivityValues::FtpTransfer;
}

void PrepareStreamAttempt(TVoskThread& th) {
  WithTask(th.TaskNo, [&](DownTaskInfo& t) {
    // Only a fresh start may clear the fields; on a resume or an extra connection that would lose
    // the protocol already found.
    if (th.StartMode != StartModeValues::Fresh) return;
    t.CurrentProtocol = 0;
    t.ConfirmedProtocol = 0;
  });
}
