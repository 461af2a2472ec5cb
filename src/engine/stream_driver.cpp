#include "engine/stream_driver.h"

#include <map>
#include <mutex>
#include <utility>

#include "tasks/task_record.h"

namespace {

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
  const std::function<void(TVoskThread&)>& run_;
};

class TFunctionDriver : public TStreamDriver {
 public:
  TFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run) : close_(close), run_(std::move(run)) {}
  TAttemptClose Close() const override { return close_; }
  std::unique_ptr<TDriverSession> NewSession(TVoskThread& th) const override {
    return std::make_unique<TFunctionSession>(th, run_);
  }

 private:
  TAttemptClose close_;
  std::function<void(TVoskThread&)> run_;
};

}  // namespace

void RegisterStreamDriver(uint8_t streamKind, int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver) {
  std::lock_guard<std::mutex> g(g_lock);
  g_drivers[{streamKind, schemeClass}] = std::move(driver);
}

void RegisterGeneralDriver(int32_t schemeClass, std::shared_ptr<const TStreamDriver> driver) {
  for (uint8_t kind : {StreamKindValues::GeneralFile, StreamKindValues::Mp3Stream, StreamKindValues::FlashVideo})
    RegisterStreamDriver(kind, schemeClass, driver);
}

std::shared_ptr<const TStreamDriver> FindStreamDriver(uint8_t streamKind, int32_t schemeClass) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_drivers.find({streamKind, schemeClass});
  if (it == g_drivers.end()) it = g_drivers.find({streamKind, SchemeClassValues::AnyScheme});
  return it == g_drivers.end() ? nullptr : it->second;
}

void ClearStreamDrivers() {
  std::lock_guard<std::mutex> g(g_lock);
  g_drivers.clear();
}

std::shared_ptr<const TStreamDriver> MakeFunctionDriver(TAttemptClose close, std::function<void(TVoskThread&)> run) {
  return std::make_shared<TFunctionDriver>(close, std::move(run));
}
