/*
 * Puts the name RenameShownName gives for TaskNo into an edit line on each show and passes the
 * edited text to RenameLocalFile, closing as accepted only when that returns Ok.
 */
#include "app/tasks/gui/rename_win.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/tasks/task_ordering.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"

TRenameWin::TRenameWin(QWidget* parent) : QDialog(parent) {
  setObjectName("RenameWin");
  setWindowTitle("Rename ...");
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel("Rename local file to", this));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("LocalFileName");
  box->addWidget(edit_);
  QPushButton* ok = AddOkCancelButtons(this, box);
  connect(ok, &QPushButton::clicked, this, &TRenameWin::ButtOKClick);
}

void TRenameWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (TaskNo >= 1) edit_->setText(Qs(RenameShownName(TaskNo)));
}

void TRenameWin::ButtOKClick() {
  const TRenameCheck check = RenameLocalFile(TaskNo, Ss(edit_->text()));
  // A refused name leaves the dialog open with the typed text still in place, so the user can
  // correct it.
  if (check != TRenameCheck::Ok) {
    MessageService().Inform(this, Qs(RenameCheckMessage(check)));
    return;
  }
  accept();
}

void TRenameWin::done(int result) {
  // QDialog runs done for both accept and reject, so the caller has to set TaskNo again before
  // each show.
  TaskNo = 0;
  QDialog::done(result);
}
