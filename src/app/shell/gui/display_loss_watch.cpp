#include "app/shell/gui/display_loss_watch.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<TDisplayLossWatch*> g_watch{nullptr};
std::atomic<bool> g_lost{false};

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

TDisplayLossWatch::TDisplayLossWatch(std::function<void()> onLoss) : on_loss_(std::move(onLoss)) {
  g_watch.store(this);
  previous_ = qInstallMessageHandler(&TDisplayLossWatch::OnMessage);
}

TDisplayLossWatch::~TDisplayLossWatch() {
  qInstallMessageHandler(previous_);
  g_watch.store(nullptr);
}

bool TDisplayLossWatch::SaysDisplayLost(const QString& message) {
  return message.startsWith(QLatin1String("The X11 connection broke"));
}

void TDisplayLossWatch::OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  TDisplayLossWatch* watch = g_watch.load();
  if (watch != nullptr && watch->previous_ != nullptr) {
    watch->previous_(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
  // The toolkit finds the broken connection on the main thread, where it then calls exit().
  if (watch == nullptr || !SaysDisplayLost(message) || !OnMainThread() || g_lost.exchange(true)) return;
  watch->on_loss_();
}
