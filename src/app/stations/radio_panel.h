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
  // Adds the task for the address (AddRadioDownTask) and queues it at the head; returns the
  // task number, 0 when nothing was added.
  std::function<int32_t(const std::string& url)> AddRadioTask;
  // StopDownTasks with scope 0: every waiting and running task.
  std::function<void()> StopAllTasks;
};

inline constexpr const char* RadioStopQuestion = "Downloading radio, continue to stop?";

// Download when idle (a non-blank address), Stop (after asking) while recording.
void ButtRadioDownloadClick(RadioPanelView& view, const RadioPanelActions& actions);
// Stream kind of a task typed into the panel: Windows Media for the mms schemes (mms, mmst,
// mmsu, mmsh) and whatever the address classifier gives to Windows Media; a general download
// for a Windows Media metafile (.asx, .wax, .wvx, .wmx), whose references become tasks of their
// own; an MP3 stream for anything else.
uint8_t RadioStreamKind(const std::string& url);
// Adds the panel's task for the trimmed address at the head of the queue, started at once, with
// the stream kind above; the task number, 0 when nothing was added. Main thread.
int32_t AddRadioDownTask(const std::string& url);

// Back to idle: caption "Download", address editable, speed empty, RadioRecording off.
void ResetRadioPanel(RadioPanelView& view);
