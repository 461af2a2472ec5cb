#include "app/shell/gui/display_loss_watch.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

// The toolkit writes its messages from any thread: the handler reads only these.
std::atomic<QtMessageHandler> g_previous{nullptr};
std::atomic<TDisplayLossWatch*> g_watch{nullptr};
std::atomic<bool> g_lost{false};

// The toolkit's message that its connection to the X server is gone.
bool SaysDisplayLost(const QString& message) {
  return message.startsWith(QLatin1String("The X11 connection broke"));
}

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

TDisplayLossWatch::TDisplayLossWatch(std::function<void()> onLoss) : on_loss_(std::move(onLoss)) {
  // The handler in place before (the toolkit's default while none is) writes every message on.
  g_previous.store(qInstallMessageHandler(nullptr));
  g_watch.store(this);
  qInstallMessageHandler(&TDisplayLossWatch::OnMessage);
}

TDisplayLossWatch::~TDisplayLossWatch() {
  qInstallMessageHandler(g_previous.load());
  g_watch.store(nullptr);
}

void TDisplayLossWatch::OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (const QtMessageHandler previous = g_previous.load()) previous(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  // The toolkit finds the broken connection on the main thread, where it then calls exit(); the
  // watch goes away on that thread too.
  if (!SaysDisplayLost(message) || !OnMainThread()) return;
  TDisplayLossWatch* watch = g_watch.load();
  if (watch == nullptr || g_lost.exchange(true)) return;
  watch->on_loss_();
}
