/*
 * Takes one address from the user and passes it to AddUrlWinOk, which either accepts it or answers
 * with the text of a refusal. The OK button and the skin's OK picture both end in ButtOKClick,
 * while the close and cancel pictures reject the dialog. Each show starts with an empty address
 * box.
 */
#include "app/tasks/gui/add_url_win.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/small_dialogs.h"
#include "app/shell/gui/dialog_skin.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"

TAddURLWin::TAddURLWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AddURLWin");
  setWindowTitle("Enter Stream URL to Rip");
  auto* box = new QVBoxLayout(this);
  auto* label = new QLabel("URL", this);
  label->setObjectName("UrlLabel");
  box->addWidget(label);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("URLEdit");
  box->addWidget(edit_);
  QPushButton* ok = AddOkCancelButtons(this, box);
  ok->setObjectName("ButtOK");
  if (auto* cancel = findChild<QPushButton*>("ButtCancel")) cancel->setObjectName("Buttcancel");
  connect(ok, &QPushButton::clicked, this, &TAddURLWin::ButtOKClick);
  // Skin pictures, hidden unless a skin shows them.
  auto* bg = new QLabel(this);
  bg->setObjectName("BackgroundImage");
  bg->hide();
  for (const char* name : {"Image_CloseButton", "Image_OKButton", "Image_CancelButton"}) {
    auto* img = new QLabel(this);
    img->setObjectName(name);
    img->hide();
    if (QString(name) == "Image_OKButton")
      OnImageClick(img, [this] { ButtOKClick(); });
    else
      OnImageClick(img, [this] { reject(); });
  }
}

void TAddURLWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  edit_->clear();
}

void TAddURLWin::ButtOKClick() {
  // An empty string means the address was accepted; otherwise the window stays open with the text
  // still in the box to correct.
  const std::string refusal = AddUrlWinOk(Ss(edit_->text()));
  if (!refusal.empty()) {
    MessageService().Inform(this, Qs(refusal));
    return;
  }
  accept();
}
