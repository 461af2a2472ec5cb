#pragma once
// "Output Options": the output-options form shown by the test menu's demo. Jobs never show it;
// they fill TOutputForm directly. Every control shows and stores its field of the form state;
// the clip controls only show the clip state (nothing decodes frames for the preview here).
#include <QDialog>

#include "app/convert/converter_page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

class TfrmOption : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmOption(QWidget* parent = nullptr);
  void LoadFrom(const TOutputForm& form);
  void StoreInto(TOutputForm& form) const;
  // Shows the form modally over the state; true (and the state updated) on OK.
  static bool Edit(QWidget* owner, TOutputForm& form);

 private:
  // A check box with the edit boxes it switches on ("0" each unless given).
  QCheckBox* CheckWithEdits(QGridLayout* grid, int row, const char* name, const QString& caption,
                            std::initializer_list<std::pair<const char*, const char*>> edits);
  // A check box with its -100..100 slider and a "Reset" button.
  void CheckWithSlider(QGridLayout* grid, int row, const char* name, const char* slider, const QString& caption);
  QCheckBox* Check(QLayout* layout, const char* name, const QString& caption);
  QLineEdit* EditBox(const char* name) const;

  QPlainTextEdit* mmoAVFileInfo_;
  QButtonGroup *grpFormats_, *grpNorm_, *grpAudioChannels_, *grpAudioSampleRate_;
  QButtonGroup *grpFrameRate_, *grpAspectRatio_, *grpAudioCodec_, *grpVideoCodec_;
  QLineEdit *cboFrameSize_, *edtVideoBitRate_, *edtAudioBitRate_, *edtOutPath_;
  QComboBox* cboFrameSize1_;
  QCheckBox* chkCutClip_;
  QSlider* TrackBar1_;
  QLabel* lblPTS_;
  QLineEdit *edtStartTime_, *edtEndTime_;
  QCheckBox* chkOverwrite_;
};
