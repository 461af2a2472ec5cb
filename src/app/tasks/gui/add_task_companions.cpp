/*
 * Builds three dialogs that each edit a copy of data passed in through Load: the filter's check
 * lists, one row of the address list, and one entry of a list of mirrors. The filter dialog
 * accepts on OK at once and builds its result anew whenever Filter is called. The other two pass
 * their stored copy and the control values to a rule function (RowEditorOk, MirrorOk), and a
 * non-empty message from it keeps the dialog open. In the filter dialog, loading_ tells changes
 * made by code apart from the user's.
 */
#include "app/tasks/gui/add_task_companions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"

namespace {
// Select-all states travel as 0 unchecked, 1 grey and 2 checked; any other number becomes
// unchecked.
Qt::CheckState ToCheck(int state) {
  return state == 2 ? Qt::Checked : (state == 1 ? Qt::PartiallyChecked : Qt::Unchecked);
}
int FromCheck(Qt::CheckState s) { return s == Qt::Checked ? 2 : (s == Qt::PartiallyChecked ? 1 : 0); }

// The list owns the new items. Setting a check state emits itemChanged just as a user's click
// does, so callers hold loading_ while this runs.
void FillChecks(QListWidget* list, const std::vector<TFilterEntry>& entries) {
  list->clear();
  for (const TFilterEntry& e : entries) {
    auto* item = new QListWidgetItem(Qs(e.Text), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(e.Checked ? Qt::Checked : Qt::Unchecked);
  }
}

std::vector<TFilterEntry> ReadChecks(const QListWidget* list) {
  std::vector<TFilterEntry> out;
  for (int i = 0; i < list->count(); ++i)
    out.push_back({Ss(list->item(i)->text()), list->item(i)->checkState() == Qt::Checked});
  return out;
}
}  // namespace

TFilterWin::TFilterWin(QWidget* parent) : QDialog(parent) {
  setObjectName("FilterWin");
  setWindowTitle("Filter");
  resize(422, 490);
  auto* box = new QVBoxLayout(this);
  // The slots copy the two pointers, so both widgets must be created and assigned before the
  // connections are made.
  auto makeList = [&](const char* label, const char* name, const char* allName, QListWidget*& list,
                      QCheckBox*& all) {
    box->addWidget(new QLabel(label, this));
    list = new QListWidget(this);
    list->setObjectName(name);
    box->addWidget(list);
    all = new QCheckBox("Select All", this);
    all->setObjectName(allName);
    all->setTristate(true);
    box->addWidget(all);
    // The state before the click decides the next one (see SelectAllClicked).
    connect(all, &QCheckBox::pressed, this, [all] { all->setProperty("before", int(all->checkState())); });
    connect(all, &QCheckBox::clicked, this, [this, all, list] { SelectAllClicked(all, list); });
    // Unlike clicked, itemChanged also fires for changes from code, which is why ListChecked tests
    // loading_.
    connect(list, &QListWidget::itemChanged, this, [this, all, list] { ListChecked(all, list); });
  };
  makeList("Host Name", "HostNameList", "HostNameSelectAll", hosts_, host_all_);
  makeList("File Extention", "FileExtentionList", "FileExtentionSelectAll", extensions_, ext_all_);
  specific_ = new QCheckBox("Included the specific strings", this);
  specific_->setObjectName("CBoxSpecificStrings");
  box->addWidget(specific_);
  strings_ = new QPlainTextEdit(this);
  strings_->setObjectName("SpecificStringsList");
  box->addWidget(strings_);
  streams_ = new QListWidget(this);
  streams_->setObjectName("StreamsList");
  // Load and Filter address these rows as 0 to 5, so the order of the items must match
  // TAddFilter::Streams and there must be at least six.
  for (const TStreamKindItem& s : FilterStreamItems) {
    auto* item = new QListWidgetItem(ImageListIcon(TImageList::Main, s.Icon), s.Caption, streams_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  box->addWidget(streams_);
  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this, &QDialog::accept);
}

// With loading_ set, the select-all boxes take their states from the filter instead of having them
// recomputed from a half-filled list.
void TFilterWin::Load(const TAddFilter& f) {
  loading_ = true;
  FillChecks(hosts_, f.Hosts);
  FillChecks(extensions_, f.Extensions);
  host_all_->setCheckState(ToCheck(f.HostSelectAll));
  ext_all_->setCheckState(ToCheck(f.ExtensionSelectAll));
  for (int i = 0; i < 6; ++i) streams_->item(i)->setCheckState(f.Streams[i] ? Qt::Checked : Qt::Unchecked);
  loading_ = false;
}

TAddFilter TFilterWin::Filter() const {
  TAddFilter f;
  f.Hosts = ReadChecks(hosts_);
  f.Extensions = ReadChecks(extensions_);
  f.HostSelectAll = FromCheck(host_all_->checkState());
  f.ExtensionSelectAll = FromCheck(ext_all_->checkState());
  f.SpecificStrings = specific_->isChecked();
  // Blank lines are kept: an empty box gives one empty string, and "a\n" gives "a" and an empty
  // string.
  for (const QString& line : strings_->toPlainText().split('\n')) f.Strings.push_back(Ss(line));
  for (int i = 0; i < 6; ++i) f.Streams[i] = streams_->item(i)->checkState() == Qt::Checked;
  return f;
}

// A click on a select-all box (a user's click only: changes from code do not bounce back).
// The box cycles unchecked, checked, grey; checked checks every entry, the others uncheck them.
void TFilterWin::SelectAllClicked(QCheckBox* box, QListWidget* list) {
  if (loading_) return;
  const int before = box->property("before").isValid() ? box->property("before").toInt() : Qt::Unchecked;
  // By the time clicked arrives, Qt has already advanced the box in its own order: unchecked,
  // grey, checked. From unchecked it shows grey, but before is 0, so next is 2 and the box is set
  // to checked below.
  const int next = before == Qt::Unchecked ? 2 : (before == Qt::Checked ? 1 : 0);
  std::vector<TFilterEntry> entries = ReadChecks(list);
  FilterSelectAllClicked(entries, next);
  // Without the flag, refilling the list would run ListChecked for its items and overwrite the
  // state just chosen, such as grey over unchecked entries.
  loading_ = true;
  box->setCheckState(ToCheck(next));
  FillChecks(list, entries);
  loading_ = false;
}

void TFilterWin::ListChecked(QCheckBox* box, QListWidget* list) {
  if (loading_) return;
  loading_ = true;
  box->setCheckState(ToCheck(FilterSelectAllState(ReadChecks(list))));
  loading_ = false;
}

TMultiUrlDownloadUpdateWin::TMultiUrlDownloadUpdateWin(QWidget* parent) : QDialog(parent) {
  setObjectName("MultiUrlDownloadUpdateWin");
  setWindowTitle("Update");
  resize(415, 169);
  auto* box = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  url_ = new QLineEdit(this);
  url_->setObjectName("Url");
  local_file_ = new QLineEdit(this);
  local_file_->setObjectName("LocalFile");
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo");
  kind_ = new QComboBox(this);
  kind_->setObjectName("DownloadStreamFlag");
  // A caption's position is the kind number: it selects the icon here, Load uses it as the index
  // for Row.Icon, and OK passes it on. Reordering the captions changes what a row means.
  int32_t kind = 0;
  for (const char* c : {"General File Download", "Windows Media Streaming", "RealMedia Streaming",
                        "Apple QuickTime Streaming", "MP3 Streaming (SHOUTCast, Icecast)",
                        "Flash Video Streaming"})
    kind_->addItem(ImageListIcon(TImageList::Main, StreamKindIcon(kind++)), c);
  form->addRow("Url", url_);
  form->addRow("Local File", local_file_);
  form->addRow("Memo", memo_);
  form->addRow("Streams", kind_);
  box->addLayout(form);
  connect(AddOkCancelButtons(this, box), &QPushButton::clicked, this,
          &TMultiUrlDownloadUpdateWin::ButtOKClick);
}

void TMultiUrlDownloadUpdateWin::Load(const TAddUrlRow& row) {
  Row = row;
  // An icon outside 0 to 5 leaves the current selection as it was, which after an earlier Load may
  // be the previous row's kind.
  if (row.Icon >= 0 && row.Icon <= 5) kind_->setCurrentIndex(row.Icon);
  url_->setText(Qs(row.Url));
  memo_->setPlainText(Qs(row.Information));
  local_file_->setText(Qs(row.Name));
}

void TMultiUrlDownloadUpdateWin::ButtOKClick() {
  const std::string msg = RowEditorOk(Row, Ss(url_->text()), Ss(memo_->toPlainText()),
                                      Ss(local_file_->text()), kind_->currentIndex());
  if (!msg.empty()) {
    MessageService().Inform(this, Qs(msg));
    url_->setFocus();
    return;
  }
  accept();
}

TMirrorURLWindow::TMirrorURLWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("MirrorURLWindow");
  setWindowTitle("Mirror URL");
  resize(463, 45);
  auto* row = new QHBoxLayout(this);
  row->addWidget(new QLabel("URL", this));
  url_ = new QLineEdit(this);
  url_->setObjectName("URLEdit");
  row->addWidget(url_);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ButtOK");
  // Enter in the address field then presses OK.
  ok->setDefault(true);
  row->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &TMirrorURLWindow::ButtOKClick);
}

void TMirrorURLWindow::Load(const std::vector<std::string>& mirrors, int updateIndex) {
  Mirrors = mirrors;
  // UpdateMode is read here and not again on OK, so it must be set before Load. Unless it is 1,
  // the index becomes -1 and the field starts empty.
  update_index_ = UpdateMode == 1 ? updateIndex : -1;
  // With three mirrors, index 2 shows the last one, while 3 or -1 shows an empty field.
  url_->setText(update_index_ >= 0 && static_cast<size_t>(update_index_) < mirrors.size()
                    ? Qs(mirrors[static_cast<size_t>(update_index_)])
                    : QString());
}

// The whole list goes to the check along with the index kept by Load, so the new address can be
// judged against the other entries.
void TMirrorURLWindow::ButtOKClick() {
  const std::string msg = MirrorOk(Mirrors, Ss(url_->text()), update_index_);
  if (!msg.empty()) {
    MessageService().Inform(this, Qs(msg));
    url_->setFocus();
    return;
  }
  accept();
}
