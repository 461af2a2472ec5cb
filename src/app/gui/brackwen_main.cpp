/*
 * Builds the main window and acts as the view through which the hub, converter and task code show
 * their state. The constructor makes menus, panels, tray and timers, then the hub, intake and
 * commands, and connects the message queue and command hooks last. A queue wake-up schedules a
 * drain on the GUI thread, where HandleMessage offers the message to hub, converter, the window
 * itself, capture and intake in turn. Closing minimises the window unless CloseMainWindow has set
 * closing_. Widgets, actions and timers are found by name, so those strings are keys shared with
 * the layout plan and the commands.
 */
#include "app/gui/brackwen_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "app/shell/gui/app_icons.h"
#include "app/tasks/gui/category_tree_menu.h"
#include "app/shell/gui/hint_switch.h"
#include "app/shell/main_command_hooks.h"
#include "app/tasks/add_task_openers.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/gui/small_windows.h"
#include "app/shell/gui/waiting_windows.h"
#include "app/gui/main_commands.h"
#include "app/stations/gui/song_list_model.h"
#include "app/gui/station_wiring.h"
#include "app/gui/checker_wiring.h"
#include "app/stations/gui/media_checker_win.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/shell/second_start.h"
#include "app/stations/station_page.h"
#include "app/shell/task_info_lists.h"
#include "app/gui/main_window_intake.h"
#include "app/capture/gui/capture_page_widget.h"
#include "app/capture/gui/capture_windows.h"
#include "app/shell/task_tree_views.h"
#include "app/shell/window_options.h"
#include "app/shell/window_services.h"
#include "app/shell/window_texts.h"
#include "app/convert/gui/conv_settings_win.h"
#include "app/convert/gui/converter_page.h"
#include "app/tasks/gui/add_down_task_win.h"
#include "app/shell/gui/image_lists.h"
#include "app/tasks/gui/find_win.h"
#include "app/tasks/gui/options_win.h"
#include "app/stations/gui/podcast_page.h"
#include "app/stations/gui/station_page_widget.h"
#include "app/stations/gui/station_tree_model.h"
#include "view/capture_view.h"
#include "view/main_messages.h"
#include "view/quiet_main_view.h"

namespace {

// FormShowFirstTime posts this message and the next one. The switch in HandleMessage has no case
// for either, so they are for the hub, the converter or the handlers that follow the switch.
constexpr uint32_t kOpenAddDialog = 0x411;     // WM_OPENADDDIALOG
constexpr uint32_t kCheckNewVersion = 0x412;   // WM_CHECKNEWVERSION
constexpr uint32_t kShowDropTarget = 0x410;    // WM_SHOWDROPTARGET
constexpr uint32_t kHideDropTarget = 0x416;    // WM_HIDEDROPTARGET
constexpr uint32_t kToggleMainWin = WM_TOGGLEMAINWIN;
constexpr uint32_t kShowAboutWin = 0x41F;      // WM_SHOWABOUTWIN

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Several wake-ups before the GUI thread gets to run end in one drain.
std::atomic<bool> g_drainScheduled{false};

// The queue's wake-up, installed by WireQueue. It hands the drain to the event loop instead of
// running it here, because a wake-up may come from a thread that must not touch widgets.
void ScheduleDrain() {
  if (g_drainScheduled.exchange(true)) return;
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object nothing can run the drain, so the flag is taken back. Left set,
  // it would make later wake-ups return at the top and the queue would stay undrained.
  if (app == nullptr) {
    g_drainScheduled = false;
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [] {
        // Cleared before the drain, not after: a message posted while Drain runs then schedules a
        // further drain instead of being taken for one already covered.
        g_drainScheduled = false;
        MainWindowQueue::Instance().Drain();
      },
      Qt::QueuedConnection);
}

// Records the state in the "gridLines" property and draws the lines through a style sheet.
// Switching off sets an empty sheet, which gives the view its normal style back. A null view is
// ignored.
void SetGridLines(QWidget* view, bool on) {
  if (view == nullptr) return;
  view->setProperty("gridLines", on);
  view->setStyleSheet(on ? "QTreeView::item { border: 1px solid palette(midlight); }" : QString());
}

// The property starts as false, so a list can be asked for its grid state before SetGridLines has
// touched it.
QTreeWidget* MakeReportList(QWidget* parent, const char* name, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(headers);
  list->setProperty("gridLines", false);
  return list;
}

}  // namespace

// The task list as the task model's view rules see it.
class TModelTaskListNodes : public TaskListNodes {
 public:
  // Holds a plain pointer. The model belongs to the window, which creates it in BuildDownloadPage,
  // so that step must come before this adapter is made.
  explicit TModelTaskListNodes(TIndexTreeModel* model) : model_(model) {}
  std::vector<Node> NodesInTreeOrder() const override {
    std::vector<Node> out;
    for (TIndexTreeModel::Node* n : model_->NodesInTreeOrder()) out.push_back(n);
    return out;
  }
  // A null handle gives task 0, the number that stands for "no task" elsewhere in this window.
  int32_t NodeTask(Node node) const override {
    return node != nullptr ? static_cast<const TIndexTreeModel::Node*>(node)->Data : 0;
  }
  Node FindTaskNode(int32_t taskNo) const override { return model_->FindNode(taskNo); }
  Node AddNode(Node parent, int32_t taskNo) override {
    return model_->AddChild(Mutable(parent), taskNo);
  }
  void DeleteNode(Node node) override { model_->DeleteNode(Mutable(node)); }
  void RepaintNode(Node node) override {
    model_->RepaintNode(static_cast<const TIndexTreeModel::Node*>(node));
  }
  void RepaintAll() override { model_->RepaintAll(); }

 private:
  // The rules pass nodes around as untyped constant handles. The handles come from this model, so
  // casting back to its node type, and dropping const for changes, reaches the model's own nodes.
  static TIndexTreeModel::Node* Mutable(Node node) {
    return const_cast<TIndexTreeModel::Node*>(static_cast<const TIndexTreeModel::Node*>(node));
  }
  TIndexTreeModel* model_;
};

// The order of the steps matters. The panels create the models that task_nodes_ and the menu
// callbacks use, and HandleMessage dereferences hub_, converter_, capture_control_ and intake_
// without a check, so the queue is connected once these exist. The command hooks come last because
// they reach into intake_, commands_ and the pages.
TBrackwenmain::TBrackwenmain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Quennix_Sonorquill");
  // No sizing border and no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle("Quennix Sonorquill");
  setWindowIcon(DrawTrayIcon(0));
  if (qApp != nullptr) qApp->setWindowIcon(DrawAppIcon());

  MainFormCreateState();
  BuildMenus();
  BuildToolBar();
  BuildPanels();
  BuildTray();
  BuildTimers();
  // Needs task_model_, which BuildPanels has made by way of BuildDownloadPage.
  task_nodes_ = std::make_unique<TModelTaskListNodes>(task_model_);
  hub_ = std::make_unique<MainHub>(*this);
  intake_ = new TMainWindowIntake(*this);
  InstallDefaultActions();
  WireStationWindows(*this);
  WireMediaChecker(*this);
  // From here on, code that asks for the main view or for the task view requests gets this window.
  // The destructor takes both registrations back.
  SetMainView(this);
  SetTaskViewRequests(this);
  commands_ = new TMainCommands(this);
  WireQueue();
  InstallAddTaskDialogOpener(this);
  TAddTaskOkActions addActions;
  addActions.RefreshCategoryTree = [this] { RefreshCategoryTree(); };
  // While the hold is on, the task model holds back root rows being appended; the same callback
  // with false ends the hold.
  addActions.HoldTaskRows = [this](bool on) { task_model_->HoldRootAppends(on); };
  addActions.ResetConnLogTab = [this](int32_t) {
    // The leading colons pick the free function. The station windows are looked up at call time
    // and may be absent, in which case nothing is reset.
    if (TStationWindows* tabs = StationWindowsOf(*this)) ::ResetConnLogTab(*tabs);
  };
  SetAddTaskMainActions(std::move(addActions));
  FillCommandHooks();
}

// The converter and its two encoder slots; made before the panels that show them.
void TBrackwenmain::MakeConverter() {
  // A second call keeps the existing converter, so references already handed to panels and pages
  // stay valid.
  if (converter_) return;
  conv_view_ = std::make_unique<TQtConverterView>(this);
  // Both callbacks end in RefreshTaskNode, which posts itself to the GUI thread when called from
  // another one. The converter view can therefore report from a worker.
  conv_view_->OnRefreshTask = [this](int32_t taskNo) { RefreshTaskNode(taskNo); };
  conv_view_->OnAddTaskNode = [this](int32_t taskNo) { RefreshTaskNode(taskNo); };
  converter_ = std::make_unique<TConverter>(*conv_view_);
  capture_windows_ = std::make_unique<TCaptureWindows>(this, [this](bool on) {
    hub_->WindowState.Capturing = on;
    // commands_ is still null while the panels are being built, since the constructor makes it
    // later. The hub's copy of the capture state is set first, so the commands find it up to date.
    if (commands_ != nullptr) commands_->CaptureStateChanged(on);
  });
  capture_control_ = std::make_unique<TCaptureControl>(*capture_windows_);
  conv_settings_ = new TConvSettingsWin(this);
}

// The menus reach the pages and dialogs built beside the main window through these hooks.
void TBrackwenmain::FillCommandHooks() {
  // The hooks live in one shared object that outlasts the window, and many of them capture this.
  // The destructor replaces the whole object so that no hook can reach a destroyed window.
  TMainCommandHooks& h = MainCommandHooks();
  h.ShowNewTaskDialog = [] { ShowNewTaskDialog(); };
  h.ShowTaskProperties = [](int32_t taskNo) { ShowTaskProperties(taskNo); };
  h.PodcastGet = [this] { podcast_page_->PMenuPodcastGetClick(); };
  h.PodcastDelete = [this] { podcast_page_->PMenuPodcastDeleteClick(); };
  h.PodcastStop = [this] { podcast_page_->PMenuPodcastStopClick(); };
  h.PodcastProperties = [this] { podcast_page_->PMenuPodcastPropertiesClick(); };
  h.StationStartRecording = [this] { StationPageStartRecord(*this); };
  h.StationDelete = [this] { StationPageDelete(*this); };
  h.StationProperties = [this] { StationPageProperties(*this); };
  h.StationFind = [this] { StationPageFind(*this); };
  h.ShowRecordedFiles = [this](int32_t taskNo) { RunHook(station_page_->Actions().OpenRecordProperties, taskNo); };
  h.RefillStationTree = [this] { FillStationTree(*this); };
  h.ConverterRestartChecked = [this] { converter_->StartOnConverterPage(); };
  h.CountBusyConvertSlots = [] { return ::CountBusyConvertSlots(); };
  h.StopBusyConvertSlots = [this] { converter_->StopConversions(); };
  // Gives the first selected task, or 0 when nothing is selected. Lambdas below copy it, so it
  // outlives this method; the selection is read at the click, not now.
  auto firstSelected = [this] {
    const std::vector<int32_t> sel = commands_->SelectedTasks();
    return sel.empty() ? 0 : sel.front();
  };
  // This item and the next three are connected if they are present in actions_ by now, which is
  // one reason to fill the hooks after commands_ exists. A missing item is skipped.
  if (QAction* a = MenuAction("PMenuAddToLive"))
    connect(a, &QAction::triggered, this, [this, firstSelected] {
      PMAddtoLiveBroadcastmanagerClick(firstSelected(), station_page_->Actions());
    });
  if (QAction* a = MenuAction("PMenuShowInLive"))
    connect(a, &QAction::triggered, this, [firstSelected] { PMenuGototheiteminLBMClick(firstSelected()); });
  if (QAction* a = MenuAction("PMenuShowInPodcast"))
    connect(a, &QAction::triggered, this,
            [this, firstSelected] { podcast_page_->PMenuShowInPodcastClick(firstSelected()); });
  if (QAction* a = MenuAction("PMenuItemConvert"))
    connect(a, &QAction::triggered, this, [this] { converter_->ConvertSelectedFiles(commands_->SelectedTasks()); });
  // Searched by object name among the window's children. AddNamedMenu gives the same name to the
  // menu and to its action, so the type QMenu is what selects the menu here.
  if (auto* files = findChild<QMenu*>("YRFilesMenu")) {
    QAction* a = files->addAction("Select local files to convert");
    a->setObjectName("PMenuGlintorfConvertLocalFiles");
    connect(a, &QAction::triggered, this, [this] { PMenuGlintorfConvertLocalFilesClick(this, *converter_); });
  }
  if (auto* test = findChild<QMenu*>("PMenuTest")) {
    QMenu* demo = test->addMenu("Convert Demo");
    demo->setObjectName("ConvertDemo1");
    QAction* add = demo->addAction("Add Files To Convert");
    add->setObjectName("AddFilesToConvert1");
    connect(add, &QAction::triggered, this, [this] { AddFilesToConvert1Click(this, *converter_); });
    QAction* start = demo->addAction("Start");
    start->setObjectName("Start1");
    connect(start, &QAction::triggered, this, [this] { Start1Click(*converter_); });
  }
  h.ShowAddBatch = [this] { intake_->ShowBatchWin(); };
  h.ShowNotifyWin = [this] { intake_->ToggleNotifyWin(); };
  h.ShowFindWin = [this](int32_t) { intake_->ShowFindWin(); };
  // The find window leaves the jump to a podcast task to its owner, because the podcast page
  // belongs to this window.
  intake_->FindWin()->GotoPodcast = [this](int32_t taskNo) { podcast_page_->Goto(taskNo); };
  h.ShowCheckNewVersion = [this] { intake_->ShowCheckNewVersionWin(); };
}

// Takes down the outside references first and the inner objects afterwards: openers, hooks and the
// queue handler are cleared before the workers are joined and the hub is destroyed. Otherwise a
// late message or menu call could arrive at a window that is half gone.
TBrackwenmain::~TBrackwenmain() {
  SetAddTaskDialogOpener(nullptr);
  SetAddTaskMainActions({});
  MainCommandHooks() = TMainCommandHooks();
  auto& q = MainWindowQueue::Instance();
  q.SetHandler(nullptr);
  q.SetWakeup(nullptr);
  // Cleared only if this window is still the registered one. ExitWithoutDisplay may have put
  // another view in its place, and that registration is not this window's to remove.
  if (GetTaskViewRequests() == this) SetTaskViewRequests(nullptr);
  if (GetMainView() == this) SetMainView(nullptr);
  // Workers still running (an end without the exit command) are stopped and joined before the
  // hub and the widgets they report to go away.
  hub_->StopAndJoinWorkers(0);
  // The hub goes here explicitly, while the widgets are still alive. They are children of the
  // window and are deleted later, in the base class destructor.
  hub_.reset();
  if (tray_ != nullptr) tray_->hide();
}

// Fills the two action sets that the free functions behind the radio button and the exit work
// with. The lambdas look at hub_ when they run, not when they are stored.
void TBrackwenmain::InstallDefaultActions() {
  radio_actions_.AddRadioTask = [this](const std::string& url) -> int32_t {
    const int32_t taskNo = AddRadioDownTask(url);
    // A number of 0 or below means that no task was made. The caller gets a plain 0, and the hub
    // is told of a recording only when there is a task behind it.
    if (taskNo <= 0) return 0;
    hub_->RadioRecordingStarted(taskNo);
    return taskNo;
  };
  radio_actions_.StopAllTasks = [this] {
    StopAllDownTasks();
    hub_->RadioRecordingStopped();
  };
  life_actions_.StopAllTasks = [] { StopAllDownTasks(); };
  life_actions_.EndWorkers = [this] { hub_->StopAndJoinWorkers(0); };
}

// Copies the window's global state into the hub, which works from its own copy. It runs before
// messages are handled and before the two hub timer ticks, so the hub does not decide on the page
// or tab of an earlier moment.
void TBrackwenmain::SyncHubState() {
  hub_->WindowState.ExitStarted = ExitStarted;
  hub_->WindowState.CurViewPage = CurViewPage.load();
  hub_->WindowState.InfoTabMode = InfoTabMode.load();
}

// Sets the object name and the lookup key from the same string, so findChild and Control agree.
// Registering a second widget under a name replaces the first one in the map.
void TBrackwenmain::Register(QWidget* w, const char* name) {
  w->setObjectName(name);
  controls_[name] = w;
}

// Gives null for an unknown name. Callers that use the result without a check rely on the widget
// having been registered while the panels were built.
QWidget* TBrackwenmain::Control(const std::string& name) const {
  auto it = controls_.find(name);
  return it != controls_.end() ? it->second : nullptr;
}

// Finds the actions recorded in actions_, menu titles and toolbar buttons among them. Null means
// the name is unknown here, although an action with that object name may still exist as a child of
// the window.
QAction* TBrackwenmain::MenuAction(const std::string& name) const {
  auto it = actions_.find(name);
  return it != actions_.end() ? it->second : nullptr;
}

QTimer* TBrackwenmain::Timer(const std::string& name) const {
  auto it = timers_.find(name);
  return it != timers_.end() ? it->second : nullptr;
}

QAction* TBrackwenmain::AddNamedAction(QMenu* menu, const char* name, const QString& caption) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(name);
  actions_[name] = a;
  return a;
}

// The title's action is what goes into actions_, because a menu in a menu bar is shown or hidden
// through its menuAction, not through the QMenu itself.
QMenu* TBrackwenmain::AddNamedMenu(const char* name, const QString& caption) {
  QMenu* m = menuBar()->addMenu(caption);
  m->setObjectName(name);
  m->menuAction()->setObjectName(name);
  actions_[name] = m->menuAction();
  return m;
}

// ---------------------------------------------------------------- building

void TBrackwenmain::BuildMenus() {
  // Menus of the other layouts: present, hidden by the layout routine.
  AddNamedMenu("TopDown_Edit", "File");
  AddNamedMenu("PMenuDownload", "Download");
  QMenu* view = AddNamedMenu("PMenuView", "View");
  struct ViewItem {
    const char* name;
    const char* caption;
    int item;
  };
  const ViewItem viewItems[] = {{"PMenuSwitchLogWin", "Show Log Area", DispItemLogArea},
                                {"PMenuShowcategotytree", "Show Category", DispItemCategoryTree},
                                {"PMenuFloatingwindow", "Show drop target", DispItemDropTarget},
                                {"PMenuGrid", "Grid", DispItemGrid},
                                {"PMenuShowToolbar", "Show Toolbar", DispItemToolbar},
                                {"PMenuShowHint", "Show Hint", DispItemHint}};
  for (const ViewItem& vi : viewItems) {
    QAction* a = AddNamedAction(view, vi.name, vi.caption);
    a->setCheckable(true);
    // Copied to a local so that the lambda holds the number itself; vi refers to an array that
    // ends with this method.
    const int item = vi.item;
    if (item == DispItemDropTarget) continue;  // checks itself, nothing else
    // Qt flips a checkable action before it emits triggered, so the lambda flips it back first.
    // Example: hints are off and the user clicks; Qt checks the item, the lambda unchecks it, and
    // SetDisplayOptionItem then starts from the old state. setChecked does not emit triggered, so
    // the lambda is not entered again.
    connect(a, &QAction::triggered, this, [this, a, item] {
      // The handler sets the check mark itself.
      a->setChecked(!a->isChecked());
      SetDisplayOptionItem(item);
    });
  }
  AddNamedMenu("PMenuTools", "Tools");
  AddNamedMenu("PMenuSystem", "System");
  AddNamedMenu("PMenuTest", "Test");
  AddNamedMenu("YRFilesMenu", "GL_Files");
  AddNamedMenu("PMenuGLTools", "GL_Tools");
  AddNamedMenu("PMenuGLHelp", "GL_Help");

  // The station recorder's menus, hidden until the layout shows them.
  QMenu* file = AddNamedMenu("QuennixSDMenuFile", "File");
  connect(AddNamedAction(file, "PMenuQuennixSDOpenContainingFolder", "Open Containing Folder"),
          &QAction::triggered, this, [] {
            // With no download folder set there is nothing to open, and the click is ignored.
            if (!DefaultDownToPath.empty()) GetShellService()->Open(DefaultDownToPath);
          });
  file->addSeparator();
  connect(AddNamedAction(file, "PMenuQuennixSDHelp", "Help"), &QAction::triggered, this,
          [this] { OpenWebPage(ProductSupportPageUrl); });
  connect(AddNamedAction(file, "About1", "About"), &QAction::triggered, this,
          &TBrackwenmain::ShowAboutBox);
  connect(AddNamedAction(file, "PMenuQuennixSDExit", "Exit"), &QAction::triggered, this,
          &TBrackwenmain::DownButExitClick);
  // An action placed directly in the menu bar, without a menu below it, so a click on the title
  // opens the page. It is entered in actions_ by hand because AddNamedAction needs a menu.
  QAction* radioDir = menuBar()->addAction(Q(RadioDirectoryCaption));
  radioDir->setObjectName("PMenuRadioDirectory");
  actions_["PMenuRadioDirectory"] = radioDir;
  connect(radioDir, &QAction::triggered, this, [this] { OpenWebPage(RadioDirectoryUrl); });
  actions_["QuennixSDMenuFile"]->setVisible(false);
  radioDir->setVisible(false);
}

// The buttons are created and named here but not connected to anything in this method. Their names
// in actions_ are what other code needs to attach to them.
void TBrackwenmain::BuildToolBar() {
  main_toolbar_ = addToolBar("MainToolBar");
  main_toolbar_->setObjectName("MainToolBar");
  controls_["MainToolBar"] = main_toolbar_;
  const std::pair<const char*, QString> buttons[] = {
      {"ButtSelDownload", "Download"},  {"ButtSelPodcast", "Podcast"},
      {"ButtSelLiveManager", "Live Manager"}, {"ButtSelSniifer", "Sniffer"},
      {"ButtSelConverter", "Converter"}, {"TButSep1", ""},
      {"DownButAddTask", "Add"},        {"DownButDelTask", "Delete"},
      {"ButtProperties", "Properties"}};
  for (const auto& [name, caption] : buttons) {
    // The separator is an action too and gets a name like the buttons, so the layout can hide it
    // together with them.
    QAction* a = QString(name) == "TButSep1" ? main_toolbar_->addSeparator()
                                              : main_toolbar_->addAction(caption);
    a->setObjectName(name);
    actions_[name] = a;
  }
}

// Builds the window as a row of left panel, middle column and right strip. The pages sit below one
// another in one layout, and a page is "switched to" by showing it and hiding the others, not by a
// stack widget.
void TBrackwenmain::BuildPanels() {
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  auto* outer = new QHBoxLayout(client);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* left = new QFrame(client);
  Register(left, "GlintorfLeftPanel");
  auto* leftLayout = new QVBoxLayout(left);
  auto* monitor = new QToolButton(left);
  monitor->setText("Capture URL");
  Register(monitor, "GL_ToolButStartMonitor");
  leftLayout->addWidget(monitor);
  leftLayout->addStretch();
  left->hide();
  outer->addWidget(left);

  auto* middle = new QWidget(client);
  auto* mid = new QVBoxLayout(middle);
  mid->setContentsMargins(0, 0, 0, 0);
  mid->setSpacing(0);
  outer->addWidget(middle, 1);

  auto* right = new QFrame(client);
  Register(right, "GlintorfRightPanel");
  right->setFixedWidth(6);
  outer->addWidget(right);

  // Must come before the info panel below and before BuildFeaturePages, since both dereference
  // conv_view_ and the latter also conv_settings_.
  MakeConverter();
  conv_info_ = new TConverterInfoPanel(*conv_view_, middle);
  auto* converterInfo = conv_info_;
  Register(converterInfo, "ConverterinfoPanel");
  mid->addWidget(converterInfo);

  auto* background = new QLabel(middle);
  Register(background, "BackgroundImage");
  background->hide();
  mid->addWidget(background);

  // The pages.
  auto* downloads = new QFrame(middle);
  Register(downloads, "DownloadsPanel");
  auto* pages = new QVBoxLayout(downloads);
  pages->setContentsMargins(0, 0, 0, 0);
  // The stretch of 1 lets the pages take the free height. The radio panel gets the same stretch
  // further down, so whichever of the two is visible fills the column.
  mid->addWidget(downloads, 1);

  BuildDownloadPage(downloads, pages);
  BuildFeaturePages(downloads, pages);

  auto* radio = new QWidget(middle);
  Register(radio, "QuennixSonorquillPanel");
  BuildRadioPanel(radio);
  radio->hide();
  mid->addWidget(radio, 1);

  auto* bottom = new QFrame(middle);
  Register(bottom, "WinBottomPanel");
  mid->addWidget(bottom);

  setCentralWidget(client);
  // The first call of statusBar() creates the bar, so it is entered in controls_ here and can be
  // hidden by name like the panels.
  statusBar()->setObjectName("WinStatusBar");
  controls_["WinStatusBar"] = statusBar();
}

// Makes the category tree, the task list and the tabs for the selected task. The tabs are added in
// the order info, songs, log, mirrors.
void TBrackwenmain::BuildDownloadPage(QFrame* downloads, QVBoxLayout* pages) {
  auto* downloadPage = new QWidget(downloads);
  Register(downloadPage, "DownloadPanel");
  pages->addWidget(downloadPage);
  auto* dl = new QHBoxLayout(downloadPage);
  dl->setContentsMargins(0, 0, 0, 0);

  category_model_ = new TIndexTreeModel({"Category"}, this);
  category_view_ = new QTreeView(downloadPage);
  Register(category_view_, "DownTaskTreeByFileTypeVST");
  category_view_->setModel(category_model_);
  category_view_->setHeaderHidden(true);
  dl->addWidget(category_view_);
  category_menu_ = new TCategoryTreeMenu(category_view_, category_model_, this);
  // task_model_ does not exist yet at this point. The lambda captures the window and reads the
  // member when the menu item is used, by which time it is set.
  category_menu_->ClearTaskList = [this] { task_model_->Clear(); };

  auto* taskSide = new QWidget(downloadPage);
  auto* ts = new QVBoxLayout(taskSide);
  ts->setContentsMargins(0, 0, 0, 0);
  dl->addWidget(taskSide, 1);

  // The column positions are fixed numbers elsewhere: FormShow hides 1, 11 and 14, which are the
  // unnamed column, "Date" and "Priority". Inserting a heading shifts them, and the widths below
  // as well.
  task_model_ = new TIndexTreeModel(
      {"File", "", "Size", "Time Length", "Rate", "Streams", "Speed", "Used Time", "Need Time",
       "Threads", "Resumable", "Date", "URL", "Comment", "Priority"},
      this);
  task_view_ = new QTreeView(taskSide);
  Register(task_view_, "HarluneTaskVST");
  task_view_->setModel(task_model_);
  task_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  task_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  task_view_->setRootIsDecorated(false);
  task_view_->setAllColumnsShowFocus(true);
  // One entry for each of the 15 headings. A value of -1 leaves the column at its default width:
  // entries 9 and 10 do so for "Threads" and "Resumable", while entry 0 makes "File" 130 wide.
  const int widths[] = {130, 10, 70, 80, 90, 100, 55, 60, 60, -1, -1, 100, 150, 180, 60};
  for (int c = 0; c < 15; ++c)
    if (widths[c] > 0) task_view_->header()->resizeSection(c, widths[c]);
  ts->addWidget(task_view_, 1);

  auto* detail = new QTabWidget(taskSide);
  Register(detail, "DownloadAreaPanel");
  ts->addWidget(detail);
  info_list_ = MakeReportList(detail, "InfoList", {Q(TxtColParameter), Q(TxtColValue)});
  // The rows are made once and stay. SetInfoListCaptions and ShowTaskInfo fetch them by index and
  // use them unchecked, so this list must have its texts replaced, not be cleared. The list owns
  // the items.
  for (int i = 0; i < InfoListRowQuan; ++i) new QTreeWidgetItem(info_list_);
  detail->addTab(info_list_, Q(TxtColInfoView));

  auto* songsPage = new QWidget(detail);
  auto* sp = new QVBoxLayout(songsPage);
  sp->setContentsMargins(0, 0, 0, 0);
  broadcaster_panel_ = new QLabel(songsPage);
  Register(broadcaster_panel_, "MP3StreamingBroadcasterPanel");
  sp->addWidget(broadcaster_panel_);
  song_model_ = new TSongListModel(this);
  song_view_ = new QTreeView(songsPage);
  Register(song_view_, "MP3StreamsList");
  song_view_->setModel(song_model_);
  song_view_->setRootIsDecorated(false);
  song_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sp->addWidget(song_view_, 1);
  detail->addTab(songsPage, Q(TxtColMP3StreamingFiles));
  // Created without a layout and hidden. ApplyBrandLayout places it next to the song list when the
  // station-recorder layout moves both.
  memo_ = new QPlainTextEdit(songsPage);
  Register(memo_, "Memo1");
  memo_->hide();

  log_list_ = MakeReportList(detail, "LogListView", {"", ""});
  detail->addTab(log_list_, Q(TxtColLogView));
  mirror_list_ = MakeReportList(detail, "MirrorURLList", {Q(TxtColURL)});
  SetGridLines(mirror_list_, true);  // design-time grid lines
  detail->addTab(mirror_list_, "Mirrors");
}

void TBrackwenmain::BuildFeaturePages(QFrame* downloads, QVBoxLayout* pages) {
  station_page_ = new TStationPage(downloads);
  Register(station_page_, "LiveBroadcastPanel");
  station_view_ = station_page_->Tree();
  Register(station_view_, "LiveBroadcaseVST");
  // The panel is built by the station page; registering it here makes it reachable for
  // ShowRecordersPanel. The page must have a child of that name, because Register uses the pointer
  // directly.
  Register(station_page_->findChild<QWidget*>("PanelLBRecorders"), "PanelLBRecorders");
  records_model_ = station_page_->RecordsModel();
  records_view_ = station_page_->RecordsView();
  Register(records_view_, "LBRecordsVST");
  pages->addWidget(station_page_);

  podcast_page_ = new TPodcastPage(downloads);
  Register(podcast_page_, "PodcastPanel");
  // The inner lists belong to the page. The window keeps pointers so that the grid and hint
  // options can treat them like its own views.
  podcast_view_ = podcast_page_->PodcastListVST();
  Register(podcast_view_, "PodcastListVST");
  finished_episodes_ = podcast_page_->FinishedEpisodesList();
  Register(finished_episodes_, "FinishedEpisodesList");
  pages->addWidget(podcast_page_);

  auto* snifferPage = new TCapturePage(downloads);
  Register(snifferPage, "SnifferPanel");
  pages->addWidget(snifferPage);
  // Uses the converter view and settings window made by MakeConverter earlier in BuildPanels.
  auto* converterPage = new TConverterPage(*conv_view_, *conv_settings_, downloads);
  Register(converterPage, "ConverterPanel");
  pages->addWidget(converterPage);
  auto* browser = new QWidget(downloads);
  Register(browser, "WebBrowser1");
  pages->addWidget(browser);
}

void TBrackwenmain::BuildRadioPanel(QWidget* panel) {
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(4);

  auto* banner = new QLabel(panel);
  Register(banner, "Image1");
  banner->setPixmap(DrawBanner(234, 40));
  banner->setFixedHeight(40);
  v->addWidget(banner);

  auto* group = new QGroupBox("Radio Link", panel);
  Register(group, "RadioLinkGroup");
  auto* g = new QVBoxLayout(group);
  g->setContentsMargins(4, 4, 4, 4);
  g->setSpacing(2);
  auto* linkRow = new QHBoxLayout();
  radio_link_ = new QLineEdit(group);
  Register(radio_link_, "RadioLink");
  radio_button_ = new QPushButton("Download", group);
  Register(radio_button_, "ButtRadioDownload");
  linkRow->addWidget(radio_link_, 1);
  linkRow->addWidget(radio_button_);
  g->addLayout(linkRow);
  // Return in the link field is ignored while a recording runs. The button has no such check,
  // since the same button also serves to stop.
  connect(radio_link_, &QLineEdit::returnPressed, this, [this] {
    if (!RadioRecording) ButtRadioDownloadClick();
  });
  connect(radio_button_, &QPushButton::clicked, this, &TBrackwenmain::ButtRadioDownloadClick);

  auto* form = new QFormLayout();
  form->setContentsMargins(0, 0, 0, 0);
  form->setVerticalSpacing(1);
  // The two helpers differ in purpose: labels hold short values, while the read-only edits let a
  // long address or stream name be scrolled and copied.
  auto label = [&](const char* name) {
    auto* l = new QLabel(group);
    Register(l, name);
    l->setIndent(2);  // lines up with the text of the read-only edits below
    return l;
  };
  auto readOnlyLine = [&](const char* name) {
    auto* e = new QLineEdit(group);
    Register(e, name);
    e->setReadOnly(true);
    e->setFrame(false);
    e->setStyleSheet("QLineEdit { background: transparent; }");
    return e;
  };
  speed_info_ = label("SpeedInfo");
  downloaded_size_ = label("RadioDownloadedSize");
  bitrate_info_ = label("BitrateInfo");
  genre_info_ = label("GenreInfo");
  url_info_ = readOnlyLine("UrlInfo");
  stream_name_ = readOnlyLine("StreamName");
  form->addRow("Speed:", speed_info_);
  form->addRow("Size:", downloaded_size_);
  form->addRow("Bitrate:", bitrate_info_);
  form->addRow("Genre:", genre_info_);
  form->addRow("Url:", url_info_);
  form->addRow("Stream Name:", stream_name_);
  g->addLayout(form);
  v->addWidget(group);

  // Left empty here. ApplyBrandLayout moves the song list and the memo into it, and SongListShows
  // uses that parent to tell whether the list is on the radio panel.
  list_panel_ = new QFrame(panel);
  Register(list_panel_, "QuennixListPanel");
  auto* lp = new QVBoxLayout(list_panel_);
  lp->setContentsMargins(0, 0, 0, 0);
  v->addWidget(list_panel_, 1);

  auto* more = new QPushButton("Find more free and useful applications", panel);
  Register(more, "Button2");
  connect(more, &QPushButton::clicked, this, [this] { OpenWebPage(MakerHomePageUrl); });
  v->addWidget(more);
}

void TBrackwenmain::BuildTray() {
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName("PMTray");
  QAction* showHide = AddNamedAction(tray_menu_, "PMOpenHideMainwin", "Show/Hide Main Windows");
  connect(showHide, &QAction::triggered, this, &TBrackwenmain::ToggleMainWindow);
  AddNamedAction(tray_menu_, "PMAckCheck", "Show Add Window");
  QAction* clip = AddNamedAction(tray_menu_, "PMMonitorClipBoard", "Monitor ClipBoard");
  clip->setCheckable(true);
  // Derives the new value from MonitorClip rather than from the check mark, then sets the mark to
  // match. With MonitorClip at 0, a click makes it 1, checks the item and writes "1"; a stored
  // value other than 0 or 1 also becomes 1.
  connect(clip, &QAction::triggered, this, [clip] {
    MonitorClip = MonitorClip == 1 ? 0 : 1;
    clip->setChecked(MonitorClip == 1);
    WriteSettingWhenFileExists("Monitor", "MonitorClip", std::to_string(MonitorClip));
  });
  QAction* browser =
      AddNamedAction(tray_menu_, "PMDisablebrowsermonitoring", "Disable Browser Monitoring");
  browser->setCheckable(true);
  // Works like the clipboard item. The check mark means that MonitorIE is 1, so it follows the
  // setting and not the word "Disable" in the caption.
  connect(browser, &QAction::triggered, this, [browser] {
    MonitorIE = MonitorIE == 1 ? 0 : 1;
    browser->setChecked(MonitorIE == 1);
    WriteSettingWhenFileExists("Monitor", "MonitorIE", std::to_string(MonitorIE));
  });
  AddNamedAction(tray_menu_, "PMStartAll", "Start All");
  AddNamedAction(tray_menu_, "PMStopAll", "Stop All");
  AddNamedAction(tray_menu_, "PMAddNewTask", "Add");
  AddNamedAction(tray_menu_, "PMOption", "Options");  // does nothing
  AddNamedAction(tray_menu_, "PMFloatWin", "Show drop target");
  AddNamedAction(tray_menu_, "MM_NotifyWin", "Message Windows");
  tray_menu_->addSeparator();
  connect(AddNamedAction(tray_menu_, "PMHelp", "Help"), &QAction::triggered, this,
          [this] { OpenWebPage(ProductSupportPageUrl); });
  connect(AddNamedAction(tray_menu_, "PMAbout", "About"), &QAction::triggered, this,
          &TBrackwenmain::ShowAboutBox);
  tray_menu_->addSeparator();
  connect(AddNamedAction(tray_menu_, "PMExit", "Exit"), &QAction::triggered, this,
          &TBrackwenmain::DownButExitClick);

  tray_ = new QSystemTrayIcon(DrawTrayIcon(0), this);
  tray_->setObjectName("BWTrayIcon");
  tray_->setContextMenu(tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, &TBrackwenmain::OnTrayActivated);
  // Asked once, while the window is built. HandleMessage later uses the stored answer to decide
  // whether a second start has to bring the window back.
  tray_available_ = QSystemTrayIcon::isSystemTrayAvailable();
  if (tray_available_) tray_->show();
}

void TBrackwenmain::BuildTimers() {
  // Creates a timer and records it by name without starting it. An empty tick leaves the timeout
  // unconnected, so other code can fetch the timer by name and attach its own slot.
  auto make = [this](const char* name, int interval, std::function<void()> tick) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(interval);
    timers_[name] = t;
    if (tick) connect(t, &QTimer::timeout, this, std::move(tick));
    return t;
  };
  // StatInterval is multiplied by 1000 because QTimer counts in milliseconds. The value holds
  // until FormShowFirstTime replaces it with the hub's own interval, if that is above 0.
  make("StatTimer", StatInterval * 1000, [this] {
    SyncHubState();
    hub_->StatTimerTimer();
  });
  // The hub's copy of the state is refreshed before the check. The interval of 5000 ms becomes
  // 2000 ms at the first show, before the timer is started.
  make("CheckTimeoutThreadID", 5000, [this] {
    SyncHubState();
    hub_->CheckTimeoutThreadIDTimer();
  });
  make("DrawChartTimer", 1000, nullptr);
  make("SchedulerTimer", 950, nullptr);
  make("ChangeIconTimer", 200, nullptr);
  make("DownloadIconTimer", 500, nullptr);
  make("GetKeyTimer", 1000, nullptr);
  // Runs between StartTrayAnimation and StopTrayAnimation and is not among the timers that
  // StopTimers stops.
  make("TrayIconTimer", 400, [this] { OnTrayAnimationTick(); });
}

// Must run on the GUI thread, because the calling thread is recorded as the main one. The view
// methods compare against it to decide between acting at once and posting a call.
void TBrackwenmain::WireQueue() {
  auto& q = MainWindowQueue::Instance();
  q.SetMainThread(std::this_thread::get_id());
  q.SetHandler([this](const TMessage& m) { return HandleMessage(m); });
  q.SetWakeup(ScheduleDrain);
  // Messages queued before the wake-up was installed had nothing to announce them. Without this
  // check they would wait until some later message arrived.
  if (q.Pending() > 0) ScheduleDrain();
}

// The order of the handlers is the order of precedence: the first one that returns true ends the
// search and its result is passed back. The hub sees a message first, the window's own cases come
// third, and message_handler_ gets what is left. An unclaimed message gives 0.
int64_t TBrackwenmain::HandleMessage(const TMessage& m) {
  // The hub may act on the page, the tab or the exit flag while it handles the message, so its
  // copy is refreshed before it is asked.
  SyncHubState();
  int64_t result = 0;
  if (hub_->HandleMessage(m, result)) return result;
  if (converter_->HandleMessage(m, result)) return result;
  switch (m.Msg) {
    case kShowDropTarget:
    // Accepted with 0 and no action, which also keeps both messages from reaching the later
    // handlers.
    case kHideDropTarget:
      return 0;
    case kToggleMainWin:
      // The parameter separates a second start from an ordinary toggle. A second start must not
      // minimise a window that happens to be in front, so it does not go through ToggleMainWindow.
      if (m.WParam == WindowToFrontOnly) {
        // A second start: the window comes back where no tray icon can bring it.
        if (!tray_available_) ShowMainWindowInFront();
      } else {
        ToggleMainWindow();
      }
      return 0;
    case kShowAboutWin:
      commands_->ShowQKAbout();
      return 0;
    case WM_SHOWLBGROUPWIN:
    case WM_SHOWLBINFOWIN:
      return HandleStationMessage(*this, m.Msg);
    default:
      break;
  }
  if (capture_control_->HandleMessage(m, result)) return result;
  if (intake_->HandleMessage(m, result)) return result;
  if (message_handler_) return message_handler_(m);
  return 0;
}

// ---------------------------------------------------------------- show, close, exit

void TBrackwenmain::showEvent(QShowEvent* event) {
  // A show event can come more than once in the window's life. The setup in FormShow is therefore
  // repeatable, and the work for the first show is kept behind FirstShowDone.
  QMainWindow::showEvent(event);
  FormShow();
}

void TBrackwenmain::FormShow() {
  // The task list's narrow column and "Date" and "Priority" are hidden; the test items too.
  task_view_->setColumnHidden(1, true);
  // Columns are hidden before the layout is applied, so a column named in the layout plan takes
  // its visibility from the plan.
  task_view_->setColumnHidden(11, true);
  task_view_->setColumnHidden(14, true);
  if (QAction* a = MenuAction("PMenuTest")) a->setVisible(false);
  MainFormShowEveryTime();

  // Comes before the centring below because the layout can fix the window's size. A 400 by 600
  // window on a 1920 by 1080 area at the origin has the centre 959,539 and goes to 759,239. Later
  // shows leave the position alone.
  ApplyBrandLayout(7);
  // The layout places the window in the middle of the screen, so the dialogs that open centred
  // on it are in the middle too.
  if (!FirstShowDone)
    if (QScreen* s = screen()) move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // From here the pieces that start hidden are set after the layout, so these calls win over what
  // the plan asked for.
  ShowCategoryTree(false);
  CheckMenuItem("PMenuShowcategotytree", false);
  ShowDetailArea(false);
  task_view_->setRootIsDecorated(false);
  if (QWidget* w = Control("WinBottomPanel")) w->hide();
  for (const char* page : {"LiveBroadcastPanel", "PodcastPanel", "SnifferPanel"})
    if (QWidget* w = Control(page)) w->hide();
  if (QAction* a = MenuAction("PMOpenHideMainwin")) a->setText("Show/Hide");
  if (QAction* a = MenuAction("PMOption")) a->setText("Settings");

  if (!FirstShowDone) FormShowFirstTime();
}

// Runs the start-up work that needs a finished layout: trees, first show of the pages, timers and
// start messages. When MainFormShowFirstTime returns false, the rest is skipped.
void TBrackwenmain::FormShowFirstTime() {
  if (!MainFormShowFirstTime()) return;
  // The tray items were created unchecked. Their marks are set from the two monitor settings here,
  // and afterwards by the click handlers.
  if (QAction* a = MenuAction("PMMonitorClipBoard")) a->setChecked(MonitorClip == 1);
  if (QAction* a = MenuAction("PMDisablebrowsermonitoring")) a->setChecked(MonitorIE == 1);
  FillCategoryTreeRoots();
  podcast_page_->FirstShow();
  conv_info_->FirstShow();
  FillStationTree(*this);
  if (QWidget* w = Control("DownloadPanel")) w->raise();

  Timer("DrawChartTimer")->start();
  Timer("SchedulerTimer")->start();
  Timer("CheckTimeoutThreadID")->setInterval(2000);
  Timer("CheckTimeoutThreadID")->start();

  auto& q = MainWindowQueue::Instance();
  // Posted instead of opened directly, so the dialog comes through the queue after this show has
  // been dealt with and not from inside the show event.
  if (NeedAddDialogAtStart()) q.PostMessage(kOpenAddDialog, 0, 0);
  ApplyDisplayOptions(*this);
  // Fills the task list for key "1" and resets the selected task to 0, so the session begins
  // without a selection.
  ShowTaskTreeView("1");
  if (NeedVersionCheckToday()) q.PostMessage(kCheckNewVersion, 1, 0);
  // An interval of 0 or less leaves the statistics timer stopped.
  if (hub_->StatTimerInterval() > 0) {
    Timer("StatTimer")->setInterval(int(hub_->StatTimerInterval()));
    Timer("StatTimer")->start();
  }
}

// Rebuilds the tree from a flat table, so calling it again does not double the entries.
void TBrackwenmain::FillCategoryTreeRoots() {
  category_model_->Clear();
  // Holds the created nodes in table order, because Parent is an index into the same table. A
  // negative Parent makes a root; an entry with Parent 0 goes under the first one. A parent must
  // therefore stand before its children in the table.
  std::vector<TIndexTreeModel::Node*> nodes;
  for (const TCategoryTreeEntry& e : CategoryTreeEntries())
    nodes.push_back(category_model_->AddChild(e.Parent < 0 ? nullptr : nodes[size_t(e.Parent)], e.Position));
  category_view_->expandAll();
}

void TBrackwenmain::closeEvent(QCloseEvent* event) {
  // Set by CloseMainWindow alone, so a click on the close box does not get here. Closed is emitted
  // after the event is accepted.
  if (closing_) {
    event->accept();
    emit Closed();
    return;
  }
  // Closing only minimises; nothing is stopped or detached. The tray icon or, where no tray
  // exists, the task bar or a second start brings the window back.
  event->ignore();
  showMinimized();
}

void TBrackwenmain::ToggleMainWindow() {
  // A window that is visible but behind another one does not count as in front, so the first
  // toggle raises it and the next one minimises it.
  const bool inFront = isVisible() && !isMinimized() && isActiveWindow();
  if (inFront) {
    showMinimized();
    return;
  }
  ShowMainWindowInFront();
}

void TBrackwenmain::ShowMainWindowInFront() {
  // showNormal undoes the minimised state, raise puts the window on top of the stacking order, and
  // activateWindow asks for the keyboard focus. One of them alone does not do the work of the
  // others.
  showNormal();
  raise();
  activateWindow();
}

// The leading colons call the free function, which works on this window as its view. Without them
// the method would call itself.
void TBrackwenmain::DownButExitClick() { ::DownButExitClick(*this, life_actions_); }

void TBrackwenmain::ExitOnSignal() {
  // The exit runs already and ends the program.
  if (ExitRuns()) return;
  // Set before the loop is told to end. If exec has not started yet, exit(0) has no effect, and
  // this flag is what makes RunMessageLoop skip the loop.
  exit_signalled_ = true;
  TWaitingWindows& windows = TWaitingWindows::Installed();
  // The closing state is set before the windows are closed and stays on during the exit.
  // RunMessageLoop turns it off once the exit is done.
  windows.SetClosing(true);
  windows.CloseAll();
  // The exit runs only once the loops of the windows just closed have returned, so the code
  // after a question never goes on as if the user had answered it.
  QCoreApplication::exit(0);
}

namespace {

// A quit that does not come from the program's own exit (a session manager's at logout, a
// QEvent::Quit posted from outside) runs the exit as a termination signal does; while the
// exit runs, it is the exit that ends the program. The exit's own quit, once the window has
// closed, goes on to the toolkit.
class TQuitAsExitSignal : public QObject {
 public:
  // closed is kept as a reference to the window's closing_ flag, so the filter sees its present
  // value at the time of the quit and not the value at construction.
  explicit TQuitAsExitSignal(TBrackwenmain& win, const bool& closed) : win_(win), closed_(closed) {
    qApp->installEventFilter(this);
  }
  // Taken out when RunMessageLoop returns, so the application keeps no filter whose window may be
  // gone.
  ~TQuitAsExitSignal() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object sees the events of other objects as well, so the receiver
    // is checked first. Returning false lets the event go on.
    if (watched != qApp || event->type() != QEvent::Quit || closed_) return false;
    win_.ExitOnSignal();
    // Swallows the event. If an exit is already running, ExitOnSignal has returned without doing
    // anything, and the exit ends the program by itself.
    return true;
  }

 private:
  TBrackwenmain& win_;
  const bool& closed_;
};

}  // namespace

// Has three ways out. After a normal exit closing_ is set and the loop's code is returned. After a
// signal the exit runs here and the result is 0. If something else ends the loop with code 3, the
// exit also runs here and 3 is returned.
int TBrackwenmain::RunMessageLoop() {
  TQuitAsExitSignal quits(*this, closing_);
  // A signal that came before the loop started has ended it already.
  const int code = exit_signalled_ ? 0 : QCoreApplication::exec();
  // The exit ran and closed the window.
  if (!exit_signalled_ && closing_) return code;
  // A signal, a quit from outside, or a loop ended by anything else: the exit without its
  // question, so that no task runs on while the program ends.
  ::DownButExitClick(*this, life_actions_, ExitWaitMs, false);
  // Done after the exit and not before, so the waiting windows stay in the closing state while it
  // runs.
  TWaitingWindows::Installed().SetClosing(false);
  return exit_signalled_ ? 0 : code;
}

// Ends the program's work when the widgets can no longer be used. The quiet view takes over before
// the workers are ended, so what they report on the way out does not reach widgets.
void TBrackwenmain::ExitWithoutDisplay() {
  quiet_view_ = std::make_unique<QuietMainView>();
  SetMainView(quiet_view_.get());
  SetTaskViewRequests(nullptr);
  InstallView<CapturePageRequests>(nullptr);
  // The hub was built with this window as its view, so replacing the global registration is not
  // enough; it has to be told separately.
  hub_->UseView(*quiet_view_);
  auto& q = MainWindowQueue::Instance();
  // Without a wake-up no further drains are handed to the Qt loop. The new handler passes messages
  // to the hub alone and leaves out the converter, the capture code and the dialogs.
  q.SetWakeup(nullptr);
  q.SetHandler([hub = hub_.get()](const TMessage& m) {
    int64_t result = 0;
    hub->HandleMessage(m, result);
    return result;
  });
  ::ExitWithoutWindows(life_actions_);
}

// A question_ function, if set, answers in place of the message box. In the box, an answer other
// than Yes counts as no, closing it included.
bool TBrackwenmain::AskYesNo(const std::string& text) {
  const QString t = Q(text);
  if (question_) return question_(t);
  return QMessageBox::question(this, windowTitle(), t, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// Names the four timers that FormShowFirstTime can start. They are created in the constructor, so
// the lookup finds them even when the window was not shown.
void TBrackwenmain::StopTimers() {
  for (const char* name : {"SchedulerTimer", "DrawChartTimer", "CheckTimeoutThreadID", "StatTimer"})
    Timer(name)->stop();
}

// The icon stays visible, but clicks on it are dropped by OnTrayActivated and its menu is greyed
// out.
void TBrackwenmain::DisableTrayIcon() {
  tray_enabled_ = false;
  tray_menu_->setEnabled(false);
}

// Lets code that waits on the GUI thread keep the window alive. The queue is drained directly, so
// messages do not depend on a scheduled drain, and Qt's own events then get up to 10 ms.
void TBrackwenmain::ProcessMessages() {
  MainWindowQueue::Instance().WaitAndDrain(10);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void TBrackwenmain::CloseMainWindow() {
  // Must be set before close(), which calls closeEvent straight away. In the other order the
  // window would just be minimised.
  closing_ = true;
  close();
}

// ---------------------------------------------------------------- brand layout

void TBrackwenmain::ApplyBrandLayout(uint8_t brand) {
  // Works out the plan first and then applies it by name. The method runs again at each show, so
  // its steps must stand repetition.
  const TBrandLayout plan = PlanBrandLayout(brand);
  if (plan.SetsCaption) setWindowTitle(Q(plan.Caption));
  for (const TBrandVisibility& v : plan.Visibility) {
    // A name is looked for among the recorded actions, then the registered widgets, then the
    // window's child actions; the first match is used. Menus match in the first step, through
    // their title action. A name found nowhere is passed over.
    if (QAction* a = MenuAction(v.Control)) {
      a->setVisible(v.Visible);
    } else if (QWidget* w = Control(v.Control)) {
      w->setVisible(v.Visible);
    } else if (QAction* item = findChild<QAction*>(Q(v.Control))) {
      // An item of a popup menu the commands made.
      item->setVisible(v.Visible);
    }
  }
  for (const auto& [name, caption] : plan.MenuCaptions)
    if (QAction* a = MenuAction(name)) a->setText(Q(caption));
  // The position in TaskColumns is the column number. Width and caption change only where the plan
  // says so, and a width of 0 or less is ignored.
  for (size_t c = 0; c < plan.TaskColumns.size(); ++c) {
    const TBrandColumn& col = plan.TaskColumns[c];
    task_view_->setColumnHidden(int(c), !col.Visible);
    if (col.SetWidth && col.Width > 0) task_view_->header()->resizeSection(int(c), col.Width);
    if (col.SetCaption) task_model_->SetHeaderCaption(int(c), Q(col.Caption));
  }
  if (plan.StationRecorder) {
    // The fixed size leaves the user no way to resize the window in this layout.
    setFixedSize(plan.WindowWidth, plan.WindowHeight);
    // The songs list and the memo move into the radio panel's list frame.
    if (song_view_->parentWidget() != list_panel_) {
      // Adding a widget to this layout also makes list_panel_ its parent. The condition above then
      // fails on later shows, so the move happens once.
      list_panel_->layout()->addWidget(song_view_);
      list_panel_->layout()->addWidget(memo_);
      memo_->lower();
    }
    // Only delete what is still there, so a later show finds the two columns it made.
    if (song_model_->columnCount() == 5)
      for (int32_t c : plan.SongColumnsDeleted) song_model_->DeleteColumn(c);
    // These numbers count the columns left after the deletion above, so the widths must be set
    // after it.
    for (const auto& [column, width] : plan.SongColumnWidths)
      song_view_->header()->resizeSection(column, width);
    // The last column (Size) takes the width left of the list, so "172.32K" is not cut.
    song_view_->header()->setStretchLastSection(true);
    song_model_->SetCaption(0, Q(plan.SongColumn0Caption));
    memo_->hide();
  }
}

// ---------------------------------------------------------------- display options

void TBrackwenmain::SetDisplayOptionItem(int item) {
  // Matches the item number with the global option it stands for. Menu clicks arrive here after
  // the check mark has been put back; a number without a case is ignored.
  switch (item) {
    case DispItemLogArea: SetDisplayOption(*this, item, DispLogArea); break;
    case DispItemCategoryTree: SetDisplayOption(*this, item, DispCategoryInfo); break;
    case DispItemDropTarget: SetDisplayOption(*this, item, ShowDropTarget); break;
    case DispItemGrid: SetDisplayOption(*this, item, DispGrid); break;
    // The global option is meant. Inside the class the bare name would find the member function
    // ShowToolbar instead.
    case DispItemToolbar: SetDisplayOption(*this, item, ::ShowToolbar); break;
    case DispItemHint: SetDisplayOption(*this, item, ShowHint); break;
    case DispItemCaptions: SetDisplayOption(*this, item, ShowCaptions); break;
    default: break;
  }
}

void TBrackwenmain::ShowRecordersPanel(bool on) {
  QWidget* panel = Control("PanelLBRecorders");
  panel->setVisible(on);
  if (on) {
    // The panel gets half the height of the page area: 500 gives 250. Before the area has a real
    // height the half can come out as 0, and 10 is used so that the panel does not vanish.
    const int h = Control("DownloadsPanel")->height() / 2;
    panel->setFixedHeight(h > 0 ? h : 10);
  }
}

void TBrackwenmain::ShowDetailArea(bool on) { Control("DownloadAreaPanel")->setVisible(on); }

void TBrackwenmain::ShowCategoryTree(bool on) { category_view_->setVisible(on); }

void TBrackwenmain::SetTreeGrid(bool on) {
  // The casts give the list one element type, which a braced list in a for loop needs when the
  // members have different view types.
  for (QWidget* w : {static_cast<QWidget*>(task_view_), static_cast<QWidget*>(station_view_),
                     static_cast<QWidget*>(records_view_), static_cast<QWidget*>(podcast_view_)})
    SetGridLines(w, on);
}

void TBrackwenmain::SetListGrid(bool on, bool withMirrorList) {
  SetGridLines(info_list_, on);
  SetGridLines(song_view_, on);
  SetGridLines(finished_episodes_, on);
  // The mirror list was given its lines when it was built, so it follows the option only when the
  // caller asks for it.
  if (withMirrorList) SetGridLines(mirror_list_, on);
}

void TBrackwenmain::ShowToolbar(bool on) { main_toolbar_->setVisible(on); }

void TBrackwenmain::SetTreeHints(bool on) {
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(task_view_), static_cast<QAbstractItemView*>(station_view_),
                               static_cast<QAbstractItemView*>(podcast_view_)})
    SetViewHints(v, on);
}

void TBrackwenmain::CheckMenuItem(const std::string& name, bool on) {
  // setChecked does not emit triggered, so setting a mark from code does not run the menu handler
  // again.
  if (QAction* a = MenuAction(name)) a->setChecked(on);
}

// ---------------------------------------------------------------- radio panel

std::string TBrackwenmain::RadioLinkText() const { return radio_link_->text().toStdString(); }

void TBrackwenmain::SetRadioButtonCaption(const std::string& caption) {
  radio_button_->setText(Q(caption));
}

void TBrackwenmain::SetRadioLinkEditable(bool editable) {
  radio_link_->setReadOnly(!editable);
  QPalette pal = radio_link_->palette();
  // The field takes the window's button colour while it is read-only and the normal input colour
  // otherwise, so the user can see whether the link can be changed.
  pal.setColor(QPalette::Base, palette().color(editable ? QPalette::Base : QPalette::Button));
  radio_link_->setPalette(pal);
}

void TBrackwenmain::ClearRadioInfo(bool all) {
  speed_info_->clear();
  // With all false the speed alone is cleared, and the size, stream details and names of the
  // recording stay readable.
  if (!all) return;
  downloaded_size_->clear();
  bitrate_info_->clear();
  genre_info_->clear();
  url_info_->clear();
  stream_name_->clear();
}

void TBrackwenmain::ButtRadioDownloadClick() { ::ButtRadioDownloadClick(*this, radio_actions_); }

void TBrackwenmain::ResetRadioPanel() { ::ResetRadioPanel(*this); }


void TBrackwenmain::SetRadioDownloadedSize(const QString& text) { downloaded_size_->setText(text); }

void TBrackwenmain::SetRadioHeaderInfo(const QString& bitrate, const QString& genre,
                                       const QString& url, const QString& name) {
  bitrate_info_->setText(bitrate);
  genre_info_->setText(genre);
  url_info_->setText(url);
  stream_name_->setText(name);
}

void TBrackwenmain::SetRadioInfoLine(RadioInfoLine line, const std::string& text) {
  switch (line) {
    case RadioInfoLine::Bitrate: bitrate_info_->setText(Q(text)); break;
    case RadioInfoLine::Genre: genre_info_->setText(Q(text)); break;
    case RadioInfoLine::Url:
      url_info_->setText(Q(text));
      // setText leaves the cursor at the end, and a long text would then show its tail. Moving the
      // cursor to the start brings the beginning into view; the stream name is treated alike.
      url_info_->setCursorPosition(0);
      break;
    case RadioInfoLine::StreamName:
      stream_name_->setText(Q(text));
      stream_name_->setCursorPosition(0);
      break;
  }
}

// ---------------------------------------------------------------- song list

bool TBrackwenmain::SongListShows(int32_t taskNo) const {
  // Rows may arrive for a task other than the one on display, and those must not be mixed into its
  // list. The list counts as showing in tab mode 5, or regardless of the mode once it has moved to
  // the radio panel.
  if (taskNo <= 0 || taskNo != SelectedTaskNo()) return false;
  return InfoTabMode.load() == 5 || song_view_->parentWidget() == list_panel_;
}

void TBrackwenmain::AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) {
  // The row is dropped when the list shows something else. Nothing is lost by this, because
  // ShowStreamInfo builds the list anew from a snapshot of the task.
  if (!SongListShows(taskNo)) return;
  song_model_->AddRecordingRow(taskNo, songNo, title);
}

void TBrackwenmain::SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) {
  if (!SongListShows(taskNo)) return;
  song_model_->SetSongState(taskNo, songNo, image);
}

void TBrackwenmain::RemoveMp3SongRow(int32_t taskNo, int32_t songNo) {
  if (!SongListShows(taskNo)) return;
  song_model_->RemoveSongRow(taskNo, songNo);
}

void TBrackwenmain::ShowMp3StreamSizes(int32_t taskNo, int32_t songNo, const std::string& downloaded,
                                       const std::string& songSize) {
  // An empty list also stops the update of the downloaded size, not just the one in the song row.
  if (!SongListShows(taskNo) || song_model_->rowCount() == 0) return;
  downloaded_size_->setText(Q(downloaded));
  song_model_->SetSongSize(taskNo, songNo, songSize);
}

// ---------------------------------------------------------------- mirror list

void TBrackwenmain::SetMirrorRows(const std::vector<std::string>& urls) {
  // Replaces the whole list. The new items belong to the list, and clear() deletes the old ones.
  mirror_list_->clear();
  for (const std::string& url : urls) new QTreeWidgetItem(mirror_list_, {Q(url)});
}

void TBrackwenmain::ShowMirrorList(int32_t taskNo) {
  // Meant for a change of selection: a task number of 0 or less empties the list instead of
  // leaving the previous task's mirrors in it.
  SetMirrorRows(taskNo > 0 ? MirrorUrlRows(taskNo) : std::vector<std::string>());
}

void TBrackwenmain::ShowMirrorRows(int32_t taskNo, const std::vector<std::string>& urls) {
  // Meant for results that arrive later. They are dropped if another task has been selected since,
  // or if the tab mode is no longer 4.
  if (taskNo <= 0 || taskNo != SelectedTaskNo() || InfoTabMode.load() != 4) return;
  SetMirrorRows(urls);
}

// ---------------------------------------------------------------- lists

void TBrackwenmain::SetInfoListCaptions() {
  const TInfoListTexts captions = InfoListCaptions();
  for (int i = 0; i < InfoListRowQuan; ++i) {
    QTreeWidgetItem* row = info_list_->topLevelItem(i);
    row->setText(0, Q(captions[size_t(i)]));
    // Clears the value along with setting the caption, so values of the previously shown task do
    // not remain.
    row->setText(1, QString());
  }
}

void TBrackwenmain::ShowTaskInfo(int32_t taskNo) {
  // Runs before the check on purpose: without a task the captions stay and the value column is
  // empty.
  SetInfoListCaptions();
  if (taskNo <= 0) return;
  const TInfoListTexts values = InfoListValues(SnapshotTaskInfo(taskNo));
  for (int i = 0; i < InfoListRowQuan; ++i)
    info_list_->topLevelItem(i)->setText(1, Q(values[size_t(i)]));
}

void TBrackwenmain::ShowStreamInfo(int32_t taskNo) {
  song_model_->ClearRows();
  if (taskNo <= 0) return;
  // The texts and the song rows come from one snapshot, so they describe the same moment even if
  // the task goes on changing.
  const TTaskInfoSnapshot snap = SnapshotTaskInfo(taskNo);
  if (!snap.Valid) {
    broadcaster_panel_->setText("Error Occured.");
    return;
  }
  broadcaster_panel_->setText(Q(BroadcasterPanelText(snap)));
  song_model_->SetRows(SongRows(snap));
}

void TBrackwenmain::ShowTaskTreeView(const std::string& key) {
  // The rows are about to be replaced, so the old selection no longer means anything. A caller
  // that wants a task selected must do it after this call, as SelectTaskInList does.
  SetSelectedTaskNo(0);
  // The free function of the same name chooses the rows and options for the key; this method puts
  // them on the screen.
  const TTaskView view = ::ShowTaskTreeView(key);
  task_model_->Fill(view);
  // Whether a row is open is kept by the view, not by the model, so it has to be applied again
  // after Fill.
  for (TIndexTreeModel::Node* n : task_model_->NodesInTreeOrder())
    if (n->Expanded) task_view_->expand(task_model_->IndexOf(n));
  task_view_->setDragEnabled(view.Options.DragAllowed);
  task_view_->header()->setSectionsClickable(view.Options.HeaderClicks);
}

void TBrackwenmain::RepaintTaskList() { task_model_->RepaintAll(); }

void TBrackwenmain::RepaintStationRecords() { records_model_->RepaintAll(); }

void TBrackwenmain::RepaintPodcastList() { podcast_page_->Refresh(); }
void TBrackwenmain::AppendPodcastNode(int32_t taskNo, int32_t itemNo) { podcast_page_->AppendPodcastNode(taskNo, itemNo); }
void TBrackwenmain::AddFinishedEpisodeRow(int32_t taskNo) { podcast_page_->AddFinishedEpisodeRow(taskNo); }

// Item views paint into their viewport, so that is the widget to update.
void TBrackwenmain::RefreshStationTree() { station_view_->viewport()->update(); }

void TBrackwenmain::AddStationRecordRow(int32_t taskNo) {
  station_page_->AddRecordRow(taskNo);
  records_model_->RepaintAll();
}

void TBrackwenmain::ShowStationChild(int32_t entryNo) { ShowLiveBroadcastChild(*station_page_, entryNo); }

void TBrackwenmain::ClearConnLogList() { log_list_->clear(); }

void TBrackwenmain::EnableCheckerButton() {
  // The checker window may not exist. It is looked up for each call in this group, and without it
  // the request is dropped.
  if (TMediaCheckerWin* c = MediaCheckerOf(*this)) c->EnableCheckerButton();
}
void TBrackwenmain::SetCheckerButtonCaption(const std::string& caption) {
  if (TMediaCheckerWin* c = MediaCheckerOf(*this)) c->SetCheckerButtonCaption(caption);
}
void TBrackwenmain::SetCheckerStatus(const std::string& text) {
  if (TMediaCheckerWin* c = MediaCheckerOf(*this)) c->SetCheckerStatus(text);
}
void TBrackwenmain::ShowCheckResult(int32_t checkNo, int64_t durationMs, int64_t size, bool live) {
  if (TMediaCheckerWin* c = MediaCheckerOf(*this)) c->ShowCheckResult(checkNo, durationMs, size, live);
}
void TBrackwenmain::ShowMetafileUrlsButton() {
  if (TMediaCheckerWin* c = MediaCheckerOf(*this)) c->ShowMetafileUrlsButton();
}
void TBrackwenmain::ShowMetafileUrls() { ShowMetaUrlsWin(*this); }
void TBrackwenmain::ClosePleaseWait() { TPleaseWaitWin::CloseShown(); }

void TBrackwenmain::ResetTaskRow(int32_t taskNo) {
  TIndexTreeModel::Node* n = task_model_->FindNode(taskNo);
  // The task may have no row in the present view. Otherwise its child rows are deleted from the
  // last to the first, with the list read anew each time because DeleteNode shortens it, and the
  // task's own row is repainted.
  if (n == nullptr) return;
  while (!n->Children.empty()) task_model_->DeleteNode(n->Children.back().get());
  task_model_->RepaintNode(n);
}

void TBrackwenmain::ExpandTaskNode(int32_t taskNo) {
  if (TIndexTreeModel::Node* n = task_model_->FindNode(taskNo)) task_view_->expand(task_model_->IndexOf(n));
}

void TBrackwenmain::AppendTaskLogRow(int32_t target, const std::string& time,
                                     const std::string& text, int32_t image) {
  // Target 1 is the media checker's log and 0 the window's own; a row for another target is
  // dropped. Target 1 returns even when there is no checker, so its rows do not turn up in the
  // wrong log.
  if (target == 1) {
    if (TMediaCheckerWin* checker = MediaCheckerOf(*this)) checker->AppendLogRow(time, text, image);
    return;
  }
  if (target != 0) return;
  auto* row = new QTreeWidgetItem(log_list_);
  row->setText(0, Q(time));
  row->setText(1, Q(text));
  // The image number is stored beside the icon, because the number cannot be read back from the
  // drawn icon.
  row->setData(0, Qt::UserRole, image);
  row->setIcon(0, ImageListIcon(TImageList::Log, image));
  log_list_->scrollToItem(row);
}

void TBrackwenmain::SetSpeedText(const std::string& text) {
  // The status bar is hidden in the station-recorder layout; the radio panel's speed line
  // shows the same text.
  statusBar()->showMessage(Q(text));
  speed_info_->setText(Q(text));
}

void TBrackwenmain::SetCaptureCaption(const std::string& text) {
  // Uses the same status bar as the speed text, so whichever of the two is set later replaces the
  // other.
  statusBar()->showMessage(Q(text));
}

// ---------------------------------------------------------------- task view requests

void TBrackwenmain::RefreshTaskNode(int32_t taskNo) {
  auto& q = MainWindowQueue::Instance();
  if (!q.IsMainThread()) {
    // The posted call carries the task number and looks the view up again when it runs. It does
    // not capture this, since by then the window may have been unregistered or the quiet exit may
    // have begun.
    q.PostCall([taskNo] {
      if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshTaskNode(taskNo);
    });
    return;
  }
  // Reached on the GUI thread. The view rules decide through task_nodes_ whether a row is added,
  // repainted or deleted.
  RefreshTaskListRow(*task_nodes_, taskNo);
}

void TBrackwenmain::RepaintTaskNode(int32_t taskNo) {
  auto& q = MainWindowQueue::Instance();
  if (!q.IsMainThread()) {
    // Posted in the same way as in RefreshTaskNode; this method repaints an existing row and does
    // not add or remove any.
    q.PostCall([taskNo] {
      if (TaskViewRequests* v = GetTaskViewRequests()) v->RepaintTaskNode(taskNo);
    });
    return;
  }
  task_model_->RepaintNode(task_model_->FindNode(taskNo));
}

void TBrackwenmain::SelectTaskInList(int32_t taskNo) {
  auto& q = MainWindowQueue::Instance();
  if (!q.IsMainThread()) {
    q.PostCall([taskNo] {
      if (TaskViewRequests* v = GetTaskViewRequests()) v->SelectTaskInList(taskNo);
    });
    return;
  }
  // The download page stays hidden in the station-recorder layout; the list follows all the same.
  CurViewPage = 0;
  // Category and list are switched to the view of key "1" first, so that the task is looked for
  // there and not in whatever view was open.
  SetSelectedCategoryId(1);
  ShowTaskTreeView("1");
  // ShowTaskTreeView has just reset the selection to 0. If the task has no row it stays 0, so the
  // selected number and the highlighted row do not drift apart.
  if (TIndexTreeModel::Node* n = task_model_->FindNode(taskNo)) {
    const QModelIndex idx = task_model_->IndexOf(n);
    task_view_->selectionModel()->clearSelection();
    // Select adds to what is selected, hence the clearing before it; Rows extends the selection
    // from the one cell to the whole line.
    task_view_->selectionModel()->select(
        idx, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    task_view_->scrollTo(idx);
    SetSelectedTaskNo(taskNo);
  }
}

void TBrackwenmain::RefreshCategoryTree() {
  auto& q = MainWindowQueue::Instance();
  if (!q.IsMainThread()) {
    q.PostCall([] {
      if (TaskViewRequests* v = GetTaskViewRequests()) v->RefreshCategoryTree();
    });
    return;
  }
  // Repaints the existing entries. The entries themselves are built in FillCategoryTreeRoots.
  category_model_->RepaintAll();
}

void TBrackwenmain::BWOpenContainingFolderClick() {
  // While the task list is locked the click does nothing, and the user can repeat it later.
  if (TaskListLock) return;
  const std::string target = ContainingFolderToOpen(SelectedTaskNo());
  if (!target.empty()) GetShellService()->Open(target);
}

// ---------------------------------------------------------------- tray

void TBrackwenmain::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (!tray_enabled_) return;
  // Trigger is a plain click. Other reasons, such as the request for the context menu, must not
  // toggle the window as well.
  if (reason != QSystemTrayIcon::Trigger) return;
  // Before the main form has been shown there is no window to toggle, and showing it from here
  // would start it out of turn.
  if (MainFormShown) ToggleMainWindow();
}

void TBrackwenmain::ShowBalloon(const QString& title, const QString& text) {
  // Kept even when no balloon can be shown, so the last text remains available without a tray.
  last_balloon_ = title + "\n" + text;
  if (tray_ != nullptr && tray_->isVisible() && QSystemTrayIcon::supportsMessages())
    tray_->showMessage(title, text, QSystemTrayIcon::Information);
}

void TBrackwenmain::ShowTrayBalloon(const std::string& title, const std::string& text,
                                    int32_t) {
  // The third argument is part of the view interface and is not used here.
  ShowBalloon(Q(title), Q(text));
}

void TBrackwenmain::StartTrayAnimation() {
  tray_frame_ = 0;
  Timer("TrayIconTimer")->start();
}

void TBrackwenmain::StopTrayAnimation() {
  Timer("TrayIconTimer")->stop();
  tray_frame_ = 0;
  // Frame 0 is the resting icon. The timer is stopped before it is drawn, so a later tick cannot
  // replace it.
  tray_->setIcon(DrawTrayIcon(0));
}

void TBrackwenmain::OnTrayAnimationTick() {
  // Steps through frames 1 to TrayFrameQuan - 1 and leaves out 0, the resting icon. With a
  // TrayFrameQuan of 5 the sequence from 0 is 1, 2, 3, 4, and then 4 % 4 + 1 = 1 again.
  // TrayFrameQuan must be at least 2, or the remainder would be taken by 0.
  tray_frame_ = tray_frame_ % (TrayFrameQuan - 1) + 1;
  tray_->setIcon(DrawTrayIcon(tray_frame_));
}

// ---------------------------------------------------------------- small commands

void TBrackwenmain::OpenWebPage(const std::string& url) {
  // An empty address means there is no page to show, so the shell is not called.
  if (!url.empty()) GetShellService()->Open(url);
}

TQKPropertiesWin* TBrackwenmain::OptionsWin() {
  // Created at the first request and kept, so settings made on the window object, OpenMode among
  // them, carry over to the next opening.
  if (options_win_ == nullptr) {
    options_win_ = new TQKPropertiesWin(this);
    options_win_->CurrentViewPage = [] { return CurViewPage.load(); };
    TOptionsOkActions actions;
    // Posts a message instead of starting tasks directly, so the start goes through the queue and
    // HandleMessage and not through the dialog's own code.
    actions.PostStartQueuedTasks = [] {
      MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
    };
    actions.RepaintCategoryTree = [this] { category_model_->RepaintAll(); };
    options_win_->SetOkActions(std::move(actions));
  }
  return options_win_;
}

void TBrackwenmain::ShowOptionsWin() {
  TQKPropertiesWin* w = OptionsWin();
  // Chooses the opening mode from the current page: page 2 gives mode 4, page 1 gives 5, page 4
  // gives 6 and page 5 gives 7. On other pages OpenMode keeps the value it had.
  switch (CurViewPage.load()) {
    case 2: w->OpenMode = 4; break;
    case 1: w->OpenMode = 5; break;
    case 4: w->OpenMode = 6; break;
    case 5: w->OpenMode = 7; break;
    default: break;
  }
  // Runs the dialog in a loop of its own and returns when it is closed. Queue messages are still
  // handled meanwhile, because the scheduled drains run in that loop too.
  w->exec();
}

// The commands object owns this dialog and the shutdown window. It is created in the constructor,
// before the queue is connected, so it is there when a message or menu click asks for them.
void TBrackwenmain::ShowAboutBox() { commands_->ShowAboutBox(); }

void TBrackwenmain::ShowShutdownWindow() { commands_->ShowShutdownWin(); }
