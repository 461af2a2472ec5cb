#include "view/main_view.h"

#include <atomic>

#include "platform/main_window_queue.h"

namespace {
std::atomic<MainView*> g_view{nullptr};
}

void SetMainView(MainView* view) { g_view.store(view); }

MainView* GetMainView() { return g_view.load(); }

void ViewRequest(std::function<void(MainView&)> fn) {
  MainWindowQueue& q = MainWindowQueue::Instance();
  if (q.IsMainThread()) {
    if (MainView* v = GetMainView()) fn(*v);
    return;
  }
  q.PostCall([fn = std::move(fn)] {
    if (MainView* v = GetMainView()) fn(*v);
  });
}
