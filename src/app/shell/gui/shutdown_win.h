#pragma once
// "Shutdown": counts 30 seconds down, then switches the computer off through the power-off
// service. "Shut down at once" does it now; "Cancel" stops the countdown.
#include <QDialog>

#include "app/shell/small_dialogs.h"

class QLabel;
class QTimer;

class TShutdownWin : public QDialog {
  Q_OBJECT
 public:
  explicit TShutdownWin(QWidget* parent = nullptr);
  void Timer1Timer();
  void ButtCloseClick();
  void ButtCancelClick();
  QTimer* Timer1() const { return timer_; }
  QLabel* WaitInfo() const { return wait_info_; }
  const TShutdownCountdown& Countdown() const { return countdown_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* wait_info_;
  QTimer* timer_;
  TShutdownCountdown countdown_;
};
