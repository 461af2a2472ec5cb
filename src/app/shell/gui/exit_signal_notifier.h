#pragma once
// Notices SIGTERM, SIGINT and SIGHUP in the Qt loop (through the exit-signal pipe) and reports
// them as a Qt signal on the main thread.
#include <QObject>

class QSocketNotifier;

class TExitSignalNotifier : public QObject {
  Q_OBJECT
 public:
  explicit TExitSignalNotifier(QObject* parent = nullptr);
  // False when the handlers could not be installed.
  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void ExitSignal(int sig);

 private:
  QSocketNotifier* notifier_ = nullptr;
  int fd_ = -1;
};
