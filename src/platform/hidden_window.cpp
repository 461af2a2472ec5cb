#include "platform/hidden_window.h"

#include <mutex>
#include <unordered_map>

namespace {

// Never destroyed: helper threads that outlive main (a lookup in progress) may still post.
struct WindowTable {
  std::mutex lock;
  std::unordered_map<HWND, THiddenWindow*> windows;
  HWND next_handle = 1;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;
  return *table;
}

}  // namespace

THiddenWindow::THiddenWindow(WndProc proc) : queue_(&ThreadQueue::Current()), proc_(std::move(proc)) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  handle_ = t.next_handle++;
  t.windows[handle_] = this;
}

THiddenWindow::~THiddenWindow() {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  t.windows.erase(handle_);
}

bool PostWindowMessage(HWND wnd, uint32_t msg, int64_t wparam, int64_t lparam) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.windows.find(wnd);
  if (it == t.windows.end()) return false;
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
    WindowTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.windows.find(wnd);
    if (it == t.windows.end()) return;
    w = it->second;
  }
  // Only the owner thread destroys its windows, and this runs on it.
  if (w->queue_ != &ThreadQueue::Current()) return;
  if (w->proc_) w->proc_(msg, wparam, lparam);
}
