/*
 * Builds four small dialogs in code, with object names by which their controls can be found. The
 * media properties and language windows load their contents in showEvent, so one object can be
 * shown repeatedly with fresh data, while the RTMPE help and companion windows are filled once in
 * the constructor. Text, language choices and page opening come from shared shell functions; the
 * dialogs only show them and pass clicks on.
 */
#include "app/shell/gui/info_wins.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/named_controls.h"
#include "app/shell/window_services.h"
#include "app/shell/window_options.h"

TMediaPropertiesWin::TMediaPropertiesWin(QWidget* parent) : QDialog(parent) {
  setObjectName("MediaPropertiesWin");
  setWindowTitle("Media Properties");
  auto* box = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("MediaInfoMemo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->addWidget(memo_);
  QPushButton* close = NamedButton(this, "ButtClose", "Close");
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  box->addWidget(close, 0, Qt::AlignRight);
}

// TaskNo has to be set before the window is shown. With a number below 1, or when there is no text
// for the task, the memo keeps what it held before.
void TMediaPropertiesWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (TaskNo < 1) return;
  const std::string text = MediaPropertiesText(TaskNo);
  if (!text.empty()) memo_->setPlainText(Qs(text));
}

TSelectLanguageWin::TSelectLanguageWin(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectLanguageWin");
  setWindowTitle("Select Language");
  auto* box = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName("LanguageList");
  box->addWidget(list_);
  QPushButton* ok = NamedButton(this, "ButtOK", "OK");
  box->addWidget(ok, 0, Qt::AlignRight);
  connect(ok, &QPushButton::clicked, this, &TSelectLanguageWin::ButtOKClick);
  connect(list_, &QListWidget::itemDoubleClicked, this, &TSelectLanguageWin::ButtOKClick);
}

// Fills FileNames and the list side by side, so row n of the list belongs to FileNames[n];
// ButtOKClick depends on that. Both are emptied first, or a second showing would append the
// languages again.
void TSelectLanguageWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  list_->clear();
  FileNames.clear();
  for (const TLanguageChoice& c : LanguageChoices(AppFolder)) {
    FileNames.push_back(c.FileName);
    list_->addItem(Qs(c.Caption));
  }
}

void TSelectLanguageWin::ButtOKClick() {
  const int row = list_->currentRow();
  // A list can have a current row that isn't selected, so both are checked; with nothing selected
  // the dialog closes without changing the language. The row test comes first because
  // currentItem() is null when the row is -1.
  if (row >= 0 && size_t(row) < FileNames.size() && list_->currentItem()->isSelected())
    ChooseLanguage(FileNames[size_t(row)]);
  // Has to come after ChooseLanguage: accept() goes through done(), which empties FileNames.
  accept();
}

// Accepting and rejecting both pass through here, so the names are dropped however the dialog is
// closed; the next showEvent loads them anew.
void TSelectLanguageWin::done(int result) {
  FileNames.clear();
  QDialog::done(result);
}

THowDownloadRTMPEWin::THowDownloadRTMPEWin(QWidget* parent) : QDialog(parent) {
  setObjectName("HowDownloadRTMPEWin");
  setWindowTitle("How to download RTMPE");
  auto* box = new QVBoxLayout(this);
  auto* memo = new QPlainTextEdit(this);
  memo->setObjectName("InfoMemo");
  memo->setReadOnly(true);
  QStringList lines;
  for (const char* line : RtmpeHelpLines) lines << line;
  memo->setPlainText(lines.join("\n"));
  box->addWidget(memo);
  QPushButton* more = NamedButton(this, "ButtMoreDetails", "More details");
  // Opens the page and leaves the dialog open.
  connect(more, &QPushButton::clicked, this, [] { OpenPage(ProductSupportPageUrl); });
  box->addWidget(more, 0, Qt::AlignRight);
}

// info_ is a reference to the caller's object, not a copy, so that object must outlive the window:
// DownloadClick still reads its Title long after the constructor has returned.
TCompanionInfoWin::TCompanionInfoWin(const TCompanionInfo& info, QWidget* parent)
    : QDialog(parent), info_(info) {
  setObjectName("CompanionInfoWin");
  setWindowTitle(info.Caption);
  auto* box = new QVBoxLayout(this);
  auto* missing = new QLabel(info.NotInstalled, this);
  missing->setObjectName("NotInstalledLabel");
  missing->setStyleSheet("color: red; font-weight: bold;");
  box->addWidget(missing);
  auto* memo = new QPlainTextEdit(info.Description, this);
  memo->setObjectName("DescriptionMemo");
  memo->setReadOnly(true);
  box->addWidget(memo);
  QPushButton* site = NamedButton(this, "Button1", info.WebsiteButton);
  QPushButton* download = NamedButton(this, "Button2", info.DownloadButton);
  box->addWidget(site);
  box->addWidget(download);
  connect(site, &QPushButton::clicked, this, [] { OpenPage(MakerHomePageUrl); });
  connect(download, &QPushButton::clicked, this, &TCompanionInfoWin::DownloadClick);
}

// Unlike the website button, which leaves the window open, this one closes it once the request has
// been passed on.
void TCompanionInfoWin::DownloadClick() {
  SendCompanionDownloadBlock(MakerHomePageUrl, info_.Title);
  accept();
}
