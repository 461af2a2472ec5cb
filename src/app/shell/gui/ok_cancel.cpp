/*
 * Builds the button row shared by dialogs. Cancel is wired here, but OK does nothing until the
 * caller connects the returned button, as TDeleteWin does.
 */
#include "app/shell/gui/ok_cancel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

QPushButton* AddOkCancelButtons(QDialog* dlg, QVBoxLayout* box) {
  auto* buttons = new QDialogButtonBox(dlg);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("ButtOK");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("ButtCancel");
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
  box->addWidget(buttons);
  return ok;
}
