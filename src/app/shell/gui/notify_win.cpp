/*
 * Shows the notices of BWNotifys in a list and leads from a notice to its station, podcast or
 * task. Each show rebuilds the rows and reports through ShownChanged; each hide reports again and
 * saves the display switch. GotoClick works from the category stored in the row, not from
 * BWNotifys, and the pages must have installed their callbacks for its station and podcast jumps
 * to lead anywhere.
 */
#include "app/shell/gui/notify_win.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/notify_list.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"
#include "view/task_view.h"

TNotifyWin::TNotifyWin(QWidget* parent) : QDialog(parent) {
  setObjectName("NotifyWin");
  setWindowTitle("Message");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setMinimumSize(500, 340);
  auto* v = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName("NotifyList");
  list_->setHeaderLabels({"Time", "Status", "Messages", "ZipPreviewName", "Category"});
  list_->setColumnWidth(0, 80);
  list_->setColumnWidth(1, 80);
  list_->setColumnWidth(2, 200);
  list_->setColumnWidth(3, 150);
  // The hidden column carries the category number, which GotoClick reads back as text to find the
  // target.
  list_->setColumnHidden(4, true);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With this policy Qt builds the context menu from the list's own actions, so adding clear_
  // below is enough.
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  clear_ = new QAction(Qs(TxtBtnDelete), list_);
  clear_->setObjectName("PMClearNotify");
  list_->addAction(clear_);
  connect(clear_, &QAction::triggered, this, &TNotifyWin::ClearClick);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &TNotifyWin::GotoClick);
  v->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  need_ = new QCheckBox("Always display message windows", this);
  need_->setObjectName("NeedDispNotify");
  // Uses clicked, not toggled: the setChecked calls in showEvent and hideEvent would otherwise
  // flip the option themselves.
  connect(need_, &QCheckBox::clicked, this, [] { ToggleNeedDispNotify(); });
  auto* go = new QPushButton("Go to", this);
  auto* close = new QPushButton(Qs(TxtBtnClose), this);
  connect(go, &QPushButton::clicked, this, &TNotifyWin::GotoClick);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(need_);
  row->addStretch();
  row->addWidget(go);
  row->addWidget(close);
  v->addLayout(row);
}

void TNotifyWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (ShownChanged) ShownChanged(true);
  list_->clear();
  // Takes the smaller of the counter and the real size, so a counter of 5 with 3 entries reads 3
  // rows; 0 or less reads none.
  const int32_t quan = std::min<int32_t>(BWNotifyQuan, int32_t(BWNotifys.size()));
  for (int32_t i = 0; i < quan; ++i) {
    const TBWNotify& n = BWNotifys[size_t(i)];
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, Qs(sqtext::Trim(n.NotifyTime)));
    item->setText(1, Qs(sqtext::Trim(n.NotifyStatus)));
    item->setText(2, Qs(sqtext::Trim(n.NotifyMessage)));
    item->setText(3, Qs(sqtext::Trim(n.NotifyName)));
    item->setText(4, QString::number(n.NotifyCategory));
  }
  if (list_->topLevelItemCount() > 0) list_->scrollToItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
  need_->setChecked(NeedDispNotify != 0);
  clear_->setEnabled(BWNotifyQuan > 0);
}

void TNotifyWin::hideEvent(QHideEvent* event) {
  if (ShownChanged) ShownChanged(false);
  need_->setChecked(NeedDispNotify != 0);
  WriteNeedDispNotify();
  QDialog::hideEvent(event);
}

// With several rows selected, the first of selectedItems decides. An empty selection keeps the
// window open; otherwise it closes, even when the notice has no target or the callback is not
// installed.
void TNotifyWin::GotoClick() {
  const QList<QTreeWidgetItem*> sel = list_->selectedItems();
  if (sel.isEmpty()) return;
  const TNotifyTarget t = NotifyTargetOf(Ss(sel.first()->text(4)));
  switch (t.What) {
    case TNotifyTarget::Station:
      if (GotoLiveBroadcastNode) GotoLiveBroadcastNode(t.StationId, t.TaskNo);
      break;
    case TNotifyTarget::Podcast:
      if (GotoPodcastNode) GotoPodcastNode(t.TaskNo);
      break;
    case TNotifyTarget::Task:
      if (GetTaskViewRequests() != nullptr) GetTaskViewRequests()->SelectTaskInList(t.TaskNo);
      break;
    case TNotifyTarget::None:
      break;
  }
  close();
}

// Answering No leaves both the notices and the rows as they are.
void TNotifyWin::ClearClick() {
  if (BWNotifyQuan <= 0) return;
  if (!MessageService().AskYesNo(this, "Are you sure to clear notify info?")) return;
  ClearNotifyList();
  list_->clear();
  clear_->setEnabled(false);
}
