/*
 * Runs the property dialog of a live station: the tabs are built in code, and a TStationForm
 * carries the values between the widgets and the station logic. On each show StationFormShow
 * prepares a form that Load paints; Form reads the widgets back for live checks, for the URL rule
 * preview and for OK. State is shared with those logic calls and remembers facts such as a
 * hand-typed file name. The filling_ flag marks changes made by the code itself, so that the
 * handlers which test it stay quiet. Register gives each control a name, by which StationFormOk
 * can point to the one that needs attention.
 */
#include "app/stations/gui/station_info_win.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"
#include "app/shell/window_services.h"

TLiveBroadcaseInfowin::TLiveBroadcaseInfowin(QWidget* parent) : QDialog(parent) {
  setObjectName("LiveBroadcaseInfowin");
  setWindowTitle("Properties");
  auto* box = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  Register(pages_, "LiveBroadcasePageControl");
  box->addWidget(pages_);
  // The order of the tabs is their page number: StationPage::General and the Page returned by
  // StationFormOk are used directly as tab indexes.
  pages_->addTab(BuildGeneralTab(), "General");
  pages_->addTab(BuildScheduleTab(), "Schedule");
  pages_->addTab(BuildAdvancedTab(), "Advanced");
  pages_->addTab(BuildUrlRuleTab(), QString::fromStdString(TxtStaURLRule));
  box->addLayout(BuildButtons());
  // Wiring comes last because it connects controls from all the tabs, and so that building them
  // does not set off the handlers.
  WireControls();
}

// Connects the live reactions. The choice of signal matters: textEdited fires only for the user's
// typing, while textChanged also fires for setText.
void TLiveBroadcaseInfowin::WireControls() {
  // Each keystroke in the URL lets LiveBroadcaseLocationChange adjust a copy of the form, from
  // which only the file name and the stream kind go back to the widgets. The kind now shown is
  // also noted in State.
  connect(url_, &QLineEdit::textEdited, this, [this] {
    if (filling_) return;
    TStationForm f = Form();
    LiveBroadcaseLocationChange(f, State);
    filling_ = true;
    file_->setText(QString::fromStdString(f.FileName));
    kind_->setCurrentIndex(f.StreamKind);
    State.PrevStreamKind = static_cast<uint8_t>(f.StreamKind);
    filling_ = false;
  });
  connect(url_, &QLineEdit::editingFinished, this, [this] {
    // Trimming waits until the user leaves the field or presses Enter, so spaces do not vanish
    // while typing. setText does not emit textEdited, so the file name is not worked out again.
    if (!url_->text().isEmpty()) url_->setText(url_->text().trimmed());
  });
  // The signal arrives after the tab has already changed, so a refusal has to switch back to
  // last_page_. Going to the General page is allowed in any case, since the user needs it to
  // correct the input.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
    if (filling_) return;
    const std::string refusal = PageChangeRefusal(Form());
    if (!refusal.empty() && page != StationPage::General) {
      // Without the flag, switching back would enter this handler again.
      filling_ = true;
      pages_->setCurrentIndex(last_page_);
      filling_ = false;
      MessageService().Inform(this, QString::fromStdString(refusal));
      url_->setFocus();
      return;
    }
    last_page_ = page;
  });
  // activated reports only a choice by the user, so setting the index from code does not ask
  // again. After a refusal the box takes the kind that the call left in the form.
  connect(kind_, &QComboBox::activated, this, [this] {
    TStationForm f = Form();
    const std::string refusal = DownloadStreamFlagChange(f, State);
    if (refusal.empty()) return;
    kind_->setCurrentIndex(f.StreamKind);
    MessageService().Inform(this, QString::fromStdString(refusal));
  });
  connect(pims_, &QSpinBox::valueChanged, this, [this](int v) {
    const int c = ClampStationConnections(v);
    // Setting the value fires this handler a second time with the clamped number, which then
    // passes the test and ends the chain.
    if (c != v) pims_->setValue(c);
  });
  connect(login_, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
  connect(rule_on_, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
  connect(folder_, &QLineEdit::editingFinished, this, [this] {
    folder_->setText(QString::fromStdString(CleanStationFolderText(folder_->text().toStdString())));
  });
  connect(file_, &QLineEdit::editingFinished, this, [this] {
    file_->setText(QString::fromStdString(CleanStationFileName(file_->text().toStdString())));
  });
  // Only real typing marks the name as the user's own; the name filled in by the URL handler goes
  // through setText and leaves the mark alone.
  connect(file_, &QLineEdit::textEdited, this, [this] { State.FileNameTyped = 1; });
  for (int i = 0; i < 3; ++i) {
    connect(part_kind_[size_t(i)], &QComboBox::currentIndexChanged, this, [this] { RefreshPreview(); });
    connect(part_len_[size_t(i)], &QSpinBox::valueChanged, this, [this, i](int v) {
      // The box's range starts at 0, but a change to 0 is raised to 1 here. The nested setValue
      // calls the handler again, so the preview is built with the corrected length.
      if (v < 1) part_len_[size_t(i)]->setValue(1);
      RefreshPreview();
    });
    connect(part_sep_[size_t(i)], &QComboBox::currentTextChanged, this, [this] { RefreshPreview(); });
  }
  // textChanged rather than textEdited, so that the copy button, which uses setText, refreshes the
  // preview as well.
  connect(prefix_, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
  connect(suffix_, &QLineEdit::textChanged, this, [this] { RefreshPreview(); });
  connect(offset_, &QSpinBox::valueChanged, this, [this] { RefreshPreview(); });
}

QWidget* TLiveBroadcaseInfowin::BuildGeneralTab() {
  auto* general = new QWidget(pages_);
  auto* gl = new QFormLayout(general);
  name_ = new QLineEdit(general);
  Register(name_, "LiveBroadcaseName");
  gl->addRow("Name", name_);
  url_ = new QLineEdit(general);
  Register(url_, "LiveBroadcaseLocation");
  gl->addRow("URL", url_);
  kind_ = new QComboBox(general);
  Register(kind_, "DownloadStreamFlag");
  // The position in this list is the StreamKind number that Form and Load exchange, so the order
  // of the items carries meaning.
  for (const std::string& text : StreamKindItems()) kind_->addItem(Qs(text));
  gl->addRow("Download Mode", kind_);
  memo_ = new QPlainTextEdit(general);
  Register(memo_, "LiveBroadcaseMemo");
  gl->addRow("Memo", memo_);
  return general;
}

QWidget* TLiveBroadcaseInfowin::BuildScheduleTab() {
  auto* sched = new QWidget(pages_);
  auto* sl = new QFormLayout(sched);
  start_ = new QTimeEdit(sched);
  start_->setDisplayFormat("HH:mm");
  Register(start_, "SchedulerStartTimer");
  end_ = new QTimeEdit(sched);
  end_->setDisplayFormat("HH:mm");
  Register(end_, "SchedulerEndTimer");
  auto* nowStart = new QPushButton("Now", sched);
  Register(nowStart, "SpeedButton2");
  auto* nowEnd = new QPushButton("Now", sched);
  Register(nowEnd, "SpeedButton3");
  auto* from = new QHBoxLayout;
  from->addWidget(start_);
  from->addWidget(nowStart);
  sl->addRow(TxtAddFrom.c_str(), from);
  end_day_ = new QComboBox(sched);
  Register(end_day_, "EndDaysList");
  // The index is the form's EndDay, the number of days after the start: 0 is the same day and 6
  // the seventh.
  for (const char* d : {"the same day", "the next day", "the third day", "the fourth day", "the fifth day",
                        "the sixth day", "the seventh day"})
    end_day_->addItem(d);
  auto* to = new QHBoxLayout;
  to->addWidget(end_day_);
  to->addWidget(end_);
  to->addWidget(nowEnd);
  sl->addRow(TxtAddTo.c_str(), to);
  // The three mode buttons share the parent sched and so exclude each other, though they stand in
  // separate rows.
  mode_none_ = new QRadioButton(QString::fromStdString(TxtStaDoNotRecord), sched);
  Register(mode_none_, "CheckDoNotRecord");
  mode_once_ = new QRadioButton(QString::fromStdString(TxtStaRecordOnceOn), sched);
  Register(mode_once_, "CheckRecordOnceOn");
  mode_repeat_ = new QRadioButton(QString::fromStdString(TxtStaRepeating), sched);
  Register(mode_repeat_, "CheckRecordRepeating");
  sl->addRow(mode_none_);
  auto* once = new QHBoxLayout;
  once->addWidget(mode_once_);
  year_ = new QSpinBox(sched);
  year_->setRange(1900, 9999);
  Register(year_, "RecordOnceOnYear");
  month_ = new QSpinBox(sched);
  month_->setRange(1, 12);
  Register(month_, "RecordOnceOnMonth");
  day_ = new QSpinBox(sched);
  day_->setRange(1, 31);
  Register(day_, "RecordOnceOnDay");
  auto* today = new QPushButton(QString::fromStdString(TxtStaToday), sched);
  Register(today, "DownToday");
  for (QWidget* w : {static_cast<QWidget*>(year_), static_cast<QWidget*>(month_), static_cast<QWidget*>(day_),
                     static_cast<QWidget*>(today)})
    once->addWidget(w);
  sl->addRow(once);
  sl->addRow(mode_repeat_);
  auto* week = new QHBoxLayout;
  const char* days[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  // Monday is index 0 as in the form's Week, while the registered names run from CBoxWeek1 to
  // CBoxWeek7.
  for (int i = 0; i < 7; ++i) {
    week_[size_t(i)] = new QCheckBox(days[i], sched);
    Register(week_[size_t(i)], ("CBoxWeek" + std::to_string(i + 1)).c_str());
    week->addWidget(week_[size_t(i)]);
  }
  sl->addRow(week);
  day_hint_ = new QLabel(sched);
  Register(day_hint_, "LabelDatOfWeekConstants");
  day_hint_->hide();
  sl->addRow(day_hint_);
  // Gives hours and minutes only, as the form counts whole minutes. Both connections capture the
  // lambda by copy because the local variable ends with this method.
  auto now = [this] {
    const TLocalNow n = Now();
    return QTime(n.Hour, n.Minute);
  };
  connect(nowStart, &QPushButton::clicked, this, [this, now] { start_->setTime(now()); });
  connect(nowEnd, &QPushButton::clicked, this, [this, now] { end_->setTime(now()); });
  connect(today, &QPushButton::clicked, this, [this] {
    const TLocalNow n = Now();
    year_->setValue(n.Year);
    month_->setValue(n.Month);
    day_->setValue(n.Day);
  });
  return sched;
}

QWidget* TLiveBroadcaseInfowin::BuildAdvancedTab() {
  auto* adv = new QWidget(pages_);
  auto* al = new QFormLayout(adv);
  file_ = new QLineEdit(adv);
  Register(file_, "SaveLocalFile");
  al->addRow("File Name", file_);
  folder_ = new QLineEdit(adv);
  Register(folder_, "SaveLiveToFolder");
  auto* browse = new QPushButton("...", adv);
  Register(browse, "Button1");
  auto* fr = new QHBoxLayout;
  fr->addWidget(folder_);
  fr->addWidget(browse);
  al->addRow("Save to", fr);
  pims_ = new QSpinBox(adv);
  pims_->setRange(1, 100);
  pims_->setValue(5);
  Register(pims_, "LBPimsQuan");
  al->addRow("Threads", pims_);
  login_ = new QCheckBox("Login Server", adv);
  Register(login_, "LBAuthentication");
  al->addRow(login_);
  user_ = new QLineEdit(adv);
  Register(user_, "LBAuthName");
  al->addRow("User", user_);
  password_ = new QLineEdit(adv);
  password_->setEchoMode(QLineEdit::Password);
  Register(password_, "LBAuthPassword");
  al->addRow("Password", password_);
  split_ = new QCheckBox("Split and tag songs for Shoutcast compatible mp3 streams ", adv);
  Register(split_, "CheckSplitTagSongs");
  al->addRow(split_);
  continue_ = new QCheckBox("Continue to download Live stream until user stop manually", adv);
  Register(continue_, "CBoxContinueDownloadLive");
  al->addRow(continue_);
  // Starts browsing at the typed folder, or at the default download path if the field is blank.
  // The field changes only when a folder was chosen; it is cleaned here because setText does not
  // emit editingFinished, where typed text gets its cleaning.
  connect(browse, &QPushButton::clicked, this, [this] {
    std::string folder = folder_->text().trimmed().toStdString();
    if (folder.empty()) folder = DefaultDownToPath.Get();
    if (BrowseForFolder(this, folder, "Select the Folder", "", 37))
      folder_->setText(QString::fromStdString(CleanStationFolderText(folder)));
  });
  return adv;
}

QWidget* TLiveBroadcaseInfowin::BuildUrlRuleTab() {
  auto* rule = new QWidget(pages_);
  auto* rl = new QFormLayout(rule);
  rule_on_ = new QCheckBox(QString::fromStdString(TxtStaAutoChangeLiveBroadcastURLBy), rule);
  Register(rule_on_, "AutoChangeLiveBroadcastURL");
  rl->addRow(rule_on_);
  prefix_ = new QLineEdit(rule);
  Register(prefix_, "LiveBroadcaseLocationRule1");
  auto* copy = new QPushButton("Copy from Live Broadcast Location", rule);
  Register(copy, "ButtCopyLocation");
  auto* pr = new QHBoxLayout;
  pr->addWidget(prefix_);
  pr->addWidget(copy);
  rl->addRow("URL", pr);
  // Each row describes one date part of the URL: its kind, its length and the separator. The names
  // count from 1, so row 0 registers DateTimeRule_1, DateTimeRule_1_len and
  // DateTimeRule_1_Separator.
  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    const std::string n = std::to_string(i + 1);
    part_kind_[size_t(i)] = new QComboBox(rule);
    // The index is the stored PartKind: 0 year, 1 month, 2 day, and 3 for the item added next,
    // which Load also uses for unknown kinds.
    for (const char* t : {"Year", "Month", "Day"}) part_kind_[size_t(i)]->addItem(t);
    part_kind_[size_t(i)]->addItem(QString::fromStdString(TxtMainEmpty));
    Register(part_kind_[size_t(i)], ("DateTimeRule_" + n).c_str());
    part_len_[size_t(i)] = new QSpinBox(rule);
    part_len_[size_t(i)]->setRange(0, 10);
    Register(part_len_[size_t(i)], ("DateTimeRule_" + n + "_len").c_str());
    part_sep_[size_t(i)] = new QComboBox(rule);
    // Editable, so a separator outside the four offered can be typed; Form therefore reads the
    // text and not the index.
    part_sep_[size_t(i)]->setEditable(true);
    for (const char* s : {"-", "_", "/", ":"}) part_sep_[size_t(i)]->addItem(s);
    Register(part_sep_[size_t(i)], ("DateTimeRule_" + n + "_Separator").c_str());
    row->addWidget(part_kind_[size_t(i)]);
    row->addWidget(new QLabel(QString::fromStdString(TxtStaLength), rule));
    row->addWidget(part_len_[size_t(i)]);
    row->addWidget(new QLabel(QString::fromStdString(TxtStaSeparator), rule));
    row->addWidget(part_sep_[size_t(i)]);
    rl->addRow(row);
  }
  pattern_ = new QLineEdit(rule);
  pattern_->setReadOnly(true);
  Register(pattern_, "EditLocationRuleDate");
  rl->addRow(pattern_);
  offset_ = new QSpinBox(rule);
  offset_->setRange(-3650, 3650);
  Register(offset_, "LBLocationRuleDateOffset");
  rl->addRow(QString::fromStdString(TxtStaDateOffset), offset_);
  suffix_ = new QLineEdit(rule);
  Register(suffix_, "LiveBroadcaseLocationRule2");
  rl->addRow("+", suffix_);
  preview_ = new QPlainTextEdit(rule);
  preview_->setReadOnly(true);
  Register(preview_, "TestRuleLable");
  rl->addRow(preview_);
  // The new text fires textChanged, which brings the preview up to date.
  connect(copy, &QPushButton::clicked, this, [this] { prefix_->setText(url_->text()); });
  return rule;
}

QHBoxLayout* TLiveBroadcaseInfowin::BuildButtons() {
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  Register(ok, "ButtOK");
  auto* cancel = new QPushButton("Cancel", this);
  Register(cancel, "ButtCancel");
  auto* defaults = new QPushButton("Save as default", this);
  Register(defaults, "SaveToDefault");
  buttons->addWidget(defaults);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  connect(ok, &QPushButton::clicked, this, [this] { ButtOKClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(defaults, &QPushButton::clicked, this, [this] { SaveToDefaultClick(); });
  return buttons;
}

// Stores the control under the same name in Qt and in controls_. Names must be unique, as a second
// control with the same name would replace the first in the lookup.
void TLiveBroadcaseInfowin::Register(QWidget* w, const char* name) {
  w->setObjectName(name);
  controls_[name] = w;
}

// Returns nullptr for a name that was not registered; ButtOKClick relies on this when the result
// names no control.
QWidget* TLiveBroadcaseInfowin::Control(const std::string& name) const {
  auto it = controls_.find(name);
  return it != controls_.end() ? it->second : nullptr;
}

// Matches the input fields to the two check boxes. Fields that are switched off keep their
// contents, and Form still reads them.
void TLiveBroadcaseInfowin::UpdateEnabling() {
  user_->setReadOnly(!login_->isChecked());
  password_->setReadOnly(!login_->isChecked());
  const bool rule = rule_on_->isChecked();
  prefix_->setReadOnly(!rule);
  suffix_->setReadOnly(!rule);
  offset_->setReadOnly(!rule);
  // The result is used without a null test, so this name has to stay registered in
  // BuildUrlRuleTab.
  Control("ButtCopyLocation")->setEnabled(rule);
  for (int i = 0; i < 3; ++i) {
    part_kind_[size_t(i)]->setEnabled(rule);
    part_len_[size_t(i)]->setEnabled(rule);
    part_sep_[size_t(i)]->setEnabled(rule);
  }
}

// Reads the widgets into a copy of the last loaded form, so that values without an input control,
// such as DayHint, pass through unchanged.
TStationForm TLiveBroadcaseInfowin::Form() const {
  TStationForm f = loaded_;
  f.Name = name_->text().toStdString();
  f.Url = url_->text().toStdString();
  f.Comment = memo_->toPlainText().toStdString();
  f.StreamKind = kind_->currentIndex();
  // Times are minutes since midnight: 18:05 gives 18 * 60 + 5 = 1085.
  f.StartMinutes = start_->time().hour() * 60 + start_->time().minute();
  f.EndMinutes = end_->time().hour() * 60 + end_->time().minute();
  f.EndDay = end_day_->currentIndex();
  // 1 is the single recording, 2 the repeating one, and 0 stands for no recording, also when no
  // button is checked.
  f.ScheMode = mode_once_->isChecked() ? 1 : mode_repeat_->isChecked() ? 2 : 0;
  f.OnceYear = year_->value();
  f.OnceMonth = month_->value();
  f.OnceDay = day_->value();
  for (size_t i = 0; i < 7; ++i) f.Week[i] = week_[i]->isChecked();
  f.FileName = file_->text().toStdString();
  f.SaveFolder = folder_->text().toStdString();
  f.PimsQuan = pims_->value();
  f.Login = login_->isChecked();
  f.User = user_->text().toStdString();
  f.Password = password_->text().toStdString();
  f.SplitTagSongs = split_->isChecked();
  f.ContinueLive = continue_->isChecked();
  f.RuleOn = rule_on_->isChecked();
  f.RulePrefix = prefix_->text().toStdString();
  f.RuleSuffix = suffix_->text().toStdString();
  for (size_t i = 0; i < 3; ++i) {
    f.RuleParts[i].PartKind = static_cast<uint8_t>(part_kind_[i]->currentIndex());
    f.RuleParts[i].PartLen = static_cast<uint8_t>(part_len_[i]->value());
    f.RuleParts[i].PartSep = part_sep_[i]->currentText().toStdString();
  }
  f.RuleDayOffset = offset_->value();
  return f;
}

// Paints a complete form. loaded_ is set along with the widgets because Form builds on it, and
// filling_ holds off RefreshPreview, which would otherwise run for each field while the form is
// half filled.
void TLiveBroadcaseInfowin::Load(const TStationForm& f) {
  filling_ = true;
  loaded_ = f;
  name_->setText(QString::fromStdString(f.Name));
  url_->setText(QString::fromStdString(f.Url));
  memo_->setPlainText(QString::fromStdString(f.Comment));
  kind_->setCurrentIndex(f.StreamKind);
  // Turns the minutes back into a time: 1085 gives 18:05. The % 24 wraps a full day, so 1440 shows
  // as 00:00 instead of an invalid hour 24.
  start_->setTime(QTime(f.StartMinutes / 60 % 24, f.StartMinutes % 60));
  end_->setTime(QTime(f.EndMinutes / 60 % 24, f.EndMinutes % 60));
  end_day_->setCurrentIndex(f.EndDay);
  (f.ScheMode == 1 ? mode_once_ : f.ScheMode == 2 ? mode_repeat_ : mode_none_)->setChecked(true);
  year_->setValue(f.OnceYear);
  month_->setValue(f.OnceMonth);
  day_->setValue(f.OnceDay);
  for (size_t i = 0; i < 7; ++i) week_[i]->setChecked(f.Week[i]);
  day_hint_->setText(QString::fromStdString(f.DayHint));
  file_->setText(QString::fromStdString(f.FileName));
  folder_->setText(QString::fromStdString(f.SaveFolder));
  pims_->setValue(ClampStationConnections(f.PimsQuan));
  login_->setChecked(f.Login);
  user_->setText(QString::fromStdString(f.User));
  password_->setText(QString::fromStdString(f.Password));
  split_->setChecked(f.SplitTagSongs);
  continue_->setChecked(f.ContinueLive);
  rule_on_->setChecked(f.RuleOn);
  prefix_->setText(QString::fromStdString(f.RulePrefix));
  suffix_->setText(QString::fromStdString(f.RuleSuffix));
  for (size_t i = 0; i < 3; ++i) {
    // An unknown kind falls back to the empty item: 7 is shown as 3, and Form then returns 3.
    part_kind_[i]->setCurrentIndex(f.RuleParts[i].PartKind <= 3 ? f.RuleParts[i].PartKind : 3);
    part_len_[i]->setValue(f.RuleParts[i].PartLen);
    part_sep_[i]->setCurrentText(QString::fromStdString(f.RuleParts[i].PartSep));
  }
  offset_->setValue(f.RuleDayOffset);
  // The refresh was held off above, so the pattern and the preview are taken ready-made from the
  // form.
  pattern_->setText(QString::fromStdString(f.RulePattern));
  preview_->setPlainText(QString::fromStdString(f.RulePreview));
  // toggled fires only when a check state really changes. Loading a form with the same states
  // would leave the fields unadjusted without this call.
  UpdateEnabling();
  filling_ = false;
}

// Works out the rule texts from a temporary form and writes only the two read-only boxes. Neither
// has a handler here, so the refresh cannot set itself off again.
void TLiveBroadcaseInfowin::RefreshPreview() {
  if (filling_) return;
  TStationForm f = Form();
  RefreshRulePreview(f, State, Now());
  pattern_->setText(QString::fromStdString(f.RulePattern));
  preview_->setPlainText(QString::fromStdString(f.RulePreview));
}

void TLiveBroadcaseInfowin::FormShow() {
  TStationForm f;
  // The time pickers and the day offset keep their values in add mode.
  f.StartMinutes = start_->time().hour() * 60 + start_->time().minute();
  f.EndMinutes = end_->time().hour() * 60 + end_->time().minute();
  f.RuleDayOffset = offset_->value();
  // Receives the values kept above together with State, so it can replace them or let them stand.
  StationFormShow(f, State, Now());
  // The flag keeps the page handler from checking the contents left over from the last showing.
  // last_page_ has to be set by hand, as the handler returns before recording the page.
  filling_ = true;
  pages_->setCurrentIndex(StationPage::General);
  last_page_ = 0;
  filling_ = false;
  Load(f);
}

void TLiveBroadcaseInfowin::showEvent(QShowEvent* e) {
  FormShow();
  QDialog::showEvent(e);
}

// Hands the form to StationFormOk and follows its answer. Message and Closed are tested
// separately: a message may appear and the dialog still close.
void TLiveBroadcaseInfowin::ButtOKClick() {
  TStationForm f = Form();
  const TStationOkResult r = StationFormOk(f, State, Tree, Now());
  if (!r.Message.empty()) {
    // A negative page means stay where you are. The switch comes before the focus, since the named
    // control may be on another tab, and filling_ stops the page handler from refusing it.
    if (r.Page >= 0) {
      filling_ = true;
      pages_->setCurrentIndex(r.Page);
      last_page_ = r.Page;
      filling_ = false;
    }
    MessageService().Inform(this, QString::fromStdString(r.Message));
    if (QWidget* w = Control(r.Focus)) w->setFocus();
  }
  if (r.Closed) accept();
}

void TLiveBroadcaseInfowin::SaveToDefaultClick() {
  // Saves what the controls hold at this moment, OK pressed or not, and leaves the dialog open.
  if (!SaveStationDefaults(Form()))
    MessageService().Inform(this, "Failed to write qk.ini");
}

// Accepting and rejecting both pass through here, so the preset name and URL serve one showing
// only and do not reappear in the next.
void TLiveBroadcaseInfowin::done(int r) {
  State.PresetName.clear();
  State.PresetURL.clear();
  QDialog::done(r);
}
