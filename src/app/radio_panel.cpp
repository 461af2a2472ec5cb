/*
 * Runs one button as a two-state switch: RadioRecording decides whether a click starts a recording
 * or asks to stop it, and the reset restores the controls together with the shared globals.
 */
#include "app/radio_panel.h"

#include "app/main_window_globals.h"
#include "platform/ascii_text.h"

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
    // The flag and the controls change before the add, so a failed add has to undo them through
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
