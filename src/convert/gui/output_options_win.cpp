/*
 * Shows part of a TOutputForm in a modal dialog and copies the edited values back. Edit runs the
 * whole cycle: it builds the dialog, fills it with LoadFrom, waits for the user and calls
 * StoreInto only after OK, so any other way of closing leaves the form as it was. Radio choices
 * travel as button ids, which the form keeps as item indexes, so the order of the item tables is
 * part of the form's meaning.
 */
#include "convert/gui/output_options_win.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "convert/gui/radio_groups.h"
#include "dialogs/message_service.h"
#include "dialogs/ok_cancel.h"

TfrmOption::TfrmOption(QWidget* parent) : QDialog(parent) {
  setObjectName("frmOption");
  setWindowTitle("Output Options");
  auto* box = new QVBoxLayout(this);
  mmoAVFileInfo_ = new QPlainTextEdit(this);
  mmoAVFileInfo_->setObjectName("mmoAVFileInfo");
  mmoAVFileInfo_->setReadOnly(true);
  box->addWidget(mmoAVFileInfo_);
  grpFormats_ = AddRadioGroup(this, "grpFormats", "Output Formats", RadioItems(TOutputFormats), 6);
  grpNorm_ = AddRadioGroup(this, "grpNorm", "Norm(VCD/SVCD/DVD)", RadioItems(TNormItems), 3);
  grpAudioChannels_ = AddRadioGroup(this, "grpAudioChannels", "Audio Channel", RadioItems(TAudioChannelItems), 3);
  grpAudioSampleRate_ =
      AddRadioGroup(this, "grpAudioSampleRate", "Audio Sample Rate (Hz)", RadioItems(TSampleRateItems), 5);
  grpFrameRate_ = AddRadioGroup(this, "grpFrameRate", "Video Frame Rate (FPS)", RadioItems(TFrameRateItems), 5);
  grpAspectRatio_ = AddRadioGroup(this, "grpAspectRatio", "Aspect Ratio", RadioItems(TAspectRatioItems), 5);
  grpAudioCodec_ = AddRadioGroup(this, "grpAudioCodec", "Audio Encoder", RadioItems(TAudioCodecItems), 5);
  grpVideoCodec_ = AddRadioGroup(this, "grpVideoCodec", "Video Encoder", RadioItems(TVideoCodecItems), 4);
  auto* fields = new QFormLayout;
  // Each call appends one labelled row, so the call order below is the order on screen. The object
  // name matches the form field that the edit box shows.
  auto edit = [this, fields](const char* name, const char* label) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    fields->addRow(label, e);
    return e;
  };
  cboFrameSize_ = edit("cboFrameSize", "Video Frame Size");
  edtVideoBitRate_ = edit("edtVideoBitRate", "Video Bit Rate");
  edtAudioBitRate_ = edit("edtAudioBitRate", "Audio Bit Rate");
  edtOutPath_ = edit("edtOutPath", "Output Folder");
  // Display only, which is why StoreInto doesn't copy this field back.
  edtOutPath_->setReadOnly(true);
  box->addLayout(fields);
  chkOverwrite_ = new QCheckBox("Overwrite Existing File", this);
  chkOverwrite_->setObjectName("chkOverwrite");
  box->addWidget(chkOverwrite_);
  QPushButton* ok = AddOkCancelButtons(this, box);
  // accept() closes the dialog and makes exec() return Accepted, the one result on which Edit
  // stores the values.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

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
  chkOverwrite_->setChecked(f.chkOverwrite);
}

// Must cover the same fields as LoadFrom, apart from the two read-only ones. A group with no
// button checked gives -1, and the texts are taken over without a number or range check here.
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
  f.chkOverwrite = chkOverwrite_->isChecked();
}

bool TfrmOption::Edit(QWidget* owner, TOutputForm& form) {
  // The dialog lives on the stack. exec() runs its own event loop until the dialog closes, so the
  // form must stay alive that long.
  TfrmOption dlg(owner);
  dlg.LoadFrom(form);
  if (dlg.exec() != QDialog::Accepted) return false;
  dlg.StoreInto(form);
  return true;
}
