/*
 * The batch-address dialog, with two modes: generating a series into a list, or pasting addresses
 * into a text box. Generating runs on the main thread and handles window events in between, so
 * StopGenerating carries the Stop, Cancel or close action into the running loop; it is true
 * whenever no series is running. The list widget itself is the store of generated rows: deleting
 * and downloading both read them back from it. Download passes the rows of the current mode to
 * HandRowsToAddDialog and then closes the window.
 */
#include "app/shell/gui/batch_urls_win.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/shell/batch_urls.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_texts.h"

// Signals are connected at the very end, after all controls exist, because the handlers use
// buttons created late and the initial values should not trigger them.
TAddPatchTasksWin::TAddPatchTasksWin(QWidget* parent) : QDialog(parent) {
  setObjectName("AddPatchTasksWin");
  setWindowTitle("Add batch URLs");
  auto* v = new QVBoxLayout(this);
  auto* modes = new QHBoxLayout;
  generate_mode_ = new QRadioButton(Qs(TxtAddGenerateMultiURLs), this);
  generate_mode_->setObjectName("RButBatchMode1");
  input_mode_ = new QRadioButton(Qs(TxtAddInputMultiURLs), this);
  input_mode_->setObjectName("RButBatchMode2");
  modes->addWidget(generate_mode_);
  modes->addWidget(input_mode_);
  v->addLayout(modes);

  rule_panel_ = new QWidget(this);
  rule_panel_->setObjectName("RuleBatchPanel");
  auto* grid = new QGridLayout(rule_panel_);
  first_url_ = new QLineEdit(rule_panel_);
  first_url_->setObjectName("FirstUrl");
  end_url_ = new QLineEdit(rule_panel_);
  end_url_->setObjectName("EndUrl");
  grid->addWidget(new QLabel("URL:", rule_panel_), 0, 0);
  grid->addWidget(first_url_, 0, 1);
  grid->addWidget(new QLabel("+ * +", rule_panel_), 0, 2);
  grid->addWidget(end_url_, 0, 3);
  // Radio buttons exclude each other per parent widget. These two belong to rule_panel_ and the
  // mode pair to the dialog, so the choices stay independent; moving one to the other parent would
  // mix them.
  number_mode_ = new QRadioButton(Qs(TxtAddDigit), rule_panel_);
  number_mode_->setObjectName("RButtNumber");
  number_mode_->setChecked(true);
  // At most 18 digits always fit into 64 bits. An empty field or a lone minus also passes, and
  // toLongLong then gives 0.
  auto* integer = new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,18}"), this);
  start_number_ = new QLineEdit("0", rule_panel_);
  start_number_->setObjectName("StartNumber");
  start_number_->setValidator(integer);
  end_number_ = new QLineEdit("0", rule_panel_);
  end_number_->setObjectName("EndNumber");
  end_number_->setValidator(integer);
  number_long_ = new QSpinBox(rule_panel_);
  number_long_->setObjectName("NumberLong");
  // The minimum number of digits: with 3, the number 7 becomes 007, while 1234 stays whole.
  number_long_->setRange(1, 10);
  grid->addWidget(number_mode_, 1, 0);
  grid->addWidget(new QLabel(Qs(TxtAddFrom), rule_panel_), 1, 1);
  grid->addWidget(start_number_, 1, 2);
  grid->addWidget(new QLabel(Qs(TxtAddTo), rule_panel_), 1, 3);
  grid->addWidget(end_number_, 1, 4);
  grid->addWidget(new QLabel(Qs(TxtAddDigitsCount), rule_panel_), 1, 5);
  grid->addWidget(number_long_, 1, 6);
  char_mode_ = new QRadioButton(Qs(TxtAddLetter), rule_panel_);
  char_mode_->setObjectName("RButtChar");
  start_char_ = new QLineEdit("a", rule_panel_);
  start_char_->setObjectName("StartChar");
  start_char_->setMaxLength(1);
  end_char_ = new QLineEdit("a", rule_panel_);
  end_char_->setObjectName("EndChar");
  end_char_->setMaxLength(1);
  grid->addWidget(char_mode_, 2, 0);
  grid->addWidget(new QLabel(Qs(TxtAddFrom), rule_panel_), 2, 1);
  grid->addWidget(start_char_, 2, 2);
  grid->addWidget(new QLabel(Qs(TxtAddTo), rule_panel_), 2, 3);
  grid->addWidget(end_char_, 2, 4);
  list_ = new QListWidget(rule_panel_);
  list_->setObjectName("BatchUrlList");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view measure one row for all, which matters with thousands of rows.
  list_->setUniformItemSizes(true);
  grid->addWidget(list_, 3, 0, 1, 7);
  label_rate_ = new QLabel(rule_panel_);
  label_rate_->setObjectName("LabelRate");
  grid->addWidget(label_rate_, 4, 0, 1, 7);
  v->addWidget(rule_panel_, 1);
  multi_urls_ = new QPlainTextEdit(this);
  multi_urls_->setObjectName("MultiURLs");
  // Same stretch as the rule panel; only one of the two is visible at a time, so it gets all the
  // spare height.
  v->addWidget(multi_urls_, 1);

  auto* buttons = new QHBoxLayout;
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("ButtStopGene");
  generate_ = new QPushButton(Qs(TxtAddGenerate), this);
  generate_->setObjectName("ButtGeneUrl");
  delete_ = new QPushButton(Qs(TxtBtnDelete), this);
  delete_->setObjectName("ButtDeleteUrl");
  download_ = new QPushButton("Download", this);
  download_->setObjectName("ButtAddTasks");
  auto* cancel = new QPushButton(Qs(TxtBtnCancel), this);
  for (QPushButton* b : {stop_, generate_, delete_, download_, cancel}) buttons->addWidget(b);
  v->addLayout(buttons);

  // Fires when this button is switched on and when it is switched off, so one connection covers
  // both directions.
  connect(generate_mode_, &QRadioButton::toggled, this, [this](bool on) { SetMode(on); });
  connect(first_url_, &QLineEdit::textChanged, this, [this](const QString& t) {
    // Typing during a run must not enable Generate again; SetGenerating does that when the run
    // ends.
    if (StopGenerating) generate_->setEnabled(!t.trimmed().isEmpty());
  });
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { delete_->setEnabled(!list_->selectedItems().isEmpty()); });
  // Only sets the flag; the series ends when its progress callback next returns false.
  connect(stop_, &QPushButton::clicked, this, [this] { StopGenerating = true; });
  connect(generate_, &QPushButton::clicked, this, &TAddPatchTasksWin::ButtGeneUrlClick);
  connect(delete_, &QPushButton::clicked, this, &TAddPatchTasksWin::ButtDeleteUrlClick);
  connect(download_, &QPushButton::clicked, this, &TAddPatchTasksWin::ButtAddTasksClick);
  connect(cancel, &QPushButton::clicked, this, [this] {
    StopGenerating = true;
    reject();
  });
}

// Resets the window for each opening. The list and the pasted text are cleared, but the address
// fields keep what was typed last time, which is why Generate depends on the current text.
void TAddPatchTasksWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  BatchAddMode = true;
  generate_mode_->setChecked(true);
  // Called directly because setChecked emits no signal when the button is already checked.
  SetMode(true);
  list_->clear();
  multi_urls_->clear();
  label_rate_->clear();
  first_url_->setFocus();
  stop_->setEnabled(false);
  generate_->setEnabled(!first_url_->text().trimmed().isEmpty());
  delete_->setEnabled(false);
  download_->setEnabled(true);
}

// Accept, reject and Escape all end here, so the flags are reset however the window closes.
// Setting StopGenerating also ends a series that is still running when the window is closed.
void TAddPatchTasksWin::done(int result) {
  StopGenerating = true;
  BatchAddMode = false;
  QDialog::done(result);
}

// Stop, Generate and Delete only make sense for a series, so they go with the rule panel; Download
// serves both modes.
void TAddPatchTasksWin::SetMode(bool generate) {
  rule_panel_->setVisible(generate);
  for (QPushButton* b : {stop_, generate_, delete_}) b->setVisible(generate);
  multi_urls_->setVisible(!generate);
}

// Disabling Generate also prevents a second run from starting inside the first, since the loop
// handles window events. Delete comes back only if rows are selected.
void TAddPatchTasksWin::SetGenerating(bool on) {
  StopGenerating = !on;
  stop_->setEnabled(on);
  generate_->setEnabled(!on);
  delete_->setEnabled(!on && !list_->selectedItems().isEmpty());
  download_->setEnabled(!on);
}

void TAddPatchTasksWin::FillList(const std::vector<std::string>& rows) {
  list_->clear();
  for (const std::string& r : rows) list_->addItem(Qs(r));
  if (list_->count() > 0) list_->scrollToItem(list_->item(list_->count() - 1));
}

void TAddPatchTasksWin::ButtGeneUrlClick() {
  // Checked before anything is cleared, so a wrong address leaves the previous rows in the list.
  if (!IsBatchHeadAddress(Ss(first_url_->text()))) {
    MessageService().Inform(this, Qs(TxtAddURLErrorNowSupportHTTPFTP));
    first_url_->setFocus();
    return;
  }
  // Must come before the series starts: with StopGenerating still true, the callback would end it
  // after the first row.
  SetGenerating(true);
  list_->clear();
  std::vector<std::string> rows;
  // Rows go to the list, and the window's events run, in steps of a few rows: one step per row
  // would lay the growing list out again for every row.
  size_t shown = 0;
  // `shown` counts the rows already in the list, so each call adds only the new ones.
  auto flush = [this, &rows, &shown] {
    for (; shown < rows.size(); ++shown) list_->addItem(Qs(rows[shown]));
  };
  auto progress = [this, &flush](int64_t done, int64_t total) {
    // A series of 150 rows updates at 64, 128 and 150. A click on Stop is handled inside
    // processEvents, and the same call then returns false.
    if (done % 64 == 0 || done == total) {
      flush();
      label_rate_->setText(Qs(BatchRateText(done, total)));
      QCoreApplication::processEvents();
    }
    return !StopGenerating;
  };
  TBatchResult r;
  if (number_mode_->isChecked()) {
    r = GenerateDigitSeries(Ss(first_url_->text()), Ss(end_url_->text()),
                            start_number_->text().toLongLong(), end_number_->text().toLongLong(),
                            number_long_->value(), rows, progress);
  } else {
    r = GenerateLetterSeries(Ss(first_url_->text()), Ss(end_url_->text()), Ss(start_char_->text()),
                             Ss(end_char_->text()), rows, progress);
  }
  // Adds what the last step left over. A capped series ends at row 10000, but its last step was at
  // 9984, so 16 rows arrive here.
  flush();
  if (list_->count() > 0) list_->scrollToItem(list_->item(list_->count() - 1));
  // Done before the messages below, so the buttons are back to normal while a message is open.
  SetGenerating(false);
  if (r == TBatchResult::FromAboveTo) {
    MessageService().Inform(this, Qs(TxtAddFromCanNotBeBiggerThan));
    (number_mode_->isChecked() ? start_number_ : start_char_)->setFocus();
  } else if (r == TBatchResult::Capped) {
    MessageService().Inform(this, Qs(BatchCappedText));
  }
}

void TAddPatchTasksWin::ButtDeleteUrlClick() {
  std::vector<int32_t> selected;
  // Positions are collected before FillList clears the list, because clearing deletes the items.
  for (QListWidgetItem* item : list_->selectedItems()) selected.push_back(list_->row(item));
  if (selected.empty()) return;
  std::vector<std::string> rows = Rows();
  const int32_t select = DeleteBatchRows(rows, selected);
  FillList(rows);
  // Rebuilding the list drops the selection, so it is set afterwards; -1 means that no row is
  // left.
  if (select >= 0) list_->setCurrentRow(select);
  // An empty list turns Download off; the next run or the next opening turns it on again.
  download_->setEnabled(!rows.empty());
}

std::vector<std::string> TAddPatchTasksWin::Rows() const {
  std::vector<std::string> rows;
  for (int i = 0; i < list_->count(); ++i) rows.push_back(Ss(list_->item(i)->text()));
  return rows;
}

// In input mode the window closes even when no pasted line was accepted. In generate mode it
// closes only after rows were handed over, so an empty list leaves it open.
void TAddPatchTasksWin::ButtAddTasksClick() {
  if (input_mode_->isChecked()) {
    bool capped = false;
    HandRowsToAddDialog(AcceptedInputLines(Ss(multi_urls_->toPlainText()), &capped));
    if (capped) MessageService().Inform(this, Qs(BatchCappedText));
    accept();
    return;
  }
  const std::vector<std::string> rows = Rows();
  if (!rows.empty() && HandRowsToAddDialog(rows)) accept();
}
