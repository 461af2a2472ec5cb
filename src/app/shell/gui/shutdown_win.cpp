/*
 * Drives a TShutdownCountdown with a one-second timer and shows its text. Showing the window
 * starts both; each timeout makes one Tick, and the timer ends once the countdown no longer runs.
 * The two buttons stop the timer before they act, so no later tick follows the user's decision.
 */
#include "app/shell/gui/shutdown_win.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"

TShutdownWin::TShutdownWin(QWidget* parent) : QDialog(parent) {
  setObjectName("ShutdownWin");
  setWindowTitle("Shutdown");
  auto* box = new QVBoxLayout(this);
  wait_info_ = new QLabel(this);
  wait_info_->setObjectName("WaitInfo");
  box->addWidget(wait_info_);
  auto* row = new QHBoxLayout();
  auto* now = new QPushButton("Shut down at once", this);
  now->setObjectName("ButtClose");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtCancel");
  row->addWidget(now);
  row->addWidget(cancel);
  box->addLayout(row);
  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &TShutdownWin::Timer1Timer);
  connect(now, &QPushButton::clicked, this, &TShutdownWin::ButtCloseClick);
  connect(cancel, &QPushButton::clicked, this, &TShutdownWin::ButtCancelClick);
}

void TShutdownWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every show starts the countdown again; the label gets its first text with the first tick, a
  // second later.
  countdown_.Start();
  timer_->start();
}

void TShutdownWin::Timer1Timer() {
  // Tick comes before the Running check, so the text of the last tick is still shown.
  wait_info_->setText(Qs(countdown_.Tick()));
  if (!countdown_.Running()) timer_->stop();
}

void TShutdownWin::ButtCloseClick() {
  timer_->stop();
  countdown_.ShutDownNow();
}

void TShutdownWin::ButtCancelClick() {
  timer_->stop();
  countdown_.Cancel();
  reject();
}
