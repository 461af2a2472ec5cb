/*
 * Searches the task table, or the podcasts when FindMode is 16, and lists the hits with the task
 * number stored under Qt::UserRole in column 0. Opening a hit, copying task addresses and Hits()
 * work from that number, not from the visible text. showEvent sets up columns and captions for
 * FindMode, so the mode has to be set before the show. A task search pumps the event loop while it
 * runs, and searching_ keeps a second search from starting inside the first.
 */
#include "app/tasks/gui/find_win.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>


#include "app/tasks/find_tasks.h"
#include "app/tasks/task_commands.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"
#include "view/task_view.h"

TFindWin::TFindWin(QWidget* parent) : QDialog(parent) {
  setObjectName("FindWin");
  setWindowTitle("Find...");
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Find:", this));
  search_ = new QComboBox(this);
  search_->setObjectName("SearchQKTaskBy");
  search_->setEditable(true);
  row->addWidget(search_, 1);
  v->addLayout(row);
  auto* group = new QGroupBox(Qs(TxtFindSearchFields), this);
  auto* g = new QHBoxLayout(group);
  const char* names[3] = {"RButURL", "RButFileName", "RButMemo"};
  for (int i = 0; i < 3; ++i) {
    boxes_[i] = new QCheckBox(group);
    boxes_[i]->setObjectName(names[i]);
    g->addWidget(boxes_[i]);
  }
  v->addWidget(group);
  progress_ = new QLabel(this);
  progress_->setObjectName("FindProgress");
  v->addWidget(progress_);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("FindResultVST");
  tree_->setColumnCount(4);
  tree_->setHeaderLabels({"", Qs(TxtColURL), "Name", "Description"});
  tree_->setColumnWidth(0, 26);
  tree_->setColumnWidth(1, 200);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setRootIsDecorated(false);
  tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction("Copy URLs to Clipbroad", tree_);
  tree_->addAction(copy);
  connect(copy, &QAction::triggered, this, [this] { CopyUrlsToClipboard(); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  v->addWidget(tree_, 1);
  ok_ = AddOkCancelButtons(this, v);
  connect(ok_, &QPushButton::clicked, this, &TFindWin::Search);
  connect(search_->lineEdit(), &QLineEdit::returnPressed, this, &TFindWin::Search);
}

void TFindWin::SetKeyword(const QString& text) { search_->setEditText(text); }

void TFindWin::CheckField(int index, bool on) {
  if (index >= 0 && index < 3) boxes_[index]->setChecked(on);
}

// Only podcast hits fill the name and description columns, so these are hidden in task mode. The
// first field box is ticked again on each show, while the other two keep what the user left.
void TFindWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  progress_->clear();
  progress_->setStyleSheet({});
  tree_->clear();
  const bool podcasts = FindMode == 16;
  tree_->setColumnHidden(2, !podcasts);
  tree_->setColumnHidden(3, !podcasts);
  if (podcasts) {
    for (int i = 0; i < 3; ++i) boxes_[i]->setText(PodcastFindBoxCaptions[i]);
  } else {
    boxes_[0]->setText(Qs(TxtColURL));
    boxes_[1]->setText(Qs(TxtColFileName));
    boxes_[2]->setText(Qs(TxtColComment));
  }
  boxes_[0]->setChecked(true);
  search_->setEditText({});
  search_->setFocus();
}

void TFindWin::Search() {
  // Enter in the search text reaches this slot even while OK is disabled, so the flag is what
  // stops re-entry from processEvents below.
  if (searching_) return;
  const std::string key = Ss(search_->currentText());
  // Only the test for emptiness trims: a keyword made of blanks is refused, but " live " is passed
  // on with its spaces.
  if (Ss(search_->currentText().trimmed()).empty()) {
    progress_->setStyleSheet("color: red");
    progress_->setText(Qs(TxtFindPleaseInputSearchKeywords));
    search_->setFocus();
    return;
  }
  searching_ = true;
  ok_->setEnabled(false);
  tree_->clear();
  progress_->clear();
  progress_->setStyleSheet({});
  if (FindMode == 16) {
    const PodcastFindBoxes b{boxes_[0]->isChecked(), boxes_[1]->isChecked(), boxes_[2]->isChecked()};
    for (const PodcastFindHit& hit : FindPodcastHits(key, b)) {
      const PodcastFindTexts texts = PodcastFindHitTexts(hit);
      auto* item = new QTreeWidgetItem(tree_);
      item->setData(0, Qt::UserRole, hit.TaskNo);
      item->setText(1, Qs(texts.URL));
      item->setText(2, Qs(texts.Name));
      item->setText(3, Qs(texts.Description));
    }
    ok_->setEnabled(true);
    searching_ = false;
    return;
  }
  std::vector<int32_t> hits;
  {
    TFindFields f{boxes_[0]->isChecked(), boxes_[1]->isChecked(), boxes_[2]->isChecked()};
    hits = FindTasks(key, f, [this](int32_t n, int32_t total, int32_t found) {
      progress_->setText(Qs(FindProgressText(n, total, found)));
      QCoreApplication::processEvents();
    });
  }
  // Rows are added only once the scan is over, so the list stays empty while events are pumped and
  // no partial result can be opened.
  for (int32_t n : hits) {
    const TFindHitRow row = FindHitRow(n);
    auto* item = new QTreeWidgetItem(tree_);
    item->setData(0, Qt::UserRole, n);
    item->setIcon(0, ImageListIcon(TImageList::Main, row.Icon));
    item->setText(1, Qs(row.Url));
  }
  ok_->setEnabled(true);
  searching_ = false;
}

std::vector<int32_t> TFindWin::Hits() const {
  std::vector<int32_t> out;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    out.push_back(tree_->topLevelItem(i)->data(0, Qt::UserRole).toInt());
  return out;
}

void TFindWin::OpenSelected() {
  const QList<QTreeWidgetItem*> sel = tree_->selectedItems();
  if (sel.isEmpty()) return;
  const int32_t n = sel.first()->data(0, Qt::UserRole).toInt();
  // Missing item data converts to 0, which is no task number here and is ignored.
  if (n < 1) return;
  if (FindMode == 16) {
    if (GotoPodcast) GotoPodcast(n);
  } else if (GetTaskViewRequests() != nullptr) {
    GetTaskViewRequests()->SelectTaskInList(n);
  }
}

QString TFindWin::CopyUrlsToClipboard() {
  std::vector<int32_t> tasks;
  // Podcast hits contribute no numbers, so in that mode the text is whatever CopyUrlsText returns
  // for an empty list.
  if (FindMode != 16)
    for (QTreeWidgetItem* item : tree_->selectedItems()) tasks.push_back(item->data(0, Qt::UserRole).toInt());
  const QString text = Qs(CopyUrlsText(tasks));
  // The clipboard watch ignores the window's own write.
  ClipWatchReady = false;
  // Saved rather than switched back on afterwards, since monitoring may have been 0 already. A
  // return added between here and the restore would leave it off.
  const int32_t monitor = MonitorClip;
  MonitorClip = 0;
  if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(text);
  // Lets pending clipboard notifications arrive while monitoring is still off; if the two values
  // were restored first, the watch could take this text for a newly copied address.
  QCoreApplication::processEvents();
  MonitorClip = monitor;
  ClipWatchReady = true;
  return text;
}
