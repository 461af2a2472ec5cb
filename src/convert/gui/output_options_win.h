#pragma once
// "Output Options": the output-options form shown by the test menu's demo. Jobs never show it;
// they fill TOutputForm directly. The filter, crop, pad, clip and hook settings keep the
// values the form state already holds.
#include <QDialog>

#include "convert/ffmpeg_options.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

class TfrmOption : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmOption(QWidget* parent = nullptr);
  void LoadFrom(const TOutputForm& form);
  void StoreInto(TOutputForm& form) const;
  // Shows the form modally over the state; true (and the state updated) on OK.
  static bool Edit(QWidget* owner, TOutputForm& form);

 private:
  QPlainTextEdit* mmoAVFileInfo_;
  QButtonGroup *grpFormats_, *grpNorm_, *grpAudioChannels_, *grpAudioSampleRate_;
  QButtonGroup *grpFrameRate_, *grpAspectRatio_, *grpAudioCodec_, *grpVideoCodec_;
  QLineEdit *cboFrameSize_, *edtVideoBitRate_, *edtAudioBitRate_, *edtOutPath_;
  QCheckBox* chkOverwrite_;
};
