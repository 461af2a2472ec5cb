#pragma once
// The "Live Broadcast Manager" page: the station tree (LiveBroadcaseVST) on the left, the
// recordings of the selected station (LBRecordsVST) under their toolbar on the right, and the
// two popup menus. Every event goes to the page functions of app/stations/station_page.h.
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "app/stations/station_page.h"

class QSplitter;
class QAction;
class QMenu;
class QToolButton;
class QTreeView;
class TStationTreeModel;
class TStationTreeView;

// Role of the image index a cell asks for (no picture is drawn for it).
inline constexpr int StationImageRole = Qt::UserRole + 1;

class TStationPage : public QWidget, public StationPageView {
  Q_OBJECT
 public:
  explicit TStationPage(QWidget* parent = nullptr);
  ~TStationPage() override;

  StationPageActions& Actions() { return actions_; }
  QTreeView* Tree() const;
  QTreeView* RecordsView() const { return records_view_; }
  TStationTreeModel* TreeModel() const { return tree_model_; }
  TStationTreeModel* RecordsModel() const { return records_model_; }
  QAction* MenuAction(const std::string& name) const;
  QMenu* StationMenu() const { return station_menu_; }
  QMenu* RecordsMenu() const { return records_menu_; }
  // Adds a row for a task to the recordings list (a recording queued for the selected station).
  void AddRecordRow(int32_t taskNo);
  // Shows the popup's enabling for the current selection (as opening it does).
  void PrepareRecordsMenu();

  // LiveBroadcastTree
  std::vector<Node> NodesInTreeOrder() const override;
  TLiveBroadcastNodeData GetNodeData(Node node) const override;
  Node AddChildNode(Node parent, const TLiveBroadcastNodeData& data) override;
  void ExpandNode(Node node) override;
  // StationPageView
  void ClearTree() override;
  std::vector<Node> RootNodes() const override;
  std::vector<Node> ChildNodes(Node node) const override;
  std::vector<Node> SelectedNodes() const override;
  void ClearSelection() override;
  void SelectNode(Node node) override;
  void MoveNode(Node node, Node target, TAttachMode mode) override;
  void RepaintTree() override;
  void FillRecords(const TTaskView& view) override;
  void ClearRecords() override;
  std::vector<int32_t> SelectedRecords() const override;
  void RemoveSelectedRecords() override;
  bool SelectRecord(int32_t taskNo) override;
  void RepaintRecords() override;
  void SetCommandEnabled(const std::string& item, bool on) override;
  void Inform(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildStationTree(QSplitter* split);
  void BuildRecordsPanel(QSplitter* split);
  void BuildMenus();
  QAction* AddItem(QMenu* menu, const char* name, const QString& caption);
  void OnTreeSelectionChanged();
  void OnRecordsSelectionChanged();

  StationPageActions actions_;
  TStationTreeView* tree_view_ = nullptr;
  QTreeView* records_view_ = nullptr;
  TStationTreeModel* tree_model_ = nullptr;
  TStationTreeModel* records_model_ = nullptr;
  QMenu* station_menu_ = nullptr;
  QMenu* records_menu_ = nullptr;
  std::map<std::string, QAction*> actions_by_name_;
  // Selections in the order they were made.
  std::vector<Node> tree_selection_;
  std::vector<Node> records_selection_;
  bool filling_ = false;
};
