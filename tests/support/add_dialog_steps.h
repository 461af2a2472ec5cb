#pragma once
// The two ways a user adds addresses through the add-task dialog, as peer tests drive them: one
// address typed into the dialog, and a list file named on the command line, which the intake
// opens the dialog on. Both press OK with "Download immediately" ticked.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/address_intake.h"
#include "app/tasks/add_task_form.h"
#include "tasks/pending_addresses.h"

namespace sqtest {

// The dialog on one typed address.
inline TAddTaskOkResult AddTypedAddress(const std::string& url) {
  TAddTaskDialogState state;
  TAddTaskForm form;
  std::string shown;
  AddTaskFormShow(state, form, AddTaskClockNow(), [] { return std::string(); }, shown);
  form.DownURL = url;
  DownURLChanged(state, form);
  form.AtOnce = true;
  TAddTaskOkResult r = AddTaskOk(state, form, TAddTaskOkActions{}, AddTaskClockNow());
  AddTaskFormClose(state, form);
  return r;
}

// WM_OPENADDDIALOG for a list file: the intake asks for the dialog on the pending list, which
// shows the file's lines as rows; OK adds every row.
inline TAddTaskOkResult AddListFile(const std::string& path) {
  CmdLineListFile = path;
  TAddDialogRequest asked;
  bool opened = false;
  TIntakeHooks hooks;
  hooks.OpenAddTaskDialog = [&](const TAddDialogRequest& r) {
    asked = r;
    opened = true;
  };
  TAddressIntake intake(hooks);
  TMessage m;
  m.Msg = WM_OPENADDDIALOG;
  int64_t result = 0;
  intake.HandleMessage(m, result);
  EXPECT_TRUE(opened);
  TAddTaskDialogState state;
  state.AddMode = asked.SourceMode;
  TAddTaskForm form;
  std::string shown;
  AddTaskFormShow(state, form, AddTaskClockNow(), [] { return std::string(); }, shown);
  EXPECT_EQ(shown, "");
  form.AtOnce = true;
  TAddTaskOkResult r = AddTaskOk(state, form, TAddTaskOkActions{}, AddTaskClockNow());
  AddTaskFormClose(state, form);
  return r;
}

}  // namespace sqtest
