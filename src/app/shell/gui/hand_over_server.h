#pragma once
// The running instance's local socket "Quennix_Sonorquill" (user-only access): framed
// messages from other programs go to the main window's queue. A connection whose stream is
// not well formed is closed; messages outside the allowed range are dropped.
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class THandOverServer : public QObject {
  Q_OBJECT
 public:
  explicit THandOverServer(QObject* parent = nullptr);
  ~THandOverServer() override;
  // Listens on the path (normally TSingleInstanceLock::SocketPath()) through a socket
  // ListenForHandOvers makes (mode 0600). Only call while holding the single-instance lock: a
  // stale socket file of an earlier run is removed first.
  bool Listen(const QString& path);
  // Takes a socket that already listens (ListenForHandOvers) and owns it from here on; the
  // socket's file goes when the server closes. False (the descriptor closed) when it fails.
  bool ListenOn(int fd);
  QString ServerPath() const;
  int Delivered() const { return delivered_; }

 private:
  void OnNewConnection();

  QLocalServer* server_ = nullptr;
  int delivered_ = 0;
};
