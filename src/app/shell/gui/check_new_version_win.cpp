/*
 * Shows the state of a version check and starts one when needed. Each show runs FormShow, which
 * picks one of four states in order: version found, check running, no host, or a new check. The
 * check itself runs elsewhere; its starter is a message to the main window's queue. The owner
 * supplies OpenPage and AbortCheck, and an empty one is skipped.
 */
#include "app/shell/gui/check_new_version_win.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/version_check.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"

TCheckNewVersionWin::TCheckNewVersionWin(QWidget* parent) : QDialog(parent) {
  setObjectName("CheckNewVersionWin");
  setWindowTitle("Update");
  setFixedSize(454, 134);
  auto* v = new QVBoxLayout(this);
  info_ = new QLabel(this);
  info_->setObjectName("CheckInfoLabel");
  v->addWidget(info_);
  auto* row = new QHBoxLayout;
  download_ = new QPushButton(Qs(TxtFindNewVersionIsAvailableDownloadIt), this);
  download_->setObjectName("ButtDownloadNewVersion");
  what_is_new_ = new QPushButton("What is New", this);
  what_is_new_->setObjectName("ButtWhatIsNew");
  close_ = new QPushButton(Qs(TxtFindClose), this);
  close_->setObjectName("ButtClose");
  row->addWidget(download_);
  row->addWidget(what_is_new_);
  row->addStretch();
  row->addWidget(close_);
  v->addLayout(row);
  connect(close_, &QPushButton::clicked, this, &TCheckNewVersionWin::ButtCloseClick);
  connect(download_, &QPushButton::clicked, this, [this] {
    if (OpenPage) OpenPage(MakerDownloadPage());
    close();
  });
  connect(what_is_new_, &QPushButton::clicked, this, [this] {
    if (OpenPage && !MakerWhatIsNewPageUrl.empty()) OpenPage(MakerWhatIsNewPageUrl);
  });
}

void TCheckNewVersionWin::SetCheckInfo(const std::string& text) { info_->setText(Qs(text)); }

QString TCheckNewVersionWin::CheckInfo() const { return info_->text(); }

void TCheckNewVersionWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TCheckNewVersionWin::FormShow() {
  // Both buttons follow the flag at the moment of showing, so NewVersionFound must be set before
  // the window is shown.
  download_->setVisible(NewVersionFound);
  what_is_new_->setVisible(NewVersionFound);
  if (NewVersionFound) return;
  // A check already under way gets the same text as a new one, but no second message is posted.
  if (VersionCheckBusy) {
    SetCheckInfo(TxtViewNormal);
    return;
  }
  if (MakerWebHost.empty()) {
    // Nothing to ask: no check runs and nothing is claimed.
    SetCheckInfo(VersionNoServerText);
    return;
  }
  SetCheckInfo(TxtViewNormal);
  MainWindowQueue::Instance().PostMessage(WM_CHECKNEWVERSION, 2, 0);
}

void TCheckNewVersionWin::ButtCloseClick() {
  // The abort comes before close(), and it is called whether or not a check is running.
  if (AbortCheck) AbortCheck();
  close();
}

void TCheckNewVersionWin::closeEvent(QCloseEvent* event) {
  // Forgets the find, so the next show goes through the check again unless the flag is set anew.
  NewVersionFound = false;
  QDialog::closeEvent(event);
}

TNewVersionWin::TNewVersionWin(QWidget* parent) : QDialog(parent) {
  setObjectName("NewVersionWin");
  setWindowTitle("New Version");
  auto* v = new QVBoxLayout(this);
  auto* gauge = new QProgressBar(this);
  gauge->setObjectName("Gauge1");
  gauge->setValue(0);
  v->addWidget(gauge);
  auto* button = new QPushButton("Download Newest Version", this);
  button->setObjectName("ButtDownloadNewVersion");
  v->addWidget(button);
}
