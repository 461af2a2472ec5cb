#include "app/radio_panel.h"

#include "app/main_window_globals.h"

namespace {

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

void ResetRadioPanel(RadioPanelView& view) {
  view.SetRadioButtonCaption("Download");
  view.SetRadioLinkEditable(true);
  view.ClearRadioInfo(false);
  RadioRecording = false;
  RadioTaskNo = 0;
}

void ButtRadioDownloadClick(RadioPanelView& view, const RadioPanelActions& actions) {
  if (!RadioRecording) {
    const std::string url = TrimBlanks(view.RadioLinkText());
    if (url.empty()) return;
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
