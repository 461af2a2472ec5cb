#pragma once
// The quick-recording panel of the station-recorder layout: an address, a Download/Stop
// button and the lines that describe the recording.
#include <cstdint>
#include <functional>
#include <string>

class RadioPanelView {
 public:
  virtual ~RadioPanelView() = default;
  virtual std::string RadioLinkText() const = 0;
  virtual void SetRadioButtonCaption(const std::string& caption) = 0;
  // Editable with the window colour, or read-only with the button-face colour.
  virtual void SetRadioLinkEditable(bool editable) = 0;
  // Empties SpeedInfo, and with `all` also the size, bit-rate, genre, address and name lines.
  virtual void ClearRadioInfo(bool all) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
};

struct RadioPanelActions {
  // Adds the MP3-stream task for the address and queues it at the head; returns the task
  // number, 0 when nothing was added.
  std::function<int32_t(const std::string& url)> AddRadioTask;
  // StopDownTasks with scope 0: every waiting and running task.
  std::function<void()> StopAllTasks;
};

inline constexpr const char* RadioStopQuestion = "Downloading radio, continue to stop?";

// Download when idle (a non-blank address), Stop (after asking) while recording.
void ButtRadioDownloadClick(RadioPanelView& view, const RadioPanelActions& actions);
// Back to idle: caption "Download", address editable, speed empty, RadioRecording off.
void ResetRadioPanel(RadioPanelView& view);
