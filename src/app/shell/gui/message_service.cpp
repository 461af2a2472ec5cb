/*
 * Shows the dialogs' message boxes through one replaceable service, created on first use.
 */
#include "app/shell/gui/message_service.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::shared_ptr<TMessageService>& Installed() {
  static std::shared_ptr<TMessageService> service = std::make_shared<TMessageService>();
  return service;
}
}  // namespace

void TMessageService::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationName(), text);
}

// Only Yes gives true; dismissing the box counts as No.
bool TMessageService::AskYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QApplication::applicationName(), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The reference lasts only until the next SetMessageService, which may release the service it
// points to.
TMessageService& MessageService() { return *Installed(); }

void SetMessageService(std::shared_ptr<TMessageService> service) {
  Installed() = service ? std::move(service) : std::make_shared<TMessageService>();
}
