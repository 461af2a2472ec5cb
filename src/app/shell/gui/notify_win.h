#pragma once
// The Message window: the notices of BWNotifys, a switch that decides whether the window shows
// itself, "Go to" and "Close". Stays on top; not modal when opened from the menu.
#include <QDialog>

#include <functional>

class QCheckBox;
class QTreeWidget;
class QAction;

class TNotifyWin : public QDialog {
  Q_OBJECT
 public:
  explicit TNotifyWin(QWidget* parent = nullptr);

  // Where "Go to" leads for station recordings and podcasts; the pages install them.
  std::function<void(int32_t stationId, int32_t taskNo)> GotoLiveBroadcastNode;
  std::function<void(int32_t taskNo)> GotoPodcastNode;
  // Set with the window's visibility (the main window's menu check mark).
  std::function<void(bool shown)> ShownChanged;

  QTreeWidget* NotifyList() const { return list_; }
  QCheckBox* NeedDispNotifyBox() const { return need_; }
  void GotoClick();
  void ClearClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTreeWidget* list_ = nullptr;
  QCheckBox* need_ = nullptr;
  QAction* clear_ = nullptr;
};
