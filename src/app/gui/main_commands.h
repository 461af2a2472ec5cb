#pragma once
// The main window's command items: the main menu, the task list's menu, the detail lists'
// menus, the tray items, the toolbar's page and order buttons and the developer Test menu.
// Each item is a named QAction that forwards to one core command; the windows the commands
// open are made on first use and shown through ShowModalDialog.
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/tasks/main_menu_commands.h"
#include "app/tasks/task_commands.h"

class QAction;
class QDialog;
class QMenu;
class QTreeView;
class QTreeWidget;
class TBrackwenmain;
class TRenameWin;
class TMediaPropertiesWin;
class TQuennixSDAbout;
class TQKAboutWin;
class TSelectLanguageWin;
class TShutdownWin;
class TAddURLWin;
class TGlintorfAboutWin;
class THowDownloadRTMPEWin;
class TCompanionInfoWin;
class TGlintorfMoreLinkInMetaFileWin;

class TMainCommands : public QObject, public TTaskCommandView {
  Q_OBJECT
 public:
  explicit TMainCommands(TBrackwenmain* win);

  // TTaskCommandView: message boxes through the message service, the system clipboard.
  bool AskYesNo(const std::string& text) override;
  void Inform(const std::string& text) override;
  bool SetClipboardText(const std::string& text) override;

  // Task numbers of the selected task-list nodes in selection order, and of all nodes in tree
  // order.
  std::vector<int32_t> SelectedTasks() const;
  std::vector<int32_t> AllTasks() const;

  // Windows the commands and messages open.
  void ShowAboutBox();          // TQuennixSDAbout
  void ShowQKAbout();           // TQKAboutWin
  void ShowShutdownWin();       // WM_SHOWSHUTDOWNWIN
  void ShowAddUrlWin();         // the Add Task command
  void ShowRtmpeHelp();         // the capture page on an RTMPE address
  void ShowMediaProperties(int32_t taskNo);
  void ShowRenameWin(int32_t taskNo);
  // A connection button of the log tab (tag 0-7): that connection's log.
  void ButtLogClick(int32_t tag);
  void StartCompanion(const TCompanion& companion);
  // The capture started or stopped: after a stop "Start Capture" is on, "Stop Capture" off, the
  // capture icon's timer stopped and the "Capture URL" button back to its first picture.
  void CaptureStateChanged(bool capturing);
  // "Report Failed URLs to Tallowmere Team" for the selected tasks, in tree order.
  void ReportFailedUrls();

  // Whether a top-level window of a class runs; none are known here.
  std::function<bool(const std::string& windowClass)> CompanionRunning;
  // Starts a program; StartProgram by default.
  std::function<bool(const std::vector<std::string>& argv)> Spawn;
  // What Clear All Data does with the window's trees.
  TClearAllDataSteps ClearSteps;

  TCaptureButtonAnimation& CaptureAnimation() { return capture_anim_; }
  QMenu* TaskMenu() const { return task_menu_; }
  QMenu* LogMenu() const { return log_menu_; }
  QMenu* InfoMenu() const { return info_menu_; }
  // The window of that type made so far (nullptr before first use).
  template <typename W>
  W* Window() const;

 private:
  QAction* Item(QMenu* menu, const char* name, const QString& caption,
                std::function<void()> action = nullptr);
  QMenu* MenuNamed(const char* name) const;
  void BuildMainMenu();
  void BuildTaskMenu();
  void BuildListMenus();
  void BuildTestMenu();
  void WireTray();
  void WireToolBar();
  void TaskMenuAboutToShow();
  void ApplyOrder(const std::vector<struct TOrderNode>& nodes);
  void RefillTaskList(bool selectLast);
  std::vector<struct TOrderNode> OrderNodes() const;
  void CopyList(QTreeWidget* list, int form);
  void RemoveTaskNodes(const std::vector<int32_t>& tasks);
  void SelectPage(int32_t page, const char* panel);
  template <typename W, typename... A>
  W* Make(W*& slot, A&&... args);

  TBrackwenmain* win_;
  QTreeView* tasks_;
  QMenu* task_menu_ = nullptr;
  QMenu* log_menu_ = nullptr;
  QMenu* info_menu_ = nullptr;
  TCaptureButtonAnimation capture_anim_;

  TRenameWin* rename_ = nullptr;
  TMediaPropertiesWin* properties_ = nullptr;
  TQuennixSDAbout* about_ = nullptr;
  TQKAboutWin* qk_about_ = nullptr;
  TSelectLanguageWin* language_ = nullptr;
  TShutdownWin* shutdown_ = nullptr;
  TAddURLWin* add_url_ = nullptr;
  TGlintorfAboutWin* glintorf_about_ = nullptr;
  THowDownloadRTMPEWin* rtmpe_ = nullptr;
  TCompanionInfoWin* sudmarrow_info_ = nullptr;
  TCompanionInfoWin* haverstrand_info_ = nullptr;
  TGlintorfMoreLinkInMetaFileWin* more_links_ = nullptr;
};

template <typename W>
W* TMainCommands::Window() const {
  return parent()->findChild<W*>(QString(), Qt::FindDirectChildrenOnly);
}
