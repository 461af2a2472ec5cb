#pragma once
// "Converter Settings": the audio and video settings of the selected preset. The logic is in
// app/convert/conv_settings.h; this window only carries the controls.
#include <QDialog>

#include <string>

#include "app/convert/conv_settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

class TConvSettingsWin : public QDialog, public ConvSettingsView {
  Q_OBJECT
 public:
  explicit TConvSettingsWin(QWidget* parent = nullptr);

  // The file Save writes into (the preset settings file unless a test says otherwise).
  std::string SettingsPath;

  void FormShow() { ConvSettingsFormShow(*this); }
  void ButtDefaultClick() { ConvSettingsButtDefaultClick(*this); }
  void ButtSaveClick() { ConvSettingsButtSaveClick(*this, SettingsPath); }
  void ButtCancelClick() { ConvSettingsButtCancelClick(*this); }

  // ConvSettingsView
  TConvSettingsControls Controls() const override;
  void SetControls(const TConvSettingsControls& c) override;
  void ShowVideoPanel(bool visible) override;
  void SetOuterHeight(int32_t pixels) override;
  void Close() override { close(); }
  void ShowError(const std::string& text) override;

  QWidget* VideoSettingsPanel() const { return video_panel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QButtonGroup* grpAudioChannels_;
  QCheckBox* chkAudioVolume_;
  QLineEdit* edtAudioVolume_;
  QButtonGroup* grpAudioCodec_;
  QButtonGroup* grpAudioSampleRate_;
  QWidget* video_panel_;
  QButtonGroup* grpVideoCodec_;
  QComboBox* cboFrameSize_;
  QButtonGroup* grpFrameRate_;
  QButtonGroup* grpAspectRatio_;
  QLineEdit* edtVideoBitRate_;
  QLineEdit* edtAudioBitRate_;
};
