/*
 * Connects the converter to Qt in both directions. The view class turns the converter's requests
 * into message boxes, a progress box and memo lines, and hands task and option requests to
 * callbacks when they are set. The page and the panel build their widgets and connect the signals
 * in their constructors; user actions then go to the converter's functions and to shared settings
 * such as ConvSameAsFolder, which both write. The panel takes its starting state from those
 * settings in FirstShow.
 */
#include "app/convert/gui/converter_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/convert/gui/conv_settings_win.h"
#include "app/convert/gui/output_options_win.h"
#include "app/convert/gui/read_file_info_win.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_services.h"
#include "app/shell/window_options.h"

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  if (hint) b->setToolTip(hint);
  return b;
}

// The state is set before the caller connects toggled, so a starting value such as true is only
// shown and does not overwrite the setting behind the box.
QCheckBox* Check(QWidget* parent, const char* name, const char* caption, bool checked) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setChecked(checked);
  return c;
}

// Read-only stops typing but not setText, so the path changes only through code, and the click
// handlers can read the current folder back from the box.
QLineEdit* FolderBox(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

}  // namespace

// ---- TQtConverterView ----

TQtConverterView::~TQtConverterView() { delete box_; }

void TQtConverterView::ShowMessage(const std::string& text) { MessageService().Inform(owner_, Qs(text)); }

bool TQtConverterView::AskYesNo(const std::string& text) { return MessageService().AskYesNo(owner_, Qs(text)); }

// Calling an empty std::function throws, so without a callback the request is dropped.
void TQtConverterView::RefreshTask(int32_t taskNo) {
  if (OnRefreshTask) OnRefreshTask(taskNo);
}

void TQtConverterView::AddTaskNode(int32_t taskNo) {
  if (OnAddTaskNode) OnAddTaskNode(taskNo);
}

// Keeps at most one box: an older one is deleted first, and deleting nullptr does nothing. The box
// gets no Qt parent, so this class has to free it. With visible false it still exists and takes
// progress, but stays off the screen.
void TQtConverterView::OpenReadInfoBox(bool visible) {
  delete box_;
  box_ = new TReadFileInfoWin(nullptr);
  ++BoxesOpened;
  LastBoxShown = visible;
  if (visible) box_->show();
}

void TQtConverterView::SetReadInfoProgress(int32_t percent, const std::string& fileName) {
  if (box_) box_->SetProgress(percent, fileName);
}

// Resetting the pointer keeps later progress calls and the destructor away from the deleted box,
// and makes a second call do nothing.
void TQtConverterView::CloseReadInfoBox() {
  if (box_) box_->close();
  delete box_;
  box_ = nullptr;
}

void TQtConverterView::AddMemoLine(const std::string& line) {
  if (Memo) Memo->appendPlainText(Qs(line));
}

bool TQtConverterView::ShowOutputOptions(TOutputForm& form) {
  return OnShowOutputOptions ? OnShowOutputOptions(form) : TfrmOption::Edit(owner_, form);
}

// ---- TConverterPage ----

TConverterPage::TConverterPage(ConverterView& view, TConvSettingsWin& settings, QWidget* parent)
    : QWidget(parent), view_(view), settings_(settings) {
  setObjectName("ConverterPage");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Target Format:", this), 0, 0);
  fmt_list_ = new QComboBox(this);
  fmt_list_->setObjectName("ConvFmtNewList");
  grid->addWidget(fmt_list_, 0, 1);
  auto* settingsButton = Button(this, "ButtTargetFmtSettings", "Settings");
  grid->addWidget(settingsButton, 0, 2);
  same_folder_ = Check(this, "chkSaveSameFolder", "Save in the same folder as the original file", true);
  grid->addWidget(same_folder_, 1, 0, 1, 3);
  grid->addWidget(new QLabel("Destination:", this), 2, 0);
  out_path_ = FolderBox(this, "edtOutPath");
  grid->addWidget(out_path_, 2, 1);
  auto* select = Button(this, "ButtSelDestFolder", "Select ...", "Select folder ...");
  grid->addWidget(select, 2, 2);
  overwrite_ = Check(this, "CBoxConvOverwrite", "Overwrite existing file", true);
  grid->addWidget(overwrite_, 3, 0);
  auto* open = Button(this, "ButtConvOpenFolder", "Open Folder", "Select folder ...");
  grid->addWidget(open, 3, 2);
  auto* deleteOriginal = Check(this, "CBoxDeleteOriginalFile", "Delete Original File", false);
  deleteOriginal->setVisible(false);
  box->addLayout(grid);
  list_ = new QTreeWidget(this);
  list_->setObjectName("ConvertList");
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"", "Input", "Total Time", "File Size", "Output", "Progress", "Current Time", "File Size"});
  const int widths[] = {30, 200, 90, 70, 200, 60, 100, 100};
  // The width table, the header labels and the bound 8 go together; a new column needs all three
  // changed. The widths add up to 850 pixels.
  for (int i = 0; i < 8; ++i) list_->header()->resizeSection(i, widths[i]);
  box->addWidget(list_, 1);

  connect(settingsButton, &QPushButton::clicked, this, [this] { ButtTargetFmtSettingsClick(); });
  connect(same_folder_, &QCheckBox::toggled, this, [](bool on) { ConvSameAsFolder = on; });
  connect(select, &QPushButton::clicked, this, [this] { ButtSelDestFolderClick(); });
  connect(overwrite_, &QCheckBox::toggled, this, [](bool on) { SetConvertOverwrite(on); });
  connect(open, &QPushButton::clicked, this, [this] { ButtConvOpenFolderClick(); });
  // activated reports only choices by the user, so the setCurrentIndex in the handler does not
  // call it again.
  connect(fmt_list_, QOverload<int>::of(&QComboBox::activated), this, [this](int row) { ConvFmtNewListSelect(row); });
}

void TConverterPage::ButtTargetFmtSettingsClick() {
  // Modality has to be set while the window is hidden to take effect on show. show returns at
  // once, unlike exec, so nothing here waits for a result.
  settings_.setModal(true);
  settings_.show();
}

void TConverterPage::ButtSelDestFolderClick() {
  std::string folder = Ss(out_path_->text());
  if (SelectConvertDestFolder(this, "", folder, view_)) out_path_->setText(Qs(folder));
}

void TConverterPage::ButtConvOpenFolderClick() { OpenConvertDestFolder(Ss(out_path_->text())); }

// The selection may land on another row than the one clicked: if row 3 gives 4, the box moves to
// 4. A negative result leaves the box as the user set it.
void TConverterPage::ConvFmtNewListSelect(int row) {
  const int32_t chosen = SelectConvertTarget(row);
  if (chosen >= 0 && chosen != row) fmt_list_->setCurrentIndex(chosen);
}

// ---- TConverterInfoPanel ----

TConverterInfoPanel::TConverterInfoPanel(ConverterView& view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName("ConverterInfo");
  auto* grid = new QGridLayout(this);
  need_convert_ = Check(this, "CBoxNeedConvert", "Convert to below format", false);
  grid->addWidget(need_convert_, 0, 0, 1, 2);
  image_ = new QLabel(this);
  image_->setObjectName("ConvFmtImage");
  image_->setFixedSize(64, 64);
  grid->addWidget(image_, 0, 2, 2, 1);
  fmt_list_ = new QComboBox(this);
  fmt_list_->setObjectName("ConvertFmtNewList");
  grid->addWidget(fmt_list_, 1, 0, 1, 2);
  same_folder_ = Check(this, "chkGLSaveSameFolder", "Save in the same folder as the original file", true);
  grid->addWidget(same_folder_, 2, 0, 1, 3);
  grid->addWidget(new QLabel("Destination:", this), 3, 0);
  out_path_ = FolderBox(this, "edtOutputPath");
  grid->addWidget(out_path_, 3, 1);
  auto* select = Button(this, "ButtGLSelDestFolder", "Select ...", "Select folder ...");
  grid->addWidget(select, 3, 2);
  auto* open = Button(this, "ButtGLConvOpenFolder", "Open Folder", "Select folder ...");
  grid->addWidget(open, 4, 2);

  connect(need_convert_, &QCheckBox::toggled, this, [](bool on) { NeedConvert = on; });
  connect(same_folder_, &QCheckBox::toggled, this, [](bool on) { ConvSameAsFolder = on; });
  connect(fmt_list_, QOverload<int>::of(&QComboBox::activated), this, [this](int row) { ConvertFmtNewListSelect(row); });
  connect(select, &QPushButton::clicked, this, [this] { ButtGLSelDestFolderClick(); });
  connect(open, &QPushButton::clicked, this, [this] { ButtGLConvOpenFolderClick(); });
}

// Clearing first keeps a repeated call from doubling the rows. Caption i becomes row i, which is
// the number later passed to SelectConvertTarget.
void TConverterInfoPanel::FirstShow() {
  const TConvertTargetRows rows = LoadConvertTargets();
  fmt_list_->clear();
  fmt_list_->setMaxVisibleItems(rows.DropDownCount);
  for (const std::string& caption : rows.Captions) fmt_list_->addItem(Qs(caption));
  // This emits no activated signal, so the target is not selected again and the image needs its
  // own call.
  fmt_list_->setCurrentIndex(rows.SelectedRow);
  ShowPresetImage();
  // setChecked can emit toggled, but the handler then writes back the very value just read.
  need_convert_->setChecked(NeedConvert);
  same_folder_->setChecked(ConvSameAsFolder);
  out_path_->setText(Qs(OutPath.Get()));
}

void TConverterInfoPanel::ShowPresetImage() {
  const std::optional<TConvertPresetImage> image = SelectedPresetImage();
  if (!image) return;
  image_->setProperty("Bitmap", image->Bitmap);
  image_->setText(image->Caption);
}

// The image is refreshed after SelectConvertTarget because it is looked up from the current
// selection; a negative result keeps both box and image.
void TConverterInfoPanel::ConvertFmtNewListSelect(int row) {
  const int32_t chosen = SelectConvertTarget(row);
  if (chosen < 0) return;
  if (chosen != row) fmt_list_->setCurrentIndex(chosen);
  ShowPresetImage();
}

void TConverterInfoPanel::ButtGLSelDestFolderClick() {
  std::string folder = Ss(out_path_->text());
  if (SelectConvertDestFolder(this, Ss(out_path_->text()), folder, view_)) out_path_->setText(Qs(folder));
}

void TConverterInfoPanel::ButtGLConvOpenFolderClick() { OpenConvertDestFolder(Ss(out_path_->text())); }

// An empty list means the dialog was cancelled, and the converter is not called.
void PMenuGlintorfConvertLocalFilesClick(QWidget* owner, TConverter& converter) {
  const QStringList files = QFileDialog::getOpenFileNames(owner);
  if (files.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(Ss(f));
  converter.AddLocalFiles(paths);
}

void AddFilesToConvert1Click(QWidget* owner, TConverter& converter) {
  converter.DemoAddFile(Ss(QFileDialog::getOpenFileName(owner)));
}

void Start1Click(TConverter& converter) { converter.DemoStart(); }
