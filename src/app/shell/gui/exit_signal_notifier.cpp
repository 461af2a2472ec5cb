/*
 * Watches the descriptor from InstallExitSignalPipe with a socket notifier and emits ExitSignal
 * for each nonzero result; a negative descriptor leaves Installed() false.
 */
#include "app/shell/gui/exit_signal_notifier.h"

#include <QSocketNotifier>

#include "app/shell/window_services.h"

TExitSignalNotifier::TExitSignalNotifier(QObject* parent) : QObject(parent) {
  fd_ = InstallExitSignalPipe();
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    const int sig = TakeExitSignals(fd_);
    if (sig != 0) emit ExitSignal(sig);
  });
}
