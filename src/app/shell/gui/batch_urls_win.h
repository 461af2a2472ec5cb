/*
 * Declares a dialog that offers two ways to a list of addresses: building a series from the rule
 * fields, or taking pasted text. Rows() hands the list's contents out as strings, while FillList
 * takes a whole set of rows in. The accessors return the member pointers as they are, so callers
 * work on the live widgets and not on copies.
 */
#pragma once
// The batch-address window "Add batch URLs": a series generated from a head, a running number
// or letter and a tail, or a pasted list; "Download" hands the addresses to the add-task dialog.
#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QListWidget;
class QWidget;

class TAddPatchTasksWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAddPatchTasksWin(QWidget* parent = nullptr);

  // A plain bool, not an atomic, so only code running on the GUI thread may share it.
  bool StopGenerating = true;

  // Controls by their names, for the tests.
  QLineEdit* FirstUrl() const { return first_url_; }
  QLineEdit* EndUrl() const { return end_url_; }
  QLineEdit* StartNumber() const { return start_number_; }
  QLineEdit* EndNumber() const { return end_number_; }
  QSpinBox* NumberLong() const { return number_long_; }
  QLineEdit* StartChar() const { return start_char_; }
  QLineEdit* EndChar() const { return end_char_; }
  QRadioButton* NumberMode() const { return number_mode_; }
  QRadioButton* CharMode() const { return char_mode_; }
  QRadioButton* InputMode() const { return input_mode_; }
  QPlainTextEdit* MultiUrls() const { return multi_urls_; }
  QLabel* LabelRate() const { return label_rate_; }
  QPushButton* GenerateButton() const { return generate_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* DownloadButton() const { return download_; }
  std::vector<std::string> Rows() const;

  void ButtGeneUrlClick();
  void ButtDeleteUrlClick();
  void ButtAddTasksClick();

 protected:
  void showEvent(QShowEvent* event) override;
  // QDialog sends both accept() and reject() through done(), so this one override sees either
  // ending.
  void done(int result) override;

 private:
  void SetMode(bool generate);
  void SetGenerating(bool on);
  void FillList(const std::vector<std::string>& rows);

  QRadioButton* generate_mode_ = nullptr;
  QRadioButton* input_mode_ = nullptr;
  QWidget* rule_panel_ = nullptr;
  QLineEdit* first_url_ = nullptr;
  QLineEdit* end_url_ = nullptr;
  // A second choice beside generate_mode_ and input_mode_. Qt makes radio buttons with the same
  // parent exclude each other, so the two pairs need separate parents or button groups.
  QRadioButton* number_mode_ = nullptr;
  QRadioButton* char_mode_ = nullptr;
  QLineEdit* start_number_ = nullptr;
  QLineEdit* end_number_ = nullptr;
  QSpinBox* number_long_ = nullptr;
  QLineEdit* start_char_ = nullptr;
  QLineEdit* end_char_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* label_rate_ = nullptr;
  QPlainTextEdit* multi_urls_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* generate_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* download_ = nullptr;
};
