/*
 * Builds four dialogs in code and moves text between their widgets and plain form structs. The
 * group and recorded-file dialogs pack their fields into a form when shown, let a FormShow
 * function fill it from State and write it back; on OK they pass the form to a FormOk function and
 * act on the result. The search window works the other way round: SearchLiveBroadcasts gets the
 * window itself and can drive it through the SearchLBView overrides. The log window keeps its rows
 * only in its tree widget. Widgets belong to their dialog through Qt parenting, so nothing is
 * deleted by hand.
 */
#include "app/stations/gui/station_small_wins.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/main_window_globals.h"
#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/stations/gui/station_tree_model.h"

namespace {
// Both directions go through UTF-8: fromStdString decodes it here and toStdString encodes it on
// the way out.
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---------------------------------------------------------------- group dialog

TLiveBroadcaseGroupWin::TLiveBroadcaseGroupWin(QWidget* parent) : QDialog(parent) {
  setObjectName("LiveBroadcaseGroupWin");
  setWindowTitle("Live Broadcast Group");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName("LiveBroadcaseGroup");
  form->addRow("Group Name", name_);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("LiveBroadcaseGroupMemo");
  form->addRow("Memo", memo_);
  url_ = new QLineEdit(this);
  url_->setObjectName("LiveBroadcastURL");
  url_->setReadOnly(true);
  form->addRow("URL", url_);
  box->addLayout(form);
  QPushButton* ok = AddOkCancelButtons(this, box);
  // The handler calls accept() only if GroupFormOk reports Closed, so a refused form stays open
  // with its text.
  connect(ok, &QPushButton::clicked, this, [this] { ButtOKClick(); });
}

// The current field texts go into the form first, so whatever GroupFormShow leaves alone comes
// back unchanged. State has to be set before the dialog is shown, because it is read here.
void TLiveBroadcaseGroupWin::showEvent(QShowEvent* e) {
  TGroupForm f{name_->text().toStdString(), memo_->toPlainText().toStdString(), url_->text().toStdString()};
  GroupFormShow(f, State);
  name_->setText(Q(f.Name));
  memo_->setPlainText(Q(f.Memo));
  url_->setText(Q(f.Url));
  QDialog::showEvent(e);
}

// A message and the closing are independent parts of the result: a message may come with Closed
// set or without it. Tree is passed on as it stands, null included.
void TLiveBroadcaseGroupWin::ButtOKClick() {
  const TGroupForm f{name_->text().toStdString(), memo_->toPlainText().toStdString(), url_->text().toStdString()};
  const TGroupOkResult r = GroupFormOk(f, State, Tree);
  // Inform comes before accept(), so the text appears over a dialog that is still open. Any
  // non-empty Focus puts the cursor in the name field; the value itself is not looked at.
  if (!r.Message.empty()) {
    MessageService().Inform(this, Q(r.Message));
    if (!r.Focus.empty()) name_->setFocus();
  }
  if (r.Closed) accept();
}

// ---------------------------------------------------------------- search window

TSearchLBWin::TSearchLBWin(QWidget* parent) : QDialog(parent) {
  setObjectName("SearchLBWin");
  setWindowTitle("Search");
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName("FindBroadcastName");
  form->addRow("Live Broadcast Name", name_);
  comment_ = new QLineEdit(this);
  comment_->setObjectName("BroadcastComment");
  form->addRow("Comment", comment_);
  url_ = new QLineEdit(this);
  url_->setObjectName("BroadcastURL");
  form->addRow("URL", url_);
  // This field is hidden and has no row in the form. ClearFilters empties it with the others, but
  // none of the filter getters reads it.
  country_ = new QLineEdit(this);
  country_->setObjectName("BroadcastCountry");
  country_->hide();
  box->addLayout(form);
  auto* buttons = new QHBoxLayout;
  clear_ = new QPushButton("Clear", this);
  clear_->setObjectName("ButtClear");
  search_ = new QPushButton("Search", this);
  search_->setObjectName("ButtStartSearchLB");
  // As the default button, Search is also triggered by Enter in one of the filter fields.
  search_->setDefault(true);
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("ButtStopSearchLB");
  // Matches the idle state that SetSearching(false) sets: Stop off, Search and Clear on.
  stop_->setEnabled(false);
  for (QPushButton* b : {clear_, search_, stop_}) buttons->addWidget(b);
  box->addLayout(buttons);
  model_ = new TStationTreeModel(
      {"Live Broadcast Name", "Bit rate", "Comment", "Player Location", "Country", "Media Types", "Records"}, this);
  // Cells are worked out on demand from the entry number in the node, so a result row stores no
  // text of its own. Only column 0 answers the two image roles; other roles get an empty QVariant,
  // which leaves the view its defaults.
  model_->SetCellProvider([](const TStationTreeModel::Node& n, int column, int role) -> QVariant {
    if (role == Qt::DisplayRole) return Q(SearchResultCellText(n.Data.EntryNo, column));
    // Qt::UserRole + 1 is the same role as StationImageRole of the station page: it gives the bare
    // image index, while DecorationRole gives the icon made from it.
    if (role == Qt::UserRole + 1 && column == 0) return SearchResultImage(n.Data.EntryNo);
    if (role == Qt::DecorationRole && column == 0)
      return ImageListIcon(TImageList::Stations, SearchResultImage(n.Data.EntryNo));
    return {};
  });
  results_ = new QTreeView(this);
  results_->setObjectName("FindBroadcastVST");
  results_->setModel(model_);
  // Results are all top-level rows, so the space for expand marks is dropped.
  results_->setRootIsDecorated(false);
  results_->header()->resizeSection(0, 200);
  results_->header()->resizeSection(2, 160);
  results_->header()->resizeSection(3, 250);
  box->addWidget(results_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("FindBroadcastResultCount");
  box->addWidget(status_);

  connect(search_, &QPushButton::clicked, this, [this] { SearchLiveBroadcasts(*this); });
  connect(stop_, &QPushButton::clicked, this, [] { ButtStopSearchLBClick(); });
  connect(clear_, &QPushButton::clicked, this, [this] { ButtClearClick(*this); });
  // The selected row wins over the clicked index, which is used only when nothing is selected.
  // Either index leads to the node, since NodeOf reads the pointer that each index carries.
  // Without a Tree the double-click does nothing.
  connect(results_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
    const QModelIndexList sel = results_->selectionModel()->selectedRows();
    const QModelIndex first = sel.isEmpty() ? i : sel.front();
    if (Tree != nullptr) FindBroadcastVSTDblClick(model_->NodeOf(first)->Data.EntryNo, *Tree);
  });
}

std::string TSearchLBWin::NameFilter() const { return name_->text().toStdString(); }
std::string TSearchLBWin::CommentFilter() const { return comment_->text().toStdString(); }
std::string TSearchLBWin::UrlFilter() const { return url_->text().toStdString(); }
void TSearchLBWin::ClearFilters() {
  for (QLineEdit* e : {name_, comment_, url_, country_}) e->clear();
}
void TSearchLBWin::ClearResults() { model_->Clear(); }
// A null parent makes the result a top-level row. The 0 is the second field of the node data, next
// to the entry number.
void TSearchLBWin::AddResult(int32_t entryNo) { model_->AddChild(nullptr, TLiveBroadcastNodeData{entryNo, 0}); }
void TSearchLBWin::SetStatusText(const std::string& text) { status_->setText(Q(text)); }
// Stop is enabled exactly when Search and Clear are disabled, so neither a second search nor a
// clearing can be clicked while one is marked as running.
void TSearchLBWin::SetSearching(bool on) {
  stop_->setEnabled(on);
  search_->setEnabled(!on);
  clear_->setEnabled(!on);
}
// Handles pending events and returns. A loop that calls this lets a click on Stop be delivered
// before the loop has finished.
void TSearchLBWin::ProcessMessages() { QApplication::processEvents(); }

// ---------------------------------------------------------------- recorded-file dialog

TUpdateLBRecordedFilesMemo::TUpdateLBRecordedFilesMemo(QWidget* parent) : QDialog(parent) {
  setObjectName("UpdateLBRecordedFilesMemo");
  setWindowTitle("Properties");
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  url_ = new QLineEdit(this);
  url_->setObjectName("LiveBroadcaseLocation");
  url_->setReadOnly(true);
  form->addRow("URL", url_);
  kind_ = new QComboBox(this);
  kind_->setObjectName("DownloadStreamFlag");
  // The form carries the list index as StreamKind, so the order of these items decides which kind
  // a choice means.
  for (const std::string& text : StreamKindItems()) kind_->addItem(Q(text));
  form->addRow("Download Mode", kind_);
  threads_ = new QSpinBox(this);
  threads_->setObjectName("LBThreads");
  threads_->setRange(0, 100);
  form->addRow("Threads", threads_);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  form->addRow("Memo", memo_);
  box->addLayout(form);
  QPushButton* ok = AddOkCancelButtons(this, box);
  connect(ok, &QPushButton::clicked, this, [this] { ButtOKClick(); });
  // setValue emits valueChanged again with the clamped number; the comparison ends that second
  // call once the clamp has nothing left to change.
  connect(threads_, &QSpinBox::valueChanged, this, [this](int v) {
    const int c = ClampRecordThreads(v);
    if (c != v) threads_->setValue(c);
  });
  // activated fires for a choice by the user, not for setCurrentIndex. So neither filling the form
  // on show nor putting the index back after a refusal runs this handler again.
  connect(kind_, &QComboBox::activated, this, [this] {
    TRecordedFileForm f = Form();
    const std::string refusal = RecordedFileStreamKindChange(f, State);
    if (refusal.empty()) return;
    // The list is set from f before the message opens, so it already shows the kind that stays in
    // force.
    kind_->setCurrentIndex(f.StreamKind);
    MessageService().Inform(this, Q(refusal));
  });
}

// Takes a snapshot of the fields; changing the returned form does not touch the widgets until a
// caller writes it back.
TRecordedFileForm TUpdateLBRecordedFilesMemo::Form() const {
  return TRecordedFileForm{url_->text().toStdString(), kind_->currentIndex(), threads_->value(),
                           memo_->toPlainText().toStdString()};
}

void TUpdateLBRecordedFilesMemo::showEvent(QShowEvent* e) {
  TRecordedFileForm f = Form();
  RecordedFileFormShow(f, State);
  url_->setText(Q(f.Url));
  kind_->setCurrentIndex(f.StreamKind);
  // Clamped before it reaches the spin box, so the valueChanged handler has nothing to correct.
  threads_->setValue(ClampRecordThreads(f.Threads));
  memo_->setPlainText(Q(f.Memo));
  QDialog::showEvent(e);
}

// A false result does not keep the dialog open: the user is told that the connection count stays,
// and the dialog is accepted in both cases.
void TUpdateLBRecordedFilesMemo::ButtOKClick() {
  if (!RecordedFileFormOk(Form(), State))
    MessageService().Inform(this, "The recording runs: its connection count stays as it is.");
  accept();
}

// ---------------------------------------------------------------- log window

TShowLiveBroadcastLogWin::TShowLiveBroadcastLogWin(QWidget* parent) : QDialog(parent) {
  setObjectName("ShowLiveBroadcastLogWin");
  setWindowTitle("Show Log of Download Live broadcast");
  auto* box = new QVBoxLayout(this);
  log_ = new QTreeWidget(this);
  log_->setObjectName("LogList");
  log_->setRootIsDecorated(false);
  // Several rows can be picked with Ctrl or Shift, and the copy button takes them all.
  log_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  log_->setHeaderLabels({"Time", "Log Info"});
  log_->header()->resizeSection(0, 80);
  box->addWidget(log_, 1);
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton("Copy Selected Log", this);
  copy->setObjectName("ButtCopyLog");
  auto* close = new QPushButton("Close", this);
  close->setObjectName("Button1");
  buttons->addWidget(copy);
  buttons->addStretch(1);
  buttons->addWidget(close);
  box->addLayout(buttons);
  connect(copy, &QPushButton::clicked, this, [this] { ButtCopyLogClick(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// The list starts empty on each show, so rows added while the window was hidden are dropped here.
void TShowLiveBroadcastLogWin::showEvent(QShowEvent* e) {
  log_->clear();
  QDialog::showEvent(e);
}

// Walks the rows from top to bottom, so the copied text follows the order of the list and not the
// order in which rows were selected.
void TShowLiveBroadcastLogWin::ButtCopyLogClick() {
  std::vector<TLogRowText> rows;
  for (int i = 0; i < log_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = log_->topLevelItem(i);
    if (it->isSelected()) rows.push_back({it->text(0).toStdString(), it->text(1).toStdString()});
  }
  // The flag is down only while the program itself writes the clipboard, so that code watching it
  // can tell this change from one made elsewhere.
  ClipWatchReady = false;
  QApplication::clipboard()->setText(Q(CopySelectedLogText(rows)));
  ClipWatchReady = true;
}
