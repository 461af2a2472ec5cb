/*
 * Builds and runs the Qt dialog that adds download tasks or edits the properties of one. The data
 * lives in form_ and the mode in state_, while the controls only mirror them: a typical handler
 * reads the controls with FromControls, lets a rule function change the form, and writes it back
 * with ToControls. The loading_ flag mutes the handlers while the controls are being filled.
 * Showing the dialog runs FormShow, closing it runs done, and OK goes through AddTaskOk with a set
 * of callbacks. The free functions at the end keep one shared dialog and connect it to the open
 * requests.
 */
#include "app/tasks/gui/add_down_task_win.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/main_command_hooks.h"
#include "app/tasks/gui/add_task_companions.h"
#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/tasks/gui/options_win.h"
#include "app/shell/gui/small_windows.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"
#include "app/tasks/site_form.h"
#include "view/main_messages.h"

namespace {

// These are tab positions, so their order has to match the addTab calls in Build; a page added or
// moved there needs the same change here, or the wrong tab is hidden or selected.
enum PageIndex { kAllUrls, kGeneral, kListGeneral, kAdvance, kScheduler, kMirror, kMediaClip };

// Wraps at one day, as QTime holds nothing longer: 90000000 ms (25 hours) leaves 3600000 and shows
// as 01:00:00.
QTime TimeOfMs(int64_t ms) { return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % 86400000)); }
// The integer division drops the milliseconds, which the HH:mm:ss fields do not show: 61500
// becomes 61000.
int64_t MsOfTime(const QTime& t) { return t.msecsSinceStartOfDay() / 1000 * 1000; }

// The depth in the tree is shown by two leading spaces per level. A row of -1 leaves the box with
// nothing selected.
void FillCombo(QComboBox* box, const std::vector<TCategoryComboRow>& rows, int32_t row) {
  box->clear();
  for (const TCategoryComboRow& r : rows) box->addItem(QString(r.Indent * 2, ' ') + Qs(r.Caption));
  box->setCurrentIndex(row);
}

// Clearing, adding and setting the text can each raise editTextChanged, so this belongs inside
// ToControls, where loading_ mutes the folder handlers.
void FillFolderBox(QComboBox* box, const std::vector<std::string>& items, const std::string& text) {
  box->clear();
  for (const std::string& f : items) box->addItem(Qs(f));
  box->setEditText(Qs(text));
}

void SetFieldLook(QWidget* w, bool enabled) { w->setEnabled(enabled); }

}  // namespace

TAddDownTaskWin::TAddDownTaskWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AddDownTaskWin");
  resize(541, 386);
  Build();
  // The child windows are reached through replaceable callbacks, so a caller can put its own in
  // place. The handlers that start them test for an empty callback first.
  ShowPrompt = [this](const std::string& text, const std::string& help) {
    TPromptWin w(this);
    w.SetPrompt(text, help);
    w.exec();
  };
  ClipboardText = [] {
    QClipboard* c = QGuiApplication::clipboard();
    return c != nullptr ? Ss(c->text()) : std::string();
  };
  OpenMediaChecker = [](const std::string& url) { RunHook(MainCommandHooks().ShowMediaChecker, url); };
  OpenSiteManager = [this](const std::string& site) {
    SiteWinUrl = site;
    TQKPropertiesWin w(this);
    w.OpenMode = 3;
    w.OpenSiteWin = 1;
    w.exec();
  };
  // The caller's filter is overwritten only on acceptance, so leaving the window by Cancel keeps
  // the old values. The row editor and the mirror window below work the same way.
  RunFilter = [this](TAddFilter& filter) {
    TFilterWin w(this);
    w.Load(filter);
    if (w.exec() != QDialog::Accepted) return false;
    filter = w.Filter();
    return true;
  };
  RunRowEditor = [this](TAddUrlRow& row) {
    TMultiUrlDownloadUpdateWin w(this);
    w.Load(row);
    if (w.exec() != QDialog::Accepted) return false;
    row = w.Row;
    return true;
  };
  // An updateIndex of 0 or more edits that mirror; -1 adds a new one. The mode is set before Load,
  // which receives the same index.
  RunMirrorWindow = [this](std::vector<std::string>& mirrors, int updateIndex) {
    TMirrorURLWindow w(this);
    w.UpdateMode = updateIndex >= 0 ? 1 : 0;
    w.Load(mirrors, updateIndex);
    if (w.exec() != QDialog::Accepted) return false;
    mirrors = w.Mirrors;
    return true;
  };
}

TAddDownTaskWin::~TAddDownTaskWin() = default;

// The object names given here and in the page builders are more than labels: Focus looks a control
// up by the name a failed check returned, so a renamed control would no longer get the focus.
void TAddDownTaskWin::Build() {
  auto* box = new QVBoxLayout(this);
  box->addWidget(BuildUrlPanel());
  pages_ = new QTabWidget(this);
  pages_->setObjectName("AddParamPage");
  pages_->addTab(BuildAllUrls(), "All Urls");
  pages_->addTab(BuildGeneral(), Qs(TxtAddGeneral));
  pages_->addTab(BuildListGeneral(), Qs(TxtAddGeneral));
  pages_->addTab(BuildAdvance(), Qs(TxtAddAdvance));
  pages_->addTab(BuildScheduler(), "Scheduler");
  pages_->addTab(BuildMirror(), "Mirror URLs");
  pages_->addTab(BuildMediaClip(), "Media Clip");
  box->addWidget(pages_);

  auto* bottom = new QHBoxLayout();
  auto* help = new QPushButton("?", this);
  help->setObjectName("ButtOnlineHelp");
  help->setToolTip("Help");
  connect(help, &QPushButton::clicked, this, &TAddDownTaskWin::ButtOnlineHelpClick);
  at_once_ = new QCheckBox(Qs(TxtAddDownloadImmediately), this);
  at_once_->setObjectName("CheckAtOnceDownload");
  connect(at_once_, &QCheckBox::toggled, this, [this] { Changed([this] { AtOnceClicked(state_, form_); }); });
  auto* save = new QPushButton(Qs(TxtAddSaveAsDefault), this);
  save->setObjectName("SaveToDefault");
  connect(save, &QPushButton::clicked, this, &TAddDownTaskWin::SaveToDefaultClick);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ButtOK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TAddDownTaskWin::ButtOKClick);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtCancel");
  connect(cancel, &QPushButton::clicked, this, [this] {
    // Cleared before reject, because reject ends in done, which hands state_ to AddTaskFormClose.
    state_.FromClipboard = 0;
    reject();
  });
  from_lorvenchet_ = new QCheckBox("From Lorvenchet", this);
  from_lorvenchet_->setObjectName("CBoxFromLorvenchet");
  // Hidden, but ToControls and FromControls still pass the form's value through it, so the value
  // survives each round trip.
  from_lorvenchet_->setVisible(false);
  bottom->addWidget(help);
  bottom->addWidget(at_once_);
  bottom->addStretch();
  bottom->addWidget(from_lorvenchet_);
  bottom->addWidget(save);
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  box->addLayout(bottom);
}

QWidget* TAddDownTaskWin::BuildUrlPanel() {
  url_panel_ = new QWidget(this);
  url_panel_->setObjectName("UrlPanel");
  auto* row = new QHBoxLayout(url_panel_);
  row->addWidget(new QLabel("URL:", url_panel_));
  down_url_ = new QLineEdit(url_panel_);
  down_url_->setObjectName("DownURL");
  row->addWidget(down_url_);
  auto* site = new QPushButton(Qs(TxtMenuAddToSiteManager), url_panel_);
  site->setObjectName("ButtAddSiteManager");
  row->addWidget(site);
  // textEdited reports typing only, not setText, so writing the address from the form does not run
  // the rule again.
  connect(down_url_, &QLineEdit::textEdited, this, [this] {
    Changed([this] { DownURLChanged(state_, form_); });
  });
  connect(site, &QPushButton::clicked, this, &TAddDownTaskWin::ButtAddSiteManagerClick);
  return url_panel_;
}

QWidget* TAddDownTaskWin::BuildAllUrls() {
  auto* page = new QWidget(this);
  page->setObjectName("AllUrlsSheet");
  auto* box = new QVBoxLayout(page);
  url_list_ = new QTreeWidget(page);
  url_list_->setObjectName("MultiUrlList");
  url_list_->setRootIsDecorated(false);
  // Several rows can be selected, although ButtUpdateClick acts only when exactly one is.
  url_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  url_list_->setHeaderLabels({"Streams", "Url", "Extension", "Information", "Name", "File Name in Zip File"});
  url_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  box->addWidget(url_list_);
  auto* row = new QHBoxLayout();
  selected_count_ = new QLabel(page);
  selected_count_->setObjectName("LabelSelectedCount");
  auto* filter = new QPushButton(Qs(TxtAddFilter), page);
  filter->setObjectName("ButtFilter");
  row->addWidget(selected_count_);
  row->addStretch();
  row->addWidget(filter);
  box->addLayout(row);

  list_menu_ = new QMenu(this);
  list_menu_->setObjectName("PMAddMultiUrls");
  QAction* all = list_menu_->addAction("Select All");
  all->setObjectName("ButtSelectAll");
  QAction* none = list_menu_->addAction("Unselect All");
  none->setObjectName("ButtUnselectAll");
  update_item_ = list_menu_->addAction("Update");
  update_item_->setObjectName("ButtUpdate");
  connect(all, &QAction::triggered, this, [this] { Changed([this] { SelectAllRows(form_, true); }); });
  connect(none, &QAction::triggered, this, [this] { Changed([this] { SelectAllRows(form_, false); }); });
  connect(update_item_, &QAction::triggered, this, &TAddDownTaskWin::ButtUpdateClick);
  // A scroll area reports the menu position in viewport coordinates, so the viewport has to do the
  // mapping; the tree's own mapping would shift the menu by the header's height.
  connect(url_list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { list_menu_->popup(url_list_->viewport()->mapToGlobal(p)); });
  // Ticking a row's box arrives here. It updates only the count and not the whole dialog through
  // Changed, since nothing else on the form depends on this step.
  connect(url_list_, &QTreeWidget::itemChanged, this, [this] {
    if (loading_) return;
    FromControls();
    form_.SelectedCount = SelectedCountText(form_.Rows);
    selected_count_->setText(Qs(form_.SelectedCount));
  });
  connect(url_list_, &QTreeWidget::itemSelectionChanged, this,
          [this] { update_item_->setEnabled(!url_list_->selectedItems().isEmpty()); });
  connect(url_list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (!url_list_->selectedItems().isEmpty()) ButtUpdateClick();
  });
  connect(filter, &QPushButton::clicked, this, &TAddDownTaskWin::ButtFilterClick);
  return page;
}

QWidget* TAddDownTaskWin::BuildGeneral() {
  auto* page = new QWidget(this);
  page->setObjectName("AddCommonParamWin");
  auto* form = new QFormLayout(page);
  stream_kind_ = new QComboBox(page);
  stream_kind_->setObjectName("DownloadStreamFlag");
  // The items are added in the order of AddTaskStreamKinds, so the index of the box is also the
  // index into that table, and it is what StreamKind stores.
  for (const TStreamKindItem& k : AddTaskStreamKinds)
    stream_kind_->addItem(ImageListIcon(TImageList::Main, k.Icon), k.Caption);
  form->addRow("Streams", stream_kind_);
  category_ = new QComboBox(page);
  category_->setObjectName("CategoryNewComboBox");
  form->addRow(Qs(TxtAddCategory), category_);
  auto* folderRow = new QHBoxLayout();
  folder_ = new QComboBox(page);
  folder_->setObjectName("DownToPathList");
  folder_->setEditable(true);
  select_folder_ = new QPushButton("...", page);
  select_folder_->setObjectName("ButtSelectFolder");
  select_folder_->setToolTip("select destination folder");
  default_dir_ = new QPushButton("D", page);
  default_dir_->setObjectName("DefaultDir");
  default_dir_->setToolTip("Default folder");
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(select_folder_);
  folderRow->addWidget(default_dir_);
  form->addRow(Qs(TxtAddSaveTo), folderRow);
  free_space_ = new QLabel(page);
  free_space_->setObjectName("LabelFreeSpace");
  form->addRow(free_space_);
  save_as_ = new QLineEdit(page);
  save_as_->setObjectName("SaveAsName");
  form->addRow(Qs(TxtAddRename), save_as_);
  memo_ = new QPlainTextEdit(page);
  memo_->setObjectName("DownMemo");
  form->addRow("Comment", memo_);

  // activated is raised by a user's choice only. Filling the box from the form therefore does not
  // look like a choice, which currentIndexChanged would.
  connect(stream_kind_, QOverload<int>::of(&QComboBox::activated), this,
          &TAddDownTaskWin::DownloadStreamFlagChange);
  connect(category_, QOverload<int>::of(&QComboBox::activated), this,
          [this] { Changed([this] { CategoryChosen(state_, form_, false); }); });
  connect(default_dir_, &QPushButton::clicked, this, [this] { Changed([this] { DefaultDirClicked(form_); }); });
  connect(select_folder_, &QPushButton::clicked, this, [this] { ButtSelectFolderClick(false); });
  // Runs for each keystroke, so only the free-space label is refreshed. Going through Changed
  // would refill this same box and move the cursor while the user types.
  connect(folder_, &QComboBox::editTextChanged, this, [this] {
    if (loading_) return;
    state_.FieldsModified = 1;
    form_.FreeSpace = FreeSpaceText(Ss(folder_->currentText()), form_.FreeSpace);
    free_space_->setText(Qs(form_.FreeSpace));
  });
  // lineEdit() exists only because the box was made editable above; on a plain combo box it
  // returns null, and the connect would fail.
  connect(folder_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (!loading_) folder_->setEditText(Qs(FolderBoxLeft(Ss(folder_->currentText()))));
  });
  connect(save_as_, &QLineEdit::textEdited, this, [this] {
    // Kept apart from FieldsModified, so the rules can tell a name the user typed from a change to
    // some other field.
    state_.NameTyped = 1;
    state_.FieldsModified = 1;
  });
  connect(save_as_, &QLineEdit::editingFinished, this,
          [this] { save_as_->setText(Qs(SaveAsNameLeft(Ss(save_as_->text())))); });
  connect(memo_, &QPlainTextEdit::textChanged, this, [this] { Edited(); });
  return page;
}

// The counterpart of the general page for a list of addresses. It has its own category, folder and
// free-space fields, and the true passed to CategoryChosen and ButtSelectFolderClick selects them
// instead of the single-task ones.
QWidget* TAddDownTaskWin::BuildListGeneral() {
  auto* page = new QWidget(this);
  page->setObjectName("MultiUrlDownloadSheet");
  auto* form = new QFormLayout(page);
  list_category_ = new QComboBox(page);
  list_category_->setObjectName("MultiURLsCategoryNewComboBox");
  form->addRow(Qs(TxtAddCategory), list_category_);
  auto* row = new QHBoxLayout();
  list_folder_ = new QComboBox(page);
  list_folder_->setObjectName("MultiDownToPathList");
  list_folder_->setEditable(true);
  auto* browse = new QPushButton("...", page);
  browse->setObjectName("MultiButtSelectFolderList");
  row->addWidget(list_folder_, 1);
  row->addWidget(browse);
  form->addRow(Qs(TxtAddSaveTo), row);
  list_free_space_ = new QLabel(page);
  list_free_space_->setObjectName("MultiLabelFreeSpace");
  form->addRow(list_free_space_);
  connect(list_category_, QOverload<int>::of(&QComboBox::activated), this,
          [this] { Changed([this] { CategoryChosen(state_, form_, true); }); });
  connect(browse, &QPushButton::clicked, this, [this] { ButtSelectFolderClick(true); });
  connect(list_folder_, &QComboBox::editTextChanged, this, [this] {
    if (loading_) return;
    state_.FieldsModified = 1;
    form_.ListFreeSpace = FreeSpaceText(Ss(list_folder_->currentText()), form_.ListFreeSpace);
    list_free_space_->setText(Qs(form_.ListFreeSpace));
  });
  connect(list_folder_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (!loading_) list_folder_->setEditText(Qs(FolderBoxLeft(Ss(list_folder_->currentText()))));
  });
  return page;
}

QWidget* TAddDownTaskWin::BuildAdvance() {
  auto* page = new QWidget(this);
  page->setObjectName("AdvanceSheet");
  auto* form = new QFormLayout(page);
  auth_ = new QCheckBox(Qs(TxtAddLoginServer), page);
  auth_->setObjectName("authentication");
  form->addRow(auth_);
  auth_name_ = new QLineEdit(page);
  auth_name_->setObjectName("AuthName");
  auth_password_ = new QLineEdit(page);
  auth_password_->setObjectName("AuthPassword");
  auth_password_->setEchoMode(QLineEdit::Password);
  form->addRow(Qs(TxtAddUser), auth_name_);
  form->addRow(Qs(TxtAddPassword), auth_password_);
  agent_ = new QComboBox(page);
  agent_->setObjectName("AgentList");
  agent_->setEditable(true);
  for (const char* a : AddTaskAgents) agent_->addItem(a);
  form->addRow("User-Agent", agent_);
  referer_ = new QLineEdit(page);
  referer_->setObjectName("Referer");
  form->addRow(Qs(TxtAddReferer), referer_);
  pims_ = new QSpinBox(page);
  pims_->setObjectName("PimsQuan");
  pims_->setRange(1, 100);
  pims_->setValue(2);
  form->addRow("Threads", pims_);
  // Captures by reference are fine here because the lambda is used only during this call. The
  // connected handler outlives it and therefore captures this alone.
  auto check = [&](const std::string& caption, const char* name) {
    auto* c = new QCheckBox(Qs(caption), page);
    c->setObjectName(name);
    form->addRow(c);
    connect(c, &QCheckBox::toggled, this, [this] { Edited(); });
    return c;
  };
  auto_urls_ = check(TxtAddDownloadAllLinksInStreamingMedia, "AutoDownloadUrls");
  real_response_ = check(TxtAddRealMediaStreamingResponse, "CBoxRealMediaStreamingResponse");
  split_tag_ = check(TxtAddSplitAndTagSongsForShoutcast, "CheckSplitTagSongs");
  optimal_ = check("Window Media Streaming (Optimal Image Quality)", "CheckOptimalImageQuality");
  connect(auth_, &QCheckBox::toggled, this, [this] { Changed([this] { AuthenticationClicked(state_, form_); }); });
  connect(auth_name_, &QLineEdit::textEdited, this, [this] { Edited(); });
  connect(auth_password_, &QLineEdit::textEdited, this, [this] { Edited(); });
  connect(pims_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) {
    if (loading_) return;
    state_.FieldsModified = 1;
    const int c = ClampPimsQuan(v);
    // Setting the value raises valueChanged again, this time with the clamped number; the chain
    // stops once ClampPimsQuan returns the number it was given.
    if (c != v) pims_->setValue(c);
  });
  return page;
}

QWidget* TAddDownTaskWin::BuildScheduler() {
  auto* page = new QWidget(this);
  page->setObjectName("SchedulerSheet");
  auto* form = new QFormLayout(page);
  scheduler_ = new QCheckBox("Scheduler", page);
  scheduler_->setObjectName("CheckDownloadScheduler");
  form->addRow(scheduler_);
  auto spin = [&](const char* name, int lo, int hi) {
    auto* s = new QSpinBox(page);
    s->setObjectName(name);
    s->setRange(lo, hi);
    return s;
  };
  plan_year_ = spin("PlanDownYear", 1900, 9999);
  plan_month_ = spin("PlanDownMonth", 1, 12);
  plan_day_ = spin("PlanDownDay", 1, 31);
  plan_time_ = new QTimeEdit(page);
  plan_time_->setObjectName("PlanDownTime");
  plan_time_->setDisplayFormat("HH:mm:ss");
  form->addRow("Y", plan_year_);
  form->addRow("M", plan_month_);
  form->addRow("D", plan_day_);
  form->addRow("Time", plan_time_);
  zip_password_ = new QLineEdit(page);
  zip_password_->setObjectName("ZipPassword");
  zip_password_->setEchoMode(QLineEdit::Password);
  // Neither this field nor the proxy box below is put in the layout or shown. They still carry
  // their form values between ToControls and FromControls.
  zip_password_->setVisible(false);
  multi_proxy_ = new QCheckBox("Use multiproxy server", page);
  multi_proxy_->setObjectName("CheckUseMultiProxyServer");
  multi_proxy_->setVisible(false);
  connect(scheduler_, &QCheckBox::toggled, this, [this] { Changed([this] { SchedulerClicked(state_, form_); }); });
  connect(plan_time_, &QTimeEdit::timeChanged, this, [this] { Edited(); });
  connect(zip_password_, &QLineEdit::textEdited, this, [this] { Edited(); });
  return page;
}

QWidget* TAddDownTaskWin::BuildMirror() {
  auto* page = new QWidget(this);
  page->setObjectName("MirrorSheet");
  auto* box = new QVBoxLayout(page);
  mirrors_ = new QListWidget(page);
  mirrors_->setObjectName("MirrorURLList");
  box->addWidget(mirrors_);
  auto* row = new QHBoxLayout();
  auto* add = new QPushButton(Qs(TxtBtnAdd), page);
  add->setObjectName("ButtAddMirrorURL");
  update_mirror_ = new QPushButton("Update", page);
  update_mirror_->setObjectName("ButtUpdateMirrorURL");
  update_mirror_->setEnabled(false);
  delete_mirror_ = new QPushButton("Delete", page);
  delete_mirror_->setObjectName("ButtDeleteMirrorURL");
  delete_mirror_->setEnabled(false);
  row->addWidget(add);
  row->addWidget(update_mirror_);
  row->addWidget(delete_mirror_);
  box->addLayout(row);
  connect(add, &QPushButton::clicked, this, &TAddDownTaskWin::ButtAddMirrorURLClick);
  connect(update_mirror_, &QPushButton::clicked, this, &TAddDownTaskWin::ButtUpdateMirrorURLClick);
  // ToControls clears and refills this list, which drops the selection, so the buttons have to
  // follow the selection and not just the clicks of the user.
  connect(mirrors_, &QListWidget::itemSelectionChanged, this, [this] {
    const bool any = !mirrors_->selectedItems().isEmpty();
    update_mirror_->setEnabled(any);
    delete_mirror_->setEnabled(any);
  });
  return page;
}

QWidget* TAddDownTaskWin::BuildMediaClip() {
  auto* page = new QWidget(this);
  page->setObjectName("MediaClipSheet");
  auto* form = new QFormLayout(page);
  auto* check = new QPushButton("Check the Streaming Media Information", page);
  check->setObjectName("Button1");
  form->addRow(check);
  clip_range_ = new QCheckBox("Download media clip of range", page);
  clip_range_->setObjectName("CBoxtSaveFractionMedia");
  form->addRow(clip_range_);
  clip_from_ = new QTimeEdit(page);
  clip_from_->setObjectName("DownloadFrom");
  clip_from_->setDisplayFormat("HH:mm:ss");
  clip_to_ = new QTimeEdit(page);
  clip_to_->setObjectName("DownloadTo");
  clip_to_->setDisplayFormat("HH:mm:ss");
  form->addRow("Start time", clip_from_);
  form->addRow("End time", clip_to_);
  connect(check, &QPushButton::clicked, this, &TAddDownTaskWin::Button1Click);
  connect(clip_range_, &QCheckBox::toggled, this, [this] { Changed([this] { ClipRangeClicked(form_); }); });
  connect(clip_from_, &QTimeEdit::timeChanged, this, [this] { Edited(); });
  connect(clip_to_, &QTimeEdit::timeChanged, this, [this] { Edited(); });
  return page;
}

// For fields that no rule depends on: the change is only noted, and the value itself is picked up
// by the next FromControls.
void TAddDownTaskWin::Edited() {
  if (!loading_) state_.FieldsModified = 1;
}

// The one path for a change that affects other fields. The rule must see what the user has typed
// so far, so the controls are read first; without that step ToControls would write old form values
// over the typing. The guard stops ToControls from starting the cycle again through the signals it
// raises.
void TAddDownTaskWin::Changed(const std::function<void()>& rule) {
  if (loading_) return;
  FromControls();
  rule();
  ToControls();
}

void TAddDownTaskWin::Inform(const std::string& text) { MessageService().Inform(this, Qs(text)); }

void TAddDownTaskWin::Focus(const std::string& control) {
  if (control.empty()) return;
  // An unknown name finds nothing and leaves the focus where it was.
  if (auto* w = findChild<QWidget*>(Qs(control))) w->setFocus();
}

// Returns the address exactly as it was set for as long as the field still shows it. The
// comparison sends the stored bytes through the same conversion to QString and back, so bytes that
// do not survive the conversion are not lost merely because the address was displayed. Once the
// user edits the field, the shown text counts.
std::string TAddDownTaskWin::DownUrlText() const {
  const std::string text = Ss(down_url_->text());
  return text == Ss(Qs(down_url_bytes_)) ? down_url_bytes_ : text;
}

void TAddDownTaskWin::SetDownUrlText(const std::string& url) {
  // Stored before the text is set, so that DownUrlText already compares with the new address if a
  // signal asks for it.
  down_url_bytes_ = url;
  down_url_->setText(Qs(url));
}

// The rows are made first and join the list in one step.
void TAddDownTaskWin::FillUrlList(const std::vector<TAddUrlRow>& rows) {
  url_list_->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(rows.size()));
  for (const TAddUrlRow& r : rows) {
    // Made without a parent, so filling in the cells raises no itemChanged; the tree takes
    // ownership in addTopLevelItems.
    auto* item = new QTreeWidgetItem;
    items.append(item);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, Qt::UserRole, r.Icon);
    // -1 stands for no kind and gets an empty tip. Any other value indexes AddTaskStreamKinds
    // directly and has to lie within it.
    item->setToolTip(0, r.Icon >= 0 ? AddTaskStreamKinds[r.Icon].Caption : QString());
    item->setIcon(0, ImageListIcon(TImageList::Main, StreamKindIcon(r.Icon)));
    item->setText(1, Qs(r.Url));
    item->setText(2, Qs(r.Extension));
    item->setText(3, Qs(r.Information));
    item->setText(4, Qs(r.Name));
    item->setText(5, Qs(r.ZipEntry));
  }
  url_list_->addTopLevelItems(items);
  // Remembered so that ToControls can tell whether the list has to be built again.
  shown_rows_ = rows;
}

// Writes the whole form to the controls. loading_ stays set from the first line to the last,
// because setting values raises the same signals as editing; a handler let through halfway would
// read controls that are still partly old and copy them into the form.
void TAddDownTaskWin::ToControls() {
  loading_ = true;
  const TAddTaskForm& f = form_;
  setWindowTitle(Qs(f.Caption));
  url_panel_->setVisible(f.UrlPanelVisible);
  pages_->setTabVisible(kAllUrls, f.AllUrlsTab);
  pages_->setTabVisible(kGeneral, f.GeneralTab);
  pages_->setTabVisible(kListGeneral, f.ListGeneralTab);
  // These two tabs stay hidden whatever the form says, but their pages exist and their fields are
  // still written and read.
  pages_->setTabVisible(kScheduler, false);
  pages_->setTabVisible(kMirror, false);
  // Set only when different, since setText moves the cursor to the end. The name and comment
  // fields below are compared for the same reason; otherwise each keystroke in the address, which
  // runs this method, would throw the cursor back.
  if (DownUrlText() != f.DownURL) SetDownUrlText(f.DownURL);
  if (f.StreamKindPodcast) {
    // The podcast caption is put in as free text, which only an editable box accepts. The index is
    // set to -1 first, so no real kind stays selected behind it.
    stream_kind_->setEditable(true);
    stream_kind_->setCurrentIndex(-1);
    stream_kind_->setEditText(Qs(TxtViewPodcast));
  } else {
    stream_kind_->setEditable(false);
    stream_kind_->setCurrentIndex(f.StreamKind);
  }
  stream_kind_->setEnabled(f.StreamKindEnabled);
  FillCombo(category_, f.CategoryRows, f.CategoryRow);
  category_->setEnabled(f.CategoryEnabled);
  FillFolderBox(folder_, f.FolderItems, f.DownToPath);
  for (QWidget* w : std::initializer_list<QWidget*>{folder_, save_as_, select_folder_, default_dir_})
    SetFieldLook(w, f.FolderEnabled);
  free_space_->setText(Qs(f.FreeSpace));
  if (Ss(save_as_->text()) != f.SaveAsName) save_as_->setText(Qs(f.SaveAsName));
  if (Ss(memo_->toPlainText()) != f.Comment) memo_->setPlainText(Qs(f.Comment));

  // Rebuilding drops the selection and the scroll position and is slow for long lists, so it
  // happens only when the rows differ from those on display. FromControls keeps shown_rows_ in
  // step with the ticks, so ticking a row does not count as a difference.
  if (f.Rows != shown_rows_) FillUrlList(f.Rows);
  selected_count_->setText(Qs(f.SelectedCount));
  update_item_->setEnabled(f.UpdateItemEnabled);
  FillCombo(list_category_, f.ListCategoryRows, f.ListCategoryRow);
  FillFolderBox(list_folder_, f.FolderItems, f.ListDownToPath);
  list_free_space_->setText(Qs(f.ListFreeSpace));

  auth_->setChecked(f.Authentication);
  auth_name_->setText(Qs(f.AuthName));
  auth_password_->setText(Qs(f.AuthPassword));
  // Read-only instead of disabled: the name and password stay selectable while login is switched
  // off.
  auth_name_->setReadOnly(!f.AuthEditable);
  auth_password_->setReadOnly(!f.AuthEditable);
  agent_->setEditText(Qs(f.UserAgent));
  referer_->setText(Qs(f.Referer));
  pims_->setValue(f.PimsQuan);
  pims_->setEnabled(f.PimsQuanEnabled);
  auto_urls_->setChecked(f.AutoDownloadUrls);
  real_response_->setChecked(f.RealResponse);
  split_tag_->setChecked(f.SplitTagSongs);
  optimal_->setChecked(f.OptimalImageQuality);
  scheduler_->setChecked(f.Scheduler);
  plan_year_->setValue(f.PlanYear);
  plan_month_->setValue(f.PlanMonth);
  plan_day_->setValue(f.PlanDay);
  plan_time_->setTime(TimeOfMs(f.PlanTimeMs));
  for (QWidget* w : std::initializer_list<QWidget*>{plan_year_, plan_month_, plan_day_, plan_time_})
    SetFieldLook(w, f.PlanEnabled);
  zip_password_->setText(Qs(f.ZipPassword));
  multi_proxy_->setChecked(f.UseMultiProxy);
  mirrors_->clear();
  for (const std::string& m : f.Mirrors) mirrors_->addItem(Qs(m));
  clip_range_->setChecked(f.ClipRange);
  clip_from_->setTime(TimeOfMs(f.ClipFromMs));
  clip_to_->setTime(TimeOfMs(f.ClipToMs));
  clip_from_->setEnabled(f.ClipEnabled);
  clip_to_->setEnabled(f.ClipEnabled);
  at_once_->setChecked(f.AtOnce);
  from_lorvenchet_->setChecked(f.FromLorvenchet);
  loading_ = false;
}

// The reverse of ToControls, for the fields a user can edit directly. Captions, visibility and
// enabled states are not read, as only the rules set them, and neither are the mirrors, which
// RunMirrorWindow changes in the form itself.
void TAddDownTaskWin::FromControls() {
  TAddTaskForm& f = form_;
  f.DownURL = DownUrlText();
  // With the podcast text showing, the index is -1, and reading it would wipe out the stored kind.
  if (!f.StreamKindPodcast) f.StreamKind = stream_kind_->currentIndex();
  f.CategoryRow = category_->currentIndex();
  f.DownToPath = Ss(folder_->currentText());
  f.SaveAsName = Ss(save_as_->text());
  f.Comment = Ss(memo_->toPlainText());
  // Bounded by both the list and the form, so neither is read past its end when their lengths
  // differ. Only the tick can change in the list; the other cells are edited through the row
  // editor.
  for (int i = 0; i < url_list_->topLevelItemCount() && static_cast<size_t>(i) < f.Rows.size(); ++i) {
    const QTreeWidgetItem* item = url_list_->topLevelItem(i);
    TAddUrlRow& r = f.Rows[static_cast<size_t>(i)];
    r.Checked = item->checkState(0) == Qt::Checked;
    // The list shows the box as it is now.
    if (static_cast<size_t>(i) < shown_rows_.size()) shown_rows_[static_cast<size_t>(i)].Checked = r.Checked;
  }
  f.ListCategoryRow = list_category_->currentIndex();
  f.ListDownToPath = Ss(list_folder_->currentText());
  f.Authentication = auth_->isChecked();
  f.AuthName = Ss(auth_name_->text());
  f.AuthPassword = Ss(auth_password_->text());
  f.UserAgent = Ss(agent_->currentText());
  f.Referer = Ss(referer_->text());
  f.PimsQuan = pims_->value();
  f.AutoDownloadUrls = auto_urls_->isChecked();
  f.RealResponse = real_response_->isChecked();
  f.SplitTagSongs = split_tag_->isChecked();
  f.OptimalImageQuality = optimal_->isChecked();
  f.Scheduler = scheduler_->isChecked();
  f.PlanYear = plan_year_->value();
  f.PlanMonth = plan_month_->value();
  f.PlanDay = plan_day_->value();
  f.PlanTimeMs = MsOfTime(plan_time_->time());
  f.ZipPassword = Ss(zip_password_->text());
  f.UseMultiProxy = multi_proxy_->isChecked();
  f.ClipRange = clip_range_->isChecked();
  f.ClipFromMs = MsOfTime(clip_from_->time());
  f.ClipToMs = MsOfTime(clip_to_->time());
  f.AtOnce = at_once_->isChecked();
  f.FromLorvenchet = from_lorvenchet_->isChecked();
}

void TAddDownTaskWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TAddDownTaskWin::FormShow() {
  // The form first takes over what the controls hold, so that AddTaskFormShow decides from the
  // current values which ones to keep and which to replace.
  FromControls();
  std::string message;
  AddTaskFormShow(state_, form_, Clock(), ClipboardText, message);
  ToControls();
  switch (form_.ActivePage) {
    case AddTaskPage::AllUrls: pages_->setCurrentIndex(kAllUrls); break;
    // Any page other than the address list opens on the general tab.
    default: pages_->setCurrentIndex(kGeneral); break;
  }
  // Reported last, when the fields and the page behind the message box are already filled in.
  if (!message.empty()) Inform(message);
}

// The common exit of OK, Cancel and closing the window, as QDialog leads accept and reject here.
// The controls are read before AddTaskFormClose, so it works on the final input.
void TAddDownTaskWin::done(int result) {
  FromControls();
  AddTaskFormClose(state_, form_);
  // Clears the stored bytes along with the field; otherwise the next FormShow would read the old
  // address back into the form.
  SetDownUrlText({});
  QDialog::done(result);
}

// Without this, QDialog would press the default button, and Enter in a text field would start the
// add at once. A focused button is left to QDialog, so Enter still presses it.
void TAddDownTaskWin::keyPressEvent(QKeyEvent* event) {
  // Enter moves on to the next control, except in the comment.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      qobject_cast<QPlainTextEdit*>(focusWidget()) == nullptr &&
      qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
    focusNextChild();
    return;
  }
  QDialog::keyPressEvent(event);
}

TAddTaskOkActions TAddDownTaskWin::OkActions() {
  // Works on a copy, so the callbacks tied to this dialog do not end up in MainActions. They
  // replace whatever it held for the same slots, while SendTaskListChanged is filled in only when
  // it is empty.
  TAddTaskOkActions a = MainActions;
  a.Inform = [this](const std::string& t) { Inform(t); };
  a.AskYesNo = [this](const std::string& t) { return MessageService().AskYesNo(this, Qs(t)); };
  a.HideDialog = [this] { hide(); };
  a.ShowPleaseWait = [this](bool on) {
    if (on) {
      // Made on first use and kept for later adds. Its parent is this dialog's parent and not the
      // dialog, which HideDialog may have hidden by then.
      if (please_wait_ == nullptr) please_wait_ = new TPleaseWaitWin(parentWidget());
      please_wait_->show();
    } else if (please_wait_ != nullptr) {
      please_wait_->close();
    }
  };
  a.SetPleaseWaitPercent = [this](int32_t p) {
    if (please_wait_ != nullptr) please_wait_->PrecentGauge()->setValue(p);
  };
  // Handles waiting events in the middle of an add, so the wait window repaints, but other
  // handlers can also run before AddTaskOk has returned.
  a.ProcessMessages = [] { QCoreApplication::processEvents(); };
  if (!a.SendTaskListChanged)
    a.SendTaskListChanged = [] {
      // Sent on the main thread; without a main window that drains the queue, posted.
      MainWindowQueue& q = MainWindowQueue::Instance();
      if (q.IsMainThread())
        q.SendMessage(WM_TASKLISTCHANGED, 0, 0);
      else
        q.PostMessage(WM_TASKLISTCHANGED, 0, 0);
    };
  return a;
}

void TAddDownTaskWin::ButtOKClick() {
  FromControls();
  const TAddTaskOkResult r = AddTaskOk(state_, form_, OkActions(), Clock());
  // The page is switched before the message appears, so the user sees the clip settings that it
  // refers to.
  if (r.ShowMediaClip) pages_->setCurrentIndex(kMediaClip);
  if (!r.Message.empty()) Inform(r.Message);
  if (r.Close) {
    done(QDialog::Accepted);
    return;
  }
  // Reached only when the dialog stays open. AddTaskOk may have changed the form, so it is shown
  // again, and the focus comes after that because a control that is still disabled would not take
  // it.
  ToControls();
  Focus(r.FocusControl);
}

void TAddDownTaskWin::SaveToDefaultClick() {
  // Defaults are saved from the form, so what was typed but not yet read has to get there first.
  FromControls();
  if (!SaveToDefault(state_, form_, Clock())) Inform(SaveToDefaultFailedText());
}

void TAddDownTaskWin::DownloadStreamFlagChange(int index) {
  if (loading_) return;
  FromControls();
  bool prompt = false;
  const std::string msg = StreamKindChosen(state_, form_, index, prompt);
  // The result of the choice is shown before the message, so the dialog behind it already matches
  // the text. An empty msg means there is nothing to report.
  ToControls();
  if (msg.empty()) return;
  if (prompt && ShowPrompt)
    ShowPrompt(msg, FlvHelpPage);
  else
    Inform(msg);
}

void TAddDownTaskWin::ButtFilterClick() {
  // The filter is prepared from form_.Rows, so the ticks made in the list have to be read before
  // FilterShow.
  FromControls();
  TAddFilter filter;
  FilterShow(filter, form_.Rows);
  if (!RunFilter || !RunFilter(filter)) return;
  FilterApply(filter, form_);
  ToControls();
}

void TAddDownTaskWin::ButtUpdateClick() {
  const QList<QTreeWidgetItem*> sel = url_list_->selectedItems();
  // Also covers a double click while several rows are selected: it is ambiguous which one is
  // meant, so nothing opens.
  if (sel.size() != 1) return;
  FromControls();
  // The position in the list serves as the index into form_.Rows, which holds because FillUrlList
  // adds the rows in order. Sorting the list would make this edit the wrong row.
  const int i = url_list_->indexOfTopLevelItem(sel.front());
  if (i < 0 || static_cast<size_t>(i) >= form_.Rows.size()) return;
  // The editor gets a copy, which goes back into the form only when it was accepted.
  TAddUrlRow row = form_.Rows[static_cast<size_t>(i)];
  if (!RunRowEditor || !RunRowEditor(row)) return;
  form_.Rows[static_cast<size_t>(i)] = row;
  ToControls();
}

// The form is read before the window runs, because the ToControls that follows would otherwise
// undo unread typing on the other pages.
void TAddDownTaskWin::ButtAddMirrorURLClick() {
  FromControls();
  if (RunMirrorWindow && RunMirrorWindow(form_.Mirrors, -1)) ToControls();
}

void TAddDownTaskWin::ButtUpdateMirrorURLClick() {
  // The list is filled straight from form_.Mirrors, so the row is also the index of the mirror to
  // edit. The selection is tested too, as a list can have a current row with nothing selected.
  const int row = mirrors_->currentRow();
  if (row < 0 || mirrors_->selectedItems().isEmpty()) return;
  FromControls();
  if (RunMirrorWindow && RunMirrorWindow(form_.Mirrors, row)) ToControls();
}

void TAddDownTaskWin::ButtAddSiteManagerClick() {
  std::string site;
  // site is filled in by the check itself, so the address handed on is the one it produced and not
  // the raw text of the field.
  if (!SiteManagerAddress(DownUrlText(), site)) {
    Inform(TxtAddURLErrorNowSupportHTTPFTP);
    return;
  }
  if (OpenSiteManager) OpenSiteManager(site);
}

void TAddDownTaskWin::ButtOnlineHelpClick() {
  if (!AddTaskHelpPage.empty()) GetShellService()->Open(AddTaskHelpPage);
}

void TAddDownTaskWin::Button1Click() {
  std::string url;
  std::string msg = CheckerAddress(DownUrlText(), url);
  // An address that passes while no checker is installed turns into a message as well, so the call
  // at the end is not reached with an empty callback.
  if (msg.empty() && !OpenMediaChecker) msg = AddTxtCheckerOnlyReal;
  if (!msg.empty()) {
    Inform(msg);
    return;
  }
  OpenMediaChecker(url);
}

void TAddDownTaskWin::ButtSelectFolderClick(bool listPage) {
  QComboBox* box = listPage ? list_folder_ : folder_;
  std::string folder = sqtext::Trim(Ss(box->currentText()));
  // An empty field starts the browser at the default download folder.
  if (folder.empty()) folder = DefaultDownToPath.Get();
  if (!BrowseForFolder(this, folder, TxtAddSelectTheFolder, {}, 0x25)) return;
  // The stored form ends in a slash: "/data/films" becomes "/data/films/", and "/data/" stays as
  // it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  // Raises editTextChanged, which marks the fields as modified and refreshes the free space, so
  // neither is done here.
  box->setEditText(Qs(folder));
}

namespace {
// A QPointer becomes null when the dialog is destroyed, for example together with its parent, so
// AddDownTaskWin makes a new one instead of returning a dangling pointer.
QPointer<TAddDownTaskWin>& RunDialog() {
  static QPointer<TAddDownTaskWin> win;
  return win;
}
// Held apart from the dialog, so actions set before it exists are not lost; AddDownTaskWin copies
// them into each dialog it makes.
TAddTaskOkActions& MainWindowActions() {
  static TAddTaskOkActions actions;
  return actions;
}
}  // namespace

// parent matters only when a dialog is made; while one exists, it is returned whatever parent is
// passed. Call it on the GUI thread, as it creates a widget.
TAddDownTaskWin* AddDownTaskWin(QWidget* parent) {
  QPointer<TAddDownTaskWin>& win = RunDialog();
  if (win.isNull()) {
    win = new TAddDownTaskWin(parent);
    win->MainActions = MainWindowActions();
  }
  return win.data();
}

void SetAddTaskMainActions(TAddTaskOkActions actions) {
  MainWindowActions() = std::move(actions);
  // A dialog that already exists holds its own copy, which has to be replaced too.
  if (!RunDialog().isNull()) RunDialog()->MainActions = MainWindowActions();
}

// The callback keeps the bare parent pointer, so parent has to outlive it, or another opener must
// be installed before parent is destroyed.
void InstallAddTaskDialogOpener(QWidget* parent) {
  SetAddTaskDialogOpener([parent](const TAddTaskOpenRequest& req) {
    TAddDownTaskWin* w = AddDownTaskWin(parent);
    // Read once, before the state changes, so that ApplyAddTaskOpenRequest and the decision to run
    // exec rest on the same answer.
    const bool visible = w->isVisible();
    // A caught address can arrive while the main window is minimized or behind other programs, so
    // it is brought up before the dialog.
    if (req.What == TAddTaskOpenRequest::Kind::Clipboard && parent != nullptr) {
      parent->showNormal();
      parent->activateWindow();
    }
    if (!ApplyAddTaskOpenRequest(req, w->State(), visible)) {
      if (visible) {
        w->raise();
        w->activateWindow();
      }
      return;
    }
    // exec returns only when the dialog has closed. AddTaskDialogShowing and the message posted
    // after closing depend on that; a plain show would return at once and report the dialog closed
    // while it is open.
    if (!visible) w->exec();
  });
}
