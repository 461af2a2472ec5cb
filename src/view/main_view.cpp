/*
 * Stores one view under every subject's slot and brings view requests to the main thread.
 */
#include "view/main_view.h"

#include "platform/main_window_queue.h"

void SetMainView(MainView* view) { view_detail::InstallEach(view, view_detail::MainViewSubjects{}); }

MainView* GetMainView() { return InstalledView<MainView>(); }

void view_detail::OnMainThread(std::function<void()> fn) {
  MainWindowQueue& q = MainWindowQueue::Instance();
  if (q.IsMainThread()) {
    fn();
    return;
  }
  // The installed view is looked up when the posted call runs, so a view replaced meanwhile is not
  // called.
  q.PostCall(std::move(fn));
}
