/*
 * Fills the main window's menus, toolbar, tray menu and detail lists with actions and turns clicks
 * into calls on the task, window and capture code. The constructor does this once, against
 * controls the main window must already have made; it looks them up by name and passes over many
 * that a layout lacks. Task commands read the selection from the task tree as task numbers, hand
 * these to functions elsewhere, and then bring the tree in line with the result. Dialogs made here
 * are created on first use and kept, while windows of other parts are reached through the shared
 * hooks.
 */
#include "app/gui/main_commands.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/capture/gui/capture_page_widget.h"
#include "app/capture/gui/capture_windows.h"
#include "app/gui/brackwen_main.h"
#include "app/shell/gui/index_tree_model.h"
#include "app/shell/main_command_hooks.h"
#include "app/shell/main_hub.h"
#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/shell/task_info_lists.h"
#include "app/shell/task_log_messages.h"
#include "app/tasks/task_ordering.h"
#include "app/shell/gui/about_wins.h"
#include "app/shell/gui/brand_wins.h"
#include "app/tasks/gui/options_win.h"
#include "app/tasks/gui/add_url_win.h"
#include "app/shell/gui/info_wins.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/gui/modal_opener.h"
#include "app/shell/gui/named_controls.h"
#include "app/tasks/gui/rename_win.h"
#include "app/shell/gui/shutdown_win.h"
#include "app/shell/small_dialogs.h"
#include "app/shell/support_mail.h"
#include "app/shell/window_options.h"
#include "app/shell/window_services.h"
#include "app/tasks/site_form.h"

namespace {

// Message numbers for MainWindowQueue. The start entry and the capture button post them instead of
// acting inside the click handler; the "Stop Capture" entry calls the capture control directly.
constexpr uint32_t kStartSniffer = 0x43D;  // WM_STARTSNIFFER
constexpr uint32_t kStopSniffer = 0x43F;   // WM_STOPSNIFFER

}  // namespace

// The window's controls, menus and models must exist before this runs. HarluneTaskVST has to be a
// QTreeView, because static_cast does not check the type.
TMainCommands::TMainCommands(TBrackwenmain* win)
    : QObject(win), win_(win), tasks_(static_cast<QTreeView*>(win->Control("HarluneTaskVST"))) {
  setObjectName("MainCommands");
  Spawn = [](const std::vector<std::string>& argv) { return StartProgram(argv); };
  // PMenuClearAllDataClick receives these steps, so the command code can empty the trees and put
  // the category roots back without knowing the models.
  ClearSteps.ClearTrees = [this] {
    win_->TaskListModel()->Clear();
    win_->CategoryTreeModel()->Clear();
  };
  ClearSteps.FillCategoryRoots = [this] { win_->FillCategoryTreeRoots(); };

  BuildMainMenu();
  BuildTaskMenu();
  BuildListMenus();
  BuildTestMenu();
  WireTray();
  WireToolBar();
  // A tick only moves the picture on: it stores the next image number in the button's imageIndex
  // property. CaptureStateChanged stops the timer and sets the number back to 0.
  if (QTimer* t = win_->Timer("ChangeIconTimer")) {
    connect(t, &QTimer::timeout, this, [this] {
      const int32_t image = capture_anim_.Tick();
      if (QWidget* b = win_->Control("GL_ToolButStartMonitor")) b->setProperty("imageIndex", image);
    });
  }
}

// ---------------------------------------------------------------- services of the commands

bool TMainCommands::AskYesNo(const std::string& text) {
  return MessageService().AskYesNo(win_, Qs(text));
}

void TMainCommands::Inform(const std::string& text) { MessageService().Inform(win_, Qs(text)); }

// False means that the toolkit offers no clipboard object. True says that the text was handed
// over, not that the system kept it.
bool TMainCommands::SetClipboardText(const std::string& text) {
  QClipboard* c = QGuiApplication::clipboard();
  if (c == nullptr) return false;
  c->setText(Qs(text));
  return true;
}

// Row data of 0 or less marks a node that is no task and is left out: selected rows holding 0, 12
// and 7 give 12 and 7. selectedRows() counts a row only when all its columns are selected, and its
// order need not be the order on screen; OrderNodes gives tree order.
std::vector<int32_t> TMainCommands::SelectedTasks() const {
  std::vector<int32_t> out;
  if (tasks_ == nullptr || tasks_->selectionModel() == nullptr) return out;
  for (const QModelIndex& i : tasks_->selectionModel()->selectedRows()) {
    const int32_t n = win_->TaskListModel()->DataOf(i);
    if (n > 0) out.push_back(n);
  }
  return out;
}

// Reads the model and not the view, so rows under collapsed nodes count too. "Start All" thus gets
// the tasks the list holds at the moment of the click.
std::vector<int32_t> TMainCommands::AllTasks() const {
  std::vector<int32_t> out;
  for (TIndexTreeModel::Node* n : win_->TaskListModel()->NodesInTreeOrder())
    if (n->Data > 0) out.push_back(n->Data);
  return out;
}

// The object name matters as much as the caption, since TaskMenuAboutToShow and
// CaptureStateChanged find entries by it. An empty action makes no connection; the returned
// QAction lets the caller hide, disable or connect the entry itself.
QAction* TMainCommands::Item(QMenu* menu, const char* name, const QString& caption,
                             std::function<void()> action) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(name);
  if (action) connect(a, &QAction::triggered, this, std::move(action));
  return a;
}

// Null both when the action is absent and when it has no submenu, so a single test in the caller
// skips a menu that the layout does not have.
QMenu* TMainCommands::MenuNamed(const char* name) const {
  QAction* a = win_->MenuAction(name);
  return a != nullptr ? a->menu() : nullptr;
}

// Creates the window on the first call and returns the same one afterwards, so it keeps its state
// between openings. The arguments count only on that first call; whatever changes from one opening
// to the next has to be set on the returned window, as ShowRenameWin does with TaskNo.
template <typename W, typename... A>
W* TMainCommands::Make(W*& slot, A&&... args) {
  if (slot == nullptr) slot = new W(std::forward<A>(args)..., win_);
  return slot;
}

// ---------------------------------------------------------------- windows

void TMainCommands::ShowAboutBox() { ShowModalDialog(Make(about_)); }

void TMainCommands::ShowQKAbout() { ShowModalDialog(Make(qk_about_)); }

void TMainCommands::ShowShutdownWin() { ShowModalDialog(Make(shutdown_)); }

void TMainCommands::ShowAddUrlWin() { ShowModalDialog(Make(add_url_)); }

void TMainCommands::ShowRtmpeHelp() { ShowModalDialog(Make(rtmpe_)); }

void TMainCommands::ShowMediaProperties(int32_t taskNo) {
  // The window is reused, so without this it would still hold the task of the previous opening.
  Make(properties_)->TaskNo = taskNo;
  ShowModalDialog(properties_);
}

void TMainCommands::ShowRenameWin(int32_t taskNo) {
  // Task numbers start at 1, so 0 or a negative number means that there is nothing to rename.
  if (taskNo < 1) return;
  Make(rename_)->TaskNo = taskNo;
  ShowModalDialog(rename_);
}

void TMainCommands::StartCompanion(const TCompanion& companion) {
  // The leading :: picks the free function; without it the name would mean this method. Any result
  // other than ShowInfo ends here without a window.
  if (::StartCompanion(companion, CompanionRunning) != TCompanionStart::ShowInfo) return;
  // The companion is recognised by its address, not by its contents. Callers must pass the global
  // object itself: a copy of SudmarrowCompanion would bring up the other program's information.
  const bool recorder = &companion == &SudmarrowCompanion;
  // A reference to the member and not a copy of the pointer, so the window made below is stored
  // there and found again at the next call.
  TCompanionInfoWin*& slot = recorder ? sudmarrow_info_ : haverstrand_info_;
  if (slot == nullptr) slot = new TCompanionInfoWin(recorder ? SudmarrowInfo : HaverstrandInfo, win_);
  ShowModalDialog(slot);
}

// ---------------------------------------------------------------- main menu

void TMainCommands::BuildMainMenu() {
  // The lambdas below refer to the hook table itself and not to a copy, so a hook that is filled
  // after the menus are built is still used.
  TMainCommandHooks& h = MainCommandHooks();
  if (QMenu* file = MenuNamed("TopDown_Edit")) {
    Item(file, "PMenuAddaURL", "Add a URL to download", [this] { ShowAddUrlWin(); });
    Item(file, "PMenuAddBatch", "Add Batch URLs", [&h] {
      // Tested at the click, not when the menu opens: in category 13 the entry looks enabled but
      // does nothing.
      if (SelectedCategoryId() != 13) RunHook(h.ShowAddBatch);
    });
    // DownButDelTaskClick does the task side and returns the numbers whose rows are to go;
    // RemoveTaskNodes then takes those rows out of the tree. The selection is read first, while
    // the rows still exist.
    Item(file, "PMenuDelete", "Delete", [this] { RemoveTaskNodes(DownButDelTaskClick(SelectedTasks())); });
    Item(file, "PMenuProperties", "Properties", [this] { PMenuPropertiesClick(SelectedTasks()); });
    Item(file, "PMenuDeleteAllCompleted", "Delete All Completed")->setVisible(false);
    Item(file, "PMenuClearAllData", "Clear All Data",
         [this] { PMenuClearAllDataClick(*this, ClearSteps); });
    file->addSeparator();
    Item(file, "PMenuExit", "Exit", [this] { win_->DownButExitClick(); });
  }
  if (QMenu* dl = MenuNamed("PMenuDownload")) {
    Item(dl, "PMenuStart", "Start", [this] { DownButStartClick(SelectedTasks()); });
    Item(dl, "PMenuStartAll", "Start All", [this] { PMNAllDownClick(*this, AllTasks()); });
    Item(dl, "PMenuStop", "Stop", [this] { PMNStopDownClick(SelectedTasks()); });
    Item(dl, "PMenuStopAll", "Stop All", [this] { PMNAllStopClick(*this); });
  }
  if (QMenu* view = MenuNamed("PMenuView")) {
    Item(view, "PMenuNotifywindow", "Message window", [&h] { RunHook(h.ShowNotifyWin); });
    Item(view, "PMenuFind", "Search", [&h] {
      // The page is looked up at the click, so one entry serves both searches. 3 is also the
      // number that ButtSelLiveManager passes to SelectPage; on other pages the find window gets
      // the selected category.
      if (CurViewPage.load() == 3)
        RunHook(h.StationFind);
      else
        RunHook(h.ShowFindWin, SelectedCategoryId());
    });
    Item(view, "Language1", "Language", [this] { ShowModalDialog(Make(language_)); })
        ->setVisible(false);
  }
  if (QMenu* tools = MenuNamed("PMenuTools")) {
    QMenu* torvimble = tools->addMenu("Torvimble");
    torvimble->setObjectName("Torvimble1");
    torvimble->menuAction()->setObjectName("Torvimble1");
    // A submenu's entry in its parent menu is its menuAction, so hiding has to go through that
    // action and not through the QMenu.
    torvimble->menuAction()->setVisible(false);
    Item(tools, "PMenuMediaChecker", "Streaming Checker",
         [&h] { RunHook(h.ShowMediaChecker, std::string()); });
    Item(tools, "Pendrassil1", "Pendrassil", [this] { StartPendrassil(Spawn); });
    QMenu* other = tools->addMenu("Other softwares");
    other->setObjectName("Othersoftwares1");
    Item(other, "Lorvenchet1", "Lorvenchet(Find Stream URL)");
    Item(other, "Sudmarrow1", "Sudmarrow", [this] { StartCompanion(SudmarrowCompanion); });
    Item(other, "ConvertvideotoiPodiPhonePSP1", "Haverstrand Converter",
         [this] { StartCompanion(HaverstrandCompanion); });
    Item(other, "Moresoftwares1", "More softwares", [] { OpenPage(MakerHomePageUrl); });
    QAction* shut = Item(tools, "PMenuAutoShutDown", "Shut Down When Done");
    shut->setCheckable(true);
    shut->setChecked(AutoShutDown.load());
    // Qt has already flipped the check mark when triggered arrives. It is set again from
    // AutoShutDown, so the mark shows the setting as the click left it, even if the handler did
    // not change it. The update check entry in the system menu works the same way.
    connect(shut, &QAction::triggered, this, [shut] {
      PMenuAutoShutDownClick();
      shut->setChecked(AutoShutDown.load());
    });
    Item(tools, "PMenuOptions", "Options", [this] { win_->ShowOptionsWin(); });
  }
  if (QMenu* sys = MenuNamed("PMenuSystem")) {
    Item(sys, "PMenuGotoWebsite", "Home Page", [] { OpenPage(MakerHomePageUrl); });
    Item(sys, "PMenuHelp", "Online Help", [] { OpenPage(ProductSupportPageUrl); });
    Item(sys, "PMenuFAQ", "FAQ", [] { OpenPage(ProductSupportPageUrl); });
    Item(sys, "PMenuReportBugs", "Report bugs and suggest the features", [] {});
    Item(sys, "PMenuTellAFriend", "Tell Friend", [] {});
    QAction* check = Item(sys, "PMenuAutocheck", "Automaticaly check for updates");
    check->setCheckable(true);
    check->setChecked(AutoCheckUpdate.load());
    connect(check, &QAction::triggered, this, [check] {
      PMenuAutocheckClick();
      check->setChecked(AutoCheckUpdate.load());
    });
    Item(sys, "MM_CheckNewVersion", "Check for Updates...",
         [&h] { RunHook(h.ShowCheckNewVersion); });
    Item(sys, "PMenuAbout", "About", [this] { ShowQKAbout(); });
  }
  // The ripper layouts' menus.
  if (QMenu* files = MenuNamed("YRFilesMenu"))
    Item(files, "PMenuGlintorfEnterURLtoRip", "Enter URL to Rip", [this] { ShowAddUrlWin(); });
  if (QMenu* tools = MenuNamed("PMenuGLTools")) {
    Item(tools, "PMenuStartMonitor", "Start Capture",
         [] { MainWindowQueue::Instance().PostMessage(kStartSniffer, 0, 0); });
    // Off from the start; a stop turns it off again.
    Item(tools, "PMenuStopMonitor", "Stop Capture", [this] { win_->CaptureControl().StopSniffer(0); })
        ->setEnabled(false);
    Item(tools, "PMenuSettings", "Settings", [] {});
    QAction* memo = Item(tools, "PMenuDispMemo", "Disp Memo");
    memo->setCheckable(true);
    // The slot takes the new check state as its argument, and DispMemoToggle gets both panels
    // because they share the place.
    connect(memo, &QAction::triggered, this,
            [this](bool on) { DispMemoToggle(win_->Control("Memo1"), win_->Control("DownloadPanel"), on); });
    Item(tools, "PMenuClearIEcache", "Clear IE cache", [this] { PMenuClearIEcacheClick(*this); });
  }
  if (QMenu* help = MenuNamed("PMenuGLHelp")) {
    Item(help, "PMenuGlintorfHelpPage", "Help Page", [] { OpenPage(std::string()); });
    Item(help, "PMenuGlintorfFeedback", "Feedback and Support",
         [] { OpenMailThroughShell(SupportMailLink(FeedbackMailSubject)); });
    QMenu* follow = help->addMenu("Follow us");
    follow->setObjectName("PMenuGlintorfFollowUs");
    Item(follow, "PMenuGlintorfWithFacebook", "With Facebook", [] { OpenPage(MakerHomePageUrl); });
    Item(follow, "PMenuGlintorfOnTwitter", "On Twitter", [] { OpenPage(MakerHomePageUrl); });
    Item(help, "PMenuGlintorfCheckforUpdate", "Check for Updates",
         [&h] { RunHook(h.ShowCheckNewVersion); });
    Item(help, "PMenuGlintorfAbout", "About", [this] { ShowModalDialog(Make(glintorf_about_)); });
  }
  // The ripper layouts' tool buttons below "Capture URL".
  if (QWidget* panel = win_->Control("GlintorfLeftPanel")) {
    if (auto* lay = qobject_cast<QVBoxLayout*>(panel->layout())) {
      auto tool = [this, panel, lay](const char* name, const QString& caption,
                                     std::function<void()> action) {
        auto* b = new QToolButton(panel);
        b->setObjectName(name);
        b->setText(caption);
        // Index count() - 1 puts the button before the layout's last item, which so stays at the
        // end. With 3 items the first button goes to index 2 and the old last item moves to 3; the
        // next button goes to 3, so the buttons keep the order of the calls.
        lay->insertWidget(lay->count() - 1, b);
        connect(b, &QToolButton::clicked, this, std::move(action));
        return b;
      };
      tool("GL_ToolButSettings", "Settings", [] {});
      tool("GL_ToolButExit", "Exit", [this] { win_->DownButExitClick(); });
      tool("GL_ToolButFollowUs", "Follow Us on Facebook", [] { OpenPage(MakerHomePageUrl); })
          ->hide();
    }
  }
  // The skinned layouts' menu; nothing pops it up by itself.
  auto* tremvik = new QMenu(win_);
  tremvik->setObjectName("TremvikMenu");
  for (const auto& [name, caption] :
       {std::pair{"TremvikAboutMenu", "About Keldarrowe"}, std::pair{"TremvikOptionsMenu", "Options"},
        std::pair{"TremvikVisitSiteMenu", "Visit"}, std::pair{"TremvikExitMenu", "Exit"}})
    Item(tremvik, name, caption, [] {});
  Item(tremvik, "TremvikCheckVersionMenu", "Check the latest version",
       [&h] { RunHook(h.ShowCheckNewVersion); });
  if (QWidget* monitor = win_->Control("GL_ToolButStartMonitor")) {
    if (auto* b = qobject_cast<QAbstractButton*>(monitor)) {
      connect(b, &QAbstractButton::clicked, this, [this] {
        // One button both starts and stops. Capturing is read at the click and not when the
        // connection is made, so the message fits the state at that moment.
        MainWindowQueue::Instance().PostMessage(win_->Hub().WindowState.Capturing ? kStopSniffer
                                                                                  : kStartSniffer,
                                                0, 0);
      });
    }
  }
}

// ---------------------------------------------------------------- task list menu

void TMainCommands::BuildTaskMenu() {
  // A single menu object is built once and reused. Its actions read the selection when they are
  // chosen, while TaskMenuAboutToShow sets the enabled state each time it opens.
  task_menu_ = new QMenu(win_);
  task_menu_->setObjectName("PMenuHarlune");
  QMenu* m = task_menu_;
  Item(m, "PMNStartDown", "Start", [this] { PMNStartDownClick(SelectedTasks()); });
  Item(m, "PMNStopDown", "Stop", [this] { PMNStopDownClick(SelectedTasks()); });
  Item(m, "PMNRestartDown", "Download Again", [this] { PMNRestartDownClick(*this, SelectedTasks()); });
  Item(m, "PMNAllDown", "Download All", [this] { PMNAllDownClick(*this, AllTasks()); });
  Item(m, "PMNAllStop", "Stop All", [this] { PMNAllStopClick(*this); });
  m->addSeparator();
  Item(m, "PMNDelete", "Delete", [this] { RemoveTaskNodes(DownButDelTaskClick(SelectedTasks())); });
  Item(m, "PMNRipURL", "Enter URL to Rip", [this] { ShowAddUrlWin(); });
  Item(m, "PMenuItemProperties", "Properties", [this] {
    // Works on one task only: with several rows selected it is the first that SelectedTasks
    // returns, and with none the click does nothing. The rename and site manager entries choose
    // their task in the same way.
    const auto sel = SelectedTasks();
    if (!sel.empty()) ShowMediaProperties(sel[0]);
  });
  Item(m, "PMenuCopyURL", "Copy URLs to Clipboard",
       [this] { PMenuCopyURLClick(*this, SelectedTasks()); });
  Item(m, "PMenuMovetoTop", "Move to top", [this] {
    // The snapshot is a temporary, so nothing is written back from it; RefillTaskList builds the
    // rows anew instead. The moved task is then the first row, hence false, while "Move to Bottom"
    // passes true to select the last.
    if (MoveFirstSelectedToTop(OrderNodes())) RefillTaskList(false);
  });
  Item(m, "PMenuMovetoBottom", "Move to Bottom", [this] {
    if (MoveFirstSelectedToBottom(OrderNodes())) RefillTaskList(true);
  });
  Item(m, "PMenuItemRename", "Rename Local File", [this] {
    const auto sel = SelectedTasks();
    if (!sel.empty()) ShowRenameWin(sel[0]);
  });
  Item(m, "PMenuAddtositemanager", "Add to site manager", [this] {
    const auto sel = SelectedTasks();
    if (sel.empty()) return;
    TQKPropertiesWin* w = win_->OptionsWin();
    // The options window is shared with the plain "Options" commands, so the address and the mode
    // are set before it opens.
    SiteWinUrl = SiteWinUrlForTask(sel[0]);
    w->OpenMode = 3;
    ShowModalDialog(w);
  });
  Item(m, "ChecktheURLsinformation1", "Check the URL's information",
       [this] { CheckUrlInformation(*this, SelectedTasks()); });
  Item(m, "MergeRealMediaData1", "Merge RealMedia Data",
       [this] { MergeRealMediaData(*this, SelectedTasks()); });
  Item(m, "PMenuDispRangeInformation", "Display Range Information", [] {});
  Item(m, "PMenuGlintorfFindMoreLinksfromMetaFile",
       "Find More Links from Meta-File(ASX,RAM,SMIL,PLS,...)", [this] {
         Make(more_links_)->TaskNo = SelectedTaskNo();
         ShowModalDialog(more_links_);
       });
  Item(m, "PMenuShowLog_Test", "Show Log (Test)", [] {})->setVisible(false);
  Item(m, "PMenuReportFailedURLstoTallowmereTeam", "Report Failed URLs to Tallowmere Team",
       [this] { ReportFailedUrls(); });
  m->addSeparator();
  Item(m, "PMenuAddToLive", "Add to Live Broadcast Manager");
  Item(m, "PMenuShowInLive", "Show in Live Broadcast Manager");
  Item(m, "PMenuShowInPodcast", "Show in Podcast");
  Item(m, "PMenuItemConvert", "Convert the downloaded  files to other formats");
  m->addSeparator();
  Item(m, "BWFullExpend", "Full Expand", [this] {
    // While TaskListLock is set the click is dropped, not kept for later. The two entries below
    // follow the same rule.
    if (!TaskListLock) tasks_->expandAll();
  });
  Item(m, "BWFullCollapse", "Full Collapse", [this] {
    if (!TaskListLock) tasks_->collapseAll();
  });
  Item(m, "BWNodeExpend", "Node Expend", [this] {
    if (TaskListLock) return;
    for (const QModelIndex& i : tasks_->selectionModel()->selectedRows()) tasks_->expandRecursively(i);
  });
  // aboutToShow comes before the menu is drawn, so the entries already have their right state when
  // the user sees them.
  connect(task_menu_, &QMenu::aboutToShow, this, &TMainCommands::TaskMenuAboutToShow);
  tasks_->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scrolling view the position is given in viewport coordinates. Mapping it from the tree
  // itself would put the menu off by the height of the header.
  connect(tasks_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { task_menu_->popup(tasks_->viewport()->mapToGlobal(p)); });
}

// Unlike SelectedTasks, this passes on the data of the selected rows unfiltered, so
// PMenuHarlunePopup can also take rows into account that are no tasks.
void TMainCommands::TaskMenuAboutToShow() {
  std::vector<int32_t> sel;
  if (tasks_->selectionModel() != nullptr)
    for (const QModelIndex& i : tasks_->selectionModel()->selectedRows())
      sel.push_back(win_->TaskListModel()->DataOf(i));
  const TTaskMenuState s = PMenuHarlunePopup(sel, SelectedCategoryId());
  auto set = [this](const char* name, bool on) {
    if (QAction* a = task_menu_->findChild<QAction*>(name)) a->setEnabled(on);
  };
  // The flag says whether the three entries are to be set at all. When it is false they keep the
  // state of the previous opening; SetConvert does the same for the convert entry.
  if (s.SetLiveItems) {
    set("PMenuAddToLive", s.AddToLiveManager);
    set("PMenuShowInLive", s.ShowInLiveManager);
    set("PMenuShowInPodcast", s.ShowInPodcast);
  }
  if (s.SetConvert) set("PMenuItemConvert", s.Convert);
}

// A flat snapshot with one entry for each node in tree order, nodes that are no tasks included.
// Leaving any out would break ApplyOrder, which matches entries and nodes by position.
std::vector<TOrderNode> TMainCommands::OrderNodes() const {
  std::vector<TOrderNode> out;
  QItemSelectionModel* sel = tasks_->selectionModel();
  for (TIndexTreeModel::Node* n : win_->TaskListModel()->NodesInTreeOrder()) {
    const QModelIndex i = win_->TaskListModel()->IndexOf(n);
    out.push_back({n->Data, sel != nullptr && sel->isRowSelected(i.row(), i.parent())});
  }
  return out;
}

// Writes a reordered snapshot back without moving a node: node i takes the number and the
// selection of entry i. If 4, 7, 9 with 9 selected has become 4, 9, 7, the second node now holds 9
// and is selected, and the third holds 7. The tree must not change between OrderNodes and this
// call, or numbers land on the wrong rows.
void TMainCommands::ApplyOrder(const std::vector<TOrderNode>& nodes) {
  TIndexTreeModel* model = win_->TaskListModel();
  const auto list = model->NodesInTreeOrder();
  QItemSelectionModel* sel = tasks_->selectionModel();
  // The selection belongs to row positions and not to task numbers, so the old rows would stay
  // selected beside the new ones.
  sel->clearSelection();
  for (size_t i = 0; i < list.size() && i < nodes.size(); ++i) {
    model->SetNodeData(list[i], nodes[i].TaskNo);
    if (nodes[i].Selected)
      sel->select(model->IndexOf(list[i]), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  model->RepaintAll();
}

// Selects by position after the refill, and asks the model for its nodes only then, since the
// refill may replace those from before. With an empty list it returns before it touches the
// selection.
void TMainCommands::RefillTaskList(bool selectLast) {
  win_->ShowTaskTreeView(std::to_string(SelectedCategoryId()));
  TIndexTreeModel* model = win_->TaskListModel();
  const auto list = model->NodesInTreeOrder();
  if (list.empty()) return;
  tasks_->selectionModel()->clearSelection();
  tasks_->selectionModel()->select(model->IndexOf(selectLast ? list.back() : list.front()),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Looks up all the nodes first and deletes them in one call, so no lookup runs on a half-changed
// tree. Numbers without a row in the current list are skipped. Each number should come once,
// because a repeated one would put the same node into the list twice.
void TMainCommands::RemoveTaskNodes(const std::vector<int32_t>& tasks) {
  TIndexTreeModel* model = win_->TaskListModel();
  std::vector<TIndexTreeModel::Node*> nodes;
  for (int32_t n : tasks)
    if (TIndexTreeModel::Node* node = model->FindNode(n)) nodes.push_back(node);
  model->DeleteNodes(nodes);
}

void TMainCommands::ReportFailedUrls() {
  auto* page = qobject_cast<TCapturePage*>(win_->Control("SnifferPanel"));
  if (page == nullptr) return;
  std::vector<int32_t> selected;
  // Goes through OrderNodes and not SelectedTasks, so the numbers arrive in tree order; the test
  // for numbers above 0 is therefore repeated here.
  for (const TOrderNode& n : OrderNodes())
    if (n.Selected && n.TaskNo > 0) selected.push_back(n.TaskNo);
  ReportFailedUrlsClick(*page, page->Actions(), selected);
}

// Puts the controls back after a capture has ended; a call with true changes nothing here.
void TMainCommands::CaptureStateChanged(bool capturing) {
  if (capturing) return;
  if (auto* start = win_->findChild<QAction*>("PMenuStartMonitor")) start->setEnabled(true);
  if (auto* stop = win_->findChild<QAction*>("PMenuStopMonitor")) stop->setEnabled(false);
  // A tick after this point would move the picture on again, so the timer stops along with the
  // reset to image 0.
  if (QTimer* t = win_->Timer("ChangeIconTimer")) t->stop();
  capture_anim_.Reset();
  if (QWidget* b = win_->Control("GL_ToolButStartMonitor")) b->setProperty("imageIndex", 0);
}

// ---------------------------------------------------------------- detail lists

void TMainCommands::CopyList(QTreeWidget* list, int form) {
  if (list == nullptr) return;
  std::vector<TListLine> lines;
  // Hands over each top-level row with its selection flag and not just the selected ones, so the
  // choice of lines is left to CopyLinesText.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = list->topLevelItem(i);
    lines.push_back({Ss(it->text(0)), Ss(it->text(1)), it->isSelected()});
  }
  // Stays false while the program itself writes to the clipboard. The catch below takes any
  // exception, so the line that sets it back to true is reached even when building the text fails.
  ClipWatchReady = false;
  try {
    SetClipboardText(CopyLinesText(lines, static_cast<TCopyForm>(form)));
  } catch (...) {
    AddCaughtErrorLine(-1, 0, "Copying the list failed");
  }
  ClipWatchReady = true;
}

void TMainCommands::BuildListMenus() {
  auto* log = win_->findChild<QTreeWidget*>("LogListView");
  QTreeWidget* info = win_->InfoList();
  log_menu_ = new QMenu(win_);
  log_menu_->setObjectName("PMLogList");
  Item(log_menu_, "PMSelectAll", "Select All", [log] {
    if (log != nullptr) log->selectAll();
  });
  Item(log_menu_, "PMCopyToClip", "Copy log to clipboard",
       [this, log] { CopyList(log, int(TCopyForm::LogBothColumns)); });
  Item(log_menu_, "PMCopyToClip2", "Copy log to clipboard(2)",
       [this, log] { CopyList(log, int(TCopyForm::LogSecondColumn)); });
  Item(log_menu_, "PMenuClearLog", "Clear Log", [log] {
    // The rows are cleared only after the log behind them was; otherwise the list would look empty
    // while the log still exists.
    if (!ClearSelectedConnLog()) return;
    if (log != nullptr) log->clear();
  });
  if (log != nullptr) {
    // Several rows can be marked at once, which "Select All" and the copy entries need.
    log->setSelectionMode(QAbstractItemView::ExtendedSelection);
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log, &QWidget::customContextMenuRequested, this,
            [this, log](const QPoint& p) { log_menu_->popup(log->viewport()->mapToGlobal(p)); });
  }

  // The log tab's connection buttons (only the first is shown), beside the detail tabs.
  if (auto* detail = qobject_cast<QTabWidget*>(win_->Control("DownloadAreaPanel"))) {
    auto* row = new QWidget(detail);
    row->setObjectName("LogButtonsPanel");
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    // Names and captions count from 1, tags from 0: tag 2 makes ButtLog3 with the caption 3. The
    // tag is captured by value, so each button keeps its own number after the loop has moved on.
    for (int tag = 0; tag < 8; ++tag) {
      auto* b = new QToolButton(row);
      const std::string name = "ButtLog" + std::to_string(tag + 1);
      b->setObjectName(QString::fromStdString(name));
      b->setText(QString::number(tag + 1));
      b->setVisible(tag == 0);
      rl->addWidget(b);
      connect(b, &QToolButton::clicked, this, [this, tag] { ButtLogClick(tag); });
    }
    detail->setCornerWidget(row);
  }

  info_menu_ = new QMenu(win_);
  info_menu_->setObjectName("PMInfoList");
  QAction* copy = Item(info_menu_, "PMInfoListCopy", "Copy",
                       [this, info] { CopyList(info, int(TCopyForm::InfoParameter)); });
  // The selection can change between two openings, so "Copy" is switched on or off each time the
  // menu is about to show.
  connect(info_menu_, &QMenu::aboutToShow, this,
          [copy, info] { copy->setEnabled(!info->selectedItems().isEmpty()); });
  info->setSelectionMode(QAbstractItemView::ExtendedSelection);
  info->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(info, &QWidget::customContextMenuRequested, this,
          [this, info](const QPoint& p) { info_menu_->popup(info->viewport()->mapToGlobal(p)); });
}

// ---------------------------------------------------------------- developer test menu

void TMainCommands::BuildTestMenu() {
  QMenu* test = MenuNamed("PMenuTest");
  // A layout without PMenuTest gets no developer entries, and the rest of the window is not
  // affected.
  if (test == nullptr) return;
  QAction* memo = Item(test, "PMDispMemo", "Disp Memo");
  memo->setCheckable(true);
  memo->setVisible(false);
  connect(memo, &QAction::triggered, this, [this](bool on) {
    // Changes only the stacking order: the memo comes in front of its sibling widgets or goes
    // behind them, and is neither shown nor hidden.
    if (QWidget* m = win_->Control("Memo1")) on ? m->raise() : m->lower();
  });
  Item(test, "GetCookie1", "Get Cookie", [] { GetCookie1Click(); });
  Item(test, "AudioConverter1", "Audio Converter", [] { AudioConverter1Click(); });
  Item(test, "ReadVersionInfo1", "Read Version Info", [] { ReadVersionInfo1Click(); });
  Item(test, "Locale1", "Locale", [this] { Inform(LocaleMessage()); });
  Item(test, "PMenuDownloadRTMP", "Download RTMP", [this] {
    const std::string message = DownloadRtmpMessage(AppFolder);
    // An empty message means that there is nothing to tell, so no box appears.
    if (!message.empty()) Inform(message);
  });
  Item(test, "GetAllPath1", "Monitor Rtmp Socket", [this] { Inform(MonitorRtmpSocketMessage()); });
}

// ---------------------------------------------------------------- tray and toolbar

void TMainCommands::WireTray() {
  QMenu* tray = win_->TrayMenu();
  // The tray entries already exist; this only connects them by name and passes over a name that
  // the menu does not have.
  auto on = [this, tray](const char* name, std::function<void()> action) {
    if (QAction* a = tray->findChild<QAction*>(name))
      connect(a, &QAction::triggered, this, std::move(action));
  };
  TMainCommandHooks& h = MainCommandHooks();
  on("PMStartAll", [this] { PMNAllDownClick(*this, AllTasks()); });
  on("PMStopAll", [] { PMStopAllClick(); });
  on("PMAddNewTask", [&h] { RunHook(h.ShowNewTaskDialog); });
  on("MM_NotifyWin", [&h] { RunHook(h.ShowNotifyWin); });
}

// The page number and the panel name must belong together, as nothing here compares them. The
// other panels are not hidden, only covered by raise(). If the panel is missing, the page and the
// edit buttons still change.
void TMainCommands::SelectPage(int32_t page, const char* panel) {
  const TPageButton b = SelectViewPage(page);
  if (QWidget* w = win_->Control(panel)) {
    w->show();
    w->raise();
  }
  for (const char* name : {"DownButAddTask", "DownButDelTask", "ButtProperties"})
    if (QAction* a = win_->MenuAction(name)) a->setEnabled(b.EditButtons);
}

void TMainCommands::WireToolBar() {
  // For actions that the window has already made; the add helper further down creates new ones on
  // the toolbar.
  auto on = [this](const char* name, std::function<void()> action) {
    if (QAction* a = win_->MenuAction(name)) connect(a, &QAction::triggered, this, std::move(action));
  };
  on("ButtSelDownload", [this] {
    SelectPage(0, "DownloadPanel");
    TIndexTreeModel* cats = win_->CategoryTreeModel();
    const auto nodes = cats->NodesInTreeOrder();
    // With no categories the page has still changed, but the selected category stays as it was.
    // Otherwise the first node in tree order becomes the selected one.
    if (nodes.empty()) return;
    SelectCategoryAt(nodes.front()->Data);
  });
  on("ButtSelPodcast", [this] { SelectPage(2, "PodcastPanel"); });
  on("ButtSelLiveManager", [this] { SelectPage(3, "LiveBroadcastPanel"); });
  on("ButtSelSniifer", [this] { SelectPage(5, "SnifferPanel"); });
  on("DownButAddTask", [this] { ShowAddUrlWin(); });
  on("DownButDelTask", [this] { RemoveTaskNodes(DownButDelTaskClick(SelectedTasks())); });
  on("ButtProperties", [this] { PMenuPropertiesClick(SelectedTasks()); });

  QToolBar* bar = static_cast<QToolBar*>(win_->Control("MainToolBar"));
  auto add = [this, bar](const char* name, const QString& caption, std::function<void()> action) {
    QAction* a = bar->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, std::move(action));
  };
  add("DownButStart", "Start", [this] { DownButStartClick(SelectedTasks()); });
  add("DownButStop", "Stop", [this] { DownButStopClick(*this, SelectedTasks()); });
  add("DownButMoveUp", "Up", [this] {
    // A named copy, unlike in "Move to top", because the move changes it in place and ApplyOrder
    // writes it back. When the move reports false, the rows and their selection are left alone.
    auto nodes = OrderNodes();
    if (MoveSelectedUp(nodes)) ApplyOrder(nodes);
  });
  add("DownButMoveDown", "Down", [this] {
    auto nodes = OrderNodes();
    if (MoveSelectedDown(nodes)) ApplyOrder(nodes);
  });
  add("DownButSetOption", "Options", [this] { win_->ShowOptionsWin(); });
  // The toolbar's own menu: "Show caption" has no effect.
  auto* barMenu = new QMenu(win_);
  barMenu->setObjectName("PMToolBar");
  Item(barMenu, "PMenuShowcaption", "Show caption",
       [this] { win_->SetDisplayOptionItem(DispItemCaptions); });
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(bar, &QWidget::customContextMenuRequested, this,
          [bar, barMenu](const QPoint& p) { barMenu->popup(bar->mapToGlobal(p)); });
}

// Shows the log of one connection of the selected task. The list is cleared before the task is
// checked, so without a task it ends up empty instead of keeping another task's rows.
void TMainCommands::ButtLogClick(int32_t tag) {
  auto* log = win_->findChild<QTreeWidget*>("LogListView");
  if (log == nullptr) return;
  log->clear();
  const int32_t taskNo = SelectedTaskNo();
  if (taskNo <= 0) return;
  // Connections count from 1, hence tag + 1. The number is stored only when a task is selected;
  // without one the earlier choice remains.
  SetSelectedConnNo(tag + 1);
  for (const TLogRow& r : ConnLogRows(SnapshotTaskInfo(taskNo, tag + 1))) {
    // Giving the list as parent appends the row and makes the list its owner, so clear() above
    // also deletes the rows of the previous click.
    auto* row = new QTreeWidgetItem(log);
    row->setText(0, Qs(r.Caption));
    row->setText(1, Qs(r.Text));
    row->setData(0, Qt::UserRole, r.ImageIndex);
  }
}
