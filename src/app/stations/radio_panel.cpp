/*
 * Runs the one-button recording panel as a two-state switch held in RadioRecording. A click while
 * idle adds a task for the address; a click while recording asks, stops the tasks and resets the
 * panel. RadioTaskNo and RadioRecording are shared globals, so ResetRadioPanel clears them
 * together with the controls.
 */
#include "app/stations/radio_panel.h"

#include <mutex>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "platform/ascii_text.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_parse.h"

uint8_t RadioStreamKind(const std::string& url) {
  const std::string u = sqtext::Trim(url);
  if (sqtext::StartsWithNoCase(u, "mmsh://")) return StreamKindValues::WindowsMedia;
  const uint8_t kind = GetUrlStreamKind(u);
  if (kind == StreamKindValues::WindowsMedia) return kind;
  std::string scheme, user, password, host, port, path;
  ParseUrl(u, scheme, user, password, host, port, path);
  // Query and fragment are cut off before the extension test, so "/live.ASX?id=1" is compared as
  // "/live.asx" and counts as a metafile.
  const size_t cut = path.find_first_of("?#");
  const std::string file = sqtext::LowerCase(path.substr(0, cut));
  for (const char* ext : {".asx", ".wax", ".wvx", ".wmx"})
    if (sqtext::EndsWith(file, ext)) return StreamKindValues::GeneralFile;
  return StreamKindValues::Mp3Stream;
}

int32_t AddRadioDownTask(const std::string& url) {
  const std::string u = sqtext::Trim(url);
  if (!AddDownTask({.Url = u, .Category = DefaultCategoryTree, .QueuePos = 1, .StartNow = true})) return 0;
  // The task count serves as the number of the task just added, so no other task may be added
  // between the two calls.
  const int32_t taskNo = DownTaskQuan.load();
  // The queue starts it later on this thread, with the kind set here.
  WithTask(taskNo, [&u](DownTaskInfo& t) { t.StreamKind = RadioStreamKind(u); });
  return taskNo;
}

void ResetRadioPanel(RadioPanelView& view) {
  view.SetRadioButtonCaption("Download");
  view.SetRadioLinkEditable(true);
  view.ClearRadioInfo(false);
  RadioRecording = false;
  RadioTaskNo = 0;
}

void ButtRadioDownloadClick(RadioPanelView& view, const RadioPanelActions& actions) {
  if (!RadioRecording) {
    const std::string url = sqtext::Trim(view.RadioLinkText());
    if (url.empty()) return;
    // Set before the task is added; a result of 0, or an unset action, takes it back through
    // ResetRadioPanel.
    RadioRecording = true;
    view.SetRadioButtonCaption("Stop");
    view.SetRadioLinkEditable(false);
    view.ClearRadioInfo(true);
    const int32_t taskNo = actions.AddRadioTask ? actions.AddRadioTask(url) : 0;
    // Nothing added: the panel does not pretend to record.
    if (taskNo <= 0) {
      ResetRadioPanel(view);
      return;
    }
    RadioTaskNo = taskNo;
    return;
  }
  if (!view.AskYesNo(RadioStopQuestion)) return;
  if (actions.StopAllTasks) actions.StopAllTasks();
  ResetRadioPanel(view);
}
