#pragma once
// What the core asks of the main window's controls. The Qt window implements MainView and
// installs itself with SetMainView; tests install a recording double. Requests go through
// ViewRequest, which calls the view at once on the main thread and, from any other thread,
// posts the call to the main window's queue (it never waits, so it is safe under DownTaskLock).
#include <cstdint>
#include <functional>

class MainView {
 public:
  virtual ~MainView() = default;

  // Station tree (LiveBroadcaseVST): repaint.
  virtual void RefreshStationTree() {}
  // Recordings list of the selected station (LBRecordsVST): add a row for the task, repaint.
  virtual void AddStationRecordRow(int32_t taskNo) {}
  // Streaming checker: enable its Check button (ButtCheck).
  virtual void EnableCheckerButton() {}
  // Connection log list of the detail area (LogListView): empty it.
  virtual void ClearConnLogList() {}
  // Task list (HarluneTaskVST): when the task has a row, repaint it and remove its child rows.
  virtual void ResetTaskRow(int32_t taskNo) {}
  // Tray icon: stop cycling and show icon 0.
  virtual void StopTrayAnimation() {}
  // The "Please wait" window: close it when it is shown.
  virtual void ClosePleaseWait() {}
};

// The installed view; nullptr when none (requests are then dropped).
void SetMainView(MainView* view);
MainView* GetMainView();

// Runs fn on the installed view, on the main thread (see above).
void ViewRequest(std::function<void(MainView&)> fn);
