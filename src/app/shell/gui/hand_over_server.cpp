/*
 * Accepts local-socket connections, decodes each one's byte stream into messages and posts the
 * allowed ones to the main window's queue. Each connection has a decoder of its own, kept from one
 * read to the next so that a message may arrive in pieces. Listen makes the descriptor, and
 * ListenOn hands it to the server.
 */
#include "app/shell/gui/hand_over_server.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include <memory>

#include "app/shell/hand_over_frame.h"
#include "app/shell/second_start.h"
#include "app/shell/window_services.h"

THandOverServer::THandOverServer(QObject* parent) : QObject(parent) {
  server_ = new QLocalServer(this);
  server_->setMaxPendingConnections(8);
  connect(server_, &QLocalServer::newConnection, this, &THandOverServer::OnNewConnection);
}

THandOverServer::~THandOverServer() {
  if (server_ != nullptr) server_->close();
}

bool THandOverServer::Listen(const QString& path) { return ListenOn(ListenForHandOvers(path.toStdString())); }

bool THandOverServer::ListenOn(int fd) {
  if (fd < 0) return false;
  if (server_->listen(qintptr(fd))) return true;
  ::close(fd);
  return false;
}

QString THandOverServer::ServerPath() const { return server_->fullServerName(); }

void THandOverServer::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto decoder = std::make_shared<THandOverDecoder>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] {
      const QByteArray bytes = socket->readAll();
      decoder->Feed(bytes.constData(), size_t(bytes.size()));
      TMessage m;
      for (;;) {
        THandOverDecoder::Status st = decoder->Next(m);
        if (st == THandOverDecoder::Status::NeedMore) break;
        // Messages decoded ahead of the bad one are already posted and stay so; the abort only
        // ends further reading.
        if (st == THandOverDecoder::Status::Bad) {
          socket->abort();
          return;
        }
        // A message outside the allowed range costs the sender that message alone: the loop goes
        // on with the next one and Delivered() doesn't count it.
        if (!IsHandOverMessageAllowed(m.Msg)) continue;
        ++delivered_;
        MainWindowQueue::Instance().PostMessage(m.Msg, m.WParam, m.LParam, std::move(m.Payload));
      }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

