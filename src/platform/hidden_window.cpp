#include "platform/hidden_window.h"

#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_windows_lock;
std::unordered_map<HWND, THiddenWindow*> g_windows;
HWND g_next_handle = 1;

}  // namespace

THiddenWindow::THiddenWindow(WndProc proc) : queue_(&ThreadQueue::Current()), proc_(std::move(proc)) {
  std::lock_guard<std::mutex> g(g_windows_lock);
  handle_ = g_next_handle++;
  g_windows[handle_] = this;
}

THiddenWindow::~THiddenWindow() {
  std::lock_guard<std::mutex> g(g_windows_lock);
  g_windows.erase(handle_);
}

bool PostWindowMessage(HWND wnd, uint32_t msg, int64_t wparam, int64_t lparam) {
  std::lock_guard<std::mutex> g(g_windows_lock);
  auto it = g_windows.find(wnd);
  if (it == g_windows.end()) return false;
  // The queue outlives the window: both belong to the owner thread, which removes its windows
  // under this lock before it ends.
  TMessage m;
  m.Msg = msg;
  m.WParam = wparam;
  m.LParam = lparam;
  if (msg != WM_QUIT) m.Call = [wnd, msg, wparam, lparam] { DispatchHiddenWindowMessage(wnd, msg, wparam, lparam); };
  it->second->OwnerQueue().Post(std::move(m));
  return true;
}

void DispatchHiddenWindowMessage(HWND wnd, uint32_t msg, int64_t wparam, int64_t lparam) {
  THiddenWindow* w = nullptr;
  {
    std::lock_guard<std::mutex> g(g_windows_lock);
    auto it = g_windows.find(wnd);
    if (it == g_windows.end()) return;
    w = it->second;
  }
  // Only the owner thread destroys its windows, and this runs on it.
  if (w->queue_ != &ThreadQueue::Current()) return;
  if (w->proc_) w->proc_(msg, wparam, lparam);
}
