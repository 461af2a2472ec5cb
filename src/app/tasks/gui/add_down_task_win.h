#pragma once
// The add-task dialog: one address, an address list, or the properties of a task. It copies
// values between its controls and TAddTaskForm; every decision is in app/tasks/add_task_form.h.
// One instance lives for the run (AddDownTaskWin); the commands open it through
// InstallAddTaskDialogOpener.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/tasks/add_task_form.h"
#include "app/tasks/add_task_openers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QWidget;
class TPleaseWaitWin;

class TAddDownTaskWin : public QDialog {
  Q_OBJECT
 public:
  explicit TAddDownTaskWin(QWidget* parent = nullptr);
  ~TAddDownTaskWin() override;

  TAddTaskDialogState& State() { return state_; }
  const TAddTaskForm& Form() const { return form_; }

  // Seams the tests replace: today and now, the clipboard's text, the prompt window, the
  // streaming checker, the options dialog's
  // Site Manager, the main window's side of OK.
  std::function<TAddTaskClock()> Clock = [] { return AddTaskClockNow(); };
  std::function<std::string()> ClipboardText;
  std::function<void(const std::string& text, const std::string& help)> ShowPrompt;
  std::function<void(const std::string& url)> OpenMediaChecker;
  std::function<void(const std::string& site)> OpenSiteManager;
  TAddTaskOkActions MainActions;

  // Handlers, public for the tests and the companions.
  void FormShow();
  void ButtOKClick();
  void SaveToDefaultClick();
  void DownloadStreamFlagChange(int index);
  void ButtFilterClick();
  void ButtUpdateClick();
  void ButtAddMirrorURLClick();
  void ButtUpdateMirrorURLClick();
  void ButtAddSiteManagerClick();
  void ButtOnlineHelpClick();
  void Button1Click();
  void ButtSelectFolderClick(bool listPage);
  // The companions take their answers from here; tests set them instead of showing windows.
  std::function<bool(TAddFilter&)> RunFilter;
  std::function<bool(TAddUrlRow&)> RunRowEditor;
  std::function<bool(std::vector<std::string>& mirrors, int updateIndex)> RunMirrorWindow;

  QTabWidget* Pages() const { return pages_; }
  QTreeWidget* UrlList() const { return url_list_; }
  QMenu* ListMenu() const { return list_menu_; }
  void ToControls();
  void FromControls();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  QWidget* BuildUrlPanel();
  QWidget* BuildAllUrls();
  QWidget* BuildGeneral();
  QWidget* BuildListGeneral();
  QWidget* BuildAdvance();
  QWidget* BuildScheduler();
  QWidget* BuildMirror();
  QWidget* BuildMediaClip();
  void Edited();  // FieldsModified
  void Changed(const std::function<void()>& rule);
  void Inform(const std::string& text);
  void Focus(const std::string& control);
  TAddTaskOkActions OkActions();
  void FillUrlList(const std::vector<TAddUrlRow>& rows);

  TAddTaskDialogState state_;
  TAddTaskForm form_;
  bool loading_ = false;
  TPleaseWaitWin* please_wait_ = nullptr;

  // The address field shows text. An address that is not UTF-8 (a Latin-1 byte of a command
  // line) keeps its bytes while the field shows it unedited.
  std::string DownUrlText() const;
  void SetDownUrlText(const std::string& url);

  QWidget* url_panel_ = nullptr;
  QLineEdit* down_url_ = nullptr;
  std::string down_url_bytes_;
  QTabWidget* pages_ = nullptr;
  QTreeWidget* url_list_ = nullptr;
  // The rows url_list_ shows; a refill is needed only when the form's rows differ.
  std::vector<TAddUrlRow> shown_rows_;
  QLabel* selected_count_ = nullptr;
  QMenu* list_menu_ = nullptr;
  QAction* update_item_ = nullptr;
  QComboBox* stream_kind_ = nullptr;
  QComboBox* category_ = nullptr;
  QComboBox* folder_ = nullptr;
  QPushButton* select_folder_ = nullptr;
  QPushButton* default_dir_ = nullptr;
  QLabel* free_space_ = nullptr;
  QLineEdit* save_as_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QComboBox* list_category_ = nullptr;
  QComboBox* list_folder_ = nullptr;
  QLabel* list_free_space_ = nullptr;
  QCheckBox* auth_ = nullptr;
  QLineEdit* auth_name_ = nullptr;
  QLineEdit* auth_password_ = nullptr;
  QComboBox* agent_ = nullptr;
  QLineEdit* referer_ = nullptr;
  QSpinBox* pims_ = nullptr;
  QCheckBox* auto_urls_ = nullptr;
  QCheckBox* real_response_ = nullptr;
  QCheckBox* split_tag_ = nullptr;
  QCheckBox* optimal_ = nullptr;
  QCheckBox* scheduler_ = nullptr;
  QSpinBox* plan_year_ = nullptr;
  QSpinBox* plan_month_ = nullptr;
  QSpinBox* plan_day_ = nullptr;
  QTimeEdit* plan_time_ = nullptr;
  QLineEdit* zip_password_ = nullptr;
  QCheckBox* multi_proxy_ = nullptr;
  QListWidget* mirrors_ = nullptr;
  QPushButton* update_mirror_ = nullptr;
  QPushButton* delete_mirror_ = nullptr;
  QCheckBox* clip_range_ = nullptr;
  QTimeEdit* clip_from_ = nullptr;
  QTimeEdit* clip_to_ = nullptr;
  QCheckBox* at_once_ = nullptr;
  QCheckBox* from_lorvenchet_ = nullptr;
};

// The dialog of the run, made on first use with this parent.
TAddDownTaskWin* AddDownTaskWin(QWidget* parent = nullptr);
// What OK asks of the main window (category tree, connection-log tab); given to the dialog of
// the run now or when it is made.
void SetAddTaskMainActions(TAddTaskOkActions actions);
// Installs the opener the commands use: sets the dialog's state and shows it modally, or only
// brings it to the front.
void InstallAddTaskDialogOpener(QWidget* parent);
