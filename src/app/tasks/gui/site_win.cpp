/*
 * Edits one site entry through a TSiteForm, which is the only thing that passes between the
 * controls and the site_form functions. Each show runs LoadSiteForm and fills the controls; OK
 * reads them back and lets SiteFormOk judge and save the entry. EditMode and SiteIndex steer both
 * steps, so the owner has to set them before the dialog is shown and leave them alone until it
 * closes.
 */
#include "app/tasks/gui/site_win.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"

TSiteWin::TSiteWin(QWidget* parent) : QDialog(parent) {
  setObjectName("SiteWin");
  setWindowTitle("Site");
  auto* box = new QVBoxLayout(this);
  login_ = new QCheckBox("Enabled the settings of site", this);
  login_->setObjectName("SiteLogin");
  box->addWidget(login_);
  auto* group = new QGroupBox(this);
  auto* form = new QFormLayout(group);
  // Builds one captioned row; the object name matters because ButtOKClick finds the control to
  // focus by it.
  auto edit = [&](const char* name, const char* caption) {
    auto* e = new QLineEdit(group);
    e->setObjectName(name);
    form->addRow(caption, e);
    return e;
  };
  url_ = edit("SiteURL", "URL");
  user_ = edit("SiteUsername", "Username");
  pass_ = edit("SitePassword", "Password");
  pass_->setEchoMode(QLineEdit::Password);
  limit_threads_ = new QCheckBox("Limit maximum threads in downloading a file", group);
  limit_threads_->setObjectName("SiteUnlimitedThrds");
  threads_ = new QSpinBox(group);
  threads_->setObjectName("SiteNumberOfThrdsEachFile");
  threads_->setRange(-99, 99);
  form->addRow(limit_threads_, threads_);
  // The task limit has no visible row, but its two controls still carry the values from ToControls
  // to FromControls, so an entry's task settings survive an edit.
  limit_tasks_ = new QCheckBox(group);
  limit_tasks_->setObjectName("SiteUnlimitedTasks");
  limit_tasks_->hide();
  tasks_ = new QSpinBox(group);
  tasks_->setObjectName("SiteNumberOfSimuTasks");
  tasks_->hide();
  box->addWidget(group);
  // clicked fires for user action only, not for setChecked, so ToControls has to set the enabled
  // state of the spin box itself.
  connect(limit_threads_, &QCheckBox::clicked, this, &TSiteWin::SiteUnlimitedThrdsClick);

  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this, &TSiteWin::ButtOKClick);
}

void TSiteWin::ToControls(const TSiteForm& f) {
  login_->setChecked(f.SiteLogin);
  url_->setText(Qs(f.SiteURL));
  user_->setText(Qs(f.SiteUsername));
  pass_->setText(Qs(f.SitePassword));
  limit_threads_->setChecked(f.SiteUnlimitedThrds);
  threads_->setValue(f.SiteNumberOfThrdsEachFile);
  limit_tasks_->setChecked(f.SiteUnlimitedTasks);
  tasks_->setValue(f.SiteNumberOfSimuTasks);
  threads_->setEnabled(SiteThreadsEnabled(f));
  tasks_->setEnabled(SiteTasksEnabled(f));
}

TSiteForm TSiteWin::FromControls() const {
  TSiteForm f;
  f.SiteLogin = login_->isChecked();
  f.SiteURL = Ss(url_->text());
  f.SiteUsername = Ss(user_->text());
  f.SitePassword = Ss(pass_->text());
  f.SiteUnlimitedThrds = limit_threads_->isChecked();
  f.SiteNumberOfThrdsEachFile = threads_->value();
  f.SiteUnlimitedTasks = limit_tasks_->isChecked();
  f.SiteNumberOfSimuTasks = tasks_->value();
  return f;
}

void TSiteWin::FormShow() {
  // Starting from the present control values means that a field LoadSiteForm does not set keeps
  // what its control holds.
  TSiteForm f = FromControls();
  LoadSiteForm(f, EditMode, SiteIndex);
  ToControls(f);
}

void TSiteWin::showEvent(QShowEvent* event) {
  // The fields are filled before the base class handles the event.
  FormShow();
  QDialog::showEvent(event);
}

void TSiteWin::SiteUnlimitedThrdsClick() { threads_->setEnabled(limit_threads_->isChecked()); }

void TSiteWin::ButtOKClick() {
  // Takes over a number still being typed, so that value() in FromControls returns what the user
  // sees.
  threads_->interpretText();
  TSiteOkResult r = SiteFormOk(FromControls(), EditMode, SiteIndex);
  if (!r.Accepted) {
    MessageService().Inform(this, Qs(r.Message));
    // FocusControl is an object name, so the names given in the constructor must match those
    // SiteFormOk returns; an unknown name just moves no focus.
    if (QWidget* w = findChild<QWidget*>(Qs(r.FocusControl))) w->setFocus();
    return;
  }
  // The owner hears of the saved entry before the dialog closes, and only when there is a real
  // position, which starts at 1.
  if (OnSaved && r.Position > 0) OnSaved(r.Position, !EditMode);
  accept();
}

void TSiteWin::done(int result) {
  // Both OK and Cancel end here, so the URL held in SiteWinUrl does not carry over to the next
  // opening.
  SiteWinUrl.clear();
  QDialog::done(result);
}
