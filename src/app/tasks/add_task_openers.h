#pragma once
// How the main window's commands open the add-task dialog: a new task, a task's properties, or
// addresses handed over (intake, batch window, Message window, command line). The window
// installs the opener that sets the dialog's state and shows it; tests install their own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/tasks/add_task_form.h"
#include "tasks/pending_addresses.h"

struct TAddTaskOpenRequest {
  enum class Kind { NewTask, Properties, Addresses, Clipboard };
  Kind What = Kind::NewTask;
  int32_t TaskNo = 0;      // Properties
  bool ZipPreview = false;  // Addresses
  std::string Text;         // Clipboard: the trimmed clipboard text
};

// Sets the dialog's state for a request. `visible`: the dialog shows already. False when the
// dialog is only to be brought to the front (a new task or addresses asked while it shows:
// the dialog on screen is left as it is).
bool ApplyAddTaskOpenRequest(const TAddTaskOpenRequest& req, TAddTaskDialogState& s, bool visible);

// The installed opener: applies the request to the dialog and shows it (modal).
using AddTaskDialogOpener = std::function<void(const TAddTaskOpenRequest&)>;
void SetAddTaskDialogOpener(AddTaskDialogOpener opener);

// The commands. Each is false when nothing opened: no opener installed, or an address-list add
// still runs.
// "Add" of the menus and the tray (new-task mode, one address).
bool ShowNewTaskDialog();
// Properties of task n (nothing for n < 1).
bool ShowTaskProperties(int32_t taskNo);
// Addresses to add, each with its referer: they become NotifyWinInfos, and the dialog opens on
// the list (on the single page when there is exactly one).
bool OpenAddDialogWithAddresses(const std::vector<NotifyWinInfo>& addresses, bool zipPreview = false);
// The pending addresses or the command-line list file as they are (WM_OPENADDDIALOG).
bool OpenAddDialogForPending(bool zipPreview = false);
// An address the clipboard watcher caught.
bool OpenAddDialogForClipboard(const std::string& text);

// True while the dialog shows (an opener call runs). When the outermost call returns, the
// dialog has closed and WM_ADDDIALOGCLOSED is posted, for a hand-over that waited.
bool AddTaskDialogShowing();

// Addresses handed over from outside (another program, a second start, the clipboard) open the
// add-task dialog prefilled: the intake's opener and its busy test are pointed here at program
// start.
void InstallIntakeAddDialogOpener();
