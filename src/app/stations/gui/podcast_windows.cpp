/*
 * Builds three modal podcast dialogs in code and moves values between their widgets and plain
 * structs. The subscription dialog refills itself on each show: FormShow has ShowPodcastProperty
 * work on a form taken from the controls, and ToControls paints it. On OK, FromControls reads the
 * widgets back and PodcastPropertyOk decides whether the dialog may close, while done() settles
 * Fields for each way out. The information dialog just displays what Fill is given. The directory
 * dialog looks its feed up by DirectoryPos when shown and leaves the subscribing to a callback.
 */
#include "app/stations/gui/podcast_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/window_services.h"

namespace {

// Text that does not parse gives an invalid QTime, which QTimeEdit::setTime ignores, so the picker
// then keeps the time it had.
QTime ClockOf(const std::string& s) { return QTime::fromString(Qs(s), "hh:mm:ss"); }
// Works like ClockOf for dates: an invalid QDate leaves the date picker unchanged.
QDate DateOf(const std::string& s) { return QDate::fromString(Qs(s), "yyyy-MM-dd"); }

}  // namespace

TPodcastPropertyWin::TPodcastPropertyWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PodcastPropertyWin");
  setWindowTitle("Podcast");
  auto* box = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PodcastPage");
  box->addWidget(pages_);

  // The order of these calls fixes the page numbers: FormShow hides pages 2 and 3 by index, and
  // both FormShow and ButtOKClick return to page 0. A tab inserted before them would shift those
  // indexes.
  pages_->addTab(BuildFeedTab(), "Feed");
  pages_->addTab(BuildAdvanceTab(), "Advance");
  pages_->addTab(BuildScheduleTab(), "Schedule");
  pages_->addTab(BuildTestTab(), "TestSheet");
  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton("?", this);
  help->setToolTip("Help");
  help->setEnabled(false);  // the maker's help page is not part of this program
  buttons->addWidget(help);
  update_now_ = new QCheckBox("Update immediately", this);
  update_now_->setObjectName("CBoxUpdateimmediately");
  buttons->addWidget(update_now_);
  buttons->addStretch();
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ButtOK");
  // The default button is the one Enter presses while no other button has the focus.
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ButtCancel");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  box->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TPodcastPropertyWin::ButtOKClick);
  // reject() ends in done(), so Cancel still gets the cleanup of Fields made there.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* TPodcastPropertyWin::BuildFeedTab() {
  auto* feed = new QWidget(pages_);
  feed->setObjectName("FeedSheet");
  auto* ff = new QFormLayout(feed);
  url_ = new QLineEdit(feed);
  url_->setObjectName("PodcastURL");
  ff->addRow("Podcast's URL(*)", url_);
  name_ = new QLineEdit(feed);
  name_->setObjectName("PodcastName");
  ff->addRow("Name", name_);
  comment_ = new QPlainTextEdit(feed);
  comment_->setObjectName("PodcastComment");
  ff->addRow("Description", comment_);
  return feed;
}

QWidget* TPodcastPropertyWin::BuildAdvanceTab() {
  auto* adv = new QWidget(pages_);
  adv->setObjectName("AdvanceSheet");
  auto* af = new QFormLayout(adv);
  save_to_ = new QLineEdit(adv);
  save_to_->setObjectName("PodcastSaveto");
  af->addRow("Save to", save_to_);
  auto* group = new QGroupBox(adv);
  auto* gf = new QFormLayout(group);
  login_ = new QCheckBox("Login", group);
  login_->setObjectName("CBoxLoginPod");
  gf->addRow(login_);
  user_ = new QLineEdit(group);
  user_->setObjectName("PodcastUsername");
  gf->addRow("User name", user_);
  password_ = new QLineEdit(group);
  password_->setObjectName("PodcastPassword");
  // Only the display is masked; text() still returns the real characters, which is what
  // FromControls reads.
  password_->setEchoMode(QLineEdit::Password);
  gf->addRow("Password", password_);
  af->addRow(group);
  threads_ = new QSpinBox(adv);
  threads_->setObjectName("PimsQuan");
  // The spin box keeps the count within 1 to 100, so FromControls cannot return a number outside
  // that range; 2 is the starting value.
  threads_->setRange(1, 100);
  threads_->setValue(2);
  af->addRow("Threads", threads_);
  schedule_ = new QCheckBox("Schedule to download the podcast", adv);
  schedule_->setObjectName("CBoxUseDefaultPodScheduler");
  af->addRow(schedule_);
  rename_ = new QCheckBox("Rename the local files based on podcast title", adv);
  rename_->setObjectName("AddPodNameToFile");
  af->addRow(rename_);
  add_date_ = new QCheckBox("Add the release date to local files", adv);
  add_date_->setObjectName("AddPodDateToFile");
  af->addRow(add_date_);
  return adv;
}

QWidget* TPodcastPropertyWin::BuildScheduleTab() {
  auto* sched = new QWidget(pages_);
  sched->setObjectName("ScheduleSheet");
  auto* sf = new QFormLayout(sched);
  // The three radio buttons share the parent sched, which makes them mutually exclusive even
  // though they sit in different rows. Giving one of them another parent would let two modes be
  // checked at once.
  no_check_ = new QRadioButton("Do not check automatically", sched);
  no_check_->setObjectName("CheckDoNotRecord");
  sf->addRow(no_check_);
  check_every_ = new QRadioButton("Check for new files every ", sched);
  check_every_->setObjectName("CheckRecordOnceOn");
  check_hour_ = new QSpinBox(sched);
  check_hour_->setObjectName("PodcastCheckHour");
  // setValue clamps to this range, so a loaded CheckHour of 12000 would show, and be read back, as
  // 9999.
  check_hour_->setRange(0, 9999);
  auto* every = new QHBoxLayout;
  every->addWidget(check_every_);
  every->addWidget(check_hour_);
  every->addWidget(new QLabel("Hour", sched));
  sf->addRow(every);
  repeating_ = new QRadioButton("Repeating", sched);
  repeating_->setObjectName("CheckRecordRepeating");
  start_time_ = new QTimeEdit(sched);
  start_time_->setObjectName("SchedulerStartTimer");
  start_time_->setDisplayFormat("HH:mm:ss");
  auto* startNow = new QPushButton("Now", sched);
  auto* rep = new QHBoxLayout;
  rep->addWidget(repeating_);
  rep->addWidget(start_time_);
  rep->addWidget(startNow);
  sf->addRow(rep);
  // Index 0 is Monday, in the same order as Week in the form, while the object names count from 1:
  // week_[0] is CBoxWeek1 and week_[6], Sunday, is CBoxWeek7.
  const char* days[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  auto* week = new QHBoxLayout;
  for (int i = 0; i < 7; ++i) {
    week_[i] = new QCheckBox(days[i], sched);
    week_[i]->setObjectName(QString("CBoxWeek%1").arg(i + 1));
    week->addWidget(week_[i]);
  }
  sf->addRow(week);
  connect(startNow, &QPushButton::clicked, this, [this] { start_time_->setTime(QTime::currentTime()); });
  return sched;
}

// FormShow hides this page, but ToControls and FromControls still write and read its pickers, so
// the controls have to exist for the values to survive a round trip.
QWidget* TPodcastPropertyWin::BuildTestTab() {
  auto* test = new QWidget(pages_);
  test->setObjectName("TestSheet");
  auto* tf = new QFormLayout(test);
  end_date_mode_ = new QComboBox(test);
  end_date_mode_->setObjectName("SchedulerEndDateMode");
  end_date_mode_->addItems({"Same Day", "Next Day", "Specific Day"});
  tf->addRow("End", end_date_mode_);
  end_date_ = new QDateEdit(test);
  end_date_->setObjectName("SchedulerEndDate");
  tf->addRow(end_date_);
  end_time_ = new QTimeEdit(test);
  end_time_->setObjectName("SchedulerEndTimer");
  end_time_->setDisplayFormat("HH:mm:ss");
  auto* endNow = new QPushButton("Now", test);
  tf->addRow(end_time_, endNow);
  once_date_ = new QDateEdit(test);
  once_date_->setObjectName("RecordOnceOnDate");
  tf->addRow(once_date_);
  connect(endNow, &QPushButton::clicked, this, [this] { end_time_->setTime(QTime::currentTime()); });
  return test;
}

// Paints a form into the widgets. The schedule mode picks one radio button: 1 is the hourly check,
// 2 is repeating and anything else falls back to no automatic check. Checking that one button is
// enough, since its siblings clear themselves.
void TPodcastPropertyWin::ToControls(const PodcastPropertyForm& f) {
  url_->setText(Qs(f.URL));
  name_->setText(Qs(f.Name));
  comment_->setPlainText(Qs(f.Comment));
  save_to_->setText(Qs(f.SaveTo));
  login_->setChecked(f.Login);
  user_->setText(Qs(f.UserName));
  password_->setText(Qs(f.Password));
  schedule_->setChecked(f.Schedule);
  rename_->setChecked(f.RenameByTitle);
  add_date_->setChecked(f.AddReleaseDate);
  (f.ScheMode == 1 ? check_every_ : f.ScheMode == 2 ? repeating_ : no_check_)->setChecked(true);
  check_hour_->setValue(f.CheckHour);
  start_time_->setTime(ClockOf(f.StartTime));
  end_date_mode_->setCurrentIndex(f.EndDateMode);
  end_date_->setDate(DateOf(f.EndDate));
  end_time_->setTime(ClockOf(f.EndTime));
  once_date_->setDate(DateOf(f.OnceDate));
  // The form's Week has the Monday-first order of the check boxes, so the index carries over
  // unchanged.
  for (int i = 0; i < 7; ++i) week_[i]->setChecked(f.Week[static_cast<size_t>(i)]);
  update_now_->setChecked(f.UpdateNow);
}

// Collects the widgets into a new form without changing the dialog. The texts go back as typed,
// with no trimming or checking at this point; ButtOKClick passes the result on to
// PodcastPropertyOk for the verdict.
PodcastPropertyForm TPodcastPropertyWin::FromControls() const {
  PodcastPropertyForm f;
  f.URL = Ss(url_->text());
  f.Name = Ss(name_->text());
  f.Comment = Ss(comment_->toPlainText());
  f.SaveTo = Ss(save_to_->text());
  f.Login = login_->isChecked();
  f.UserName = Ss(user_->text());
  f.Password = Ss(password_->text());
  f.Threads = threads_->value();
  f.Schedule = schedule_->isChecked();
  f.RenameByTitle = rename_->isChecked();
  f.AddReleaseDate = add_date_->isChecked();
  // Reverses the choice made in ToControls. With neither button checked the mode is 0, so an
  // unknown mode such as 5 is loaded as "do not check" and comes back as 0.
  f.ScheMode = check_every_->isChecked() ? 1 : repeating_->isChecked() ? 2 : 0;
  f.CheckHour = check_hour_->value();
  // Without an AM/PM mark in the format, hh counts 0 to 23: five past six in the evening becomes
  // "18:05:00", the form ClockOf parses again.
  f.StartTime = Ss(start_time_->time().toString("hh:mm:ss"));
  f.EndDateMode = end_date_mode_->currentIndex();
  f.EndDate = form_.EndDate;  // the end picker's day: the day it was set
  f.EndTime = Ss(end_time_->time().toString("hh:mm:ss"));
  f.OnceDate = Ss(once_date_->date().toString("yyyy-MM-dd"));
  for (int i = 0; i < 7; ++i) f.Week[static_cast<size_t>(i)] = week_[i]->isChecked();
  f.UpdateNow = update_now_->isChecked();
  return f;
}

// Filling comes before the base handler, so the controls already hold the values of Fields when
// the show is processed. The owner therefore has to set Fields before showing the dialog.
void TPodcastPropertyWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

// Prepares the dialog for a showing. The form starts from the present control values, so whatever
// ShowPodcastProperty leaves alone keeps its setting from the earlier showing.
void TPodcastPropertyWin::FormShow() {
  // Hiding a tab does not renumber the others, so index 0 is still the Feed page below and in
  // ButtOKClick.
  pages_->setTabVisible(2, false);
  pages_->setTabVisible(3, false);
  pages_->setCurrentIndex(0);
  // FromControls takes EndDate out of the old form_ before the assignment replaces it, so that
  // date is carried over.
  form_ = FromControls();
  ShowPodcastProperty(Fields, form_);
  ToControls(form_);
}

// Lets PodcastPropertyOk judge the form. Without r.Close the dialog stays open with the user's
// input untouched, after an optional message; otherwise one callback is chosen by r.Added and the
// dialog is accepted.
void TPodcastPropertyWin::ButtOKClick() {
  PodcastPropertyResult r = PodcastPropertyOk(Fields, FromControls());
  if (!r.Close) {
    if (!r.Message.empty()) MessageService().Inform(this, Qs(r.Message));
    if (r.FocusUrl) {
      // The URL field is on the Feed page, so that page has to come to the front first; a field on
      // a hidden page would not receive the keyboard.
      pages_->setCurrentIndex(0);
      url_->setFocus();
    }
    return;
  }
  // Either callback runs before accept(), so the dialog is still open and PodcastPropertyClose has
  // not yet seen Fields. The tests matter because calling an empty std::function throws.
  if (r.Added && OnAdded) OnAdded(r.TargetTaskNo);
  if (!r.Added && OnEdited) OnEdited(r.TargetTaskNo);
  accept();
}

// OK, Cancel, Escape and the title bar's close button all arrive here, which makes it the one
// place for the final step. Accepted is cleared first for any result but acceptance, so
// PodcastPropertyClose sees the settled value.
void TPodcastPropertyWin::done(int result) {
  if (result != QDialog::Accepted) Fields.Accepted = 0;
  PodcastPropertyClose(Fields);
  QDialog::done(result);
}

TPodcastInfoWin::TPodcastInfoWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PodcastInfoWin");
  setWindowTitle("Podcast Information");
  setMinimumSize(300, 200);
  auto* box = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  auto label = [&](const char* name, const char* text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
  };
  // Read-only and frameless, the field looks like a label, yet its text can still be selected and
  // copied.
  auto edit = [&](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFrame(false);
    return e;
  };
  pod_name_ = edit("EditPodname");
  episode_ = edit("EditPodEpisode");
  pub_date_ = edit("EditPodpubDate");
  // These two labels are kept as members because Fill replaces their captions; the "Podcast"
  // caption stays fixed.
  episode_label_ = label("LabelPodEpisode", "Episode");
  pub_date_label_ = label("LabelPodpubDate", "pubDate");
  top->addRow(label("LabelPodName", "Podcast"), pod_name_);
  top->addRow(episode_label_, episode_);
  top->addRow(pub_date_label_, pub_date_);
  box->addLayout(top);
  desc_ = new QPlainTextEdit(this);
  desc_->setObjectName("DescMemo");
  desc_->setReadOnly(true);
  // The stretch factor gives the description the spare height when the window grows.
  box->addWidget(desc_, 1);
}

// Overwrites each text, captions included, so nothing of an earlier episode remains when the
// window is used again.
void TPodcastInfoWin::Fill(const PodcastInfoFields& f) {
  pod_name_->setText(Qs(f.PodName));
  episode_label_->setText(Qs(f.EpisodeLabel));
  episode_->setText(Qs(f.Episode));
  desc_->setPlainText(Qs(f.Description));
  pub_date_label_->setText(Qs(f.PubDateLabel));
  pub_date_->setText(Qs(f.PubDate));
}

void TPodcastInfoWin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Puts the keyboard in the description, so a long text can be scrolled at once without a click.
  desc_->setFocus();
}

TPodcastPropertiesWin::TPodcastPropertiesWin(QWidget* parent) : QDialog(parent) {
  setObjectName("PodcastPropertiesWin");
  setWindowTitle("Podcast Properties");
  // Changing the flags hides a window that is already visible, so this belongs in the constructor,
  // before the first show.
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  auto* box = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setObjectName("LabelPodTitle");
  box->addWidget(title_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("RSS Link:", this));
  rss_link_ = new QLineEdit(this);
  rss_link_->setObjectName("RssLink");
  rss_link_->setReadOnly(true);
  row->addWidget(rss_link_);
  box->addLayout(row);
  desc_ = new QPlainTextEdit(this);
  desc_->setObjectName("PodDesc");
  desc_->setReadOnly(true);
  box->addWidget(desc_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new QPushButton("<< Prev", this));
  buttons->addWidget(new QPushButton("Next >>", this));
  buttons->addStretch();
  auto* add = new QPushButton("Add to Subscribed Podcast List", this);
  add->setObjectName("ButtAddSubscribed");
  buttons->addWidget(add);
  box->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &TPodcastPropertiesWin::ButtAddSubscribedClick);
}

void TPodcastPropertiesWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

// Looks the feed up anew at each show. A position without a feed returns early and leaves the
// texts as they were.
void TPodcastPropertiesWin::FormShow() {
  const std::optional<PodcastDirectoryFeed> c = PodcastDirectoryFeedAt(DirectoryPos);
  if (!c) return;
  title_->setText(Qs("Title: " + c->Name));
  rss_link_->setText(Qs(c->URL));
  desc_->setPlainText(Qs(c->Description));
}

void TPodcastPropertiesWin::ButtAddSubscribedClick() {
  // The window closes only when the callback reports true. With no callback set, or when the
  // subscription dialog was not accepted, it stays open on the same feed.
  if (AddSubscribed && AddSubscribed(DirectoryPos)) accept();
}
