#pragma once
// The podcast page of the main window without widgets: the subscribed-podcast tree's cells and
// commands, the finished-episode list's commands and the directory views' commands. The page
// keeps its nodes in a TPodcastTree; the Qt page mirrors it and forwards each event here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stations/podcast_lists.h"

struct PodcastInfoFields {
  std::string PodName, EpisodeLabel, Episode, Description, PubDateLabel, PubDate;
};

class PodcastPageView {
 public:
  virtual ~PodcastPageView() = default;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // The tree's nodes or cells changed: show the model again.
  virtual void RepaintPodcastTree() = 0;
  // The subscription dialog, modal: editMode 0 adds (with the presets), 1 edits taskNo.
  // Returns whether OK stored the subscription.
  virtual bool ShowPodcastPropertyWin(uint8_t editMode, int32_t taskNo, const std::string& presetUrl,
                                      const std::string& presetName, const std::string& presetDescription) = 0;
  virtual void ShowPodcastInfoWin(const PodcastInfoFields& fields) = 0;
  // The directory feed window, modal, for a 1-based directory position.
  virtual void ShowPodcastPropertiesWin(int32_t directoryPos) = 0;
  // Shell verbs: "open" on a file, "Explore" on a folder (empty: without a folder).
  virtual void OpenFile(const std::string& path) = 0;
  virtual void ExploreFolder(const std::string& folder) = 0;
  // GotoPodcastNode: category 16 selected in the category tree, the page in front.
  virtual void SelectPodcastCategory() = 0;
  virtual void ShowPodcastPage() = 0;
  virtual void ScrollToPodcastNode(uint64_t id) = 0;
};

struct PodcastPageActions {
  // AddDownTask for an episode: its address, category "16", the subscription, the item, start now.
  std::function<void(const std::string& url, int32_t subTaskNo, int32_t itemNo)> AddEpisodeTask;
  std::function<void(int32_t taskNo)> ShowCategoryTasks;
  std::function<void(int32_t taskNo)> StopConnections;  // PostStopConnection, all connections
  std::function<void()> RepaintCategoryTree;
};

// Actions bound to the task model and the main window's queue.
PodcastPageActions DefaultPodcastPageActions();

inline constexpr const char* PodcastDeleteQuestion = "Are you sure to delete?";
inline constexpr const char* PodcastRenewQuestion =
    "If you renew the episode, the old data will be lost, do you continue?";
inline constexpr const char* EpisodeFileMissingText = "Can not find the episode local file";
inline constexpr const char* PodcastModuleHiddenText = "Podcast Module is hidden, can not operate the action.";

// ---- tree cells ----
enum PodcastColumn { ColPodcast, ColStatus, ColSchedule, ColTime, ColReleaseDate, ColDescription, ColURL, ColPodDateTime };
std::vector<std::string> PodcastColumnHeaders();
std::string PodcastCellText(const PodcastNodeData& d, int column);
// Image index of a cell, -1 for none.
int32_t PodcastCellImage(const PodcastNodeData& d, int column, bool expanded);
// Images of the directory views: every category node, and every feed in column 0.
inline constexpr int32_t PodcastCategoryImage = 69;
inline constexpr int32_t PodcastFeedImage = 53;
// Image of an item of the podcast tree's menu by its caption, -1 for none.
int32_t PodcastMenuImage(const std::string& caption);
// Episodes not finished are painted grey.
bool PodcastNodeGrey(const PodcastNodeData& d);
std::string PodcastNodeHint(const PodcastNodeData& d);
// Size text of the status column: "512 Bytes", "1.50K" (ignores DispSizeUnit).
std::string PodcastSizeText(int64_t size);
std::string SubscriptionStatusText(int32_t episodeQuan, int32_t state, const std::string& lastCheckTime);
std::string EpisodeStatusText(int32_t state, int32_t percent, int64_t totalSize);

// ---- tree events ----
void PodcastNodeExpanded(TPodcastTree& tree, uint64_t id);
void PodcastNodeCollapsed(TPodcastTree& tree, uint64_t id);
// Column click: column 2 without Ctrl or Shift flips the first selected subscription's schedule.
void PodcastColumnClick(TPodcastTree& tree, int column, bool ctrlOrShift, PodcastPageView& view);
void PodcastDoubleClick(const TPodcastTree& tree, PodcastPageView& view);

// ---- PMPodcastManager ----
struct PodcastMenuState {
  bool Delete = false, Properties = false, Update = false, Get = false, Renew = false, Stop = false;
  bool ShowDescription = false, ShowInCategory = false;
};
PodcastMenuState PodcastMenuPopup(const TPodcastTree& tree);
void PodcastAddClick(PodcastPageView& view);
void PodcastPropertiesClick(const TPodcastTree& tree, PodcastPageView& view);
void PodcastDeleteClick(TPodcastTree& tree, PodcastPageView& view);
void PodcastUpdateClick(const TPodcastTree& tree, PodcastPageView& view);
void PodcastGetClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions);
void PodcastRenewClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions);
void PodcastStopClick(const TPodcastTree& tree, PodcastPageView& view, const PodcastPageActions& actions);
void PodcastExpandAll(TPodcastTree& tree, bool expand);
void PodcastShowDescriptionClick(const TPodcastTree& tree, PodcastPageView& view);
void PodcastShowInCategoryClick(const TPodcastTree& tree, const PodcastPageActions& actions);
void PodcastOpenFolderClick(const TPodcastTree& tree, PodcastPageView& view);

// Shows a subscription or episode task on the page (nothing for other tasks).
void GotoPodcastNode(TPodcastTree& tree, int32_t taskNo, PodcastPageView& view);
// The task list's "Show in Podcast" for its first selected task: with the podcast module on,
// category 16, the whole tree expanded and the task shown; otherwise a message.
void ShowInPodcastClick(TPodcastTree& tree, int32_t firstSelectedTask, PodcastPageView& view);

// ---- finished-episode list ----
// Task number of a row's hidden column; 0 when it does not read.
int32_t FinishedRowTask(const std::string& hiddenText);
// "Show in Podcast" and "Open Containing Folder" need exactly one row.
bool FinishedRowCommandsEnabled(int32_t selectedRows);
// The list's rows and tab caption for today by the task clock.
FinishedEpisodes FillFinishedEpisodesNow();
// The tab caption alone, as the fill above would give it.
std::string FinishedEpisodesCaptionNow();
// A filter item: sets FinishedEpisodeFilter; true when the list must be filled again.
bool FinishedFilterClick(uint8_t filter);
void FinishedDoubleClick(int32_t taskNo, PodcastPageView& view);
void FinishedShowInPodcast(TPodcastTree& tree, int32_t taskNo, PodcastPageView& view);
void FinishedOpenFolder(int32_t taskNo, PodcastPageView& view);

// ---- directory views ----
struct PodcastDirectoryMenuState {
  bool Properties = false, AddToSubscribed = false;
};
PodcastDirectoryMenuState PodcastDirectoryMenuPopup(int32_t selectedFeeds);
// Fills the directory afresh; the positions of its categories.
std::vector<int32_t> LoadPodcastDirectory();
// Positions of a category's feeds.
std::vector<int32_t> PodcastDirectoryFeeds(int32_t categoryPos);
// An entry's texts as stored; none when the 1-based position names no entry.
struct PodcastDirectoryFeed {
  std::string Name, URL, Description;
};
std::optional<PodcastDirectoryFeed> PodcastDirectoryFeedAt(int32_t pos);
std::string PodcastDirectoryText(int32_t pos, int column);
void PodcastDirectoryPropertiesClick(int32_t firstSelectedPos, PodcastPageView& view);
// The subscription dialog preset with the entry; true when OK stored the subscription.
bool PodcastDirectoryAddClick(int32_t firstSelectedPos, PodcastPageView& view);
