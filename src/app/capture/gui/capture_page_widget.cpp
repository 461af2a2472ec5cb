#include "app/capture/gui/capture_page_widget.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/capture/gui/capture_windows.h"
#include "app/shell/gui/info_wins.h"
#include "app/shell/gui/message_service.h"
#include "view/main_view.h"

namespace {

QAction* AddItem(QMenu* menu, const char* objectName, const char* text, std::function<void()> fn) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  a->setObjectName(QString::fromUtf8(objectName));
  QObject::connect(a, &QAction::triggered, menu, [fn = std::move(fn)] { fn(); });
  return a;
}

QPushButton* AddButton(QHBoxLayout* row, QWidget* parent, const char* objectName, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(objectName));
  row->addWidget(b);
  return b;
}

}  // namespace

TCapturePage::TCapturePage(QWidget* parent) : QWidget(parent) {
  setObjectName("SnifferPanel");
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  AddButton(buttons, this, "ButtStartSniffer", "Start to sniff");
  AddButton(buttons, this, "ButtStopSniffer", "Stop Sniffer")->setEnabled(false);
  QPushButton* copy = AddButton(buttons, this, "ButtSnifferCopy", "Copy");
  QPushButton* download = AddButton(buttons, this, "ButtSnifferDownload", "Download");
  QPushButton* clear = AddButton(buttons, this, "ButtSnifferClear", "Clear");
  ignore_swf_ = new QCheckBox("Ignore .swf", this);
  ignore_swf_->setObjectName("CBoxIgnoreswf");
  ignore_swf_->setChecked(IgnoreSwf.load());
  buttons->addWidget(ignore_swf_);
  buttons->addStretch();
  layout->addLayout(buttons);

  list_ = new QTreeWidget(this);
  list_->setObjectName("AllUrlsList");
  list_->setColumnCount(7);
  list_->setHeaderLabels({"", "URLs", "Content Type", "Status", "Referer", "Location", "Cookie"});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setSectionsClickable(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(list_);

  popup_ = new QMenu(this);
  popup_->setObjectName("PMSniffer");
  AddItem(popup_, "PMSnifferCopyURLs", "Copy selected URLs", [this] { CaptureCopyClick(*this); });
  AddItem(popup_, "PMSnifferDownloadURLs", "Download selected URLs", [this] { CaptureDownloadClick(*this, actions_); });
  AddItem(popup_, "PMGotodownloadlist", "Go to the URL in Download List", [this] { CaptureGotoClick(*this, actions_); });
  AddItem(popup_, "AddIgnoredwebsiteslist", "Add selected website's links to the Ignored websites list",
          [this] { CaptureIgnoreWebsitesClick(*this, actions_); });
  popup_->addSeparator();
  AddItem(popup_, "PMSnifferDeleteselecteditems", "Delete selected item(s)", [this] { CaptureDeleteClick(*this); });
  AddItem(popup_, "PMSnifferClearURLs", "Clear List", [this] { CaptureClearClick(*this); });
  popup_->addSeparator();
  AddItem(popup_, "PMenuUrlProperties", "Properties", [this] { CapturePropertiesClick(*this); });

  connect(copy, &QPushButton::clicked, this, [this] { CaptureCopyClick(*this); });
  connect(download, &QPushButton::clicked, this, [this] { CaptureDownloadClick(*this, actions_); });
  connect(clear, &QPushButton::clicked, this, [this] { CaptureClearClick(*this); });
  connect(ignore_swf_, &QCheckBox::toggled, this, [](bool on) { CaptureIgnoreSwfClick(on); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { CaptureListDblClick(*this); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdatePopup();
    popup_->popup(list_->viewport()->mapToGlobal(at));
  });

  actions_ = CapturePageModelActions();
  InstallView<CapturePageRequests>(this);
  RefreshRows();
}

TCapturePage::~TCapturePage() {
  if (InstalledView<CapturePageRequests>() == this) InstallView<CapturePageRequests>(nullptr);
}

std::vector<int32_t> TCapturePage::SelectedRows() const {
  std::vector<int32_t> rows;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TCapturePage::RefreshRows() {
  list_->clear();
  for (const TCapturedUrlRow& r : AllUrlsList.Snapshot()) {
    auto* item = new QTreeWidgetItem(list_);
    const std::string cells[] = {"", r.Url, r.ContentType, r.Status, r.Referer, r.Location, r.Cookie};
    for (int c = 0; c < 7; ++c) item->setText(c, Qs(cells[c]));
  }
}

void TCapturePage::UpdatePopup() {
  const CapturePopupState s = CapturePopupFor(SelectedRows().size());
  const struct {
    const char* name;
    bool on;
  } items[] = {{"PMSnifferCopyURLs", s.Copy},
               {"PMSnifferDownloadURLs", s.Download},
               {"PMGotodownloadlist", s.GoTo},
               {"AddIgnoredwebsiteslist", s.IgnoreWebsites},
               {"PMSnifferDeleteselecteditems", s.Delete},
               {"PMenuUrlProperties", s.Properties},
               {"PMSnifferClearURLs", s.Clear}};
  for (const auto& i : items)
    if (QAction* a = popup_->findChild<QAction*>(QString::fromUtf8(i.name))) a->setEnabled(i.on);
}

void TCapturePage::SetClipboardText(const std::string& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(Qs(text));
}

bool TCapturePage::AskYesNo(const std::string& text) { return MessageService().AskYesNo(this, Qs(text)); }

void TCapturePage::ShowMessage(const std::string& text) { MessageService().Inform(this, Qs(text)); }

void TCapturePage::ShowUrlProperties(const std::string& memo) {
  TURLPropertiesWin win(memo, this);
  win.exec();
}

void TCapturePage::ShowHowToDownloadRtmpe() {
  THowDownloadRTMPEWin win(this);
  win.exec();
}
