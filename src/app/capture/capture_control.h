#pragma once
// The capture messages of the main window: WM_STARTSNIFFER and WM_STOPSNIFFER, WM_CAPTUREENDED
// from the capture thread, and the recordings the capture library runs by capture id
// (WM_CANCELLIBRECORD, WM_LIBRECORDSTATE). The start lists the adapters through the capture
// library, lets the library or the user choose one, and starts the capture thread; the stop
// cancels the capture's recordings, stops the library and joins the thread. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/capture_records.h"
#include "platform/maker_libraries.h"
#include "platform/messages.h"

// What the start and stop ask of the window.
class CaptureControlView {
 public:
  virtual ~CaptureControlView() = default;
  // "Network Adapter List" (TNetworkCardListWin), modally; it sets AdapterNo when one is picked.
  virtual void ShowNetworkCardList() = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // A capture started: the window keeps its capture state (status bar caption).
  virtual void CaptureStarted() = 0;
  // The capture stopped: "Start Capture" on, "Stop Capture" off, the capture icon timer
  // stopped, the "Capture URL" tool button back to its first picture.
  virtual void CaptureStopped() = 0;
};

inline constexpr int32_t StartSnifferLoadAttempts = 6;

// Status of a recording the library ended without a file.
inline constexpr const char* RecordFailedText = "Record Failed.";

// The main window's file name for the recorded sites, under UserDataFolder.
inline constexpr const char* RecordedSitesName = "Data/recordedsites";

class TCaptureControl {
 public:
  // lib and window default to the program's capture library and main window.
  explicit TCaptureControl(CaptureControlView& view);
  TCaptureControl(CaptureControlView& view, const TessquilLibrary& lib, LibWindowHandle window);

  // WM_STARTSNIFFER, WM_STOPSNIFFER, WM_CAPTUREENDED, WM_CANCELLIBRECORD and
  // WM_LIBRECORDSTATE; false for any other message.
  bool HandleMessage(const TMessage& m, int64_t& result);
  void StartSniffer(int64_t wparam);
  void StopSniffer(int64_t wparam);
  // The capture thread of capture `number` has ended (a late report of an older one is dropped).
  void CaptureEnded(int32_t result, int64_t number, const std::string& reason);
  // A running recording of the library (state 1, its cancel entry point held): cancelled in
  // the library, state 0 "User Cancelled", and WM_PROCESSRECORDEDDATA posted for its file.
  void OnCancelLibRecord(int64_t taskNo);
  // The library's report for a capture id: 7 processing, 2 finished (the file name from the
  // library, conversion when chosen), 8 failed (state 3, RecordFailedText; only while running
  // or processing); anything else, or an id no recording task has, nothing.
  void OnLibRecordState(int64_t captureId, int64_t status);

  // Whether the process may capture (CAP_NET_RAW); tests replace it.
  std::function<bool()> HasCaptureRight;
  // The folders the start uses; AppFolder and UserDataFolder by default.
  std::string ProgramFolder, DataFolder;

 private:
  CaptureControlView& view_;
  const TessquilLibrary& lib_;
  LibWindowHandle window_;
};

// The message shown when a capture ends by itself (NoRight: the right is missing).
std::string CaptureEndedText(int32_t result, const std::string& reason);
