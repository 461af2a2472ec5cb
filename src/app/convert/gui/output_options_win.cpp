/*
 * Builds the options dialog and copies a TOutputForm into its controls and back. Edit drives it:
 * construct, LoadFrom, run modally, and StoreInto only after OK. Radio groups and single boxes are
 * reached through members, while the check boxes, sliders and switched edit boxes are found by
 * object name through three tables that pair a name with a form field. A control in a table
 * therefore has to be created in the constructor under exactly that name. Clip times, file info
 * and output folder are shown but not stored back.
 */
#include "app/convert/gui/output_options_win.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/convert/gui/radio_groups.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"

namespace {

// The column must already have a layout, which Column installs; the new box joins it at the end.
// The box itself has no layout yet, so each caller gives it one.
QGroupBox* Group(QWidget* column, const char* name, const QString& caption) {
  auto* g = new QGroupBox(caption, column);
  g->setObjectName(name);
  column->layout()->addWidget(g);
  return g;
}

// The edit boxes that a check box switches, with their fields.
const std::pair<const char*, std::string TOutputForm::*> kSwitchedEdits[] = {
    {"edtCropTop", &TOutputForm::edtCropTop},   {"edtCropBottom", &TOutputForm::edtCropBottom},
    {"edtCropLeft", &TOutputForm::edtCropLeft}, {"edtCropRight", &TOutputForm::edtCropRight},
    {"edtPadTop", &TOutputForm::edtPadTop},     {"edtPadBottom", &TOutputForm::edtPadBottom},
    {"edtPadLeft", &TOutputForm::edtPadLeft},   {"edtPadRight", &TOutputForm::edtPadRight},
    {"edtRotate", &TOutputForm::edtRotate},     {"edtAudioVolume", &TOutputForm::edtAudioVolume}};

// Check boxes and sliders, named as their fields.
const std::pair<const char*, bool TOutputForm::*> kChecks[] = {
    {"chkOverwrite", &TOutputForm::chkOverwrite},     {"chkAudioVolume", &TOutputForm::chkAudioVolume},
    {"chkCrop", &TOutputForm::chkCrop},               {"chkPad", &TOutputForm::chkPad},
    {"chkCutClip", &TOutputForm::chkCutClip},         {"chkVideoInputHook", &TOutputForm::chkVideoInputHook},
    {"chkVideoOutputHook", &TOutputForm::chkVideoOutputHook}, {"chkAudioHook", &TOutputForm::chkAudioHook},
    {"chkVertFlip", &TOutputForm::chkVertFlip},       {"chkHoriFlip", &TOutputForm::chkHoriFlip},
    {"chkNegate", &TOutputForm::chkNegate},           {"chkWaterMark", &TOutputForm::chkWaterMark},
    {"chkDeinterlace", &TOutputForm::chkDeinterlace}, {"chkRotate", &TOutputForm::chkRotate},
    {"chkBrightness", &TOutputForm::chkBrightness},   {"chkContrast", &TOutputForm::chkContrast},
    {"chkSaturation", &TOutputForm::chkSaturation}};
const std::pair<const char*, int32_t TOutputForm::*> kSliders[] = {
    {"trbBrightness", &TOutputForm::trbBrightness},
    {"trbContrast", &TOutputForm::trbContrast},
    {"trbSaturation", &TOutputForm::trbSaturation}};

// AlignTop keeps a short column at its own height instead of stretching it to the tallest one. The
// zero margins leave only the row's spacing between columns.
QWidget* Column(QWidget* parent, QBoxLayout* row) {
  auto* w = new QWidget(parent);
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  row->addWidget(w, 0, Qt::AlignTop);
  return w;
}

}  // namespace

// The parent of the new box comes from the layout, so the layout must already belong to a widget,
// directly or through an outer layout; otherwise parentWidget returns nullptr.
QCheckBox* TfrmOption::Check(QLayout* layout, const char* name, const QString& caption) {
  auto* c = new QCheckBox(caption, layout->parentWidget());
  c->setObjectName(name);
  layout->addWidget(c);
  return c;
}

// Searches the whole dialog by object name and gives nullptr when nothing matches, so a box must
// be created before its text is set.
QLineEdit* TfrmOption::EditBox(const char* name) const { return findChild<QLineEdit*>(name); }

// Column 0 holds the check box, and col then advances by two for a labelled edit box and by one
// without a label. For Crop, Top takes columns 1 and 2, Bottom 3 and 4, Left 5 and 6, Right 7 and
// 8; the single box of Rotate sits in column 1.
QCheckBox* TfrmOption::CheckWithEdits(QGridLayout* grid, int row, const char* name, const QString& caption,
                                      std::initializer_list<std::pair<const char*, const char*>> edits) {
  auto* check = new QCheckBox(caption, grid->parentWidget());
  check->setObjectName(name);
  grid->addWidget(check, row, 0);
  int col = 1;
  for (const auto& [editName, label] : edits) {
    if (label != nullptr) grid->addWidget(new QLabel(label, grid->parentWidget()), row, col++);
    auto* e = new QLineEdit("0", grid->parentWidget());
    e->setObjectName(editName);
    e->setMaximumWidth(56);
    e->setEnabled(false);
    grid->addWidget(e, row, col++);
    // Also fires when setChecked changes the state, so loading a form with chkCrop true enables
    // the four crop boxes without further code.
    connect(check, &QCheckBox::toggled, e, &QWidget::setEnabled);
  }
  return check;
}

// The slider stays movable whatever the check box says, and both values are stored separately. It
// covers columns 1 to 3, with Reset in 4.
void TfrmOption::CheckWithSlider(QGridLayout* grid, int row, const char* name, const char* slider,
                                 const QString& caption) {
  auto* check = new QCheckBox(caption, grid->parentWidget());
  check->setObjectName(name);
  grid->addWidget(check, row, 0);
  auto* s = new QSlider(Qt::Horizontal, grid->parentWidget());
  s->setObjectName(slider);
  // QSlider clamps to this range: a form value of 150 would show, and be stored back, as 100.
  s->setRange(-100, 100);
  s->setValue(0);
  grid->addWidget(s, row, 1, 1, 3);
  auto* reset = new QPushButton("Reset", grid->parentWidget());
  reset->setObjectName(QString(slider) + "Reset");
  grid->addWidget(reset, row, 4);
  connect(reset, &QPushButton::clicked, s, [s] { s->setValue(0); });
}

// The order of creation fixes the order within each column. Controls are children of the dialog or
// of a widget inside it, so Qt frees them with it. Radio groups start on item 0 and the switched
// edit boxes on defaults; LoadFrom then replaces these with the form's values.
TfrmOption::TfrmOption(QWidget* parent) : QDialog(parent) {
  setObjectName("frmOption");
  setWindowTitle("Output Options");
  auto* page = new QVBoxLayout(this);
  auto* info = new QGroupBox("Source Media File Info", this);
  info->setObjectName("grpAVFileInfo");
  auto* infoBox = new QVBoxLayout(info);
  mmoAVFileInfo_ = new QPlainTextEdit(info);
  mmoAVFileInfo_->setObjectName("mmoAVFileInfo");
  mmoAVFileInfo_->setReadOnly(true);
  mmoAVFileInfo_->setMaximumHeight(90);
  infoBox->addWidget(mmoAVFileInfo_);
  page->addWidget(info);

  auto* columns = new QHBoxLayout;
  page->addLayout(columns);
  QWidget* left = Column(this, columns);
  QWidget* middle = Column(this, columns);
  QWidget* right = Column(this, columns);

  // Formats, norm, audio.
  grpFormats_ = AddRadioGroup(left, "grpFormats", "Output Formats", RadioItems(TConvertItems::OutputFormats), 6);
  grpNorm_ = AddRadioGroup(left, "grpNorm", "Norm(VCD/SVCD/DVD)", RadioItems(TConvertItems::Norms), 3);
  grpAudioChannels_ = AddRadioGroup(left, "grpAudioChannels", "Audio Channel", RadioItems(TConvertItems::AudioChannels), 3);
  grpAudioSampleRate_ =
      AddRadioGroup(left, "grpAudioSampleRate", "Audio Sample Rate (Hz)", RadioItems(TConvertItems::SampleRates), 5);
  auto* volumeGrid = new QGridLayout(Group(left, "grpAudioVolume", "Audio Volume"));
  CheckWithEdits(volumeGrid, 0, "chkAudioVolume", "Adjust Volume", {{"edtAudioVolume", nullptr}});
  // CheckWithEdits starts its edit boxes at 0, which for the volume is not neutral; 256 is the
  // normal level, as the tooltip says.
  EditBox("edtAudioVolume")->setText("256");
  EditBox("edtAudioVolume")->setToolTip("256=normal");
  grpAudioCodec_ = AddRadioGroup(left, "grpAudioCodec", "Audio Encoder", RadioItems(TConvertItems::AudioCodecs), 5);

  // Video: size, rate, aspect, bit rates, crop and pad, encoder.
  auto* sizeBox = new QHBoxLayout(Group(middle, "grpFrameSize", "Video Frame Size"));
  cboFrameSize_ = new QLineEdit(sizeBox->parentWidget());
  cboFrameSize_->setObjectName("cboFrameSize");
  cboFrameSize_->setMaximumWidth(90);
  sizeBox->addWidget(cboFrameSize_);
  cboFrameSize1_ = new QComboBox(sizeBox->parentWidget());
  cboFrameSize1_->setObjectName("cboFrameSize1");
  cboFrameSize1_->addItems(RadioItems(TConvertItems::FrameSizes));
  sizeBox->addWidget(cboFrameSize1_, 1);
  // Picking a list item only fills the edit box beside it, and just that edit box is loaded and
  // stored. A size typed by hand is thus kept even if the list lacks it. textActivated reports
  // user picks, not changes made by code.
  connect(cboFrameSize1_, &QComboBox::textActivated, this,
          [this](const QString& item) { cboFrameSize_->setText(Qs(FrameSizeOfListItem(Ss(item)))); });
  grpFrameRate_ = AddRadioGroup(middle, "grpFrameRate", "Video Frame Rate (FPS)", RadioItems(TConvertItems::FrameRates), 5);
  grpAspectRatio_ = AddRadioGroup(middle, "grpAspectRatio", "Aspect Ratio", RadioItems(TConvertItems::AspectRatios), 5);
  auto* rates = new QFormLayout(Group(middle, "grpBitRate", "Bit Rate (Kbps)"));
  edtVideoBitRate_ = new QLineEdit(rates->parentWidget());
  edtVideoBitRate_->setObjectName("edtVideoBitRate");
  rates->addRow("Video Bit Rate", edtVideoBitRate_);
  edtAudioBitRate_ = new QLineEdit(rates->parentWidget());
  edtAudioBitRate_->setObjectName("edtAudioBitRate");
  rates->addRow("Audio Bit Rate", edtAudioBitRate_);
  auto* cropGrid = new QGridLayout(Group(middle, "grpCropPad", "Crop and Pad"));
  const std::initializer_list<std::pair<const char*, const char*>> cropEdits = {
      {"edtCropTop", "Top"}, {"edtCropBottom", "Bottom"}, {"edtCropLeft", "Left"}, {"edtCropRight", "Right"}};
  const std::initializer_list<std::pair<const char*, const char*>> padEdits = {
      {"edtPadTop", "Top"}, {"edtPadBottom", "Bottom"}, {"edtPadLeft", "Left"}, {"edtPadRight", "Right"}};
  CheckWithEdits(cropGrid, 0, "chkCrop", "Crop", cropEdits);
  CheckWithEdits(cropGrid, 1, "chkPad", "Pad", padEdits);
  grpVideoCodec_ = AddRadioGroup(middle, "grpVideoCodec", "Video Encoder", RadioItems(TConvertItems::VideoCodecs), 4);

  // Clip, hooks, filters.
  auto* clip = Group(right, "grpCutClip", "Cut a piece clip (seconds)");
  auto* clipGrid = new QGridLayout(clip);
  auto* image = new QLabel(clip);
  image->setObjectName("Image1");
  image->setToolTip("Click to view current picture in actual size");
  image->setMinimumSize(160, 90);
  image->setFrameShape(QFrame::Box);
  clipGrid->addWidget(image, 0, 0, 1, 4);
  TrackBar1_ = new QSlider(Qt::Horizontal, clip);
  TrackBar1_->setObjectName("TrackBar1");
  TrackBar1_->setEnabled(false);
  clipGrid->addWidget(TrackBar1_, 1, 0, 1, 3);
  lblPTS_ = new QLabel(clip);
  lblPTS_->setObjectName("lblPTS");
  clipGrid->addWidget(lblPTS_, 1, 3);
  int col = 0;
  for (const char* b : {"Set Start", "Set End", "Next Frame"}) {
    // They need a decoded preview, which this form does not have.
    auto* button = new QPushButton(b, clip);
    button->setEnabled(false);
    clipGrid->addWidget(button, 2, col++);
  }
  edtStartTime_ = new QLineEdit(clip);
  edtStartTime_->setObjectName("edtStartTime");
  // Read-only because the clip times are only shown: LoadFrom fills them and StoreInto skips them.
  edtStartTime_->setReadOnly(true);
  edtEndTime_ = new QLineEdit(clip);
  edtEndTime_->setObjectName("edtEndTime");
  edtEndTime_->setReadOnly(true);
  clipGrid->addWidget(edtStartTime_, 3, 0, 1, 2);
  clipGrid->addWidget(edtEndTime_, 3, 2, 1, 2);
  // LoadFrom and StoreInto reach its checked state through kChecks by name; the member serves for
  // enabling it.
  chkCutClip_ = new QCheckBox("Cut Clip", clip);
  chkCutClip_->setObjectName("chkCutClip");
  clipGrid->addWidget(chkCutClip_, 4, 0, 1, 2);

  auto* hooks = new QVBoxLayout(Group(right, "grpHook", "Hook"));
  Check(hooks, "chkVideoInputHook", "Video Input Hook");
  Check(hooks, "chkVideoOutputHook", "Video Output Hook");
  Check(hooks, "chkAudioHook", "Audio Hook");

  auto* filterGroup = Group(right, "grpVideoFilter", "Video Filter");
  auto* filters = new QGridLayout(filterGroup);
  auto* flips = new QVBoxLayout;
  // Must come before the Check calls: only as part of the installed grid does flips have a parent
  // widget for the new boxes.
  filters->addLayout(flips, 0, 0, 1, 5);
  Check(flips, "chkVertFlip", "Vertically Flip");
  Check(flips, "chkHoriFlip", "Horizontally Flip");
  Check(flips, "chkNegate", "Negate");
  Check(flips, "chkWaterMark", "WaterMark (image overlay)");
  Check(flips, "chkDeinterlace", "Deinterlace");
  CheckWithEdits(filters, 1, "chkRotate", "Rotate", {{"edtRotate", nullptr}});
  EditBox("edtRotate")->setText("45");
  CheckWithSlider(filters, 2, "chkBrightness", "trbBrightness", "Brightness");
  CheckWithSlider(filters, 3, "chkContrast", "trbContrast", "Contrast");
  CheckWithSlider(filters, 4, "chkSaturation", "trbSaturation", "Saturation");

  chkOverwrite_ = new QCheckBox("Overwrite Existing File", this);
  chkOverwrite_->setObjectName("chkOverwrite");
  page->addWidget(chkOverwrite_);
  auto* outRow = new QFormLayout;
  edtOutPath_ = new QLineEdit(this);
  edtOutPath_->setObjectName("edtOutPath");
  edtOutPath_->setReadOnly(true);
  outRow->addRow("Output Folder", edtOutPath_);
  page->addLayout(outRow);
  QPushButton* ok = AddOkCancelButtons(this, page);
  // accept ends exec with Accepted, the one result on which Edit stores the form.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// An index without a button unchecks its whole radio group, so a form can express no choice, for
// example with -1.
void TfrmOption::LoadFrom(const TOutputForm& f) {
  mmoAVFileInfo_->setPlainText(Qs(f.mmoAVFileInfo));
  SelectRadio(grpFormats_, f.grpFormats);
  SelectRadio(grpNorm_, f.grpNorm);
  SelectRadio(grpAudioChannels_, f.grpAudioChannels);
  SelectRadio(grpAudioSampleRate_, f.grpAudioSampleRate);
  SelectRadio(grpFrameRate_, f.grpFrameRate);
  SelectRadio(grpAspectRatio_, f.grpAspectRatio);
  SelectRadio(grpAudioCodec_, f.grpAudioCodec);
  SelectRadio(grpVideoCodec_, f.grpVideoCodec);
  cboFrameSize_->setText(Qs(f.cboFrameSize));
  edtVideoBitRate_->setText(Qs(f.edtVideoBitRate));
  edtAudioBitRate_->setText(Qs(f.edtAudioBitRate));
  edtOutPath_->setText(Qs(f.edtOutPath));
  for (const auto& [name, field] : kChecks) findChild<QCheckBox*>(name)->setChecked(f.*field);
  // The text is set whether or not the box is enabled, so the values of switched-off options stay
  // visible.
  for (const auto& [name, field] : kSwitchedEdits) EditBox(name)->setText(Qs(f.*field));
  for (const auto& [name, field] : kSliders) findChild<QSlider*>(name)->setValue(f.*field);
  lblPTS_->setText(Qs(ClipPositionText(f)));
  edtStartTime_->setText(Qs(f.edtStartTime));
  edtEndTime_->setText(Qs(f.edtEndTime));
  // Disabling keeps the checked state, so StoreInto still returns the loaded value when the user
  // cannot change it.
  chkCutClip_->setEnabled(f.chkCutClipEnabled);
}

// checkedId gives the item index, or -1 when nothing is checked. An index outside its list
// therefore does not survive a round trip: with 5 items, 7 loads as no choice and comes back as
// -1.
void TfrmOption::StoreInto(TOutputForm& f) const {
  f.grpFormats = grpFormats_->checkedId();
  f.grpNorm = grpNorm_->checkedId();
  f.grpAudioChannels = grpAudioChannels_->checkedId();
  f.grpAudioSampleRate = grpAudioSampleRate_->checkedId();
  f.grpFrameRate = grpFrameRate_->checkedId();
  f.grpAspectRatio = grpAspectRatio_->checkedId();
  f.grpAudioCodec = grpAudioCodec_->checkedId();
  f.grpVideoCodec = grpVideoCodec_->checkedId();
  f.cboFrameSize = Ss(cboFrameSize_->text());
  f.edtVideoBitRate = Ss(edtVideoBitRate_->text());
  f.edtAudioBitRate = Ss(edtAudioBitRate_->text());
  for (const auto& [name, field] : kChecks) f.*field = findChild<QCheckBox*>(name)->isChecked();
  // Stored as text, without parsing, also when the check box is off; the flag stored through
  // kChecks tells whether the option was chosen.
  for (const auto& [name, field] : kSwitchedEdits) f.*field = Ss(EditBox(name)->text());
  for (const auto& [name, field] : kSliders) f.*field = findChild<QSlider*>(name)->value();
}

// The form is filled before exec, and a cancelled dialog returns before StoreInto, so the caller's
// state then stays untouched. The dialog lives on the stack, which is why its values are copied
// out before returning.
bool TfrmOption::Edit(QWidget* owner, TOutputForm& form) {
  TfrmOption dlg(owner);
  dlg.LoadFrom(form);
  if (dlg.exec() != QDialog::Accepted) return false;
  dlg.StoreInto(form);
  return true;
}
