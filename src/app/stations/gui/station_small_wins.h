/*
 * Declares four QDialog classes that hold widgets and little else. The group and recorded-file
 * dialogs are used in a fixed order: the opener sets State (and Tree), shows the dialog, and
 * showEvent then loads the fields from it. The search window is driven from outside through
 * SearchLBView, and the log window is filled through LogList(). The accessors hand out the live
 * widgets, which stay owned by their dialog.
 */
#pragma once
// The small windows of the station page: the group dialog, the search window, the recorded-file
// dialog and the log window of a recording. Their decisions are in app/stations/station_windows.h.
#include <QDialog>

#include "app/stations/station_windows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTreeView;
class QTreeWidget;
class TStationTreeModel;

class TLiveBroadcaseGroupWin : public QDialog {
  Q_OBJECT
 public:
  explicit TLiveBroadcaseGroupWin(QWidget* parent = nullptr);
  // Read when the dialog is shown and again on OK, so it must be set before the dialog is shown.
  TGroupDialogState State;
  // Not owned. It is handed to GroupFormOk and must outlive the dialog's use of it.
  StationPageView* Tree = nullptr;
  QLineEdit* NameEdit() const { return name_; }
  QPlainTextEdit* MemoEdit() const { return memo_; }
  QLineEdit* UrlEdit() const { return url_; }
  void ButtOKClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QLineEdit* url_ = nullptr;
};

// Being a SearchLBView as well, it lets the search code read the filters, add results and switch
// the buttons without knowing any widget.
class TSearchLBWin : public QDialog, public SearchLBView {
  Q_OBJECT
 public:
  explicit TSearchLBWin(QWidget* parent = nullptr);
  // The station tree a double-click selects in.
  StationPageView* Tree = nullptr;
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* CommentEdit() const { return comment_; }
  QLineEdit* UrlEdit() const { return url_; }
  QTreeView* Results() const { return results_; }
  TStationTreeModel* ResultsModel() const { return model_; }
  QLabel* Status() const { return status_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* SearchButton() const { return search_; }
  QPushButton* ClearButton() const { return clear_; }

  std::string NameFilter() const override;
  std::string CommentFilter() const override;
  std::string UrlFilter() const override;
  void ClearFilters() override;
  void ClearResults() override;
  void AddResult(int32_t entryNo) override;
  void SetStatusText(const std::string& text) override;
  void SetSearching(bool on) override;
  void ProcessMessages() override;

 private:
  // country_ is a hidden field without a getter; only ClearFilters touches it after construction.
  QLineEdit *name_ = nullptr, *comment_ = nullptr, *url_ = nullptr, *country_ = nullptr;
  QPushButton *clear_ = nullptr, *search_ = nullptr, *stop_ = nullptr;
  QTreeView* results_ = nullptr;
  // Shown by results_; each row holds just an entry number, from which the cell provider makes the
  // texts.
  TStationTreeModel* model_ = nullptr;
  QLabel* status_ = nullptr;
};

class TUpdateLBRecordedFilesMemo : public QDialog {
  Q_OBJECT
 public:
  explicit TUpdateLBRecordedFilesMemo(QWidget* parent = nullptr);
  // Used on show, on OK and whenever the user picks another download mode, so it has to stay valid
  // while the dialog is open.
  TRecordedFileState State;
  QLineEdit* UrlEdit() const { return url_; }
  QComboBox* KindList() const { return kind_; }
  QSpinBox* Threads() const { return threads_; }
  QPlainTextEdit* MemoEdit() const { return memo_; }
  void ButtOKClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // Current field values as one struct, the common input of the show, OK and mode-change steps.
  TRecordedFileForm Form() const;
  QLineEdit* url_ = nullptr;
  QComboBox* kind_ = nullptr;
  QSpinBox* threads_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

class TShowLiveBroadcastLogWin : public QDialog {
  Q_OBJECT
 public:
  explicit TShowLiveBroadcastLogWin(QWidget* parent = nullptr);
  int32_t RecordTaskNo = 0;
  QTreeWidget* LogList() const { return log_; }
  void ButtCopyLogClick();

 protected:
  // Empties the list, so log rows have to be added after the window is shown.
  void showEvent(QShowEvent* e) override;

 private:
  QTreeWidget* log_ = nullptr;
};
