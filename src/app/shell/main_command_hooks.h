#pragma once
// Commands of the station, podcast, capture and converter pages and of the add-task dialog that
// the main window's menus, toolbar and dispatchers call. Each page fills its own entries when it
// is built; an empty entry does nothing (a count reads 0). Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct TMainCommandHooks {
  // Station manager page (CurViewPage 3).
  std::function<void()> StationStartRecording;
  std::function<void()> StationDelete;
  std::function<void()> StationProperties;
  std::function<void()> StationFind;
  // A station recording's Properties: its recorded-files window.
  std::function<void(int32_t taskNo)> ShowRecordedFiles;
  // The streaming checker window, started on an address ("" opens it empty).
  std::function<void(const std::string& url)> ShowMediaChecker;
  // Fills the station tree again after Clear All Data.
  std::function<void()> RefillStationTree;

  // Podcast page (CurViewPage 2).
  std::function<void()> PodcastGet;
  std::function<void()> PodcastDelete;
  std::function<void()> PodcastStop;
  std::function<void()> PodcastProperties;

  // Capture page (CurViewPage 5).
  std::function<void()> CaptureDownloadSelected;

  // Converter page (CurViewPage 8).
  std::function<void()> ConverterRestartChecked;
  std::function<void()> ConverterRemoveFiles;
  // Encoder slots converting now, and the stop of every busy slot (stop, clear jobs, empty lists).
  std::function<int32_t()> CountBusyConvertSlots;
  std::function<void()> StopBusyConvertSlots;

  // Add-task dialog: new task, and a task's properties.
  std::function<void()> ShowNewTaskDialog;
  std::function<void(int32_t taskNo)> ShowTaskProperties;
  // Other windows of the main menu.
  std::function<void()> ShowAddBatch;
  std::function<void()> ShowNotifyWin;
  std::function<void(int32_t categoryId)> ShowFindWin;
  std::function<void()> ShowCheckNewVersion;
};

// The program's one set of hooks.
TMainCommandHooks& MainCommandHooks();

// Runs a hook when it is filled.
template <typename F, typename... A>
void RunHook(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}
