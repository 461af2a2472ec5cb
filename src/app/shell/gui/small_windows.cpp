/*
 * Builds three small dialogs: a progress window, a read-only prompt and a delete confirmation. The
 * first two are filled by their callers. The delete window keeps its answer in Confirmed and
 * DeleteLocalFiles: showing it resets them, OK sets them, and done() settles them on closing, so
 * callers read them afterwards.
 */
#include "app/shell/gui/small_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/shell/window_services.h"
#include "app/shell/gui/language_form.h"

TPleaseWaitWin::TPleaseWaitWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PleaseWaitWin");
  setWindowTitle("Please wait");
  // CustomizeWindowHint drops the default title bar buttons, so the window offers no close button
  // while the operation runs.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowStaysOnTopHint);
  setModal(false);
  auto* box = new QVBoxLayout(this);
  process_info_ = new QLabel("Processing...", this);
  process_info_->setObjectName("ProcessInfo");
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("PrecentGauge");
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  box->addWidget(process_info_);
  box->addWidget(gauge_);
}

// Finds the windows by type among the application's top-level widgets, so no instance has to
// register itself.
void TPleaseWaitWin::CloseShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* wait = qobject_cast<TPleaseWaitWin*>(w); wait != nullptr && wait->isVisible()) wait->close();
}

TPromptWin::TPromptWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PromptWin");
  setWindowTitle("Prompt");
  auto* box = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("PromptMemo");
  memo_->setReadOnly(true);
  box->addWidget(memo_);
  auto* help = new QPushButton("Online Help", this);
  help->setObjectName("ButtHelp");
  connect(help, &QPushButton::clicked, this, &TPromptWin::ButtHelpClick);
  box->addWidget(help, 0, Qt::AlignRight);
}

// An empty helpAddress leaves the help button without effect.
void TPromptWin::SetPrompt(const std::string& text, const std::string& helpAddress) {
  memo_->setPlainText(Qs(text));
  help_address_ = helpAddress;
}

void TPromptWin::ButtHelpClick() {
  if (!help_address_.empty()) GetShellService()->Open(help_address_);
}

TDeleteWin::TDeleteWin(QWidget* parent) : QDialog(parent) {
  setObjectName("DeleteWin");
  setWindowTitle("Delete");
  auto* box = new QVBoxLayout(this);
  auto* label = new QLabel("Do you want to permanently delete these items?", this);
  label->setObjectName("DeleteFileCount");
  box->addWidget(label);
  delete_files_ = new QCheckBox("Delete local file(s)", this);
  delete_files_->setObjectName("chkDeleteFile");
  box->addWidget(delete_files_);
  auto* bevel = new QFrame(this);
  bevel->setObjectName("DeleteBevel");
  bevel->setFrameShape(QFrame::HLine);
  box->addWidget(bevel);
  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this, &TDeleteWin::ButtOKClick);
}

// Clears the answer of an earlier use. The box starts ticked, yet DeleteLocalFiles stays false
// until OK copies the box, so a cancelled window never asks for files to be deleted.
void TDeleteWin::FormShow() {
  ApplyLanguageToForm(this, "DeleteWin");
  Confirmed = false;
  DeleteLocalFiles = false;
  delete_files_->setChecked(true);
}

void TDeleteWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

// The fields are set before accept(), which closes the window through done() and lets a waiting
// caller go on.
void TDeleteWin::ButtOKClick() {
  Confirmed = true;
  DeleteLocalFiles = delete_files_->isChecked();
  accept();
}

// OK, Cancel, Escape and the close box all end here, so DeleteWinClosed runs for each of them,
// before exec() returns.
void TDeleteWin::done(int result) {
  if (result != QDialog::Accepted) Confirmed = false;
  DeleteWinClosed();
  QDialog::done(result);
}
