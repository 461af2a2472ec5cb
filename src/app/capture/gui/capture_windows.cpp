#include "app/capture/gui/capture_windows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"

TNetworkCardListWin::TNetworkCardListWin(QWidget* parent) : QDialog(parent) {
  setObjectName("NetworkCardListWin");
  setWindowTitle("Network Adapter List");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Please select the available network adapter for monitoring data", this));
  list_ = new QTreeWidget(this);
  list_->setObjectName("AdapterList");
  list_->setHeaderLabels({"Description", "IP Address", "Name"});
  list_->setRootIsDecorated(false);
  layout->addWidget(list_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  select_ = new QPushButton("Select ...", this);
  select_->setObjectName("ButtSelect");
  row->addWidget(select_);
  layout->addLayout(row);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { NetworkCardListSelectionChanged(*this); });
  connect(select_, &QPushButton::clicked, this, [this] { NetworkCardListSelectClick(*this); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { NetworkCardListSelectClick(*this); });
}

void TNetworkCardListWin::SetRows(const std::vector<TAdapterRow>& rows) {
  list_->clear();
  for (const TAdapterRow& r : rows)
    new QTreeWidgetItem(list_, QStringList{Qs(r.Description), Qs(r.IpAddress), Qs(r.Name)});
}

void TNetworkCardListWin::SelectRow(int32_t index) {
  list_->clearSelection();
  if (QTreeWidgetItem* item = list_->topLevelItem(index)) item->setSelected(true);
}

std::vector<int32_t> TNetworkCardListWin::SelectedRows() const {
  std::vector<int32_t> rows;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TNetworkCardListWin::EnableSelectButton(bool enabled) { select_->setEnabled(enabled); }

void TCaptureWindows::ShowNetworkCardList() {
  TNetworkCardListWin win(owner_);
  NetworkCardListShow(win);
  ExecDialog(win);
}

bool TCaptureWindows::AskYesNo(const std::string& text) { return MessageService().AskYesNo(owner_, Qs(text)); }

void TCaptureWindows::ShowMessage(const std::string& text) { MessageService().Inform(owner_, Qs(text)); }
