/*
 * Builds the capture's Qt dialogs and connects them to the free functions that hold their
 * behaviour. A signal handler passes the dialog itself as a view, and the free function answers
 * through the overrides, such as SelectedRows, EnableSelectButton and Close. The dialogs therefore
 * keep little state beyond their widgets; the exception is the "|" separated text of the IP
 * window, which must be set before that window is shown. TCaptureWindows does the same for the
 * capture control: it runs the network card picker modally and sends questions and messages to the
 * message service.
 */
#include "app/capture/gui/capture_windows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/gui/named_controls.h"
#include "app/shell/main_window_globals.h"

namespace {

// The tree serves as a flat table: with root decoration off, no space is kept for expand arrows.
QTreeWidget* AddList(QDialog* win, QVBoxLayout* layout, const char* name, const QStringList& headers) {
  auto* list = new QTreeWidget(win);
  list->setObjectName(name);
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  layout->addWidget(list);
  return list;
}

QPushButton* AddButton(QDialog* win, QHBoxLayout* row, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), win);
  b->setObjectName(name);
  row->addWidget(b);
  return b;
}

// Rows are tested from the top down, so the result is in list order and not in the order of
// clicking: rows 2 and 0 selected give {0, 2}. With nothing selected it is empty.
std::vector<int32_t> SelectedRowsOf(const QTreeWidget* list) {
  std::vector<int32_t> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

}  // namespace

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
  // Naming this dialog as the context ends the connections when it is destroyed, so no handler
  // runs on a dead view. A double click on a row takes the same path as the button.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { NetworkCardListSelectionChanged(*this); });
  connect(select_, &QPushButton::clicked, this, [this] { NetworkCardListSelectClick(*this); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { NetworkCardListSelectClick(*this); });
}

// Replaces the whole list; clear() deletes the old items. Each new item is appended by giving it
// the list as parent, so a row's number equals its index in rows, which SelectRow and SelectedRows
// rely on.
void TNetworkCardListWin::SetRows(const std::vector<TAdapterRow>& rows) {
  list_->clear();
  for (const TAdapterRow& r : rows)
    new QTreeWidgetItem(list_, QStringList{Qs(r.Description), Qs(r.IpAddress), Qs(r.Name)});
}

// The old selection is dropped first because setSelected adds a row to the selection without
// removing others. topLevelItem gives null for an index outside the list, so -1 simply leaves
// nothing selected. A changed selection also raises itemSelectionChanged, and so reaches
// NetworkCardListSelectionChanged.
void TNetworkCardListWin::SelectRow(int32_t index) {
  list_->clearSelection();
  if (QTreeWidgetItem* item = list_->topLevelItem(index)) item->setSelected(true);
}

std::vector<int32_t> TNetworkCardListWin::SelectedRows() const { return SelectedRowsOf(list_); }

void TNetworkCardListWin::EnableSelectButton(bool enabled) { select_->setEnabled(enabled); }

TAdapterListWin::TAdapterListWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AdapterListWin");
  setWindowTitle("Adapter List");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("If you want to start sniffer, select network adapter which connect to Internet", this));
  layout->addWidget(
      new QLabel("then click the \"Select the network adapter and startup Sniffer\" button", this));
  list_ = AddList(this, layout, "AdapterList", {"Description", "IP Address", "Netmask", "Name"});
  auto* row = new QHBoxLayout;
  ask_ = new QCheckBox("Display when Tallowmere run", this);
  ask_->setObjectName("CBoxAskToStart");
  row->addWidget(ask_);
  row->addStretch();
  QPushButton* help = AddButton(this, row, "ButtHelp", "Help");
  select_ = AddButton(this, row, "ButtSelect", "Select the network adapter and startup Sniffer ");
  // No row is selected in a new window, so the button starts disabled; from then on
  // EnableSelectButton sets its state.
  select_->setEnabled(false);
  layout->addLayout(row);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { AdapterListSelectionChanged(*this); });
  connect(select_, &QPushButton::clicked, this, [this] { AdapterListSelectClick(*this); });
  connect(help, &QPushButton::clicked, this, [] { OpenPage(ProductSupportPageUrl); });
}

std::vector<int32_t> TAdapterListWin::SelectedRows() const { return SelectedRowsOf(list_); }

// Gives the text of column 0, the description, or an empty string when the index is outside the
// list.
std::string TAdapterListWin::RowCaption(int32_t index) const {
  const QTreeWidgetItem* item = list_->topLevelItem(index);
  return item != nullptr ? item->text(0).toStdString() : std::string();
}

bool TAdapterListWin::AskToStartChecked() const { return ask_->isChecked(); }

void TAdapterListWin::EnableSelectButton(bool enabled) { select_->setEnabled(enabled); }

// AdapterListClosed runs before the base class handles the event, while the widgets still exist,
// so AskToStartChecked can still be asked. Close() calls close() and therefore passes through here
// too.
void TAdapterListWin::closeEvent(QCloseEvent* e) {
  AdapterListClosed(*this);
  QDialog::closeEvent(e);
}

TIPListWin::TIPListWin(QWidget* parent) : QDialog(parent) {
  setObjectName("IPListWin");
  setWindowTitle("IP");
  auto* layout = new QVBoxLayout(this);
  list_ = AddList(this, layout, "IPList", {"IP Address"});
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* start = AddButton(this, row, "ButtStart", "Start");
  layout->addLayout(row);
  connect(start, &QPushButton::clicked, this, [this] { IpListStartClick(*this); });
}

// The list is rebuilt from IpListText at every show, and clearing it first keeps rows of an
// earlier show from appearing twice. A text assigned while the window is open is not seen until
// the next show event.
void TIPListWin::showEvent(QShowEvent* e) {
  list_->clear();
  for (const std::string& ip : IpListRows(IpListText)) new QTreeWidgetItem(list_, QStringList{Qs(ip)});
  QDialog::showEvent(e);
}

void TIPListWin::closeEvent(QCloseEvent* e) {
  // Dropping the text keeps a later show from listing the previous addresses, so the caller has to
  // set it again each time.
  IpListText.clear();
  QDialog::closeEvent(e);
}

// Takes the first selected row in list order. With no selection it returns false and leaves text
// untouched, so callers must check the result before using it.
bool TIPListWin::SelectedText(std::string& text) const {
  const std::vector<int32_t> rows = SelectedRowsOf(list_);
  if (rows.empty()) return false;
  text = list_->topLevelItem(rows[0])->text(0).toStdString();
  return true;
}

void TIPListWin::ShowMessage(const std::string& text) { MessageService().Inform(this, Qs(text)); }

TAskToStartSnifferWin::TAskToStartSnifferWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AskToStartSnifferWin");
  setWindowTitle("Start Sniffer");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  // The order here fixes the meaning of ShowPicture's index: 0 is the information icon, 1 the
  // question icon. The object names count from one, so picture 0 is "Image1".
  const QStyle::StandardPixmap icons[2] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
  for (int i = 0; i < 2; ++i) {
    pictures_[i] = new QLabel(this);
    pictures_[i]->setObjectName(QString("Image%1").arg(i + 1));
    pictures_[i]->setPixmap(style()->standardIcon(icons[i]).pixmap(32, 32));
    top->addWidget(pictures_[i]);
  }
  prompt_ = new QLabel(this);
  prompt_->setObjectName("LabelPrompt");
  top->addWidget(prompt_, 1);
  layout->addLayout(top);
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* yes = AddButton(this, row, "ButtYes", "Yes");
  QPushButton* no = AddButton(this, row, "ButtNo", "No");
  help_ = AddButton(this, row, "ButtHelp", "Help");
  layout->addLayout(row);
  connect(yes, &QPushButton::clicked, this, [this] { AskToStartSnifferYesClick(*this); });
  connect(no, &QPushButton::clicked, this, [this] { AskToStartSnifferNoClick(*this); });
}

// The view is prepared before the base class handles the show, so caption, prompt and picture can
// be set before the window appears.
void TAskToStartSnifferWin::showEvent(QShowEvent* e) {
  AskToStartSnifferShow(*this);
  QDialog::showEvent(e);
}

void TAskToStartSnifferWin::SetCaption(const std::string& text) { setWindowTitle(Qs(text)); }

void TAskToStartSnifferWin::SetPrompt(const std::string& text) { prompt_->setText(Qs(text)); }

// Shows one picture and hides the other; an index other than 0 or 1 hides both.
void TAskToStartSnifferWin::ShowPicture(int index) {
  for (int i = 0; i < 2; ++i) pictures_[i]->setVisible(i == index);
}

void TAskToStartSnifferWin::ShowHelpButton(bool shown) { help_->setVisible(shown); }

TURLPropertiesWin::TURLPropertiesWin(const std::string& memo, QWidget* parent) : QDialog(parent) {
  setObjectName("URLPropertiesWin");
  setWindowTitle("URL Properties");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QPlainTextEdit(Qs(memo), this);
  text->setObjectName("Memo1");
  text->setReadOnly(true);
  // Without wrapping, a long line such as a URL stays in one piece and is reached with the
  // horizontal bar.
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(text);
}

// Wraps the two widgets in a small view that lives only for this call, and leaves the choice of
// what to show to DispMemoClick. The widgets are borrowed, and the null checks let either one be
// absent.
void DispMemoToggle(QWidget* memo, QWidget* downloadPanel, bool checked) {
  struct Area : MemoAreaView {
    QWidget* memo;
    QWidget* panel;
    void ShowMemo(bool shown) override {
      if (memo != nullptr) memo->setVisible(shown);
    }
    void ShowDownloadPanel(bool shown) override {
      if (panel != nullptr) panel->setVisible(shown);
    }
  } area;
  area.memo = memo;
  area.panel = downloadPanel;
  DispMemoClick(area, checked);
}

// The view is set up before ExecDialog, because a modal run does not return until the dialog is
// finished. The dialog lives on the stack: it is destroyed on return and leaves its parent's child
// list then, so the owner does not delete it again. The dialog's result code is not used.
void TCaptureWindows::ShowNetworkCardList() {
  TNetworkCardListWin win(owner_);
  NetworkCardListShow(win);
  ExecDialog(win);
}

bool TCaptureWindows::AskYesNo(const std::string& text) { return MessageService().AskYesNo(owner_, Qs(text)); }

void TCaptureWindows::ShowMessage(const std::string& text) { MessageService().Inform(owner_, Qs(text)); }
