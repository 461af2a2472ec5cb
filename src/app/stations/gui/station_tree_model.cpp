/*
 * Keeps a tree of heap-allocated nodes and presents it to Qt views. Top-level nodes hang below the
 * hidden root_ but have a null Parent, and each model index carries its Node pointer. Row numbers
 * are kept on the nodes, so each change of a Children vector is followed by a kept_rows call and
 * wrapped in Qt's begin/end pair. parents_ lists the nodes with children for RepaintAll, so it
 * must never keep a node that is emptied or deleted.
 */
#include "app/stations/gui/station_tree_model.h"

#include "app/shell/gui/kept_rows.h"

TStationTreeModel::TStationTreeModel(const QStringList& headers, QObject* parent)
    : QAbstractItemModel(parent), headers_(headers) {}

// Deletes all nodes, so Node pointers and indexes held elsewhere are dead afterwards. parents_
// holds raw pointers to the same nodes and has to be emptied along with them.
void TStationTreeModel::Clear() {
  beginResetModel();
  root_.Children.clear();
  root_.RowsKnown = 0;
  parents_.clear();
  endResetModel();
}

std::vector<std::unique_ptr<TStationTreeModel::Node>>& TStationTreeModel::ChildrenOf(Node* node) {
  return node != nullptr ? node->Children : root_.Children;
}

// Turns the null Parent of a top-level node back into root_, so callers can treat all levels
// alike. The const_cast lets const methods such as RowOf share this lookup.
TStationTreeModel::Node& TStationTreeModel::ParentOf(const Node* node) const {
  return node->Parent != nullptr ? *node->Parent : const_cast<Node&>(root_);
}

int TStationTreeModel::RowOf(const Node* node) const { return kept_rows::RowOf(ParentOf(node), node); }

// Must run while the nodes still exist, because it walks their children; a pointer left behind
// would be followed by RepaintAll after the node is gone.
void TStationTreeModel::Forget(const Node* node) {
  parents_.erase(node);
  for (const auto& c : node->Children) Forget(c.get());
}

// Appends as the last child, or at top level when parent is null. The returned pointer stays valid
// when the vector grows, since the vector holds only the owning pointers and the node itself does
// not move.
TStationTreeModel::Node* TStationTreeModel::AddChild(Node* parent, const TLiveBroadcastNodeData& data) {
  auto& kids = ChildrenOf(parent);
  const int row = static_cast<int>(kids.size());
  beginInsertRows(parent != nullptr ? IndexOf(parent) : QModelIndex(), row, row);
  auto node = std::make_unique<Node>();
  node->Data = data;
  node->Parent = parent;
  Node* raw = node.get();
  kids.push_back(std::move(node));
  kept_rows::Appended(ParentOf(raw));
  // Top-level rows need no entry: RepaintAll covers root_ separately.
  if (parent != nullptr) parents_.insert(parent);
  endInsertRows();
  return raw;
}

void TStationTreeModel::MoveNode(Node* node, Node* target, int mode) {
  if (node == nullptr || target == nullptr || node == target) return;
  // Never below itself.
  for (Node* p = target; p != nullptr; p = p->Parent)
    if (p == node) return;
  const int row = RowOf(node);
  if (row < 0 || RowOf(target) < 0) return;
  // A full reset stands in for a row move, so attached views drop their selection and expanded
  // state. The Node pointers themselves survive.
  beginResetModel();
  Node& from = ParentOf(node);
  std::unique_ptr<Node> owned = std::move(from.Children[static_cast<size_t>(row)]);
  from.Children.erase(from.Children.begin() + row);
  kept_rows::MovedFrom(from, static_cast<size_t>(row));
  // This has to come before the insert below. If an only child is moved to the end of its own
  // parent, the parent is taken out here and put back once the child is in again.
  if (from.Children.empty()) parents_.erase(&from);
  Node* to = mode == 1 ? target : target->Parent;
  owned->Parent = to;
  Node& into = ParentOf(owned.get());
  // The target's row is looked up after the node was taken out, so it already counts the gap. With
  // A, B, C, moving A after C finds C at row 1 and inserts at 2, giving B, C, A; moving A before C
  // inserts at 1, giving B, A, C.
  const size_t at = mode == 1 ? into.Children.size() : static_cast<size_t>(RowOf(target) + (mode == 0 ? 0 : 1));
  into.Children.insert(into.Children.begin() + static_cast<std::ptrdiff_t>(at), std::move(owned));
  kept_rows::Inserted(into, at);
  if (to != nullptr) parents_.insert(to);
  endResetModel();
}

// A null node or one that is not found gives row -1, and nothing happens.
void TStationTreeModel::RemoveNode(Node* node) {
  const int row = node != nullptr ? RowOf(node) : -1;
  if (row >= 0) EraseRows(ParentOf(node), row, row);
}

void TStationTreeModel::RemoveNodes(const std::vector<Node*>& nodes) {
  // Rows are gathered per parent before the first erase, since erasing shifts the rows behind.
  // Working from the last run back keeps the earlier row numbers right: rows 1, 2 and 5 go as 5 to
  // 5, then 1 to 2.
  const auto byParent = kept_rows::RowsToTakeOut(
      nodes, [this](const Node* n) { return &ParentOf(n); }, [this](const Node* n) { return RowOf(n); });
  for (const auto& [p, rows] : byParent)
    kept_rows::ForRunsFromLast(rows, [&, p = p](int first, int last) { EraseRows(*p, first, last); });
}

// first and last are both included, hence the + 1 in the erase. Forget comes before the erase,
// which destroys the nodes and their subtrees.
void TStationTreeModel::EraseRows(Node& p, int first, int last) {
  beginRemoveRows(&p == &root_ ? QModelIndex() : IndexOf(&p), first, last);
  for (int r = first; r <= last; ++r) Forget(p.Children[static_cast<size_t>(r)].get());
  p.Children.erase(p.Children.begin() + first, p.Children.begin() + last + 1);
  kept_rows::MovedFrom(p, static_cast<size_t>(first));
  if (p.Children.empty()) parents_.erase(&p);
  endRemoveRows();
}

// Depth first: each node comes before its children, and siblings follow in row order.
std::vector<TStationTreeModel::Node*> TStationTreeModel::NodesInTreeOrder() const {
  std::vector<Node*> out;
  std::function<void(const Node&)> walk = [&](const Node& n) {
    for (const auto& c : n.Children) {
      out.push_back(c.get());
      walk(*c);
    }
  };
  walk(root_);
  return out;
}

std::vector<TStationTreeModel::Node*> TStationTreeModel::Roots() const {
  std::vector<Node*> out;
  for (const auto& c : root_.Children) out.push_back(c.get());
  return out;
}

TStationTreeModel::Node* TStationTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

// Null and root_ both give the invalid index, which is how Qt names the top level.
QModelIndex TStationTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_) return {};
  return createIndex(RowOf(node), column, const_cast<Node*>(node));
}

// One dataChanged can only span rows with the same parent, so there is one for the top level and
// one for each node in parents_. No rows change, so views keep selection and expansion.
void TStationTreeModel::RepaintAll() {
  if (root_.Children.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  // Copied first, so a slot that changes parents_ cannot upset the loop; the nodes themselves must
  // stay alive until it ends.
  const std::vector<const Node*> parents(parents_.begin(), parents_.end());
  for (const Node* n : parents)
    emit dataChanged(IndexOf(n->Children.front().get()), IndexOf(n->Children.back().get(), columnCount() - 1));
}

QModelIndex TStationTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* p = parent.isValid() ? NodeOf(parent) : &root_;
  if (row < 0 || column < 0 || column >= columnCount() || row >= static_cast<int>(p->Children.size()))
    return {};
  return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TStationTreeModel::parent(const QModelIndex& child) const {
  const Node* n = NodeOf(child);
  if (n == nullptr || n->Parent == nullptr) return {};
  return IndexOf(n->Parent);
}

int TStationTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, as Qt expects of tree models.
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* p = parent.isValid() ? NodeOf(parent) : &root_;
  return static_cast<int>(p->Children.size());
}

int TStationTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(headers_.size()); }

// Without a provider each cell is empty, so SetCellProvider belongs before the first display.
QVariant TStationTreeModel::data(const QModelIndex& index, int role) const {
  const Node* n = NodeOf(index);
  if (n == nullptr || !provider_) return {};
  return provider_(*n, index.column(), role);
}

QVariant TStationTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= headers_.size())
    return {};
  return headers_[section];
}

Qt::ItemFlags TStationTreeModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the empty area below the rows; this flag lets a drop land there.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}
