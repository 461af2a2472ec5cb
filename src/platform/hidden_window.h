#pragma once
// Hidden windows: message targets owned by one thread. A message posted to one (from any thread)
// travels through the owner's ThreadQueue and runs the window's procedure on the owner thread,
// inside whatever message loop that thread runs; after the window is gone it is dropped.
#include <cstdint>
#include <functional>

#include "platform/thread_queue.h"

using HWND = uint64_t;  // 0 = no window

class THiddenWindow {
 public:
  using WndProc = std::function<void(uint32_t msg, int64_t wparam, int64_t lparam)>;

  // Belongs to the calling thread; create and destroy it on that thread.
  explicit THiddenWindow(WndProc proc);
  ~THiddenWindow();
  THiddenWindow(const THiddenWindow&) = delete;
  THiddenWindow& operator=(const THiddenWindow&) = delete;

  HWND Handle() const { return handle_; }
  ThreadQueue& OwnerQueue() const { return *queue_; }

 private:
  friend void DispatchHiddenWindowMessage(HWND, uint32_t, int64_t, int64_t);
  HWND handle_;
  ThreadQueue* queue_;
  WndProc proc_;
};

// PostMessage to a hidden window, from any thread. WM_QUIT is posted to the owner's queue as such
// (it ends the owner's message loop). False when the window does not exist (any more).
bool PostWindowMessage(HWND wnd, uint32_t msg, int64_t wparam = 0, int64_t lparam = 0);

// Runs the procedure of a window of the calling thread (used by the posted messages).
void DispatchHiddenWindowMessage(HWND wnd, uint32_t msg, int64_t wparam, int64_t lparam);
