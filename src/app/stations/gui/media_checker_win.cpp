/*
 * Builds two Qt dialogs, one that checks a media address and collects time ranges and one that
 * lists addresses to go on with. Both hold widgets and little logic: signals are passed to free
 * functions, which receive the window itself plus its Actions or State where needed. The many
 * short methods are the way back, letting code that knows no widgets read and set them with
 * std::string and plain numbers, converted by Qs and Ss. A range travels from AppendRange to
 * CheckedRanges inside its list item. The second dialog keeps a reference to the first, which must
 * outlive it.
 */
#include "app/stations/gui/media_checker_win.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/gui/named_controls.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/window_texts.h"

namespace {

// The parent owns the button and deletes it, so callers keep the pointer only if they need it
// later. The object name is what a search such as findChild goes by; it is independent of the
// caption, which may be translated.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

// The integer division cuts to the whole second, matching the HH:mm:ss the editors display: 90500
// ms becomes 90 and then 90000.
int64_t TimeMs(const QTimeEdit* e) { return static_cast<int64_t>(e->time().msecsSinceStartOfDay()) / 1000 * 1000; }

// Item data slots for the exact milliseconds of a range, kept on column 0 beside the visible text.
// Qt leaves the roles from UserRole upwards to the application.
constexpr int RangeFromRole = Qt::UserRole;
constexpr int RangeToRole = Qt::UserRole + 1;

}  // namespace

// Each widget is created with a parent, so the dialog deletes them all and the member pointers
// stay valid as long as it lives. Starting values are set before the signals are connected further
// down, so no handler runs while the window is half built.
TMediaCheckerWin::TMediaCheckerWin(QWidget* parent) : QDialog(parent) {
  setObjectName("MediaCheckerWin");
  setWindowTitle(Qs(TxtChkStreamingChecker));
  auto* root = new QVBoxLayout(this);

  auto* url_box = new QGroupBox("URL", this);
  auto* url_row = new QHBoxLayout(url_box);
  down_url_ = new QLineEdit(url_box);
  down_url_->setObjectName("DownURL");
  check_ = Button(url_box, "ButtCheck", Qs(TxtChkCheck));
  url_row->addWidget(down_url_, 1);
  url_row->addWidget(check_);
  root->addWidget(url_box);

  status_box_ = new QGroupBox("Status", this);
  status_box_->setObjectName("BGoxStatus");
  auto* status_row = new QHBoxLayout(status_box_);
  status_ = new QLabel(status_box_);
  status_->setObjectName("LabelStatusInfo");
  urls_ = Button(status_box_, "ButtDispURLsinMetaFile", "URLs");
  // The stretch of 1 gives the status text the spare width, while the button keeps its own size.
  status_row->addWidget(status_, 1);
  status_row->addWidget(urls_);
  root->addWidget(status_box_);

  auto* info_box = new QGroupBox("Information", this);
  auto* info = new QVBoxLayout(info_box);
  time_ = new QLabel(info_box);
  time_->setObjectName("LabelTimeLength");
  size_ = new QLabel(info_box);
  size_->setObjectName("LabelSize");
  live_ = new QLabel(info_box);
  live_->setObjectName("LabelLive");
  info->addWidget(time_);
  info->addWidget(size_);
  info->addWidget(live_);
  count_panel_ = new QWidget(info_box);
  count_panel_->setObjectName("SelDownloadFileCountPanel");
  auto* count_row = new QHBoxLayout(count_panel_);
  multi_ = Button(count_panel_, "ButtDownloadToMultiFile", "Download to multi-files");
  files_count_ = new QSpinBox(count_panel_);
  files_count_->setObjectName("FilesCount");
  // The spin box clamps what is set later: SetFilesCount(0) ends at 1 and SetFilesCount(5000) at
  // 1000. FilesCount therefore never returns less than 1.
  files_count_->setRange(1, 1000);
  files_count_->setValue(1);
  average_ = new QLabel(count_panel_);
  average_->setObjectName("LabelAverageTimeLength");
  count_row->addWidget(multi_);
  count_row->addWidget(new QLabel(Qs(TxtChkFileCount), count_panel_));
  count_row->addWidget(files_count_);
  count_row->addWidget(average_, 1);
  info->addWidget(count_panel_);
  root->addWidget(info_box);

  range_box_ = new QGroupBox(Qs(TxtChkDownloadRange), this);
  range_box_->setObjectName("GBoxRange");
  auto* range_row = new QHBoxLayout(range_box_);
  start_ = new QTimeEdit(range_box_);
  start_->setObjectName("StartTime");
  start_->setDisplayFormat("HH:mm:ss");
  end_ = new QTimeEdit(range_box_);
  end_->setObjectName("EndTime");
  end_->setDisplayFormat("HH:mm:ss");
  add_ = Button(range_box_, "ButtAdd", "Add");
  // Both editors start out with the same time, so there is no range to add yet; SetAddEnabled
  // turns the button on.
  add_->setEnabled(false);
  range_row->addWidget(new QLabel("From", range_box_));
  range_row->addWidget(start_);
  range_row->addWidget(new QLabel("To", range_box_));
  range_row->addWidget(end_);
  range_row->addWidget(add_);
  root->addWidget(range_box_);

  ranges_ = new QTreeWidget(this);
  ranges_->setObjectName("RangeList");
  ranges_->setHeaderLabels({"From", "To"});
  ranges_->setRootIsDecorated(false);
  // Selection and check mark are two separate things in this list: Delete works on the selected
  // rows, CheckedRanges on the ticked ones.
  ranges_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Without this policy the list does not emit customContextMenuRequested, and the menu below
  // would not open.
  ranges_->setContextMenuPolicy(Qt::CustomContextMenu);
  root->addWidget(ranges_, 1);
  auto* popup = new QMenu(this);
  popup->addAction("Preview the clip in player");
  // The point arrives in coordinates of the viewport, not of the whole tree widget. Mapping it
  // from the tree would shift the menu by the height of the header.
  connect(ranges_, &QTreeWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(ranges_->viewport()->mapToGlobal(at)); });

  auto* buttons = new QHBoxLayout;
  delete_ = Button(this, "ButtDelete", "Delete");
  download_ = Button(this, "ButtDownloadSelectedRange", Qs(TxtChkAddTheSelectedRangeToDownload));
  // Stays off until SetDownloadRangesEnabled is called.
  download_->setEnabled(false);
  auto* help = Button(this, "ButtHelp", "Help");
  immediately_ = new QCheckBox("Download immediately", this);
  immediately_->setObjectName("CBoxDownloadImmediately");
  buttons->addWidget(delete_);
  buttons->addWidget(download_);
  buttons->addWidget(help);
  buttons->addStretch(1);
  buttons->addWidget(immediately_);
  root->addLayout(buttons);

  log_ = new QTreeWidget(this);
  log_->setObjectName("LogListView");
  log_->setHeaderLabels({"Date", "Info"});
  // The log starts hidden, but AppendLogRow adds rows to it all the same.
  log_->hide();
  root->addWidget(log_);

  // The lambdas capture the window and read Actions and State at the time of the click, so both
  // can be filled in after construction. Naming this as the context ends the connections together
  // with the dialog.
  connect(check_, &QPushButton::clicked, this, [this] { ButtCheckClick(*this, Actions, State); });
  // ShowMetaUrls may be empty; the click then does nothing. Calling an empty std::function would
  // throw.
  connect(urls_, &QPushButton::clicked, this, [this] {
    if (ShowMetaUrls) ShowMetaUrls();
  });
  // Both editors share one handler, since a range depends on the two times together. It also runs
  // when ResetTimes changes a value, not just on typing.
  connect(start_, &QTimeEdit::timeChanged, this, [this] { CheckerTimesChanged(*this); });
  connect(end_, &QTimeEdit::timeChanged, this, [this] { CheckerTimesChanged(*this); });
  connect(add_, &QPushButton::clicked, this, [this] { ButtAddRangeClick(*this, State); });
  connect(delete_, &QPushButton::clicked, this, [this] { ButtDeleteRangeClick(*this); });
  connect(multi_, &QPushButton::clicked, this, [this] { ButtDownloadToMultiFileClick(*this, State); });
  // valueChanged is emitted for changes made by SetFilesCount too. A handler that sets the count
  // is entered again, though not when the number stays the same.
  connect(files_count_, &QSpinBox::valueChanged, this, [this] { FilesCountChanged(*this, State); });
  connect(download_, &QPushButton::clicked, this, [this] { ButtDownloadSelectedRangeClick(*this, Actions); });
  connect(help, &QPushButton::clicked, this, [] { OpenPage(ProductSupportPageUrl); });
}

// Runs on each show event, so the preparation is repeated when the same dialog object is opened
// again.
void TMediaCheckerWin::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  MediaCheckerShow(*this, Actions, State);
}

// Accepting, Escape and the window's close button all end up in done, so this one override covers
// each way of closing. The checker's own close step goes first, while the dialog is still visible.
void TMediaCheckerWin::done(int r) {
  MediaCheckerClose(State);
  QDialog::done(r);
}

std::string TMediaCheckerWin::DownUrlText() const { return Ss(down_url_->text()); }
void TMediaCheckerWin::SetDownUrlText(const std::string& text) { down_url_->setText(Qs(text)); }
void TMediaCheckerWin::SetCheckCaption(const std::string& caption) { check_->setText(Qs(caption)); }
void TMediaCheckerWin::SetCheckEnabled(bool enabled) { check_->setEnabled(enabled); }
void TMediaCheckerWin::SetStatusText(const std::string& text) { status_->setText(Qs(text)); }
void TMediaCheckerWin::SetStatusBoxCaption(const std::string& text) { status_box_->setTitle(Qs(text)); }
void TMediaCheckerWin::SetUrlsButtonVisible(bool visible) { urls_->setVisible(visible); }
void TMediaCheckerWin::SetFileCountPanelVisible(bool visible) { count_panel_->setVisible(visible); }

void TMediaCheckerWin::SetInfoTexts(const std::string& time, const std::string& size, const std::string& live) {
  time_->setText(Qs(time));
  size_->setText(Qs(size));
  live_->setText(Qs(live));
}

void TMediaCheckerWin::SetAverageText(const std::string& text) { average_->setText(Qs(text)); }
int32_t TMediaCheckerWin::FilesCount() const { return files_count_->value(); }
void TMediaCheckerWin::SetFilesCount(int32_t count) { files_count_->setValue(count); }
void TMediaCheckerWin::SetRangeBoxCaption(const std::string& text) { range_box_->setTitle(Qs(text)); }
int64_t TMediaCheckerWin::StartTimeMs() const { return TimeMs(start_); }
int64_t TMediaCheckerWin::EndTimeMs() const { return TimeMs(end_); }

// Each editor whose time really changes triggers CheckerTimesChanged, so the handler may run twice
// here, the first time with only the start at zero.
void TMediaCheckerWin::ResetTimes() {
  start_->setTime(QTime(0, 0, 0));
  end_->setTime(QTime(0, 0, 0));
}

void TMediaCheckerWin::SetAddEnabled(bool enabled) { add_->setEnabled(enabled); }
void TMediaCheckerWin::ClearRanges() { ranges_->clear(); }

void TMediaCheckerWin::AppendRange(const TCheckerRange& row) {
  // Creating the item with the list as parent appends it and hands over ownership.
  auto* item = new QTreeWidgetItem(ranges_, {Qs(row.From), Qs(row.To)});
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  // New ranges start ticked, so they count for the download unless the user clears the box.
  item->setCheckState(0, Qt::Checked);
  // Stored as qlonglong, the type that toLongLong reads back in CheckedRanges, whichever integer
  // type int64_t is on the platform.
  item->setData(0, RangeFromRole, QVariant::fromValue<qlonglong>(row.FromMs));
  item->setData(0, RangeToRole, QVariant::fromValue<qlonglong>(row.ToMs));
}

// Counts all rows, ticked or not.
int32_t TMediaCheckerWin::RangeCount() const { return ranges_->topLevelItemCount(); }

// Gives the ticked rows from top to bottom. The milliseconds come from the item data, so the
// numbers are those handed to AppendRange and the visible text is never parsed.
std::vector<TCheckerRange> TMediaCheckerWin::CheckedRanges() const {
  std::vector<TCheckerRange> rows;
  for (int i = 0; i < ranges_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = ranges_->topLevelItem(i);
    if (item->checkState(0) != Qt::Checked) continue;
    // Filled by position: the two texts first, then start and end in milliseconds. Reordering the
    // fields of TCheckerRange would mix them up.
    rows.push_back({Ss(item->text(0)), Ss(item->text(1)), item->data(0, RangeFromRole).toLongLong(),
                    item->data(0, RangeToRole).toLongLong()});
  }
  return rows;
}

// selectedItems returns a list of its own, so deleting while walking it is fine, and a deleted
// item takes itself out of the tree. With three rows and two selected, one is left.
void TMediaCheckerWin::DeleteSelectedRanges() { qDeleteAll(ranges_->selectedItems()); }
void TMediaCheckerWin::SetDownloadRangesEnabled(bool enabled) { download_->setEnabled(enabled); }
bool TMediaCheckerWin::DownloadImmediately() const { return immediately_->isChecked(); }
void TMediaCheckerWin::ShowMessage(const std::string& text) { MessageService().Inform(this, Qs(text)); }
// Goes through done, so MediaCheckerClose runs here as well.
void TMediaCheckerWin::CloseWindow() { done(QDialog::Accepted); }

// This method and the two after it act on the same widgets as SetCheckEnabled, SetCheckCaption and
// SetStatusText; a change to one set is needed in the other.
void TMediaCheckerWin::EnableCheckerButton() { check_->setEnabled(true); }
void TMediaCheckerWin::SetCheckerButtonCaption(const std::string& caption) { check_->setText(Qs(caption)); }
void TMediaCheckerWin::SetCheckerStatus(const std::string& text) { status_->setText(Qs(text)); }

void TMediaCheckerWin::ShowCheckResult(int32_t checkNo, int64_t durationMs, int64_t size, bool live) {
  ::ShowCheckResult(*this, State, checkNo, durationMs, size, live);
}

void TMediaCheckerWin::ShowMetafileUrlsButton() { urls_->setVisible(true); }

void TMediaCheckerWin::AppendLogRow(const std::string& time, const std::string& text, int32_t image) {
  auto* row = new QTreeWidgetItem(log_, {Qs(time), Qs(text)});
  // The image number is only kept as data on the first column; no icon is set from it here.
  row->setData(0, Qt::UserRole, image);
}

// Takes the checker by reference and the Qt parent separately. Being the parent decides who
// deletes this dialog; the reference demands in addition that the checker still exists when the
// button to continue is clicked.
TDispURLinMetaFilesWin::TDispURLinMetaFilesWin(TMediaCheckerWin& checker, QWidget* parent)
    : QDialog(parent), checker_(checker) {
  setObjectName("DispURLinMetaFilesWin");
  setWindowTitle(Qs(TxtChkURLsInMetaFile));
  auto* root = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName("URLsList");
  list_->setHeaderLabels({"URL"});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  root->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  auto* help = Button(this, "ButtHelp", "Help");
  continue_ = Button(this, "ButtCheck", "Continue to Check");
  row->addWidget(help);
  row->addStretch(1);
  row->addWidget(continue_);
  root->addLayout(row);
  auto* popup = new QMenu(this);
  QAction* copy = popup->addAction("Copy");
  connect(copy, &QAction::triggered, this, [this] { CopyClick(); });
  connect(list_, &QTreeWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(list_->viewport()->mapToGlobal(at)); });
  // Passes every change of the selection on, so the state of the continue button can follow it
  // through SetContinueEnabled.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { MetaUrlsSelectionChanged(*this); });
  connect(continue_, &QPushButton::clicked, this, [this] { ButtCheckClick(); });
  connect(help, &QPushButton::clicked, this, [] { OpenPage(ProductSupportPageUrl); });
}

void TDispURLinMetaFilesWin::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  MetaUrlsShow(*this);
}

// The selection comes from this dialog, but the check goes on in the checker window and with that
// window's Actions.
void TDispURLinMetaFilesWin::ButtCheckClick() { MetaUrlsContinue(*this, checker_, checker_.Actions); }
void TDispURLinMetaFilesWin::CopyClick() { MetaUrlsCopy(*this); }

// Replaces the whole list, and the old selection goes with the old items. An empty vector leaves
// an empty list.
void TDispURLinMetaFilesWin::SetRows(const std::vector<std::string>& urls) {
  list_->clear();
  for (const std::string& u : urls) new QTreeWidgetItem(list_, {Qs(u)});
}

// Walks the rows and does not use selectedItems, so the addresses come out in list order and not
// in the order they were clicked.
std::vector<std::string> TDispURLinMetaFilesWin::SelectedUrls() const {
  std::vector<std::string> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) out.push_back(Ss(list_->topLevelItem(i)->text(0)));
  return out;
}

void TDispURLinMetaFilesWin::SetContinueEnabled(bool enabled) { continue_->setEnabled(enabled); }

void TDispURLinMetaFilesWin::CopyText(const std::string& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(Qs(text));
}

void TDispURLinMetaFilesWin::ShowMessage(const std::string& text) { MessageService().Inform(this, Qs(text)); }
void TDispURLinMetaFilesWin::CloseWindow() { done(QDialog::Accepted); }
