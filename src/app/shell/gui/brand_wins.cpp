/*
 * Builds a set of small dialogs whose constructors lay out the widgets once and whose showEvent,
 * where there is one, refills them from the program's settings or task data. Edits left by a
 * cancelled visit are therefore overwritten at the next show where showEvent reloads the field.
 * The OK and Save handlers pass the fields on to functions outside the dialogs and then accept.
 * Object names matter here: skinning and other lookups find controls by them, so renaming one
 * breaks the lookup without a compile error.
 */
#include "app/shell/gui/brand_wins.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/main_window_globals.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/gui/dialog_skin.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/named_controls.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/shell/window_services.h"
#include "app/shell/window_options.h"

namespace {

// The folder browser from the edit's folder, or the default save folder; "" when none chosen.
std::string BrowseSaveFolder(QWidget* owner, const std::string& editText, const char* caption) {
  // A field holding only blanks counts as empty here and so falls back to the default folder.
  std::string folder = sqtext::Trim(editText);
  if (folder.empty()) folder = DefaultDownToPath.Get();
  if (!BrowseForFolder(owner, folder, caption)) return {};
  // The result ends in one slash: "/data/music" becomes "/data/music/", while "/data/" stays as it
  // is. An empty choice is left empty, which callers treat the same as a cancelled browse.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TPreferencesWin::TPreferencesWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PreferencesWin");
  setWindowTitle("Preferences ...");
  auto* box = new QVBoxLayout(this);
  auto* label = new QLabel("Save Files to: ", this);
  label->setObjectName("SaveToLabel");
  box->addWidget(label);
  auto* row = new QHBoxLayout();
  folder_ = new QLineEdit(this);
  folder_->setObjectName("SaveToFolder");
  QPushButton* select = NamedButton(this, "ButtSelectFolder", "Select ...");
  row->addWidget(folder_, 1);
  row->addWidget(select);
  box->addLayout(row);
  swf_ = new QCheckBox("allow to rip .swf file", this);
  swf_->setObjectName("CBoxAllowRipswf");
  box->addWidget(swf_);
  auto* language = new QGroupBox("Language", this);
  auto* ll = new QVBoxLayout(language);
  auto* list = new QComboBox(language);
  list->setObjectName("LanguageList");
  ll->addWidget(list);
  box->addWidget(language);
  auto* output = new QGroupBox("Output Format", this);
  output->setObjectName("GBoxOutput");
  // An explicit hide() outlasts the dialog's own show(), so the group stays unseen until something
  // shows it by name.
  output->hide();
  box->addWidget(output);
  QPushButton* ok = AddOkCancelButtons(this, box);
  connect(select, &QPushButton::clicked, this, &TPreferencesWin::ButtSelectFolderClick);
  connect(ok, &QPushButton::clicked, this, &TPreferencesWin::ButtOKClick);
  // The background and the pictures below stay out of the layout and hidden. ApplyDialogSkin finds
  // them by object name, then places and shows them when a skin applies.
  auto* bg = new QLabel(this);
  bg->setObjectName("BackgroundImage");
  bg->hide();
  for (const char* name : {"Image_CloseButton", "Image_OKButton", "Image_CancelButton",
                           "Image_SelectButton"}) {
    auto* img = new QLabel(this);
    img->setObjectName(name);
    img->hide();
    const QString n(name);
    // Two pictures share their handler with an ordinary button, so a skinned and a plain dialog
    // behave alike. The close and cancel pictures both fall through to reject().
    if (n == "Image_OKButton")
      OnImageClick(img, [this] { ButtOKClick(); });
    else if (n == "Image_SelectButton")
      OnImageClick(img, [this] { ButtSelectFolderClick(); });
    else
      OnImageClick(img, [this] { reject(); });
  }
}

// Loads the stored values at each show, so text typed before a Cancel does not come back.
void TPreferencesWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  folder_->setText(Qs(DefaultDownToPath.Get()));
  swf_->setChecked(AllowRipswf.load() != 0);
}

void TPreferencesWin::ButtSelectFolderClick() {
  const std::string folder = BrowseSaveFolder(this, Ss(folder_->text()), TxtPreferencesFolderCaption);
  if (!folder.empty()) folder_->setText(Qs(folder));
}

// PreferencesOk answers with a message when it refuses and with an empty string when it accepts.
// On a refusal the dialog stays open with the typed text intact and the focus back in the folder
// field.
void TPreferencesWin::ButtOKClick() {
  const std::string refusal = PreferencesOk(Ss(folder_->text()), swf_->isChecked());
  if (!refusal.empty()) {
    MessageService().Inform(this, Qs(refusal));
    folder_->setFocus();
    return;
  }
  accept();
}

TSelIPWin::TSelIPWin(QWidget* parent) : QDialog(parent) {
  setObjectName("SelIPWin");
  setWindowTitle("Select a IP to monitor");
  auto* box = new QVBoxLayout(this);
  list_ = new QComboBox(this);
  list_->setObjectName("IpListView");
  box->addWidget(list_);
  auto* row = new QHBoxLayout();
  ok_ = NamedButton(this, "ButtOK", "OK");
  QPushButton* help = NamedButton(this, "ButtHelp", "Help");
  row->addWidget(ok_);
  row->addWidget(help);
  box->addLayout(row);
  connect(ok_, &QPushButton::clicked, this, &TSelIPWin::ButtOKClick);
  // The activated signal comes from a choice by the user, not from setCurrentIndex, so refilling
  // the list in showEvent cannot enable OK.
  connect(list_, &QComboBox::activated, this, [this] { ok_->setEnabled(true); });
}

// AddressList has to be set before the window is shown, because the entries are built from it here
// and nowhere else.
void TSelIPWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  list_->clear();
  for (const std::string& a : SplitAddressList(AddressList)) list_->addItem(Qs(a));
  // Adding the first entry to an empty combo box selects it. Going back to -1 forces a deliberate
  // choice, even when there is just one address.
  list_->setCurrentIndex(-1);
  ok_->setEnabled(false);
}

void TSelIPWin::ButtOKClick() {
  // OK is disabled while nothing is chosen, but this handler is public and can be called directly,
  // so it checks the index itself.
  if (list_->currentIndex() < 0) {
    MessageService().Inform(this, TxtSelectIp);
    return;
  }
  SelIpWinOk(Ss(list_->currentText()));
  accept();
}

TGlintorfDeleteWin::TGlintorfDeleteWin(QWidget* parent) : QDialog(parent) {
  setObjectName("GlintorfDeleteWin");
  setWindowTitle("Delete");
  auto* box = new QVBoxLayout(this);
  box->addWidget(new QLabel("Do you want to permanently delete these items?", this));
  delete_files_ = new QCheckBox("Delete local file(s)", this);
  delete_files_->setObjectName("chkDeleteFile");
  box->addWidget(delete_files_);
  QPushButton* ok = AddOkCancelButtons(this, box);
  connect(ok, &QPushButton::clicked, this, &TGlintorfDeleteWin::ButtOKClick);
}

// Clears the answers of an earlier visit. After a Cancel both flags are still false, so the caller
// can read them without looking at the dialog's result code.
void TGlintorfDeleteWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Confirmed = false;
  DeleteFiles = false;
}

void TGlintorfDeleteWin::ButtOKClick() {
  // Both answers are stored before accept(), since that call ends the dialog and a waiting caller
  // may read them straight after.
  Confirmed = true;
  DeleteFiles = delete_files_->isChecked();
  accept();
}

// Accept and reject both arrive here, so DeleteWinClosed runs for either ending, before the base
// class hides the window.
void TGlintorfDeleteWin::done(int result) {
  DeleteWinClosed();
  QDialog::done(result);
}

TSchedulerWin::TSchedulerWin(QWidget* parent) : QDialog(parent) {
  setObjectName("SchedulerWin");
  setWindowTitle("Scheduler");
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox("Scheduler", this);
  auto* gl = new QVBoxLayout(group);
  auto* list = new QTreeWidget(group);
  list->setHeaderLabels({"URL"});
  gl->addWidget(list);
  box->addWidget(group);
  QPushButton* cancel = NamedButton(this, "ButtCancel", "Cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  box->addWidget(cancel, 0, Qt::AlignRight);
}

TGlintorfMoreLinkInMetaFileWin::TGlintorfMoreLinkInMetaFileWin(QWidget* parent) : QDialog(parent) {
  setObjectName("GlintorfMoreLinkInMetaFileWin");
  setWindowTitle("More Links in Meta-File");
  auto* box = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName("LinksList");
  list_->setHeaderLabels({"Links"});
  list_->setRootIsDecorated(false);
  box->addWidget(list_);
  auto* row = new QHBoxLayout();
  row->addWidget(NamedButton(this, "ButtRip", "Rip the selected links"));
  QPushButton* cancel = NamedButton(this, "ButtCancel", "Cancel");
  row->addWidget(cancel);
  row->addWidget(NamedButton(this, "ButtHelp", "Help"));
  box->addLayout(row);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// TaskNo must be set before the show. The list is cleared ahead of the task check, so a number
// below 1 gives an empty list and not the links of the previous task.
void TGlintorfMoreLinkInMetaFileWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  list_->clear();
  if (TaskNo < 1) return;
  for (const std::string& link : MoreLinksOfTask(TaskNo)) {
    // Passing list_ as the parent appends the item and gives the tree its ownership; the next
    // clear() deletes it.
    auto* item = new QTreeWidgetItem(list_, {Qs(link)});
    // A tree item has no check box until a check state is set, so this line is what makes the box
    // appear.
    item->setCheckState(0, Qt::Unchecked);
  }
}

TGlintorfSettingsWin::TGlintorfSettingsWin(QWidget* parent) : QDialog(parent) {
  setObjectName("GlintorfSettingsWin");
  setWindowTitle("Settings");
  auto* box = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  box->addWidget(pages_);

  auto* general = new QWidget(pages_);
  auto* gl = new QFormLayout(general);
  auto* folderRow = new QHBoxLayout();
  folder_ = new QLineEdit(general);
  folder_->setObjectName("SaveFolder");
  QPushButton* select = NamedButton(general, "ButtSelect", "Select ...");
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(select);
  gl->addRow("Save folder", folderRow);
  swf_ = new QCheckBox("allow to rip .swf file", general);
  swf_->setObjectName("CBoxAllowRipswf");
  gl->addRow(swf_);
  jobs_ = new QSpinBox(general);
  jobs_->setObjectName("MaxJobs");
  // The spin box clamps what showEvent puts in: a stored 0 is shown as 1, and 120 as 99.
  jobs_->setRange(1, 99);
  gl->addRow("Maximum simultaneous Jobs", jobs_);
  auto* mode = new QGroupBox("Save Data Mode", general);
  auto* ml = new QHBoxLayout(mode);
  ml->addWidget(new QRadioButton("Offline", mode));
  ml->addWidget(new QRadioButton("Online", mode));
  gl->addRow(mode);
  pages_->addTab(general, "General");

  auto* recorder = new QWidget(pages_);
  auto* rl = new QVBoxLayout(recorder);
  sites_ = new QListWidget(recorder);
  sites_->setObjectName("SitesList");
  rl->addWidget(sites_);
  QPushButton* clear = NamedButton(recorder, "ButtClearIeCache", "Clear IE Cache");
  rl->addWidget(clear);
  pages_->addTab(recorder, "Recorder");
  // Added third, so its tab index is 2, the number showEvent uses to hide it. Inserting or moving
  // a page before it means changing that number too.
  auto* hidden = new QWidget(pages_);
  ext_ = new QLineEdit(hidden);
  ext_->setObjectName("FileExtEdit");
  pages_->addTab(hidden, "Advanced");

  auto* row = new QHBoxLayout();
  QPushButton* save = NamedButton(this, "ButtSave", "Save");
  QPushButton* cancel = NamedButton(this, "ButtCancel", "Cancel");
  row->addStretch();
  row->addWidget(save);
  row->addWidget(cancel);
  box->addLayout(row);
  connect(select, &QPushButton::clicked, this, &TGlintorfSettingsWin::SelectFolderClick);
  connect(save, &QPushButton::clicked, this, &TGlintorfSettingsWin::SaveClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, [this] {
    // The callback is tested at the click and not when connecting, so it may be installed after
    // construction; until then the button does nothing.
    if (ClearIeCache) ClearIeCache();
  });
}

// Reloads the fields and the site list, then returns to the first page whatever tab was open last.
void TGlintorfSettingsWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  pages_->setTabVisible(2, false);
  folder_->setText(Qs(DefaultDownToPath.Get()));
  jobs_->setValue(MaxDownTaskQuan.load());
  swf_->setChecked(AllowRipswf.load() != 0);
  // The extension field sits on the hidden page but must still be loaded, because SaveClick passes
  // its text on. Without this line a Save would hand over an empty or outdated value.
  ext_->setText(Qs(RipAutoFileExt.Get()));
  sites_->clear();
  for (const std::string& site : RecordedSites()) sites_->addItem(Qs(site));
  pages_->setCurrentIndex(0);
  // While a capture runs the list is greyed with the button face, else it has the window colour.
  const bool editable = RecordedSitesEditable();
  sites_->setEnabled(editable);
  sites_->viewport()->setBackgroundRole(editable ? QPalette::Base : QPalette::Button);
}

void TGlintorfSettingsWin::SelectFolderClick() {
  const std::string folder = BrowseSaveFolder(this, Ss(folder_->text()), "Save Folder");
  if (!folder.empty()) folder_->setText(Qs(folder));
}

// Unlike the preferences window, there is no refusal to handle here: the values are handed over
// and the window closes.
void TGlintorfSettingsWin::SaveClick() {
  GlintorfSettingsSave(Ss(folder_->text()), Ss(ext_->text()), swf_->isChecked());
  accept();
}
