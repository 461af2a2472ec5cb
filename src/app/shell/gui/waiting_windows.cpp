#include "app/shell/gui/waiting_windows.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <vector>

#include "app/shell/main_window_globals.h"

TWaitingWindows& TWaitingWindows::Installed() {
  static QPointer<TWaitingWindows> filter;
  if (filter.isNull()) {
    filter = new TWaitingWindows(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
  }
  return *filter;
}

TWaitingWindows::TWaitingWindows(QObject* parent) : QObject(parent) {}

bool TWaitingWindows::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::Hide) return false;
  if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
  auto* dialog = qobject_cast<QDialog*>(watched);
  if (dialog == nullptr) return false;
  // Visibility, not the event: a window the user minimises gets a hide event and stays open.
  if (dialog->isVisible()) {
    if (open_.insert(dialog).second)
      connect(dialog, &QObject::destroyed, this, &TWaitingWindows::Forget, Qt::UniqueConnection);
    // Posted: a dialog rejected before its loop starts would leave that loop running hidden.
    if (closing_ && type == QEvent::Show) QTimer::singleShot(0, dialog, &QDialog::reject);
  } else {
    open_.erase(dialog);
  }
  Publish();
  return false;
}

void TWaitingWindows::Forget(QObject* window) {
  open_.erase(window);
  Publish();
}

void TWaitingWindows::Publish() { OpenWaitingWindowQuan = static_cast<int32_t>(open_.size()); }

void TWaitingWindows::CloseAll() {
  // The innermost modal window's loop runs inside the one of the window below it.
  for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr;
       modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal) break;  // it refused to go
  }
  for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;
       popup = QApplication::activePopupWidget()) {
    popup->close();
    if (QApplication::activePopupWidget() == popup) break;
  }
  std::vector<QPointer<QDialog>> rest;
  for (QObject* o : open_) rest.emplace_back(qobject_cast<QDialog*>(o));
  for (const QPointer<QDialog>& dialog : rest)
    if (!dialog.isNull() && dialog->isVisible()) dialog->reject();
}
