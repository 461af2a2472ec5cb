#pragma once
// The podcast page (PodcastPanel): the subscribed-podcast tree, the finished-episode list and
// the directory views, each event forwarded to the page logic in app/stations/podcast_page.h.
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/stations/podcast_page.h"

class QDialog;
class QMenu;
class QStackedWidget;
class QStandardItemModel;
class QTabBar;
class QTreeView;
class QTreeWidget;
class TPodcastInfoWin;
class TPodcastPropertiesWin;
class TPodcastPropertyWin;

class TPodcastPage : public QWidget, public PodcastPageView {
  Q_OBJECT
 public:
  explicit TPodcastPage(QWidget* parent = nullptr);

  TPodcastTree Tree;
  PodcastPageActions Actions;
  // Runs a modal window; the dialog's result. Tests replace it.
  std::function<int(QDialog*)> ExecDialog;
  // Category tree and page switching of the main window (GotoPodcastNode).
  std::function<void()> OnSelectCategory;
  std::function<void()> OnShowPage;

  // The main window's first showing: directory, trees and the finished list.
  void FirstShow();
  // View requests of the engine.
  void AppendPodcastNode(int32_t taskNo, int32_t itemNo);
  void AddFinishedEpisodeRow(int32_t taskNo);
  void FillFinishedList();
  // Repaint from outside (the statistics timer): cells again, the view's selection kept.
  void Refresh();
  void Goto(int32_t taskNo) { GotoPodcastNode(Tree, taskNo, *this); }

  // Commands of PMPodcastManager by caption, after the tree's selection is read.
  void RunCommand(const QString& caption);
  void SetFinishedFilter(int32_t filter);
  // The main window's dispatchers while the podcast page is in front (CurViewPage 2).
  void PMenuPodcastDeleteClick() { RunCommand("Delete"); }
  void PMenuPodcastStopClick() { RunCommand("Stop"); }
  void PMenuPodcastPropertiesClick() { RunCommand("Properties"); }
  void PMenuPodcastGetClick() { RunCommand("Get the episode"); }
  // The task list's "Show in Podcast" for its first selected task.
  void PMenuShowInPodcastClick(int32_t taskNo) { ShowInPodcastClick(Tree, taskNo, *this); }

  QTreeView* PodcastListVST() const { return tree_view_; }
  QTreeWidget* FinishedEpisodesList() const { return finished_; }
  QTreeWidget* PodcastCategoryVST() const { return categories_; }
  QTreeWidget* PodcastItemsVST() const { return feeds_; }
  QMenu* PMPodcastManager() const { return menu_; }
  QMenu* PMenuFinishedEpisodesList() const { return finished_menu_; }
  QMenu* PMPrePodcastList() const { return directory_menu_; }
  TPodcastPropertyWin* PropertyWin() const { return property_win_; }
  TPodcastInfoWin* InfoWin() const { return info_win_; }
  TPodcastPropertiesWin* PropertiesWin() const { return properties_win_; }
  QTabBar* PodTabSet() const { return tabs_; }

  // PodcastPageView
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void RepaintPodcastTree() override;
  bool ShowPodcastPropertyWin(uint8_t editMode, int32_t taskNo, const std::string& presetUrl,
                              const std::string& presetName, const std::string& presetDescription) override;
  void ShowPodcastInfoWin(const PodcastInfoFields& fields) override;
  void ShowPodcastPropertiesWin(int32_t directoryPos) override;
  void OpenFile(const std::string& path) override;
  void ExploreFolder(const std::string& folder) override;
  void SelectPodcastCategory() override;
  void ShowPodcastPage() override;
  void ScrollToPodcastNode(uint64_t id) override;

 private:
  void BuildSubscribedList();
  void BuildFinishedList();
  void BuildDirectoryPanel();
  void BuildPodcastMenu();
  void BuildFinishedMenu();
  void BuildDirectoryMenu();
  void ReadSelection();
  void WriteSelection();
  void FinishedCommand(int which);
  int32_t SelectedFinishedTask() const;
  void FillFeeds();

  QTabBar* tabs_;
  QStackedWidget* stack_;
  QTreeView* tree_view_;
  QStandardItemModel* model_;
  QTreeWidget* finished_;
  QTreeWidget* categories_;
  QTreeWidget* feeds_;
  QMenu* menu_;
  QMenu* finished_menu_;
  QMenu* directory_menu_;
  TPodcastPropertyWin* property_win_;
  TPodcastInfoWin* info_win_;
  TPodcastPropertiesWin* properties_win_;
  bool syncing_ = false;
};
