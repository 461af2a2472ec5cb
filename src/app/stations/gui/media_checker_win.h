/*
 * Both dialogs here are passive views: the override methods read or change widgets on behalf of
 * code that sees only the abstract interfaces. Values pass as plain strings, integers and row
 * structs, so that code needs no Qt types. The checker window serves two interfaces at once, one
 * for its own decisions and one for results pushed from the main window. The address window holds
 * a reference to the checker window and therefore depends on it for its whole life.
 */
#pragma once
// The streaming checker window and its metafile address window. Their decisions are in
// app/stations/media_checker.h; the main window forwards the checker's view requests here.
#include <QDialog>

#include "app/stations/media_checker.h"
#include "view/main_view.h"

// Forward declarations are enough because this header only stores and returns pointers. A source
// file that calls into one of these widgets must include its Qt header itself.
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QTreeWidget;
class QWidget;

// QDialog has to stay the first base: Qt's moc requires the QObject-derived class to come first in
// a multiple inheritance list, and the two interfaces are plain classes after it.
class TMediaCheckerWin : public QDialog, public MediaCheckerView, public CheckerRequests {
  Q_OBJECT
 public:
  explicit TMediaCheckerWin(QWidget* parent = nullptr);
  MediaCheckerState State;
  MediaCheckerActions Actions;
  // Opens the metafile address window ("URLs").
  std::function<void()> ShowMetaUrls;

  // The accessors from here to LogListView return the window's own widgets, not copies, so a
  // change made through them shows at once. Callers must not delete what they get.
  QLineEdit* DownURL() const { return down_url_; }
  QPushButton* ButtCheck() const { return check_; }
  QLabel* LabelStatusInfo() const { return status_; }
  QPushButton* ButtDispURLsinMetaFile() const { return urls_; }
  QLabel* LabelTimeLength() const { return time_; }
  QLabel* LabelSize() const { return size_; }
  QLabel* LabelLive() const { return live_; }
  QWidget* SelDownloadFileCountPanel() const { return count_panel_; }
  QSpinBox* FilesCountEdit() const { return files_count_; }
  QLabel* LabelAverageTimeLength() const { return average_; }
  QGroupBox* GBoxRange() const { return range_box_; }
  QGroupBox* BGoxStatus() const { return status_box_; }
  QTimeEdit* StartTime() const { return start_; }
  QTimeEdit* EndTime() const { return end_; }
  QPushButton* ButtAdd() const { return add_; }
  QPushButton* ButtMultiFiles() const { return multi_; }
  QPushButton* ButtDelete() const { return delete_; }
  QPushButton* ButtDownloadSelectedRange() const { return download_; }
  QTreeWidget* RangeList() const { return ranges_; }
  QTreeWidget* LogListView() const { return log_; }

  // MediaCheckerView
  std::string DownUrlText() const override;
  void SetDownUrlText(const std::string& text) override;
  void SetCheckCaption(const std::string& caption) override;
  void SetCheckEnabled(bool enabled) override;
  void SetStatusText(const std::string& text) override;
  void SetStatusBoxCaption(const std::string& text) override;
  void SetUrlsButtonVisible(bool visible) override;
  void SetFileCountPanelVisible(bool visible) override;
  void SetInfoTexts(const std::string& time, const std::string& size, const std::string& live) override;
  void SetAverageText(const std::string& text) override;
  int32_t FilesCount() const override;
  void SetFilesCount(int32_t count) override;
  void SetRangeBoxCaption(const std::string& text) override;
  int64_t StartTimeMs() const override;
  int64_t EndTimeMs() const override;
  void ResetTimes() override;
  void SetAddEnabled(bool enabled) override;
  void ClearRanges() override;
  void AppendRange(const TCheckerRange& row) override;
  int32_t RangeCount() const override;
  // Returns the rows by value, so the caller may go on to clear or delete ranges without upsetting
  // the list it is working through.
  std::vector<TCheckerRange> CheckedRanges() const override;
  void DeleteSelectedRanges() override;
  void SetDownloadRangesEnabled(bool enabled) override;
  bool DownloadImmediately() const override;
  void ShowMessage(const std::string& text) override;
  void CloseWindow() override;

  // CheckerRequests (main thread, from the main window)
  void EnableCheckerButton() override;
  void SetCheckerButtonCaption(const std::string& caption) override;
  void SetCheckerStatus(const std::string& text) override;
  // Duration and size are 64-bit: a signed 32-bit size would stop at 2,147,483,647 bytes, just
  // under 2 GiB.
  void ShowCheckResult(int32_t checkNo, int64_t durationMs, int64_t size, bool live) override;
  void ShowMetafileUrlsButton() override;
  // A row of the check task's log (hidden list).
  void AppendLogRow(const std::string& time, const std::string& text, int32_t image);

 protected:
  void showEvent(QShowEvent* e) override;
  // QDialog sends accept(), reject() and the window's close button through done(), so this one
  // override sees each of these ways of closing.
  void done(int r) override;

 private:
  QLineEdit* down_url_ = nullptr;
  QPushButton *check_ = nullptr, *urls_ = nullptr, *add_ = nullptr, *multi_ = nullptr, *delete_ = nullptr,
              *download_ = nullptr;
  QLabel *status_ = nullptr, *time_ = nullptr, *size_ = nullptr, *live_ = nullptr, *average_ = nullptr;
  QWidget* count_panel_ = nullptr;
  QSpinBox* files_count_ = nullptr;
  QGroupBox *range_box_ = nullptr, *status_box_ = nullptr;
  QTimeEdit *start_ = nullptr, *end_ = nullptr;
  QTreeWidget *ranges_ = nullptr, *log_ = nullptr;
  // The inline "class" keyword declares QCheckBox in the enclosing namespace, which is why it is
  // absent from the forward declarations above.
  class QCheckBox* immediately_ = nullptr;
};

class TDispURLinMetaFilesWin : public QDialog, public MetaUrlsView {
  Q_OBJECT
 public:
  TDispURLinMetaFilesWin(TMediaCheckerWin& checker, QWidget* parent = nullptr);
  QTreeWidget* URLsList() const { return list_; }
  QPushButton* ButtCheck() const { return continue_; }
  void ButtCheckClick();
  void CopyClick();

  void SetRows(const std::vector<std::string>& urls) override;
  std::vector<std::string> SelectedUrls() const override;
  void SetContinueEnabled(bool enabled) override;
  void CopyText(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void CloseWindow() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // Held by reference, so it can be neither null nor reseated: the checker window must outlive
  // this dialog.
  TMediaCheckerWin& checker_;
  QTreeWidget* list_ = nullptr;
  QPushButton* continue_ = nullptr;
};
