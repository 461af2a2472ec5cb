/*
 * Turns the commands that want the add-task dialog into a TAddTaskOpenRequest and hands it to one
 * installed callback. The commands meet in Open, which refuses while no callback is installed or
 * an address-list add runs, and which keeps a flag set for as long as the outermost callback call
 * lasts. ApplyAddTaskOpenRequest is the receiving half: it translates a request into dialog state
 * and tells its caller whether to go on and show the dialog. SetAddTaskDialogOpener has to run
 * before a command can open anything.
 */
#include "app/tasks/add_task_openers.h"

#include "app/shell/address_intake.h"
#include "app/shell/main_window_globals.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {
AddTaskDialogOpener& Opener() {
  static AddTaskDialogOpener opener;
  return opener;
}

// True while an opener call runs: the dialog shows (modal) until it returns.
bool& Showing() {
  static bool showing = false;
  return showing;
}

bool Open(const TAddTaskOpenRequest& req) {
  if (!Opener() || ListAddRunning.load()) return false;
  // A request made while the dialog shows goes straight to the opener, so only the outermost call
  // clears the flag and posts the closing message.
  if (Showing()) {
    Opener()(req);
    return true;
  }
  Showing() = true;
  // The destructor runs on a throw as well as on return, and it clears the flag before it posts,
  // so the message does not go out while the flag is still set.
  struct Closed {
    ~Closed() {
      Showing() = false;
      MainWindowQueue::Instance().PostMessage(WM_ADDDIALOGCLOSED, 0, 0);
    }
  } closed;
  Opener()(req);
  return true;
}
}  // namespace

bool AddTaskDialogShowing() { return Showing(); }

void SetAddTaskDialogOpener(AddTaskDialogOpener opener) { Opener() = std::move(opener); }

bool ApplyAddTaskOpenRequest(const TAddTaskOpenRequest& req, TAddTaskDialogState& s, bool visible) {
  using K = TAddTaskOpenRequest::Kind;
  switch (req.What) {
    case K::NewTask:
      if (visible) return false;
      s.PropertiesMode = 0;
      s.AddMode = 0;
      s.ZipPreviewList = 0;
      s.ZipEntryText.clear();
      s.ZipRangeStart = s.ZipRangeEnd = 0;
      s.FieldsModified = 0;
      return true;
    case K::Properties: {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      const DownTaskInfo* t = TaskAtLocked(req.TaskNo);
      if (t == nullptr) return false;
      s.PropertiesMode = 1;
      s.AddMode = 0;
      s.EditTaskNo = req.TaskNo;
      s.PendingUrl = t->SourceURL;
      s.ZipPreviewList = 0;
      s.ZipEntryText = t->Login().ZipEntryName;
      // The casts keep the low 32 bits of a wider position: 4294967301 (2^32 + 5) becomes 5.
      s.ZipRangeStart = static_cast<int32_t>(static_cast<uint32_t>(t->ReadStream().ClipStart));
      s.ZipRangeEnd = static_cast<int32_t>(static_cast<uint32_t>(t->ReadStream().ClipEnd));
      return true;
    }
    case K::Addresses:
      if (visible) return false;
      s.PropertiesMode = 0;
      s.AddMode = 2;
      s.ZipPreviewList = req.ZipPreview ? 1 : 0;
      return true;
    case K::Clipboard:
      s.PendingUrl = req.Text;
      s.PendingComment.clear();
      s.PropertiesMode = 0;
      s.FromClipboard = 1;
      if (!visible) {
        s.ZipPreviewList = 0;
        s.AddMode = 0;
      }
      return !visible;
  }
  return false;
}

bool ShowNewTaskDialog() { return Open(TAddTaskOpenRequest{}); }

bool ShowTaskProperties(int32_t taskNo) {
  if (taskNo < 1) return false;
  TAddTaskOpenRequest req;
  req.What = TAddTaskOpenRequest::Kind::Properties;
  req.TaskNo = taskNo;
  return Open(req);
}

bool OpenAddDialogWithAddresses(const std::vector<NotifyWinInfo>& addresses, bool zipPreview) {
  // Open makes the same test, but making it here first keeps a refused request from overwriting
  // the pending addresses.
  if (!Opener() || ListAddRunning.load()) return false;
  NotifyWinInfos = addresses;
  NotifyWinInfoQuan = static_cast<int32_t>(addresses.size());
  return OpenAddDialogForPending(zipPreview);
}

bool OpenAddDialogForPending(bool zipPreview) {
  TAddTaskOpenRequest req;
  req.What = TAddTaskOpenRequest::Kind::Addresses;
  req.ZipPreview = zipPreview;
  return Open(req);
}

bool OpenAddDialogForClipboard(const std::string& text) {
  TAddTaskOpenRequest req;
  req.What = TAddTaskOpenRequest::Kind::Clipboard;
  req.Text = sqtext::Trim(text);
  return Open(req);
}

void InstallIntakeAddDialogOpener() {
  AddTaskDialogBusy = [] { return AddTaskDialogShowing() || ListAddRunning.load(); };
  OpenAddTaskDialog = [](const TAddDialogRequest& r) {
    if (r.Preset)
      OpenAddDialogForClipboard(r.PresetUrl);
    else
      OpenAddDialogWithAddresses(r.Addresses, r.ZipPreview);
  };
}
