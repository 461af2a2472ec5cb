/*
 * Shows the options as eleven pages that edit one TOptionsForm. Bound controls register a load and
 * store pair in bindings_, so ToControls and FromControls move the whole form in one pass.
 * FormShow loads the form and fills the controls at each show; ButtOKClick stores them, lets
 * OptionsOk decide and keeps the window open on a refusal. Click handlers that affect what is
 * available run FromControls before ApplyEnabling, because those rules read the form and not the
 * widgets. The site list stands apart: its deletions take effect at once, without waiting for OK.
 */
#include "app/tasks/gui/options_win.h"

#include <cmath>
#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/message_service.h"
#include "app/shell/gui/ok_cancel.h"
#include "app/tasks/gui/site_win.h"
#include "app/shell/gui/small_windows.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/shell/window_options.h"

namespace {

// AgentList in the form holds the position in this array, with 0 for "User Define", so the order
// is part of the option's meaning: an entry inserted in the middle would make a stored 3 select a
// different agent.
const char* const kAgents[] = {
    "User Define", "Tallowmere", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)", "NSPlayer/9.0.0.2980",
    "RMA/1.0 (compatible; RealMedia)", "WinampMPEG/5.0",
    "QuickTime (qtver=6.4;os=Windows NT 5.1Service Pack 2)"};
// StreamBandWidth is likewise an index into this list and not a rate: 5 stands for the 256 kbps
// entry.
const char* const kBandwidths[] = {
    "28.8 kbps", "33.6 kbps", "56.6 kbps", "ISDN(64 kbps)", "ISDN(128 kbps)",
    "DSL/Cable(256 kbps)", "DSL/Cable(384 kbps)", "DSL/Cable(512 kbps)", "DSL/Cable(768 kbps)",
    "T1(1,5 Mbps)", "Office LAN(10 Mbps and above)"};

// ColourPanelRgb answers with red in bits 16 to 23, whereas the colours stored by ChooseColour
// have red in the lowest byte. An option value therefore has to pass through here before it
// becomes a QColor.
QColor ToQColor(uint32_t colour) {
  const uint32_t rgb = ColourPanelRgb(colour);
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Times of day are kept as fractions of a day of 86,400,000 ms: 18:00:00 is 64,800,000 ms and
// gives 0.75.
double DayFraction(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }
// Drops whole days, rounds to the nearest second and goes back to milliseconds, so 0.75 gives
// 64,800 s and 18:00:00. The rounding absorbs the floating point error left by DayFraction. A
// value just below 1 can round up to 86,400 s; the final modulo turns that into 00:00:00 instead
// of an invalid time.
QTime TimeOf(double day) {
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::llround((day - std::floor(day)) * 86400.0)) * 1000 % 86400000);
}

// The caption colour is derived from the same value by ColourPanelTextRgb, so both are set
// together; the new style sheet replaces the previous pair.
void PaintPanel(QPushButton* panel, uint32_t colour) {
  const QColor back = ToQColor(colour);
  const uint32_t inv = ColourPanelTextRgb(colour);
  const QColor fore((inv >> 16) & 0xFF, (inv >> 8) & 0xFF, inv & 0xFF);
  panel->setStyleSheet(QString("background-color: %1; color: %2;").arg(back.name(), fore.name()));
}

}  // namespace

TQKPropertiesWin::TQKPropertiesWin(QWidget* parent) : QDialog(parent) {
  setObjectName("QKPropertiesWin");
  setWindowTitle("Options");
  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("OptionTree");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setMaximumWidth(150);
  body->addWidget(tree_);
  auto* right = new QVBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName("OptionTitle");
  title_->setAutoFillBackground(true);
  title_->setStyleSheet("background-color: gray; color: white;");
  right->addWidget(title_);
  pages_ = new QStackedWidget(this);
  // All pages are built now and not on first view, so bindings_ is complete before the first
  // ToControls, and findChild can reach controls on pages the user never opens. The loop count
  // must match the two tables in BuildPage.
  for (int i = 0; i < 11; ++i) pages_->addWidget(BuildPage(i));
  right->addWidget(pages_, 1);
  body->addLayout(right, 1);
  outer->addLayout(body, 1);
  ok_ = AddOkCancelButtons(this, outer);
  connect(ok_, &QPushButton::clicked, this, &TQKPropertiesWin::ButtOKClick);
  // The item can be null, as when FormShow clears the tree; the page then stays as it is.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) OptionTreeChange(tree_->indexOfTopLevelItem(item));
  });

  // This and the next two are default hooks. Their callers test them before use, so an empty one
  // merely turns the action off. The colour and font choosers return false on cancel and leave
  // their arguments untouched.
  OpenSiteDialog = [this](bool editMode, int32_t index) {
    TSiteWin* w = SiteWin();
    w->EditMode = editMode;
    w->SiteIndex = index;
    w->exec();
  };
  ChooseColour = [this](uint32_t& colour) {
    const QColor c = QColorDialog::getColor(ToQColor(colour), this);
    if (!c.isValid()) return false;
    // Packs red into the lowest byte, green above it and blue on top: red 255, green 128, blue 0
    // becomes 0x0080FF.
    colour = static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
             (static_cast<uint32_t>(c.blue()) << 16);
    return true;
  };
  ChooseFont = [this](std::string& name, int32_t& size) {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, QFont(Qs(name), size), this);
    if (!ok) return false;
    name = Ss(f.family());
    size = f.pointSize();
    return true;
  };
}

// Has to be defined where TSiteWin is complete, as the unique_ptr deletes it. That happens before
// the QDialog base deletes its children, and a deleted child leaves its parent's list, so having
// both an owner and a parent does not delete the site window twice.
TQKPropertiesWin::~TQKPropertiesWin() = default;

TSiteWin* TQKPropertiesWin::SiteWin() {
  if (!site_win_) {
    site_win_ = std::make_unique<TSiteWin>(this);
    site_win_->OnSaved = [this](int32_t position, bool added) { SiteSaved(position, added); };
  }
  return site_win_.get();
}

// The page being built and the helpers that add a control bound to one form field.
struct TQKPropertiesWin::PageKit {
  QWidget* page;
  QVBoxLayout* box;
  TQKPropertiesWin* win;

  // The member pointer picks the form field, and the two lambdas put into bindings_ load and store
  // it. They keep a reference to form_, which works because form_ and bindings_ belong to the same
  // window and FormShow refills the form in place. A box that is hidden or disabled afterwards is
  // still bound, so its option goes through OK with the value it was loaded with.
  QCheckBox* check(QWidget* parent, QLayout* layout, const char* name, const char* caption,
                   bool TOptionsForm::*member) {
    TOptionsForm& f = win->form_;
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    layout->addWidget(c);
    win->bindings_.push_back(
        {[c, &f, member] { c->setChecked(f.*member); }, [c, &f, member] { f.*member = c->isChecked(); }});
    return c;
  }
  QSpinBox* spin(QWidget* parent, QFormLayout* layout, const char* name, const char* caption,
                 int32_t TOptionsForm::*member, std::optional<OptionField> clamp) {
    TOptionsForm& f = win->form_;
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    // The wide range lets out-of-limit numbers be typed. Where a clamp is given, ClampOptionField
    // corrects the value once editing finishes; setValue from a load does not raise
    // editingFinished and so is not clamped here.
    s->setRange(-999999, 999999);
    layout->addRow(caption, s);
    win->bindings_.push_back({[s, &f, member] { s->setValue(f.*member); },
                              [s, &f, member] {
                                // Makes the box take in typed text it has not yet turned into a
                                // value, so a store that happens in the middle of editing reads
                                // what is on screen.
                                s->interpretText();
                                f.*member = s->value();
                              }});
    if (clamp) {
      const OptionField field = *clamp;
      QObject::connect(s, &QSpinBox::editingFinished, s,
                       [s, field] { s->setValue(ClampOptionField(field, s->value())); });
    }
    return s;
  }
  QLineEdit* text(QWidget* parent, QFormLayout* layout, const char* name, const char* caption,
                  std::string TOptionsForm::*member) {
    TOptionsForm& f = win->form_;
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    layout->addRow(caption, e);
    win->bindings_.push_back(
        {[e, &f, member] { e->setText(Qs(f.*member)); }, [e, &f, member] { f.*member = Ss(e->text()); }});
    return e;
  }
  // The field holds the selected index. An index beyond the items leaves the box without a
  // selection, and the next store then writes -1.
  QComboBox* combo(QWidget* parent, QFormLayout* layout, const char* name, const char* caption,
                   std::vector<const char*> items, int32_t TOptionsForm::*member) {
    TOptionsForm& f = win->form_;
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const char* i : items) c->addItem(i);
    layout->addRow(caption, c);
    win->bindings_.push_back(
        {[c, &f, member] { c->setCurrentIndex(f.*member); }, [c, &f, member] { f.*member = c->currentIndex(); }});
    return c;
  }
  QGroupBox* group(const char* caption) {
    auto* g = new QGroupBox(caption, page);
    box->addWidget(g);
    return g;
  }
};

// kPanels and kBuilders run in parallel, and the page captions in the tree have to follow the same
// order, because OptionTreeChange uses the index of the tree node as the page index; 5, for
// instance, is the proxy page. A new page needs an entry at the same place in both tables and in
// OptionPageCaptions, and a higher count in the constructor.
QWidget* TQKPropertiesWin::BuildPage(int index) {
  static const char* const kPanels[] = {"GeneralPanel", "ConnectionPanel", "ProtocolPanel",    "IntegrationPanel",
                                        "Displaypanel", "ProxyPanel",      "StreamMediaPanel", "DefaultPanel",
                                        "SitePanel",    "PodcastPanel",    "SavetoPanel"};
  using Builder = void (TQKPropertiesWin::*)(PageKit&);
  static const Builder kBuilders[] = {
      &TQKPropertiesWin::BuildGeneralPanel,     &TQKPropertiesWin::BuildConnectionPanel,
      &TQKPropertiesWin::BuildProtocolPanel,    &TQKPropertiesWin::BuildIntegrationPanel,
      &TQKPropertiesWin::BuildDisplayPanel,     &TQKPropertiesWin::BuildProxyPanel,
      &TQKPropertiesWin::BuildStreamMediaPanel, &TQKPropertiesWin::BuildDefaultPanel,
      &TQKPropertiesWin::BuildSitePanel,        &TQKPropertiesWin::BuildPodcastPanel,
      &TQKPropertiesWin::BuildSavetoPanel,
  };
  auto* page = new QWidget(this);
  page->setObjectName(kPanels[index]);
  PageKit kit{page, new QVBoxLayout(page), this};
  (this->*kBuilders[index])(kit);
  kit.box->addStretch();
  return page;
}

void TQKPropertiesWin::BuildGeneralPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  TOptionsForm& f = form_;
  k.check(page, box, "DispSizeUnit", "display file size in bytes", &TOptionsForm::DispSizeUnit);
  k.check(page, box, "StartQKWhenWindowsStart", TxtOptStartGlintorfWhenWindowsStart.c_str(),
          &TOptionsForm::StartQKWhenWindowsStart);
  k.check(page, box, "MinimizeAtStart", "Minimize at start", &TOptionsForm::MinimizeAtStart);
  k.check(page, box, "CBoxDisableBalloon", "Disable balloon notifications", &TOptionsForm::CBoxDisableBalloon);
  k.check(page, box, "CBoxPreventStandby", "Prevent standby if there are active downloads",
          &TOptionsForm::CBoxPreventStandby);
  QGroupBox* days = k.group("Day of week constants");
  auto* dl = new QVBoxLayout(days);
  auto* sunday = new QRadioButton("Sunday is considered the first day of the week", days);
  sunday->setObjectName("RButSundayIsFirstDay");
  auto* monday = new QRadioButton("Monday is considered the first day of the week", days);
  monday->setObjectName("RButMondayIsFirstDay");
  dl->addWidget(sunday);
  dl->addWidget(monday);
  dl->addWidget(new QLabel("(ISO 8601 compliant)", days));
  // The two buttons share a parent and so exclude each other. Qt does not let the ticked one be
  // cleared by itself, so the load names both states and the one set to true clears the other. The
  // store reads Sunday alone: not ticked means Monday.
  bindings_.push_back({[=, &f] {
                         monday->setChecked(f.RButMondayIsFirstDay);
                         sunday->setChecked(!f.RButMondayIsFirstDay);
                       },
                       [=, &f] { f.RButMondayIsFirstDay = !sunday->isChecked(); }});
  QGroupBox* modules = k.group("Display Modules");
  auto* ml = new QVBoxLayout(modules);
  // Visible but not changeable; the binding still hands the loaded value back to the form on OK.
  k.check(modules, ml, "CBoxDispDownloadModule", "Download", &TOptionsForm::CBoxDispDownloadModule)->setEnabled(false);
  k.check(modules, ml, "CBoxDispPodcastModule", "Podcast", &TOptionsForm::CBoxDispPodcastModule);
  k.check(modules, ml, "CBoxDispSnifferModule", "Sniffer", &TOptionsForm::CBoxDispSnifferModule)->setEnabled(false);
  k.check(modules, ml, "CBoxDispLiveManagerModule", "Live Manager", &TOptionsForm::CBoxDispLiveManagerModule);
  k.check(modules, ml, "CBoxDispConverterModule", "Converter", &TOptionsForm::CBoxDispConverterModule);
  k.check(page, box, "ConfirmWhenDropURL", "Need to confirm when a URL is dropped on the Dropzone",
          &TOptionsForm::ConfirmWhenDropURL)
      ->hide();
  // Values without a page of their own: the scheduler.
  auto* sched = new QWidget(page);
  sched->setObjectName("SchedulerPanel");
  sched->hide();
  auto* sl = new QFormLayout(sched);
  auto* start = k.check(sched, sl, "EnableScheStart", "Enable schedule start", &TOptionsForm::EnableScheStart);
  auto* startTime = new QTimeEdit(sched);
  startTime->setObjectName("SchedulerStartTimer");
  startTime->setDisplayFormat("HH:mm:ss");
  sl->addRow(startTime);
  static const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (int d = 0; d < 7; ++d) {
    auto* c = new QCheckBox(kDays[d], sched);
    // The names count from 1 for Monday while the form's array counts from 0, so Sunday is
    // ScheludeWeek7 and ScheludeWeek[6]. ApplyEnabling finds the boxes by these names.
    c->setObjectName(QString("ScheludeWeek%1").arg(d + 1));
    sl->addRow(c);
    bindings_.push_back(
        {[c, &f, d] { c->setChecked(f.ScheludeWeek[d]); }, [c, &f, d] { f.ScheludeWeek[d] = c->isChecked(); }});
  }
  auto* stop =
      k.check(sched, sl, "EnableScheStop", "Always stop downloads at certain time", &TOptionsForm::EnableScheStop);
  auto* stopTime = new QTimeEdit(sched);
  stopTime->setObjectName("SchedulerStopTimer");
  stopTime->setDisplayFormat("HH:mm:ss");
  sl->addRow(stopTime);
  k.check(sched, sl, "Canceldiskspacemonitor", "Cancel disk space monitor", &TOptionsForm::Canceldiskspacemonitor);
  bindings_.push_back({[=, &f] {
                         startTime->setTime(TimeOf(f.SchedulerStartTimer));
                         stopTime->setTime(TimeOf(f.SchedulerStopTimer));
                       },
                       [=, &f] {
                         f.SchedulerStartTimer = DayFraction(startTime->time());
                         f.SchedulerStopTimer = DayFraction(stopTime->time());
                       }});
  // clicked is raised by the user and not by setChecked. With toggled, ToControls would set off
  // FromControls in the middle of a load, and controls not yet loaded would write their old values
  // over the new form.
  connect(start, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
  connect(stop, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
}

void TQKPropertiesWin::BuildConnectionPanel(PageKit& k) {
  QGroupBox* timeout = k.group("Timeout");
  auto* tl = new QFormLayout(timeout);
  k.spin(timeout, tl, "ConnectTimeout", "Connection Timeout(s)", &TOptionsForm::ConnectTimeout,
         OptionField::ConnectTimeout);
  k.spin(timeout, tl, "GetDataTimeOut", "Data Timeout(s)", &TOptionsForm::GetDataTimeOut, OptionField::GetDataTimeOut);
  k.spin(timeout, tl, "RetryWaitTime", "wait to retry(s)", &TOptionsForm::RetryWaitTime, OptionField::RetryWaitTime);
  QGroupBox* limit = k.group("Limit");
  auto* ll = new QFormLayout(limit);
  k.spin(limit, ll, "MaxDownTaskQuan", "Maximum simultaneous tasks", &TOptionsForm::MaxDownTaskQuan,
         OptionField::MaxDownTaskQuan);
  auto* limited =
      k.check(limit, ll, "LimitRetryQuan", "Limit retries when error occured", &TOptionsForm::LimitRetryQuan);
  // ApplyEnabling finds this box by its object name to switch it read-only; after a rename here
  // that rule would stop working without any error.
  k.spin(limit, ll, "MaxReConnQuan", "Number of retried", &TOptionsForm::MaxReConnQuan, OptionField::MaxReConnQuan);
  connect(limited, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
}

void TQKPropertiesWin::BuildProtocolPanel(PageKit& k) {
  QGroupBox* ftp = k.group("FTP Protocol");
  auto* fl = new QFormLayout(ftp);
  k.text(ftp, fl, "Ftp_AsciiFileType", "File types which Use ASCII Mode", &TOptionsForm::Ftp_AsciiFileType);
  k.text(ftp, fl, "FtpLoginEmail", "Email Address for anonymous FTP login", &TOptionsForm::FtpLoginEmail);
  k.check(ftp, fl, "DownloadFTPEntireFolder", "Download Sub-folder from  ftp site",
          &TOptionsForm::DownloadFTPEntireFolder);
  k.check(ftp, fl, "PassiveMode", "Passive Mode", &TOptionsForm::PassiveMode);
  QGroupBox* http = k.group("HTTP Protocol");
  // The group is hidden as a whole, but its controls are bound, so the agent options still travel
  // from the form to the widgets and back.
  http->hide();
  auto* hl = new QFormLayout(http);
  QComboBox* agents =
      k.combo(http, hl, "AgentList", "User Agent", std::vector<const char*>(std::begin(kAgents), std::end(kAgents)),
              &TOptionsForm::AgentList);
  k.text(http, hl, "UserDefineAgent", "User Define", &TOptionsForm::UserDefineAgent);
  // activated, unlike currentIndexChanged, is not raised by setCurrentIndex, so loading the form
  // does not run this handler.
  connect(agents, &QComboBox::activated, this, [this] {
    FromControls();
    ApplyEnabling();
  });
}

void TQKPropertiesWin::BuildIntegrationPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  TOptionsForm& f = form_;
  QGroupBox* ie = k.group("Internet Explorer integration");
  auto* il = new QVBoxLayout(ie);
  auto* monitorIe = k.check(ie, il, "MonitorIE", "Integrate into Internet Explorer", &TOptionsForm::MonitorIE);
  auto* memo = new QPlainTextEdit(ie);
  memo->setObjectName("MonitorFiletype");
  il->addWidget(memo);
  // One list entry per line. The split keeps empty parts, so an empty box stores a list with one
  // empty string, and a trailing line break adds an empty last entry.
  bindings_.push_back({[memo, &f] {
                         QStringList lines;
                         for (const std::string& l : f.MonitorFiletype) lines << Qs(l);
                         memo->setPlainText(lines.join('\n'));
                       },
                       [memo, &f] {
                         f.MonitorFiletype.clear();
                         for (const QString& l : memo->toPlainText().split('\n')) f.MonitorFiletype.push_back(Ss(l));
                       }});
  k.check(ie, il, "UseFuncKey", "Use Ctrl Function Key", &TOptionsForm::UseFuncKey);
  connect(monitorIe, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
  QGroupBox* plugins = k.group("Plugins");
  auto* pl = new QVBoxLayout(plugins);
  k.check(plugins, pl, "MonitorFirefox", "Integrate into Mozilla Firefox", &TOptionsForm::MonitorFirefox);
  k.check(plugins, pl, "MonitorOpera", "Integrate into Opera", &TOptionsForm::MonitorOpera)->hide();
  k.check(plugins, pl, "MonitorNetscape", "Integrate into Netscape Browser", &TOptionsForm::MonitorNetscape)->hide();
  auto* types = new QPushButton("File Types ...", plugins);
  types->setEnabled(false);
  pl->addWidget(types);
  k.check(page, box, "MonitorClip", "Monitor Clipbroad", &TOptionsForm::MonitorClip);
  box->addWidget(new QLabel(Qs(TxtOptNotePleaseCloseTheBrowseThen), page));
}

void TQKPropertiesWin::BuildDisplayPanel(PageKit& k) {
  TOptionsForm& f = form_;
  QGroupBox* drop = k.group("DropZone");
  auto* dl = new QFormLayout(drop);
  k.spin(drop, dl, "MaxFluxValue", "Scale(KB/s)", &TOptionsForm::MaxFluxValue, OptionField::MaxFluxValue);
  QGroupBox* log = k.group("Log Window");
  auto* ll = new QHBoxLayout(log);
  // Pairs each caption with its form field. kNames is walked alongside by n, so both arrays must
  // keep the same order and length.
  const std::pair<const char*, uint32_t TOptionsForm::*> panels[] = {
      {"Client Command", &TOptionsForm::ClientCommColor},
      {"Server response", &TOptionsForm::ServerCommColor},
      {"Status Text", &TOptionsForm::StatusColor},
      {"Error Text", &TOptionsForm::ErrorColor}};
  static const char* const kNames[] = {"ClientCommColor", "ServerCommColor", "StatusColor", "ErrorColor"};
  int n = 0;
  for (const auto& [caption, member] : panels) {
    auto* p = new QPushButton(caption, log);
    p->setObjectName(kNames[n++]);
    p->setFlat(true);
    p->setAutoFillBackground(true);
    ll->addWidget(p);
    // The store half is empty because the click handler below writes the chosen colour into form_
    // itself. The init-capture of member is needed because a C++17 lambda cannot capture a
    // structured binding directly.
    bindings_.push_back({[p, &f, member = member] { PaintPanel(p, f.*member); }, [] {}});
    connect(p, &QPushButton::clicked, this, [this, p, member = member] {
      uint32_t c = form_.*member;
      if (ChooseColour && ChooseColour(c)) {
        form_.*member = c;
        PaintPanel(p, c);
      }
    });
  }
  QGroupBox* font = k.group("Font");
  auto* fl = new QHBoxLayout(font);
  font_label_ = new QLabel(font);
  font_label_->setObjectName("FontLabel");
  fl->addWidget(font_label_, 1);
  auto* select = new QPushButton("Select Font", font);
  select->setObjectName("ButtSelectFont");
  fl->addWidget(select);
  bindings_.push_back(
      {[this] { font_label_->setText(Qs(FontLabelText(form_.NewCharset, form_.NewFontName, form_.NewFontSize))); },
       [] {}});
  connect(select, &QPushButton::clicked, this, [this] {
    // The chooser works on local copies, so a cancelled choice leaves the form as it was. The
    // label merely displays the form's font fields, which is why its binding stores nothing.
    std::string name = form_.NewFontName;
    int32_t size = form_.NewFontSize;
    if (!ChooseFont || !ChooseFont(name, size)) return;
    form_.NewFontName = name;
    form_.NewFontSize = size;
    font_label_->setText(Qs(FontLabelText(form_.NewCharset, name, size)));
  });
}

void TQKPropertiesWin::BuildProxyPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  TOptionsForm& f = form_;
  auto* grid = new QGridLayout;
  box->addLayout(grid);
  grid->addWidget(new QLabel("Port", page), 0, 2);
  grid->addWidget(new QLabel("User", page), 0, 3);
  grid->addWidget(new QLabel("Pass", page), 0, 4);
  static const char* const kRows[] = {"HTTP", "HTTPS", "FTP", "MMS", "RTSP/PNM"};
  // Grid row 0 holds the headings, hence r + 1: the third caption, FTP, has r = 2 and sits in grid
  // row 3. kRows, ProxyRowNames and the form's Proxy array are all indexed by r and must agree in
  // order.
  for (int r = 0; r < 5; ++r) {
    const QString key = ProxyRowNames[r];
    auto* use = new QCheckBox(kRows[r], page);
    use->setObjectName("UseProxyIn" + key);
    auto edit = [&](const QString& name) {
      auto* e = new QLineEdit(page);
      e->setObjectName(name);
      return e;
    };
    QLineEdit* server = edit(key + "ProxyServer");
    QLineEdit* port = edit(key + "ProxyPort");
    QLineEdit* user = edit(key + "ProxyUser");
    QLineEdit* pass = edit(key + "ProxyPass");
    pass->setEchoMode(QLineEdit::Password);
    grid->addWidget(use, r + 1, 0);
    grid->addWidget(server, r + 1, 1);
    grid->addWidget(port, r + 1, 2);
    grid->addWidget(user, r + 1, 3);
    grid->addWidget(pass, r + 1, 4);
    // A proxy row is bound as one unit, and the store replaces the whole entry, so the values in
    // its braces must follow the field order of the struct. The widget pointers and r are copied
    // into the lambdas, which run long after the loop has ended; only the form is held by
    // reference.
    bindings_.push_back(
        {[=, &f] {
           use->setChecked(f.Proxy[r].Use);
           server->setText(Qs(f.Proxy[r].Server));
           port->setText(Qs(f.Proxy[r].Port));
           user->setText(Qs(f.Proxy[r].User));
           pass->setText(Qs(f.Proxy[r].Pass));
         },
         [=, &f] {
           f.Proxy[r] = {use->isChecked(), Ss(server->text()), Ss(port->text()), Ss(user->text()), Ss(pass->text())};
         }});
  }
  box->addStretch();
}

void TQKPropertiesWin::BuildStreamMediaPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  // Builds one ordered, checkable list with its two buttons, and serves both protocol families.
  // The list parameter is a reference so that the window's own member ends up pointing at the new
  // widget. The helper itself captures by reference and can only run during the build, whereas the
  // callbacks it connects copy what they need, including the pointer l.
  auto protocols = [&](const char* caption, const char* listName, const char* up, const char* down,
                       ProtocolListKind kind, QListWidget*& list, TProtocolOrderList TOptionsForm::*member) {
    QGroupBox* g = k.group(caption);
    auto* gl = new QHBoxLayout(g);
    list = new QListWidget(g);
    list->setObjectName(listName);
    gl->addWidget(list);
    auto* bl = new QVBoxLayout;
    auto* bu = new QPushButton("UP", g);
    bu->setObjectName(up);
    auto* bd = new QPushButton("Down", g);
    bd->setObjectName(down);
    bl->addWidget(bu);
    bl->addWidget(bd);
    gl->addLayout(bl);
    QListWidget* l = list;
    bindings_.push_back({[this, l, member] { FillProtocolList(l, form_.*member); },
                         [this, l, member] { ReadProtocolList(l, form_.*member); }});
    // Reads the widget first so that ticks and the selected row are up to date, reorders the data,
    // then redraws the list. The redraw also takes the selected row from the data, so it is the
    // move functions that decide which entry is selected afterwards.
    auto move = [this, l, member](bool upwards) {
      ReadProtocolList(l, form_.*member);
      if (upwards)
        ProtocolListUp(form_.*member);
      else
        ProtocolListDown(form_.*member);
      FillProtocolList(l, form_.*member);
    };
    connect(bu, &QPushButton::clicked, this, [move] { move(true); });
    connect(bd, &QPushButton::clicked, this, [move] { move(false); });
    connect(l, &QListWidget::itemChanged, this, [this, l, member, kind](QListWidgetItem*) {
      if (l->signalsBlocked()) return;
      ReadProtocolList(l, form_.*member);
      // When the check yields a message, the list is redrawn from the form before the user sees
      // the text, so the ticks on screen match the data again. The redraw does not come back here,
      // as FillProtocolList blocks the list's signals.
      const std::string message = ProtocolListCheckChanged(kind, form_.*member);
      if (message.empty()) return;
      FillProtocolList(l, form_.*member);
      MessageService().Inform(this, Qs(message));
    });
  };
  protocols("Windows Media Protocols", "WMProtocolsList", "ButtWMUP", "ButtWMDown", ProtocolListKind::WindowsMedia,
            wm_list_, &TOptionsForm::WMProtocolsList);
  protocols("RealMedia Protocols", "RMProtocolsList", "ButtRMUP", "ButtRMDown", ProtocolListKind::RealMedia, rm_list_,
            &TOptionsForm::RMProtocolsList);
  auto* fl = new QFormLayout;
  box->addLayout(fl);
  k.spin(page, fl, "MMSServerPort", "MMS Stream Port", &TOptionsForm::MMSServerPort, OptionField::MMSServerPort);
  k.spin(page, fl, "RTSPServerPort", "RTSP Stream Port", &TOptionsForm::RTSPServerPort, OptionField::RTSPServerPort);
  k.combo(page, fl, "StreamBandWidth", "Bandwidth",
          std::vector<const char*>(std::begin(kBandwidths), std::end(kBandwidths)), &TOptionsForm::StreamBandWidth);
  k.spin(page, fl, "StreamMediaFinishRate", "Finished rate which allow stop downloading when server send END flag",
         &TOptionsForm::StreamMediaFinishRate, OptionField::StreamMediaFinishRate);
  k.check(page, fl, "CBoxReadCookie", "Read Cookie", &TOptionsForm::CBoxReadCookie);
  k.check(page, fl, "CBoxDownloadYoutubeInHighQuality", "Download in high quality",
          &TOptionsForm::CBoxDownloadYoutubeInHighQuality);
}

void TQKPropertiesWin::BuildDefaultPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  TOptionsForm& f = form_;
  auto* fl = new QFormLayout;
  box->addLayout(fl);
  auto* row = new QHBoxLayout;
  auto* folder = new QLineEdit(page);
  folder->setObjectName("DefaultDownToPath");
  auto* browse = new QPushButton("...", page);
  browse->setObjectName("MultiButtSelectFolderList");
  browse->setToolTip("select destination folder");
  row->addWidget(folder);
  row->addWidget(browse);
  fl->addRow("Save to", row);
  bindings_.push_back({[folder, &f] { folder->setText(Qs(f.DefaultDownToPath)); },
                       [folder, &f] { f.DefaultDownToPath = Ss(folder->text()); }});
  connect(browse, &QPushButton::clicked, this, [this, folder] {
    // The chosen folder goes into the edit box only, and the form receives it at the next
    // FromControls. A missing closing slash is added: "/data/rip" becomes "/data/rip/".
    std::string start = sqtext::Trim(Ss(folder->text()));
    if (start.empty()) start = DefaultDownToPath;
    if (!BrowseForFolder(this, start, TxtAddSelectTheFolder)) return;
    if (start.empty() || start.back() != '/') start += '/';
    folder->setText(Qs(start));
  });
  category_box_ = new QComboBox(page);
  category_box_->setObjectName("DefaultCategoryNewTree");
  fl->addRow("Category", category_box_);
  // The rows are rebuilt at each load because the form brings its own CategoryRows. Nesting is
  // drawn with two spaces per level, so an Indent of 2 gives four. CategoryRow is a row number in
  // this list, and becomes -1 when nothing is selected.
  bindings_.push_back({[this] {
                         category_box_->clear();
                         for (const TCategoryComboRow& r : form_.CategoryRows)
                           category_box_->addItem(QString(r.Indent * 2, ' ') + Qs(r.Caption));
                         category_box_->setCurrentIndex(form_.CategoryRow);
                       },
                       [this] { form_.CategoryRow = category_box_->currentIndex(); }});
  k.spin(page, fl, "DefaultPimsQuan", "Threads", &TOptionsForm::DefaultPimsQuan, OptionField::DefaultPimsQuan);
  auto* auth = k.check(page, fl, "Defaultauthentication", "Login Server", &TOptionsForm::Defaultauthentication);
  k.text(page, fl, "DefaultAuthName", "User", &TOptionsForm::DefaultAuthName);
  k.text(page, fl, "DefaultAuthPassword", "Password", &TOptionsForm::DefaultAuthPassword)
      ->setEchoMode(QLineEdit::Password);
  connect(auth, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
  QGroupBox* plan = k.group("Download Plan");
  auto* pl = new QHBoxLayout(plan);
  auto* manual = new QRadioButton("Manual", plan);
  manual->setObjectName("RButDefaultDown1");
  auto* now = new QRadioButton("Immediately", plan);
  now->setObjectName("RButDefaultDown2");
  pl->addWidget(manual);
  pl->addWidget(now);
  bindings_.push_back({[=, &f] {
                         now->setChecked(f.RButDefaultDown2);
                         manual->setChecked(!f.RButDefaultDown2);
                       },
                       [=, &f] { f.RButDefaultDown2 = !manual->isChecked(); }});
  k.check(page, box, "AutoDownloadRAMURLs", "Download all links in streaming media script files",
          &TOptionsForm::AutoDownloadRAMURLs);
  k.check(page, box, "CheckCreatelocalfolderrefertoURL", "Create local folder refer to URL",
          &TOptionsForm::CheckCreatelocalfolderrefertoURL);
  k.check(page, box, "CheckSplitTagSongs", "Split and tag songs for Shoutcast compatible mp3 streams ",
          &TOptionsForm::CheckSplitTagSongs);
}

void TQKPropertiesWin::BuildSitePanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  // Column 4 is a hidden key: it carries the ArrayID by which Edit and Delete address a site
  // entry, whatever the visible columns show.
  site_list_ = new QTreeWidget(page);
  site_list_->setObjectName("SiteList");
  site_list_->setRootIsDecorated(false);
  site_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  site_list_->setHeaderLabels({"Host", "Threads", "UserName", "Password", "ArrayID"});
  const int widths[] = {120, 60, 80, 80};
  for (int c = 0; c < 4; ++c) site_list_->setColumnWidth(c, widths[c]);
  site_list_->setColumnHidden(4, true);
  box->addWidget(site_list_);
  auto* bl = new QHBoxLayout;
  auto* add = new QPushButton("Add", page);
  add->setObjectName("ButtSiteAdd");
  auto* del = new QPushButton("Delete", page);
  del->setObjectName("ButtSiteDelete");
  auto* edit = new QPushButton("Edit", page);
  edit->setObjectName("ButtSiteEdit");
  bl->addWidget(add);
  bl->addWidget(del);
  bl->addWidget(edit);
  box->addLayout(bl);
  connect(add, &QPushButton::clicked, this, [this] {
    if (OpenSiteDialog) OpenSiteDialog(false, 0);
  });
  connect(del, &QPushButton::clicked, this, &TQKPropertiesWin::ButtSiteDeleteClick);
  connect(edit, &QPushButton::clicked, this, &TQKPropertiesWin::ButtSiteEditClick);
  connect(site_list_, &QTreeWidget::itemDoubleClicked, this, &TQKPropertiesWin::ButtSiteEditClick);
}

void TQKPropertiesWin::BuildPodcastPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  auto* fl = new QFormLayout;
  box->addLayout(fl);
  k.combo(page, fl, "CBoxCheckNewEpisodes", "Check for new episodes",
          {"Every Hour", "Every Day", "Every Week", "Manually"}, &TOptionsForm::CBoxCheckNewEpisodes);
  k.combo(page, fl, "CBoxDownloadPodcastsMode", "When new episodes are available",
          {"Download All", "Download the most recent one", "Do nothing"}, &TOptionsForm::CBoxDownloadPodcastsMode);
}

void TQKPropertiesWin::BuildSavetoPanel(PageKit& k) {
  QWidget* const page = k.page;
  QVBoxLayout* const box = k.box;
  TOptionsForm& f = form_;
  k.check(page, box, "CBoxAddDateToLocalFileName", "Add DATE information to local filename (Year-Month-Day)",
          &TOptionsForm::CBoxAddDateToLocalFileName);
  k.check(page, box, "CBoxAddTimeToLocalFileName", "Add TIME information to local filename (Hour-Minute-Second)",
          &TOptionsForm::CBoxAddTimeToLocalFileName);
  // These controls stay out of sight but are bound and named, so their options pass through OK and
  // ApplyEnabling can still reach the group.
  auto* hidden = new QWidget(page);
  hidden->hide();
  auto* hl = new QFormLayout(hidden);
  auto* mode = k.check(hidden, hl, "CBoxCreateSaveToFolderMode", "Create the folder from download URL information",
                       &TOptionsForm::CBoxCreateSaveToFolderMode);
  auto* folders = new QGroupBox("Sub-Folder included the below information", hidden);
  folders->setObjectName("SaveToFolderGroup");
  auto* gl = new QFormLayout(folders);
  auto* parentFolder = new QLineEdit(folders);
  parentFolder->setObjectName("SaveToParentFolder");
  gl->addRow("Parent Folder:", parentFolder);
  // Shows the same DefaultDownToPath that the default page edits. It has no store, because this
  // page was built later and is therefore stored later; it would overwrite the folder the user
  // entered there.
  bindings_.push_back({[parentFolder, &f] { parentFolder->setText(Qs(f.DefaultDownToPath)); }, [] {}});
  static const char* const kSub[] = {"Current Date(Year-Month-Day)", "Server Name and path", "Only Server Name",
                                     "Custom"};
  for (int i = 0; i < 4; ++i) {
    auto* c = new QCheckBox(kSub[i], folders);
    c->setObjectName(QString("CBoxCreateSubFolder_%1").arg(i + 1));
    gl->addRow(c);
    bindings_.push_back({[c, &f, i] { c->setChecked(f.CBoxCreateSubFolder[i]); },
                         [c, &f, i] { f.CBoxCreateSubFolder[i] = c->isChecked(); }});
    // SubFolderBoxClicked works on the form and may change other boxes, so the controls are stored
    // before it and reloaded after it. The index i counts from 0, so box CBoxCreateSubFolder_1 is
    // passed as 0.
    connect(c, &QCheckBox::clicked, this, [this, i] {
      FromControls();
      SubFolderBoxClicked(form_, i);
      ToControls();
    });
  }
  k.text(folders, gl, "CustomFolderMacro", "", &TOptionsForm::CustomFolderMacro);
  hl->addRow(folders);
  connect(mode, &QCheckBox::clicked, this, [this] {
    FromControls();
    ApplyEnabling();
  });
}

void TQKPropertiesWin::FillProtocolList(QListWidget* list, const TProtocolOrderList& data) {
  // Creating and ticking rows would raise itemChanged, and its handler would read the half-filled
  // list back over the very data being shown. The block ends when the function returns.
  const QSignalBlocker block(list);
  list->clear();
  for (size_t i = 0; i < data.Items.size(); ++i) {
    auto* item = new QListWidgetItem(Qs(data.Items[i]), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(data.Checked[i] ? Qt::Checked : Qt::Unchecked);
  }
  list->setCurrentRow(data.Selected);
}

// Items and Checked grow together and so stay equally long, which FillProtocolList relies on when
// it indexes Checked by item position. Selected becomes -1 if no row is current.
void TQKPropertiesWin::ReadProtocolList(QListWidget* list, TProtocolOrderList& data) {
  data.Items.clear();
  data.Checked.clear();
  for (int i = 0; i < list->count(); ++i) {
    data.Items.push_back(Ss(list->item(i)->text()));
    data.Checked.push_back(list->item(i)->checkState() == Qt::Checked);
  }
  data.Selected = list->currentRow();
}

void TQKPropertiesWin::ToControls() {
  for (const Binding& b : bindings_) b.load();
  ApplyEnabling();
}

void TQKPropertiesWin::FromControls() {
  for (const Binding& b : bindings_) b.store();
}

// Controls are looked up by object name and a name without a match is skipped silently, so
// renaming a control means changing it here as well. Some boxes are made read-only and not
// disabled, which leaves their text selectable.
void TQKPropertiesWin::ApplyEnabling() {
  const TOptionsEnabling e = OptionsEnabling(form_);
  auto set = [this](const char* name, bool on) {
    if (auto* w = findChild<QWidget*>(name)) w->setEnabled(on);
  };
  if (auto* w = findChild<QSpinBox*>("MaxReConnQuan")) w->setReadOnly(!e.MaxReConnQuan);
  if (auto* w = findChild<QLineEdit*>("DefaultAuthName")) w->setReadOnly(!e.DefaultAuth);
  if (auto* w = findChild<QLineEdit*>("DefaultAuthPassword")) w->setReadOnly(!e.DefaultAuth);
  if (auto* w = findChild<QLineEdit*>("UserDefineAgent")) w->setReadOnly(!e.UserDefineAgent);
  set("UseFuncKey", e.UseFuncKey);
  set("SchedulerStartTimer", e.SchedulerStart);
  for (int d = 1; d <= 7; ++d) set(("ScheludeWeek" + std::to_string(d)).c_str(), e.SchedulerStart);
  set("SchedulerStopTimer", e.SchedulerStop);
  set("SaveToFolderGroup", e.SaveToFolderGroup);
}

void TQKPropertiesWin::FillSiteList() {
  site_list_->clear();
  // Uses SiteSaved in its adding mode, so loaded rows and newly saved ones are laid out alike.
  // ArrayID has to begin with a number, because std::stoi throws otherwise.
  for (const TSiteRow& r : SiteListRows()) SiteSaved(std::stoi(r.ArrayID), true);
}

// An added site gets a new row at the end. An edited one rewrites the current row, which is still
// the row that was opened because the site window runs modally by default. Only a new row sets the
// hidden ArrayID; an edited row keeps the one it has.
void TQKPropertiesWin::SiteSaved(int32_t position, bool added) {
  const TSiteRow r = SiteRowOf(position);
  QTreeWidgetItem* item = nullptr;
  if (added) {
    item = new QTreeWidgetItem(site_list_);
  } else {
    item = site_list_->currentItem();
    if (item == nullptr) return;
  }
  item->setText(0, Qs(r.Host));
  item->setCheckState(0, r.Checked ? Qt::Checked : Qt::Unchecked);
  item->setText(1, Qs(r.Threads));
  item->setText(2, Qs(r.UserName));
  item->setText(3, Qs(r.Password));
  if (added) item->setText(4, Qs(r.ArrayID));
}

void TQKPropertiesWin::ButtSiteDeleteClick() {
  const QList<QTreeWidgetItem*> selected = site_list_->selectedItems();
  if (selected.isEmpty()) return;
  if (!MessageService().AskYesNo(this, Qs(TxtOptAreYouSureToDeleteThe))) return;
  // The IDs are collected before a row is deleted, and by walking the list from the top, since
  // selectedItems() does not promise display order. Deleting an item also takes it out of the
  // tree; the last loop runs over a separate list of pointers, so this does not disturb it.
  std::vector<std::string> ids;
  for (int i = 0; i < site_list_->topLevelItemCount(); ++i)
    if (site_list_->topLevelItem(i)->isSelected()) ids.push_back(Ss(site_list_->topLevelItem(i)->text(4)));
  DeleteSiteEntries(ids);
  for (QTreeWidgetItem* item : selected) delete item;
}

void TQKPropertiesWin::ButtSiteEditClick() {
  QTreeWidgetItem* item = site_list_->currentItem();
  // A row can be current without being selected, for instance after a Ctrl click on it; Edit then
  // does nothing.
  if (item == nullptr || !item->isSelected()) return;
  int32_t n = 0;
  if (!SiteRowArrayId(Ss(item->text(4)), n)) return;
  if (OpenSiteDialog) OpenSiteDialog(true, n);
}

int TQKPropertiesWin::CurrentPage() const { return pages_->currentIndex(); }

void TQKPropertiesWin::OptionTreeChange(int node) {
  if (node < 0 || node >= pages_->count()) return;
  title_->setText(Qs(OptionTitleText(Ss(tree_->topLevelItem(node)->text(0)))));
  pages_->setCurrentIndex(node);
}

void TQKPropertiesWin::FormShow() {
  LoadOptionsForm(form_, DayFraction(QTime::currentTime()));
  tree_->clear();
  for (const std::string& caption : OptionPageCaptions())
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{Qs(caption)}));
  ToControls();
  FillSiteList();
  tree_->setCurrentItem(tree_->topLevelItem(OptionStartPage(OpenMode)));
  // Called directly as well, so title and page are set even if setCurrentItem raised no change
  // signal; a second call with the same node has no further effect.
  OptionTreeChange(OptionStartPage(OpenMode));
  ok_->setEnabled(true);
  // The zero timer puts the site window off until the event loop runs again, after this window has
  // finished showing. Opening it right here would start a modal loop inside showEvent.
  if (OpenSiteWin == 1)
    QTimer::singleShot(0, this, [this] {
      if (OpenSiteDialog) OpenSiteDialog(false, 0);
    });
}

void TQKPropertiesWin::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TQKPropertiesWin::ApplyFontDefault(int32_t, const std::string& name, int32_t size) {
  // The font is applied to the top-level window above this dialog, so without a parent there is
  // nothing to change and the function returns.
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (main == nullptr) return;
  TPleaseWaitWin wait(this);
  wait.setWindowTitle("Change font");
  wait.show();
  const QFont font(Qs(name), size);
  main->setFont(font);
  const QList<QWidget*> all = main->findChildren<QWidget*>();
  for (int i = 0; i < all.size(); ++i) {
    // Widgets done so far as a percentage: 50 of 200 gives 25. The long long factor keeps the
    // product from overflowing int.
    wait.PrecentGauge()->setValue(static_cast<int>(i * 100LL / all.size()));
    if (auto* tree = qobject_cast<QTreeView*>(all[i])) tree->header()->setFont(font);
  }
  wait.close();
}

void TQKPropertiesWin::ButtOKClick() {
  ok_->setEnabled(false);
  // Copied before OptionsOk runs, so the task limit in force before this OK is still known
  // afterwards.
  OldMaxDownTaskQuan = MaxDownTaskQuan;
  FromControls();
  // The default font change is filled into a copy, so actions_ itself stays as it was set.
  TOptionsOkActions actions = actions_;
  if (!actions.ApplyFont)
    actions.ApplyFont = [this](int32_t c, const std::string& n, int32_t s) { ApplyFontDefault(c, n, s); };
  const TOptionsOkResult r = OptionsOk(form_, CurrentViewPage ? CurrentViewPage() : 0, actions);
  ok_->setEnabled(true);
  if (!r.Message.empty()) MessageService().Inform(this, Qs(r.Message));
  if (!r.Accepted) {
    // OptionsOk may have adjusted the form, so the controls are loaded from it again. The page
    // that holds the named control is then made current through the tree before the focus is set,
    // because a control on a hidden page cannot take the focus visibly.
    ToControls();
    if (QWidget* w = findChild<QWidget*>(Qs(r.FocusControl))) {
      for (int i = 0; i < pages_->count(); ++i)
        if (pages_->widget(i)->isAncestorOf(w)) tree_->setCurrentItem(tree_->topLevelItem(i));
      w->setFocus();
    }
    return;
  }
  accept();
}

void TQKPropertiesWin::done(int result) {
  // Accepting and rejecting both end here, so a requested start page or site window applies to one
  // show only.
  OpenMode = 0;
  OpenSiteWin = 0;
  QDialog::done(result);
}
