/*
 * Shows the station tree and the recordings list side by side in a splitter and carries out the
 * view calls that the page's handlers make on them. Menu picks, key presses, drags and selection
 * changes are passed to free functions, which get the page, its actions_ or both and work on the
 * page through its view methods. Rows in both models hold little more than a number, and their
 * texts and images are looked up from it when a view asks. Next to Qt's own selection the page
 * keeps two lists of selected nodes in the order they were picked, and the handlers see those
 * lists.
 */
#include "app/stations/gui/station_page_widget.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/stations/gui/station_tree_model.h"
#include "app/shell/window_texts.h"

using Node = LiveBroadcastTree::Node;

// The station tree with the page's drag rules.
class TStationTreeView : public QTreeView {
 public:
  TStationTreeView(TStationPage* page, QWidget* parent) : QTreeView(parent), page_(page) {}

 protected:
  // The cast relies on BuildStationTree having given this view a TStationTreeModel. Over blank
  // space indexAt() returns an invalid index, and the result is whatever NodeOf gives for that.
  Node TargetAt(const QPoint& pos) const {
    auto* model = static_cast<TStationTreeModel*>(this->model());
    return model->NodeOf(indexAt(pos));
  }
  // Takes only drags that began in this same tree, and asks the page's rule about the node under
  // the pointer each time the pointer moves. The base class handler is not called, so the model
  // has no say in whether a target fits.
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (e->source() != this || !LiveBroadcaseVSTDragOver(*page_, TargetAt(e->position().toPoint()))) {
      e->ignore();
      return;
    }
    e->acceptProposedAction();
  }
  // Works out place and effect from the pointer and the held keys, then leaves the change to
  // LiveBroadcaseVSTDragDrop.
  void dropEvent(QDropEvent* e) override {
    if (e->source() != this) {
      e->ignore();
      return;
    }
    const QPoint pos = e->position().toPoint();
    const QRect r = visualRect(indexAt(pos));
    // The top quarter of a row means before it, the bottom quarter after it, and the middle makes
    // a child. For a row with top 40 and height 20, bottom() is 59, so y 40 to 44 inserts before,
    // 45 to 54 adds a child and 55 to 59 inserts after. Over blank space the rectangle is empty
    // with bottom() at -1, so the mode becomes InsertAfter.
    TAttachMode mode = TAttachMode::AddChildLast;
    if (pos.y() < r.top() + r.height() / 4)
      mode = TAttachMode::InsertBefore;
    else if (pos.y() > r.bottom() - r.height() / 4)
      mode = TAttachMode::InsertAfter;
    // Alt wins whatever else is held, while a copy needs Ctrl and no other modifier. Ctrl+Alt
    // therefore links, and Ctrl+Shift stays a move.
    const Qt::KeyboardModifiers mods = e->modifiers();
    TDropEffect effect = TDropEffect::Move;
    if (mods & Qt::AltModifier)
      effect = TDropEffect::Link;
    else if (mods == Qt::ControlModifier)
      effect = TDropEffect::Copy;
    LiveBroadcaseVSTDragDrop(*page_, TargetAt(pos), mode, effect);
    // The page moved the nodes itself; the model is not asked to.
    e->setDropAction(Qt::IgnoreAction);
    // Plain accept() keeps the ignore action just set. acceptProposedAction() would put the
    // proposed action back, and after a move QAbstractItemView removes the dragged rows from the
    // model itself.
    e->accept();
  }

 private:
  TStationPage* page_;
};

namespace {

// fromStdString decodes UTF-8, so the strings passed in have to be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Turns the handle used by the view interface back into a model node that can be changed. Nothing
// checks the type, so the handle must come from one of this page's models; null stays null.
TStationTreeModel::Node* M(Node n) { return const_cast<TStationTreeModel::Node*>(static_cast<const TStationTreeModel::Node*>(n)); }

}  // namespace

TStationPage::TStationPage(QWidget* parent) : QWidget(parent) {
  setObjectName("LiveBroadcastPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  layout->addWidget(split);

  // The order matters: BuildRecordsPanel registers the toolbar actions ButtLiveStop and
  // ButtLiveDel, which BuildMenus then looks up by name to connect.
  BuildStationTree(split);
  BuildRecordsPanel(split);
  BuildMenus();
  connect(tree_view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { station_menu_->popup(tree_view_->viewport()->mapToGlobal(p)); });
  connect(records_view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    // Runs before the popup opens, so the items are set up for the selection as it is at that
    // moment.
    PrepareRecordsMenu();
    records_menu_->popup(records_view_->viewport()->mapToGlobal(p));
  });
  connect(records_view_, &QTreeView::doubleClicked, this, [this] { LBRecordsVSTDblClick(*this, actions_); });
  // A view gets its selection model in setModel(), so these connections can only be made once the
  // panels are built.
  connect(tree_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnTreeSelectionChanged(); });
  connect(records_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnRecordsSelectionChanged(); });
  connect(tree_view_, &QTreeView::collapsed, this,
          [this](const QModelIndex& i) { LiveBroadcaseVSTCollapsed(*this, tree_model_->NodeOf(i)); });
  // Qt's selection model empties itself on a model reset without emitting selectionChanged.
  // Without these two connections the lists would keep handles to nodes from before the reset.
  connect(tree_model_, &QAbstractItemModel::modelReset, this, [this] { tree_selection_.clear(); });
  connect(records_model_, &QAbstractItemModel::modelReset, this, [this] { records_selection_.clear(); });
  tree_view_->installEventFilter(this);
  records_view_->installEventFilter(this);
}

void TStationPage::BuildStationTree(QSplitter* split) {
  tree_model_ = new TStationTreeModel({"Live Broadcast Name", "Records", "Next Recording", "Comment", "URL"}, this);
  // Answers each request from the entry number alone, so a node holds no copy of the station's
  // texts. StationImageRole gives the bare image number, while DecorationRole gives the icon made
  // from that number.
  tree_model_->SetCellProvider([](const TStationTreeModel::Node& n, int column, int role) -> QVariant {
    if (role == Qt::DisplayRole) return Q(StationTreeCellText(n.Data.EntryNo, column));
    if (role == Qt::ToolTipRole) return Q(StationTreeHint(n.Data.EntryNo));
    if (role == StationImageRole && column == 0) return StationTreeImage(n.Data.EntryNo);
    if (role == Qt::DecorationRole && column == 0)
      return ImageListIcon(TImageList::Stations, StationTreeImage(n.Data.EntryNo));
    return {};
  });
  tree_view_ = new TStationTreeView(this, split);
  tree_view_->setObjectName("LiveBroadcaseVST");
  tree_view_->setModel(tree_model_);
  tree_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_view_->setDragEnabled(true);
  tree_view_->setAcceptDrops(true);
  tree_view_->setDragDropMode(QAbstractItemView::DragDrop);
  tree_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  // One width per heading passed to the model above. The loop has to follow setModel(), because
  // the header has no sections before that.
  const int widths[] = {220, 55, 350, 100, 150};
  for (int c = 0; c < 5; ++c) tree_view_->header()->resizeSection(c, widths[c]);
  split->addWidget(tree_view_);
}

void TStationPage::BuildRecordsPanel(QSplitter* split) {
  auto* right = new QWidget(split);
  right->setObjectName("PanelLBRecorders");
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  auto* toolbar = new QToolBar(right);
  toolbar->setObjectName("ToolBar2");
  QAction* stop = toolbar->addAction("Stop");
  stop->setObjectName("ButtLiveStop");
  actions_by_name_["ButtLiveStop"] = stop;
  QAction* del = toolbar->addAction("Delete");
  del->setObjectName("ButtLiveDel");
  actions_by_name_["ButtLiveDel"] = del;
  rl->addWidget(toolbar);

  records_model_ = new TStationTreeModel({"", "Name", "Size", "Time Length", "Rate", "Resumable", "Speed",
                                          "use time", "Remaining", "Retries", "Threads", "Date", "URL",
                                          "Memo", "Priority"},
                                         this);
  // A fresh snapshot is taken for each cell and role asked for. The lambda reads records_view_
  // when it is called, not when it is created, which is why it can be set up before the view
  // exists.
  records_model_->SetCellProvider([this](const TStationTreeModel::Node& n, int column, int role) -> QVariant {
    const TStationRecordSnapshot t = SnapshotStationRecord(n.Data.EntryNo);
    if (role == Qt::DisplayRole) return Q(StationRecordCellText(t, column));
    if ((role == StationImageRole || role == Qt::DecorationRole) && column == 0) {
      // The image also depends on whether the row is open, so the provider has to ask the view and
      // not just the task.
      const int32_t image = StationRecordImage(t, records_view_->isExpanded(records_model_->IndexOf(&n)));
      if (role == StationImageRole) return image;
      return ImageListIcon(TImageList::Main, image);
    }
    return {};
  });
  records_view_ = new QTreeView(right);
  records_view_->setObjectName("LBRecordsVST");
  records_view_->setModel(records_model_);
  records_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  records_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  records_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  records_view_->header()->setSectionsClickable(false);
  // Positions in the heading list above: the untitled image column, Name, Size, Time Length, Date
  // and Memo stay visible and the other nine are hidden. A heading inserted in the middle shifts
  // these numbers and those in the resizeSection calls below.
  const int shown[] = {0, 1, 2, 3, 11, 13};
  for (int c = 0; c < 15; ++c)
    records_view_->setColumnHidden(c, std::find(std::begin(shown), std::end(shown), c) == std::end(shown));
  records_view_->header()->resizeSection(0, 40);
  records_view_->header()->resizeSection(1, 150);
  records_view_->header()->resizeSection(2, 60);
  records_view_->header()->resizeSection(3, 80);
  records_view_->header()->resizeSection(11, 120);
  rl->addWidget(records_view_, 1);
  split->addWidget(right);
}

void TStationPage::BuildMenus() {
  // Popup of the station tree.
  station_menu_ = new QMenu(this);
  station_menu_->setObjectName("PMLiveBroadcast");
  AddItem(station_menu_, "TButAddLiveGroup", "Add Live Group");
  AddItem(station_menu_, "TButAddLive", "Add Live");
  AddItem(station_menu_, "TButLiveUpdate", "Properties");
  AddItem(station_menu_, "TButDeleteLive", "Delete");
  station_menu_->addSeparator();
  // Hidden in the menu, but the same handler can still be reached with Ctrl+F through eventFilter.
  AddItem(station_menu_, "DownButFindBroadcast", "Find")->setVisible(false);
  AddItem(station_menu_, "TButtStartRecord", "Start record");
  AddItem(station_menu_, "TButtStopRecord", "Stop record")->setVisible(false);
  station_menu_->addSeparator();
  AddItem(station_menu_, "PMAddtoFavoriteBroadcasts", Q(TxtStaAddToFavoriteBroadcasts));
  AddItem(station_menu_, "PMenuGotoLiveBroadcastNode", Q(TxtStaGotoLiveBroadcastNode));
  station_menu_->addSeparator();
  AddItem(station_menu_, "PMLB_ClearAllLB", "Clear All Live Broadcast")->setVisible(false);

  // Popup of the recordings list.
  records_menu_ = new QMenu(this);
  records_menu_->setObjectName("PMLBRecordsVST");
  AddItem(records_menu_, "PMLBRecordsVST_Delete", "Delete");
  AddItem(records_menu_, "PMLBRecordsVST_Properties", "Properties");
  AddItem(records_menu_, "PMLBRecordsVST_ViewFileInfo", "View file info ...")->setVisible(false);
  AddItem(records_menu_, "PMLBRecordsVST_ShowLog", "Show Log");
  records_menu_->addSeparator();
  AddItem(records_menu_, "PMLBOpenContainingFolder", "Open Containing Folder");
  AddItem(records_menu_, "PMenuGotodownloadcategory", "Show in download category");
  records_menu_->addSeparator();
  AddItem(records_menu_, "PMLBOpenFileWithProgram", Q(TxtStaOpenFileWithProgram))->setVisible(false);

  // The name must already be registered by AddItem or BuildRecordsPanel. For an unknown name
  // operator[] would insert a null action, and connect() would then only print a warning and leave
  // the command dead.
  auto on = [this](const char* name, std::function<void()> fn) {
    connect(actions_by_name_[name], &QAction::triggered, this, std::move(fn));
  };
  // The lambdas capture the page and read actions_ when the command fires, so callbacks put into
  // actions_ after construction are still used.
  on("TButAddLiveGroup", [this] { TButAddLiveGroupClick(actions_); });
  on("TButAddLive", [this] { TButAddLiveClick(actions_); });
  on("TButLiveUpdate", [this] { TButLiveUpdateClick(*this, actions_); });
  on("TButDeleteLive", [this] { TButDeleteLiveClick(*this); });
  on("DownButFindBroadcast", [this] { DownButFindBroadcastClick(actions_); });
  on("TButtStartRecord", [this] { TButtStartRecordClick(*this); });
  on("PMAddtoFavoriteBroadcasts", [this] { PMAddtoFavoriteBroadcastsClick(*this); });
  on("PMenuGotoLiveBroadcastNode", [this] { PMenuGotoLiveBroadcastNodeClick(*this); });
  on("PMLBRecordsVST_Delete", [this] { PMLBRecordsVST_DeleteClick(*this); });
  // The toolbar button shares its handler with the Delete item of the popup, so both act alike.
  on("ButtLiveDel", [this] { PMLBRecordsVST_DeleteClick(*this); });
  on("ButtLiveStop", [this] { ButtLiveStopClick(*this); });
  on("PMLBRecordsVST_Properties", [this] { PMLBRecordsVST_PropertiesClick(*this, actions_); });
  on("PMLBRecordsVST_ShowLog", [this] { PMLBRecordsVST_ShowLogClick(*this, actions_); });
  on("PMLBOpenContainingFolder", [this] { PMLBOpenContainingFolderClick(*this, actions_); });
  on("PMenuGotodownloadcategory", [this] { PMenuGotodownloadcategoryClick(*this, actions_); });
}

TStationPage::~TStationPage() {
  // Withdraws the registration only while it still points here; if another page has been
  // registered since, that one stays in place.
  if (GetStationPageView() == this) SetStationPage(nullptr, nullptr);
}

QTreeView* TStationPage::Tree() const { return tree_view_; }

// The name serves as both object name and lookup key, and is what MenuAction and SetCommandEnabled
// expect. Names must be unique across both menus and the toolbar, since a repeated one replaces
// the earlier entry.
QAction* TStationPage::AddItem(QMenu* menu, const char* name, const QString& caption) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(name);
  actions_by_name_[name] = a;
  return a;
}

// Returns null for an unknown name, and unlike operator[] adds nothing to the map.
QAction* TStationPage::MenuAction(const std::string& name) const {
  auto it = actions_by_name_.find(name);
  return it != actions_by_name_.end() ? it->second : nullptr;
}

// Sees the key presses of both views before they do. The modifiers must be exactly Ctrl, so
// Ctrl+Shift+F passes through; returning true keeps the view from handling the key as well.
bool TStationPage::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == tree_view_ || watched == records_view_) && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->modifiers() == Qt::ControlModifier && k->key() == Qt::Key_F) {
      DownButFindBroadcastClick(actions_);
      return true;
    }
    if (k->modifiers() == Qt::ControlModifier && k->key() == Qt::Key_N) {
      // The callback may be unset; the key is swallowed either way.
      if (actions_.OpenAddAddress) actions_.OpenAddAddress();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TStationPage::OnTreeSelectionChanged() {
  // Keep the order in which nodes were selected.
  std::vector<Node> now;
  for (const QModelIndex& i : tree_view_->selectionModel()->selectedRows()) now.push_back(tree_model_->NodeOf(i));
  // Nodes still selected keep their old places, and new ones follow in the order Qt lists them.
  // With C, A in the list and A, B, C now selected, the result is C, A, B. Old handles are only
  // compared, not followed, so a node that is no longer selected just drops out.
  std::vector<Node> kept;
  for (Node n : tree_selection_)
    if (std::find(now.begin(), now.end(), n) != now.end()) kept.push_back(n);
  for (Node n : now)
    if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(n);
  tree_selection_ = std::move(kept);
  // ClearSelection sets filling_ so that clearing from code does not run the change handler. The
  // list above is updated in either case.
  if (!filling_) LiveBroadcaseVSTChange(*this);
}

// Merges in the same way as OnTreeSelectionChanged, but calls no handler afterwards.
void TStationPage::OnRecordsSelectionChanged() {
  std::vector<Node> now;
  for (const QModelIndex& i : records_view_->selectionModel()->selectedRows())
    now.push_back(records_model_->NodeOf(i));
  std::vector<Node> kept;
  for (Node n : records_selection_)
    if (std::find(now.begin(), now.end(), n) != now.end()) kept.push_back(n);
  for (Node n : now)
    if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(n);
  records_selection_ = std::move(kept);
}

void TStationPage::PrepareRecordsMenu() { PMLBRecordsVSTPopup(*this); }

// Adds a top-level row without looking for an existing one with the same number, so a second call
// for a task gives a second row.
void TStationPage::AddRecordRow(int32_t taskNo) {
  records_model_->AddChild(nullptr, TLiveBroadcastNodeData{taskNo, 0});
}

// ---- LiveBroadcastTree / StationPageView ----

std::vector<Node> TStationPage::NodesInTreeOrder() const {
  std::vector<Node> out;
  for (auto* n : tree_model_->NodesInTreeOrder()) out.push_back(n);
  return out;
}

// A null node gives default data, so callers may pass on a missing node without a test.
TLiveBroadcastNodeData TStationPage::GetNodeData(Node node) const {
  return node != nullptr ? static_cast<const TStationTreeModel::Node*>(node)->Data : TLiveBroadcastNodeData{};
}

Node TStationPage::AddChildNode(Node parent, const TLiveBroadcastNodeData& data) {
  return tree_model_->AddChild(M(parent), data);
}

void TStationPage::ExpandNode(Node node) { tree_view_->expand(tree_model_->IndexOf(M(node))); }

void TStationPage::ClearTree() { tree_model_->Clear(); }

std::vector<Node> TStationPage::RootNodes() const {
  std::vector<Node> out;
  for (auto* n : tree_model_->Roots()) out.push_back(n);
  return out;
}

// Gives the direct children only. The node is dereferenced, so it must not be null; the top level
// comes from RootNodes.
std::vector<Node> TStationPage::ChildNodes(Node node) const {
  std::vector<Node> out;
  for (const auto& c : M(node)->Children) out.push_back(c.get());
  return out;
}

std::vector<Node> TStationPage::SelectedNodes() const { return tree_selection_; }

// Clears without running LiveBroadcaseVSTChange. The flag ends as false whatever it was before, so
// this does not nest inside another stretch that relies on filling_.
void TStationPage::ClearSelection() {
  filling_ = true;
  tree_view_->selectionModel()->clearSelection();
  filling_ = false;
  tree_selection_.clear();
}

// Adds to the selection and does not replace it; call ClearSelection first to have this node
// alone. filling_ is not set here, so a real change does run LiveBroadcaseVSTChange. A node
// without a valid index is skipped.
void TStationPage::SelectNode(Node node) {
  const QModelIndex i = tree_model_->IndexOf(M(node));
  if (!i.isValid()) return;
  tree_view_->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  tree_view_->scrollTo(i);
}

void TStationPage::MoveNode(Node node, Node target, TAttachMode mode) {
  // The model takes the place as a number: 0 before the target, 1 as its last child, 2 for any
  // other mode, which includes InsertAfter.
  const int m = mode == TAttachMode::InsertBefore ? 0 : mode == TAttachMode::AddChildLast ? 1 : 2;
  tree_model_->MoveNode(M(node), M(target), m);
}

void TStationPage::RepaintTree() { tree_model_->RepaintAll(); }

// Rebuilds the whole list from the view's tree, depth first. The lambda is held in a std::function
// because it calls itself by name for the children.
void TStationPage::FillRecords(const TTaskView& view) {
  records_model_->Clear();
  std::function<void(TStationTreeModel::Node*, const TTaskViewNode&)> add =
      [&](TStationTreeModel::Node* parent, const TTaskViewNode& vn) {
        TStationTreeModel::Node* n = records_model_->AddChild(parent, TLiveBroadcastNodeData{vn.TaskNo, 0});
        for (const TTaskViewNode& c : vn.Children) add(n, c);
        // Comes after the children are added, so the row already has its content when it opens.
        if (vn.Expanded) records_view_->expand(records_model_->IndexOf(n));
      };
  for (const TTaskViewNode& r : view.Roots) add(nullptr, r);
}

void TStationPage::ClearRecords() { records_model_->Clear(); }

// Task numbers in the order the rows were selected, not in list order.
std::vector<int32_t> TStationPage::SelectedRecords() const {
  std::vector<int32_t> out;
  for (Node n : records_selection_) out.push_back(GetNodeData(n).EntryNo);
  return out;
}

void TStationPage::RemoveSelectedRecords() {
  // The nodes are copied first because records_selection_ is emptied here and can be rewritten by
  // selection signals while the rows go.
  std::vector<TStationTreeModel::Node*> sel;
  for (Node n : records_selection_) sel.push_back(M(n));
  records_selection_.clear();
  records_model_->RemoveNodes(sel);
}

// Makes the first row with this task number the only selected one. The old selection is cleared
// before the search, so when false is returned nothing is selected.
bool TStationPage::SelectRecord(int32_t taskNo) {
  records_view_->selectionModel()->clearSelection();
  for (auto* n : records_model_->NodesInTreeOrder()) {
    if (n->Data.EntryNo != taskNo) continue;
    const QModelIndex i = records_model_->IndexOf(n);
    records_view_->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // QTreeView opens collapsed parents while scrolling to an index, so a nested row becomes
    // visible too.
    records_view_->scrollTo(i);
    return true;
  }
  return false;
}

void TStationPage::RepaintRecords() { records_model_->RepaintAll(); }

// Reaches toolbar buttons as well as menu items, since they share one map. An unknown name is
// ignored.
void TStationPage::SetCommandEnabled(const std::string& item, bool on) {
  if (QAction* a = MenuAction(item)) a->setEnabled(on);
}

void TStationPage::Inform(const std::string& text) { MessageService().Inform(this, Q(text)); }

bool TStationPage::AskYesNo(const std::string& text) { return MessageService().AskYesNo(this, Q(text)); }
