#include "app/capture/capture_control.h"

#include <mutex>

#include "platform/ascii_text.h"
#include "platform/capture_right.h"
#include "platform/main_window_queue.h"
#include "platform/path_policy.h"
#include "stations/capture_adapters.h"
#include "stations/capture_thread.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/categories.h"
#include "tasks/task_lookups.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "view/main_messages.h"

namespace {

constexpr const char* kErrorOccured = "Error Occured";

static_assert(WM_LIBRECORDSTATE == LibRecordState::Message);

// Function pointer of a library entry point kept as void* in the task record.
template <typename Fn>
Fn EntryPointOf(void* p) {
  return reinterpret_cast<Fn>(p);
}

// The last part of a path.
std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TCaptureControl::TCaptureControl(CaptureControlView& view)
    : TCaptureControl(view, CaptureLibrary, MainWindowLibHandle()) {}

TCaptureControl::TCaptureControl(CaptureControlView& view, const TessquilLibrary& lib, LibWindowHandle window)
    : HasCaptureRight(HasRawCaptureRight),
      ProgramFolder(AppFolder),
      DataFolder(UserDataFolder),
      view_(view),
      lib_(lib),
      window_(window) {}

std::string CaptureEndedText(int32_t result, const std::string& reason) {
  if (result == TessquilStart::NoRight) return NoCaptureRightText(RunningProgramPath());
  if (result == TessquilStart::Stopped) return {};
  std::string text = "The capture has stopped";
  if (!reason.empty()) text += ": " + reason;
  return text + ".";
}

bool TCaptureControl::HandleMessage(const TMessage& m, int64_t& result) {
  result = 0;
  switch (m.Msg) {
    case WM_STARTSNIFFER:
      StartSniffer(m.WParam);
      return true;
    case WM_STOPSNIFFER:
      StopSniffer(m.WParam);
      return true;
    case WM_CAPTUREENDED:
      CaptureEnded(static_cast<int32_t>(m.WParam), m.LParam, m.Payload);
      return true;
    case WM_CANCELLIBRECORD:
      OnCancelLibRecord(m.WParam);
      return true;
    case WM_LIBRECORDSTATE:
      OnLibRecordState(m.WParam, m.LParam);
      return true;
    default:
      return false;
  }
}

void TCaptureControl::StartSniffer(int64_t) {
  if (Capturing) return;
  // Without the right nothing could be captured: say so and change nothing.
  if (lib_.Loaded() && HasCaptureRight && !HasCaptureRight()) {
    view_.ShowMessage(NoCaptureRightText(RunningProgramPath()));
    return;
  }
  AdapterNo = 0;
  const std::string dllPath = PathPolicy::Join(ProgramFolder, TessquilFileName);
  for (int i = 0; i < StartSnifferLoadAttempts; ++i)
    if (LoadAdapterList(lib_, window_, dllPath) == 0) break;

  if (lib_.CaptureAdapterFn != nullptr) {
    const char* answer = lib_.CaptureAdapterFn(window_);
    const std::string text = sqtext::Trim(answer != nullptr ? answer : "");
    if (text.empty() || text == "|") {
      view_.ShowNetworkCardList();
    } else {
      const std::string rest = text.substr(1);
      if (rest.find('|') == std::string::npos) AdapterNo = FindAdapterNumber(rest);
    }
  } else {
    view_.ShowNetworkCardList();
  }
  if (AdapterNo.load() == 0) return;

  if (lib_.CaptureStartProc != nullptr) {
    const std::string sites = PathPolicy::Join(DataFolder, RecordedSitesName);
    const std::string save = DefaultDownToPath.Get();
    lib_.CaptureStartProc(window_, sites.c_str(), save.c_str(), "");
  }
  // A thread left from a capture that ended by itself is joined first.
  if (CaptureThreadExists()) JoinCaptureThread();
  Capturing = true;
  StartCaptureThread(lib_, window_, dllPath);
  view_.CaptureStarted();
}

void TCaptureControl::StopSniffer(int64_t wparam) {
  const int32_t recording = CaptureRecQuan.load();
  if (recording > 0) {
    if (!view_.AskYesNo(std::to_string(recording) + " links are recording, continue to stop?")) return;
    std::vector<int32_t> cancel;
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      for (int32_t n = 1; n <= DownTaskQuan; ++n) {
        const DownTaskInfo* t = TaskAtLocked(n);
        if (t != nullptr && t->State == StateValues::Running && t->ReadStream().RecordFlag == 1) cancel.push_back(n);
      }
    }
    for (int32_t n : cancel) MainWindowQueue::Instance().PostMessage(WM_CANCELLIBRECORD, n, 0);
  }
  if (!lib_.Loaded()) return;
  if (lib_.StopRecord == nullptr) {
    if (wparam == 0) view_.ShowMessage(kErrorOccured);
    return;
  }
  lib_.StopRecord(window_);
  JoinCaptureThread();
  Capturing = false;
  view_.CaptureStopped();
  if (wparam == 1) MainWindowQueue::Instance().PostMessage(WM_STARTSNIFFER, 1, 0);
}

void TCaptureControl::CaptureEnded(int32_t result, int64_t number, const std::string& reason) {
  if (number != CurrentCaptureNumber()) return;
  JoinCaptureThread();
  // After a stop the capture is over already; else it ended by itself.
  if (!Capturing) return;
  Capturing = false;
  view_.CaptureStopped();
  const std::string text = CaptureEndedText(result, reason);
  if (!text.empty()) view_.ShowMessage(text);
}

void TCaptureControl::OnCancelLibRecord(int64_t taskNo) {
  if (taskNo < 1 || taskNo > DownTaskQuan.load()) return;
  const int32_t n = static_cast<int32_t>(taskNo);
  void* cancel = nullptr;
  int32_t id = 0;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    const DownTaskInfo* t = TaskAtLocked(n);
    // Only a running recording: one the library is building or has finished keeps its file.
    if (t == nullptr || t->Libs().CaptureCancelProc == nullptr || t->State != StateValues::Running) return;
    cancel = t->Libs().CaptureCancelProc;
    id = t->ReadStream().CaptureID;
  }
  CaptureRecQuan.fetch_sub(1);
  // The cancel waits for the recording's thread: the task lock is not held meanwhile.
  EntryPointOf<decltype(TessquilLibrary::CancelRecordURL)>(cancel)(window_, id);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    if (DownTaskInfo* t = TaskAtLocked(n)) {
      t->State = StateValues::Stopped;
      t->StatusText = "User Cancelled";
    }
  }
  RefreshTaskNode(n);
  MainWindowQueue::Instance().PostMessage(WM_PROCESSRECORDEDDATA, n, 0);
}

void TCaptureControl::OnLibRecordState(int64_t captureId, int64_t status) {
  if (status != LibRecordState::Processing && status != LibRecordState::Finished &&
      status != LibRecordState::Failed)
    return;
  // Id 0 belongs to every task that is no recording.
  if (captureId < 1 || captureId > INT32_MAX) return;
  const int32_t id = static_cast<int32_t>(captureId);
  const int32_t n = FindTaskByCaptureId(id);
  if (n < 1) return;
  std::string localName;
  if (status == LibRecordState::Finished && lib_.GetLocalNameViaIdinDll != nullptr) {
    const char* name = lib_.GetLocalNameViaIdinDll(window_, id);
    localName = name != nullptr ? name : "";
  }
  bool convert = false;
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAtLocked(n);
    if (t == nullptr || t->ReadStream().RecordFlag == 0) return;
    if (status == LibRecordState::Processing) {
      if (t->State == StateValues::Running) CaptureRecQuan.fetch_sub(1);
      MergingTaskQuan.fetch_add(1);
      t->State = StateValues::Merging;
      t->StatusText = "Processing...";
    } else if (status == LibRecordState::Failed) {
      if (t->State == StateValues::Running) CaptureRecQuan.fetch_sub(1);
      else if (t->State == StateValues::Merging) MergingTaskQuan.fetch_sub(1);
      else return;  // cancelled or ended already
      t->State = StateValues::Error;
      t->StatusText = RecordFailedText;
    } else {
      if (t->State == StateValues::Running) CaptureRecQuan.fetch_sub(1);
      else if (t->State == StateValues::Merging) MergingTaskQuan.fetch_sub(1);
      t->State = StateValues::Finished;
      t->Percent = 100;
      t->ConvertState = ConvertStateValues::None;
      if (!localName.empty()) {
        t->LocalPath = localName;
        t->FileName = NamePart(localName);
      }
      t->StatusText = "Record Finished.";
      convert = NeedConvert.load() && ConvID.load() >= 1;
      if (convert) t->ConvertState = ConvertStateValues::Waiting;
    }
  }
  RefreshTaskNode(n);
  if (status == LibRecordState::Processing) return;
  RunningTasks.Remove(n);
  if (convert) {
    ConvertAddQueue.Add(n);
    MainWindowQueue::Instance().SendMessage(WM_CONVERTTASKFILE, n, 0);
  }
}
