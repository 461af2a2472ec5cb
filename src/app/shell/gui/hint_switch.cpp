/*
 * Suppresses an item view's tool tips with an event filter that hangs on the view as a named
 * child, so the view itself carries the switch and deletes it. SetViewHints makes the filter on
 * its first call and reuses it later; a view without one counts as showing hints.
 */
#include "app/shell/gui/hint_switch.h"

#include <QAbstractItemView>
#include <QEvent>

namespace {

// Sits on the view's viewport, where the tool-tip events arrive, and drops them while off.
class THintSwitch : public QObject {
 public:
  explicit THintSwitch(QAbstractItemView* view) : QObject(view) {
    setObjectName("HintSwitch");
    view->viewport()->installEventFilter(this);
  }
  bool On = true;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true ends the event here, before the viewport handles it.
    if (!On && event->type() == QEvent::ToolTip) return true;
    return QObject::eventFilter(watched, event);
  }
};

THintSwitch* SwitchOf(const QAbstractItemView* view) {
  return view->findChild<THintSwitch*>("HintSwitch", Qt::FindDirectChildrenOnly);
}

}  // namespace

void SetViewHints(QAbstractItemView* view, bool on) {
  if (view == nullptr) return;
  THintSwitch* s = SwitchOf(view);
  if (s == nullptr) s = new THintSwitch(view);
  s->On = on;
}

bool ViewHintsShown(const QAbstractItemView* view) {
  const THintSwitch* s = view != nullptr ? SwitchOf(view) : nullptr;
  return s == nullptr || s->On;
}
