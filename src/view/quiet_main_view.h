/*
 * Gives every request of MainView an empty body, so an object of it can be created and installed
 * with SetMainView. Requests then take their usual path: ViewRequest runs its callable at once on
 * the main thread or posts it to the main window's queue, and the callable ends in a method that
 * does nothing. No state is kept, so requests may come in any order.
 */
#pragma once
// A main view that shows nothing, for running the core without a window (command-line tools and
// tests that only need the hub to have a view).
#include <cstdint>
#include <string>
#include <vector>

#include "view/main_view.h"

// A pure virtual added to one of the subject interfaces needs an empty override here too, or this
// class turns abstract and can no longer be created.
class QuietMainView : public MainView {
 public:
  void StartTrayAnimation() override {}
  void StopTrayAnimation() override {}
  void ShowTrayBalloon(const std::string&, const std::string&, int32_t) override {}
  void RefreshStationTree() override {}
  void AddStationRecordRow(int32_t) override {}
  void ShowStationChild(int32_t) override {}
  void RepaintStationRecords() override {}
  void EnableCheckerButton() override {}
  void SetCheckerButtonCaption(const std::string&) override {}
  void SetCheckerStatus(const std::string&) override {}
  void ShowCheckResult(int32_t, int64_t, int64_t, bool) override {}
  void ShowMetafileUrlsButton() override {}
  void ClearConnLogList() override {}
  void AppendTaskLogRow(int32_t, const std::string&, const std::string&, int32_t) override {}
  void ResetTaskRow(int32_t) override {}
  void RepaintTaskList() override {}
  void ShowTaskInfo(int32_t) override {}
  void ExpandTaskNode(int32_t) override {}
  void ClosePleaseWait() override {}
  void ShowMetafileUrls() override {}
  void ShowShutdownWindow() override {}
  void ResetRadioPanel() override {}
  // The enum's name needs no qualifier because it is inherited from RadioPanelRequests.
  void SetRadioInfoLine(RadioInfoLine, const std::string&) override {}
  void SetSpeedText(const std::string&) override {}
  void SetCaptureCaption(const std::string&) override {}
  void RepaintPodcastList() override {}
  void AppendPodcastNode(int32_t, int32_t) override {}
  void AddFinishedEpisodeRow(int32_t) override {}
  void AddMp3SongRow(int32_t, int32_t, const std::string&) override {}
  void SetMp3SongRowImage(int32_t, int32_t, int32_t) override {}
  void RemoveMp3SongRow(int32_t, int32_t) override {}
  void ShowMp3StreamSizes(int32_t, int32_t, const std::string&, const std::string&) override {}
  void ShowMirrorRows(int32_t, const std::vector<std::string>&) override {}
};
