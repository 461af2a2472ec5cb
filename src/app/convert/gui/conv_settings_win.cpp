/*
 * Lays out the converter settings dialog and translates between its widgets and
 * TConvSettingsControls. SetControls fills the widgets and Controls reads them back, with numbers
 * typed by the user passed on as unchecked text. The video settings sit in a panel of their own,
 * so they can be hidden together for an audio preset while the window height is changed to suit.
 */
#include "app/convert/gui/conv_settings_win.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/convert/converter_page.h"
#include "app/convert/gui/radio_groups.h"
#include "app/shell/gui/message_service.h"


TConvSettingsWin::TConvSettingsWin(QWidget* parent) : QDialog(parent) {
  setObjectName("ConvSettingsWin");
  setWindowTitle("Converter Settings");
  SettingsPath = ConvSettingsFilePath();
  auto* box = new QVBoxLayout(this);

  grpAudioChannels_ = AddRadioGroup(this, "grpAudioChannels", "Audio Channel", RadioItems(TConvertItems::AudioChannels), 3);
  auto* volumeRow = new QHBoxLayout;
  chkAudioVolume_ = new QCheckBox("Adjust Volume", this);
  chkAudioVolume_->setObjectName("chkAudioVolume");
  edtAudioVolume_ = new QLineEdit("256", this);
  edtAudioVolume_->setObjectName("edtAudioVolume");
  edtAudioVolume_->setToolTip("256=normal");
  // The box starts disabled to match the unticked check box: toggled is emitted only on a change,
  // so the connection below does not set the first state.
  edtAudioVolume_->setEnabled(false);
  // The volume can be typed while "Adjust Volume" is ticked, as in the output options.
  connect(chkAudioVolume_, &QCheckBox::toggled, edtAudioVolume_, &QLineEdit::setEnabled);
  volumeRow->addWidget(chkAudioVolume_);
  volumeRow->addWidget(edtAudioVolume_);
  box->addLayout(volumeRow);
  grpAudioCodec_ = AddRadioGroup(this, "grpAudioCodec", "Audio Encoder", RadioItems(TConvertItems::AudioCodecs), 5);
  grpAudioSampleRate_ = AddRadioGroup(this, "grpAudioSampleRate", "Audio Sample Rate (Hz)", RadioItems(TConvertItems::SampleRates), 5);

  // Hiding this panel hides every video group at once. Hidden widgets keep their contents, and
  // Controls reads them all the same, so the values of an audio preset's video fields survive a
  // round trip through the dialog.
  video_panel_ = new QWidget(this);
  video_panel_->setObjectName("VideoSettingsPanel");
  auto* vbox = new QVBoxLayout(video_panel_);
  // Without margins of its own, the panel lines its groups up with the audio groups above.
  vbox->setContentsMargins(0, 0, 0, 0);
  grpVideoCodec_ = AddRadioGroup(video_panel_, "grpVideoCodec", "Video Encoder", RadioItems(TConvertItems::VideoCodecs), 4);
  auto* sizeGroup = new QGroupBox("Video Frame Size", video_panel_);
  auto* sizeBox = new QHBoxLayout(sizeGroup);
  cboFrameSize_ = new QComboBox(sizeGroup);
  cboFrameSize_->setObjectName("cboFrameSize");
  // The list only offers suggestions: a size that is not in it can be typed, and Controls passes
  // on the text as it stands.
  cboFrameSize_->setEditable(true);
  for (int32_t i = 0; i < ConvSettingsFrameSizeQuan; ++i) cboFrameSize_->addItem(ConvSettingsFrameSizes[i]);
  cboFrameSize_->setEditText("Auto");
  sizeBox->addWidget(cboFrameSize_);
  vbox->addWidget(sizeGroup);
  grpFrameRate_ = AddRadioGroup(video_panel_, "grpFrameRate", "Video Frame Rate (FPS)", RadioItems(TConvertItems::FrameRates), 5);
  grpAspectRatio_ = AddRadioGroup(video_panel_, "grpAspectRatio", "Aspect Ratio", RadioItems(TConvertItems::AspectRatios), 5);
  auto* rates = new QGroupBox("Bit Rate (Kbps)", video_panel_);
  auto* rateBox = new QHBoxLayout(rates);
  edtVideoBitRate_ = new QLineEdit("200", rates);
  edtVideoBitRate_->setObjectName("edtVideoBitRate");
  edtAudioBitRate_ = new QLineEdit("64", rates);
  edtAudioBitRate_->setObjectName("edtAudioBitRate");
  rateBox->addWidget(new QLabel("Video Bit Rate", rates));
  rateBox->addWidget(edtVideoBitRate_);
  rateBox->addWidget(new QLabel("Audio Bit Rate", rates));
  rateBox->addWidget(edtAudioBitRate_);
  vbox->addWidget(rates);
  box->addWidget(video_panel_);
  // The stretch takes up spare height, so the line and the buttons stay at the bottom of the
  // fixed-height window.
  box->addStretch(1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  box->addWidget(line);
  auto* buttons = new QHBoxLayout;
  auto* def = new QPushButton("Default", this);
  def->setObjectName("ButtDefault");
  auto* save = new QPushButton("Save", this);
  save->setObjectName("ButtSave");
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtCancel");
  buttons->addStretch(1);
  buttons->addWidget(def);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  box->addLayout(buttons);
  connect(def, &QPushButton::clicked, this, [this] { ButtDefaultClick(); });
  connect(save, &QPushButton::clicked, this, [this] { ButtSaveClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { ButtCancelClick(); });
}

// FormShow runs at every show event and before the base class handles it, so the dialog is
// prepared before it appears.
void TConvSettingsWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

TConvSettingsControls TConvSettingsWin::Controls() const {
  TConvSettingsControls c;
  // checkedId gives -1 when no button of the group is checked, so the numeric choices can hold -1
  // as well as a button's id.
  c.AudioChannel = grpAudioChannels_->checkedId();
  c.AdjustVolume = chkAudioVolume_->isChecked();
  c.Volume = Ss(edtAudioVolume_->text());
  c.AudioCodec = grpAudioCodec_->checkedId();
  c.SampleRate = grpAudioSampleRate_->checkedId();
  c.VideoCodec = grpVideoCodec_->checkedId();
  c.FrameSize = Ss(cboFrameSize_->currentText());
  c.FrameRate = grpFrameRate_->checkedId();
  c.AspectRatio = grpAspectRatio_->checkedId();
  c.VideoBitRate = Ss(edtVideoBitRate_->text());
  c.AudioBitRate = Ss(edtAudioBitRate_->text());
  return c;
}

void TConvSettingsWin::SetControls(const TConvSettingsControls& c) {
  SelectRadio(grpAudioChannels_, c.AudioChannel);
  // Changing the tick emits toggled, which enables or disables the volume box, so no separate call
  // is needed. If the tick does not change, the box already has the right state.
  chkAudioVolume_->setChecked(c.AdjustVolume);
  edtAudioVolume_->setText(Qs(c.Volume));
  SelectRadio(grpAudioCodec_, c.AudioCodec);
  SelectRadio(grpAudioSampleRate_, c.SampleRate);
  SelectRadio(grpVideoCodec_, c.VideoCodec);
  // Setting the text instead of choosing a list entry also shows a stored size that the list does
  // not contain.
  cboFrameSize_->setEditText(Qs(c.FrameSize));
  SelectRadio(grpFrameRate_, c.FrameRate);
  SelectRadio(grpAspectRatio_, c.AspectRatio);
  edtVideoBitRate_->setText(Qs(c.VideoBitRate));
  edtAudioBitRate_->setText(Qs(c.AudioBitRate));
}

void TConvSettingsWin::ShowVideoPanel(bool visible) { video_panel_->setVisible(visible); }

// A fixed height sets minimum and maximum together, so the user can change only the width. A later
// call replaces both limits, which lets the same dialog switch between the audio height of 240 and
// the video height of 470.
void TConvSettingsWin::SetOuterHeight(int32_t pixels) {
  setFixedHeight(pixels);
}

void TConvSettingsWin::ShowError(const std::string& text) { MessageService().Inform(this, Qs(text)); }
