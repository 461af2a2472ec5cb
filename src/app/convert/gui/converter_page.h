#pragma once
// The Qt side of the converter: the window view of TConverter (message boxes, the read box,
// the test memo), the converter page and the converter information panel. The main window
// places the page and the panel and forwards the converter's messages to TConverter.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/convert/converter_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TConvSettingsWin;
class TReadFileInfoWin;

class TQtConverterView : public ConverterView {
 public:
  explicit TQtConverterView(QWidget* owner) : owner_(owner) {}
  ~TQtConverterView() override;
  std::function<void(int32_t)> OnRefreshTask;
  std::function<void(int32_t)> OnAddTaskNode;
  std::function<bool(TOutputForm&)> OnShowOutputOptions;
  QPlainTextEdit* Memo = nullptr;  // the test menu's memo

  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void RefreshTask(int32_t taskNo) override;
  void AddTaskNode(int32_t taskNo) override;
  void OpenReadInfoBox(bool visible) override;
  void SetReadInfoProgress(int32_t percent, const std::string& fileName) override;
  void CloseReadInfoBox() override;
  void AddMemoLine(const std::string& line) override;
  bool ShowOutputOptions(TOutputForm& form) override;
  // The box of the message being handled (nullptr outside one).
  TReadFileInfoWin* ReadBox() const { return box_; }
  // Visible state of the last box, and how many were opened.
  bool LastBoxShown = false;
  int BoxesOpened = 0;

 private:
  QWidget* owner_;
  TReadFileInfoWin* box_ = nullptr;
};

// The converter page: target box, settings, destination, overwrite and the job list.
class TConverterPage : public QWidget {
  Q_OBJECT
 public:
  TConverterPage(ConverterView& view, TConvSettingsWin& settings, QWidget* parent = nullptr);

  void ButtTargetFmtSettingsClick();
  void ButtSelDestFolderClick();
  void ButtConvOpenFolderClick();
  void ConvFmtNewListSelect(int row);

  QComboBox* ConvFmtNewList() const { return fmt_list_; }
  QCheckBox* SaveSameFolder() const { return same_folder_; }
  QLineEdit* OutPathBox() const { return out_path_; }
  QCheckBox* Overwrite() const { return overwrite_; }
  QTreeWidget* ConvertList() const { return list_; }

 private:
  ConverterView& view_;
  TConvSettingsWin& settings_;
  QComboBox* fmt_list_;
  QCheckBox* same_folder_;
  QLineEdit* out_path_;
  QCheckBox* overwrite_;
  QTreeWidget* list_;
};

// The converter information panel beside the task list.
class TConverterInfoPanel : public QWidget {
  Q_OBJECT
 public:
  TConverterInfoPanel(ConverterView& view, QWidget* parent = nullptr);

  // First show of the main window: builds the presets, fills the target box and sets the
  // controls from the settings.
  void FirstShow();
  void ConvertFmtNewListSelect(int row);
  void ButtGLSelDestFolderClick();
  void ButtGLConvOpenFolderClick();

  QCheckBox* NeedConvertBox() const { return need_convert_; }
  QComboBox* ConvertFmtNewList() const { return fmt_list_; }
  QLabel* ConvFmtImage() const { return image_; }
  QCheckBox* SaveSameFolder() const { return same_folder_; }
  QLineEdit* OutputPathBox() const { return out_path_; }

 private:
  void ShowPresetImage();

  ConverterView& view_;
  QCheckBox* need_convert_;
  QComboBox* fmt_list_;
  QLabel* image_;
  QCheckBox* same_folder_;
  QLineEdit* out_path_;
};

// "Select local files to convert": the open dialog (several files), then the files join the
// task list as finished local-file tasks.
void PMenuGlintorfConvertLocalFilesClick(QWidget* owner, TConverter& converter);
// Test menu "Convert Demo" / "Add Files To Convert" and "Start".
void AddFilesToConvert1Click(QWidget* owner, TConverter& converter);
void Start1Click(TConverter& converter);
