/*
 * Remembers global options as closures that write the old values back, and sets the common options
 * of the recording tests.
 */
#include "option_globals.h"

#include <atomic>
#include <string>

#include "tasks/options.h"

namespace sqtest {

namespace {

template <class T>
std::function<void()> Restorer(std::atomic<T>& g) {
  const T was = g.load();
  // The value is captured by copy and the option by reference, so the option must outlive the
  // closure.
  return [&g, was] { g.store(was); };
}

std::function<void()> Restorer(TOptionText& g) {
  // Get's text is copied into a string, so later assignments to g do not change it.
  std::string was = g.Get();
  return [&g, was] { g = was; };
}

}  // namespace

KeepOptionsWithoutDefault::KeepOptionsWithoutDefault() {
  // An option missing from this list keeps what the test gave it.
  restore_ = {Restorer(SchedulerStartTimer),   Restorer(SchedulerStopTimer),
              Restorer(DispCategoryInfo),      Restorer(DispDownloadModule),
              Restorer(DispSnifferModule),     Restorer(DispPodcastModule),
              Restorer(DispLiveManagerModule), Restorer(DispConverterModule),
              Restorer(PreventStandby),        Restorer(AutoShutDown),
              Restorer(MonitorFile),           Restorer(DefaultPlanDownDate),
              Restorer(DefaultPlanDownTime),   Restorer(DefaultDownUseMultiProxyServer),
              Restorer(CBoxCreateSaveToFolderMode), Restorer(CBoxCreateSubFolder_1),
              Restorer(CBoxCreateSubFolder_2), Restorer(CBoxCreateSubFolder_3),
              Restorer(CBoxCreateSubFolder_4), Restorer(CustomFolderMacro),
              Restorer(CBoxAddDateToLocalFileName), Restorer(CBoxAddTimeToLocalFileName)};
}

KeepOptionsWithoutDefault::~KeepOptionsWithoutDefault() {
  for (const auto& r : restore_) r();
}

// Nothing is restored here. Of these options KeepOptionsWithoutDefault covers AutoShutDown and the
// two CBoxAdd ones; the others stay set until something resets them.
void UseRecordingTestOptions(const std::string& saveFolder) {
  DefaultDownToPath = saveFolder;
  DefaultCategoryTree = "30";
  DefaultPimsQuan = 1;
  RButDefaultDown = 0;
  CreatelocalfolderrefertoURL = false;
  CBoxAddDateToLocalFileName = false;
  CBoxAddTimeToLocalFileName = false;
  AutoShutDown = false;
  RetryWaitTime = 1;
  NoLimitRetryQuan = 1;
  MaxDownTaskQuan = 4;
  Canceldiskspacemonitor = true;
}

}  // namespace sqtest
