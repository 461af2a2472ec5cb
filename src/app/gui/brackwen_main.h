#pragma once
// The main window. It owns the widgets and the timers; messages from the workers and the timer
// ticks go to the hub, and what the hub reports is drawn here. The program starts with the
// station-recorder layout (brand 7): a 250 x 500 window showing only the radio panel.
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/brand_layout.h"
#include "app/shell/display_options.h"
#include "app/shell/main_life_cycle.h"
#include "app/stations/radio_panel.h"
#include "app/shell/main_hub.h"
#include "view/main_view.h"
#include "view/task_view.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QVBoxLayout;
class QWidget;
class MainHub;
class TIndexTreeModel;
class TModelTaskListNodes;
class TSongListModel;
class TCategoryTreeMenu;
class TQKPropertiesWin;
class TPodcastPage;
class TMainCommands;
class TMainWindowIntake;
class TConverter;
class TQtConverterView;
class TCaptureControl;
class TCaptureWindows;
class TConvSettingsWin;
class TConverterInfoPanel;
class TStationPage;
class TStationTreeModel;

class TBrackwenmain : public QMainWindow,
                      public MainView,
                      public TaskViewRequests,
                      public DisplayOptionsView,
                      public RadioPanelView,
                      public LifeCycleView {
  Q_OBJECT
 public:
  // Asked with a Yes/No box; tests put in their own answer.
  using QuestionBox = std::function<bool(const QString& text)>;

  explicit TBrackwenmain(QWidget* parent = nullptr);
  ~TBrackwenmain() override;

  void SetQuestionBox(QuestionBox box) { question_ = std::move(box); }
  // What the radio panel's Download and Stop do and what the exit does with tasks and workers.
  // By default: AddDownTask / StopDownTasks(0) and the hub's StopAndJoinWorkers; tests may
  // put in their own.
  void SetRadioActions(RadioPanelActions actions) { radio_actions_ = std::move(actions); }
  void SetLifeCycleActions(LifeCycleActions actions) { life_actions_ = std::move(actions); }
  // Messages of the main window's queue that neither the hub nor the window handles.
  using MessageHandler = std::function<int64_t(const TMessage&)>;
  void SetMessageHandler(MessageHandler handler) { message_handler_ = std::move(handler); }
  MainHub& Hub() const { return *hub_; }
  // Address intake (clipboard, hand-over, add dialog) and the version check.
  TMainWindowIntake& Intake() const { return *intake_; }

  // Commands.
  void ToggleMainWindow();
  // Restores the window from the minimised state and brings it to the front.
  void ShowMainWindowInFront();
  // Whether the desktop shows tray icons (found when the window is made; tests may set it).
  bool TrayAvailable() const { return tray_available_; }
  void SetTrayAvailable(bool available) { tray_available_ = available; }
  void DownButExitClick();
  // A termination signal (SIGTERM, SIGINT, SIGHUP): closes every dialog, question and menu
  // unanswered and ends every loop; the exit without its question then runs in
  // RunMessageLoop. Nothing while the exit itself runs.
  void ExitOnSignal();
  // The program's loop, until the window closes at the end of the exit; after a termination
  // signal, once every loop has returned, the exit without its question. A quit from outside
  // (QEvent::Quit, a session's end) is taken as a termination signal, and a loop that ends
  // any other way also runs the exit without its question. The exit code (0 after a signal
  // or a quit).
  int RunMessageLoop();
  // The display is gone: no widget can be used. The core reports to a view that shows nothing,
  // the queue serves the hub only, and the exit stops the tasks (a recording's song closed,
  // renamed and tagged) and ends every worker. The window must not be used afterwards; the
  // caller ends the process.
  void ExitWithoutDisplay();
  void ButtRadioDownloadClick();
  void ApplyBrandLayout(uint8_t brand);
  void SetDisplayOptionItem(int item);

  // What the workers' view requests show beyond MainView.
  void ShowBalloon(const QString& title, const QString& text);
  void SetRadioDownloadedSize(const QString& text);
  void SetRadioHeaderInfo(const QString& bitrate, const QString& genre, const QString& url,
                          const QString& name);
  void SetInfoListCaptions();
  void ShowStreamInfo(int32_t taskNo);
  // MirrorURLList: one row per mirror of the task (none for 0).
  void ShowMirrorList(int32_t taskNo);
  void ShowTaskTreeView(const std::string& key);
  void FillCategoryTreeRoots();
  // The options dialog (made on first use) and the Options command that opens it.
  TQKPropertiesWin* OptionsWin();
  void ShowOptionsWin();
  TCategoryTreeMenu* CategoryMenu() const { return category_menu_; }
  // Open Containing Folder of the task list's menu, for the selected task.
  void BWOpenContainingFolderClick();
  // The menu, tray and toolbar commands.
  TMainCommands* Commands() const { return commands_; }
  // WM_STARTSNIFFER, WM_STOPSNIFFER and the capture's recordings.
  TCaptureControl& CaptureControl() const { return *capture_control_; }

  // MainView
  void RefreshStationTree() override;
  void AddStationRecordRow(int32_t taskNo) override;
  void ShowStationChild(int32_t entryNo) override;
  void ClearConnLogList() override;
  void ResetTaskRow(int32_t taskNo) override;
  void ExpandTaskNode(int32_t taskNo) override;
  void StopTrayAnimation() override;
  void StartTrayAnimation() override;
  void ShowTrayBalloon(const std::string& title, const std::string& text, int32_t seconds) override;
  void ResetRadioPanel() override;
  void SetSpeedText(const std::string& text) override;
  void SetCaptureCaption(const std::string& text) override;
  void RepaintTaskList() override;
  void RepaintStationRecords() override;
  void RepaintPodcastList() override;
  void AppendPodcastNode(int32_t taskNo, int32_t itemNo) override;
  void AddFinishedEpisodeRow(int32_t taskNo) override;
  void ShowTaskInfo(int32_t taskNo) override;
  void AppendTaskLogRow(int32_t target, const std::string& time, const std::string& text,
                        int32_t image) override;
  void SetRadioInfoLine(RadioInfoLine line, const std::string& text) override;
  void AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) override;
  void SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) override;
  void RemoveMp3SongRow(int32_t taskNo, int32_t songNo) override;
  void ShowMp3StreamSizes(int32_t taskNo, int32_t songNo, const std::string& downloaded,
                          const std::string& songSize) override;
  void ShowMirrorRows(int32_t taskNo, const std::vector<std::string>& urls) override;
  void ShowShutdownWindow() override;
  // The streaming checker's requests go to its window.
  void EnableCheckerButton() override;
  void SetCheckerButtonCaption(const std::string& caption) override;
  void SetCheckerStatus(const std::string& text) override;
  void ShowCheckResult(int32_t checkNo, int64_t durationMs, int64_t size, bool live) override;
  void ShowMetafileUrlsButton() override;
  void ClosePleaseWait() override;
  void ShowMetafileUrls() override;

  // TaskViewRequests (any thread)
  void RefreshTaskNode(int32_t taskNo) override;
  void RepaintTaskNode(int32_t taskNo) override;
  void SelectTaskInList(int32_t taskNo) override;
  void RefreshCategoryTree() override;

  // Controls by their names, for the layout routine and the tests.
  QWidget* Control(const std::string& name) const;
  QAction* MenuAction(const std::string& name) const;
  TIndexTreeModel* TaskListModel() const { return task_model_; }
  TIndexTreeModel* CategoryTreeModel() const { return category_model_; }
  TSongListModel* SongListModel() const { return song_model_; }
  TStationPage* StationPage() const { return station_page_; }
  QTreeWidget* InfoList() const { return info_list_; }
  QSystemTrayIcon* TrayIcon() const { return tray_; }
  QMenu* TrayMenu() const { return tray_menu_; }
  QTimer* Timer(const std::string& name) const;
  bool TrayEnabled() const { return tray_enabled_; }
  // Title and text of the last balloon asked for (shown only where a tray exists).
  QString LastBalloon() const { return last_balloon_; }

  // DisplayOptionsView
  void ShowRecordersPanel(bool on) override;
  void ShowDetailArea(bool on) override;
  void ShowCategoryTree(bool on) override;
  void SetTreeGrid(bool on) override;
  void SetListGrid(bool on, bool withMirrorList) override;
  void ShowToolbar(bool on) override;
  void SetTreeHints(bool on) override;
  void CheckMenuItem(const std::string& name, bool on) override;

  // RadioPanelView
  std::string RadioLinkText() const override;
  void SetRadioButtonCaption(const std::string& caption) override;
  void SetRadioLinkEditable(bool editable) override;
  void ClearRadioInfo(bool all) override;
  bool AskYesNo(const std::string& text) override;

  // LifeCycleView
  void StopTimers() override;
  void DisableTrayIcon() override;
  void ProcessMessages() override;
  void CloseMainWindow() override;

 signals:
  // The window has closed at the end of the exit; the program's loop ends.
  void Closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildPanels();
  void BuildDownloadPage(QFrame* downloads, QVBoxLayout* pages);
  void BuildFeaturePages(QFrame* downloads, QVBoxLayout* pages);
  void BuildRadioPanel(QWidget* parent);
  void BuildTray();
  void BuildTimers();
  void WireQueue();
  void FillCommandHooks();
  void MakeConverter();
  void FormShow();
  void FormShowFirstTime();
  void SyncHubState();
  void InstallDefaultActions();
  int64_t HandleMessage(const TMessage& m);
  // The song list shows the task's songs: the task is the one shown, and the list is in front
  // (its detail tab, or the radio panel of the station-recorder layout).
  bool SongListShows(int32_t taskNo) const;
  void SetMirrorRows(const std::vector<std::string>& urls);
  void OpenWebPage(const std::string& url);
  void ShowAboutBox();
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void OnTrayAnimationTick();
  QAction* AddNamedAction(QMenu* menu, const char* name, const QString& caption);
  QMenu* AddNamedMenu(const char* name, const QString& caption);
  void Register(QWidget* w, const char* name);

  std::map<std::string, QWidget*> controls_;
  std::map<std::string, QAction*> actions_;
  std::map<std::string, QTimer*> timers_;

  QToolBar* main_toolbar_ = nullptr;
  QTreeView* task_view_ = nullptr;
  QTreeView* category_view_ = nullptr;
  QTreeView* station_view_ = nullptr;
  QTreeView* records_view_ = nullptr;
  QTreeView* podcast_view_ = nullptr;
  TPodcastPage* podcast_page_ = nullptr;
  QTreeView* song_view_ = nullptr;
  TIndexTreeModel* task_model_ = nullptr;
  TIndexTreeModel* category_model_ = nullptr;
  TCategoryTreeMenu* category_menu_ = nullptr;
  TQKPropertiesWin* options_win_ = nullptr;
  TStationTreeModel* records_model_ = nullptr;
  TStationPage* station_page_ = nullptr;
  TSongListModel* song_model_ = nullptr;
  QTreeWidget* info_list_ = nullptr;
  QTreeWidget* mirror_list_ = nullptr;
  QTreeWidget* finished_episodes_ = nullptr;
  QTreeWidget* log_list_ = nullptr;
  QLabel* broadcaster_panel_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QFrame* list_panel_ = nullptr;

  QLineEdit* radio_link_ = nullptr;
  QPushButton* radio_button_ = nullptr;
  QLabel* speed_info_ = nullptr;
  QLabel* downloaded_size_ = nullptr;
  QLabel* bitrate_info_ = nullptr;
  QLabel* genre_info_ = nullptr;
  QLineEdit* url_info_ = nullptr;
  QLineEdit* stream_name_ = nullptr;

  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  bool tray_enabled_ = true;
  bool tray_available_ = false;
  int tray_frame_ = 0;
  QString last_balloon_;

  std::unique_ptr<MainHub> hub_;
  std::unique_ptr<TModelTaskListNodes> task_nodes_;
  QuestionBox question_;
  RadioPanelActions radio_actions_;
  LifeCycleActions life_actions_;
  MessageHandler message_handler_;
  TMainWindowIntake* intake_ = nullptr;
  std::unique_ptr<TQtConverterView> conv_view_;
  std::unique_ptr<TConverter> converter_;
  std::unique_ptr<TCaptureWindows> capture_windows_;
  std::unique_ptr<TCaptureControl> capture_control_;
  TConvSettingsWin* conv_settings_ = nullptr;
  TConverterInfoPanel* conv_info_ = nullptr;
  bool closing_ = false;
  bool exit_signalled_ = false;
  // What the core reports to once the display is gone.
  std::unique_ptr<MainView> quiet_view_;
  TMainCommands* commands_ = nullptr;
};
