#pragma once
// TCaptureUrlThread: hands the watch of the chosen adapter to the capture library, whose
// StartRecord runs on this thread until StopRecord ends it. When it ends, for whatever reason,
// the thread posts WM_CAPTUREENDED (the library's answer, its reason as payload) to the main
// window, with the thread's capture number in LParam. There is one capture thread at a time;
// the stop and the exit join it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/maker_libraries.h"

class TCaptureUrlThread {
 public:
  static constexpr int MaxAttempts = 100;  // an exception in the thread's own work retries

  TCaptureUrlThread(const TessquilLibrary& lib, LibWindowHandle window, int64_t number)
      : lib_(lib), window_(window), number_(number) {}
  ~TCaptureUrlThread();
  TCaptureUrlThread(const TCaptureUrlThread&) = delete;
  TCaptureUrlThread& operator=(const TCaptureUrlThread&) = delete;

  std::string DllPath;  // program folder + the library's file name

  // Runs Execute on the thread's own std::thread.
  void Resume();
  void Join();
  void Detach();
  bool Running() const { return running_.load(); }

 private:
  void Execute();
  // One try: the library's answer and its reason.
  void RunWatch(int32_t& result, std::string& reason);

  TessquilLibrary lib_;
  LibWindowHandle window_;
  int64_t number_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

// The program's capture thread: made and resumed here, with the next capture number. False when
// one exists already.
bool StartCaptureThread(const TessquilLibrary& lib, LibWindowHandle window, const std::string& dllPath);
// The number of the capture started last (0 before the first).
int64_t CurrentCaptureNumber();
// Joins the capture thread once it has ended (StopRecord was called); nothing without one.
void JoinCaptureThread();
// Whether a capture thread exists (running or not joined yet).
bool CaptureThreadExists();
// The exit: asks the library to stop and joins the thread. A library without StopRecord cannot
// be stopped: its thread is then left to run out with the process.
void StopAndJoinCaptureThread(const TessquilLibrary& lib, LibWindowHandle window);
// The exit: every recording of the library (a task with the record flag and a capture id) is
// cancelled, its thread joined, before the library's watch stops.
void CancelLibraryRecordings(const TessquilLibrary& lib, LibWindowHandle window);
