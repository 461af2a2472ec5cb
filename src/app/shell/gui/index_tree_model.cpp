/*
 * Serves a tree of numbered nodes to Qt views while keeping side indexes in step with it: the
 * nodes of each datum, the set of parents, and a node count. Nodes are owned by their parent's
 * Children, and a model index carries the raw node pointer, so each removal clears the side
 * indexes before the node is freed and tells the views about the rows they know. Root nodes added
 * during a hold sit after the first shown_roots_ and stay invisible to the views until
 * ShowHeldRows announces them. Row numbers come from the kept_rows helpers, which must hear of
 * each append and erase.
 */
#include "app/shell/gui/index_tree_model.h"

#include <algorithm>

#include "app/shell/gui/kept_rows.h"
#include "app/shell/task_tree_views.h"

TIndexTreeModel::TIndexTreeModel(const QStringList& headers, QObject* parent)
    : QAbstractItemModel(parent), headers_(headers) {}

void TIndexTreeModel::SetCellProvider(CellProvider provider) {
  provider_ = std::move(provider);
  RepaintAll();
}

void TIndexTreeModel::SetHeaderCaption(int column, const QString& caption) {
  if (column < 0 || column >= headers_.size()) return;
  headers_[column] = caption;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void TIndexTreeModel::Clear() {
  beginResetModel();
  DropAllNodes();
  endResetModel();
}

// Must run between beginResetModel and endResetModel, as it frees nodes that views may still have
// indexes to. RowsKnown goes back to 0 along with the children it counted.
void TIndexTreeModel::DropAllNodes() {
  root_.Children.clear();
  root_.RowsKnown = 0;
  shown_roots_ = 0;
  by_data_.clear();
  parents_.clear();
  node_count_ = 0;
}

// The root is left out of parents_; RepaintAll adds it itself.
void TIndexTreeModel::Index(Node* node) {
  by_data_[node->Data].push_back(node);
  ++node_count_;
  if (node->Parent != &root_) parents_.insert(node->Parent);
}

// Looks the node up by its present Data, so it has to run before Data changes. An emptied entry is
// removed, so a datum in the map has at least one node.
void TIndexTreeModel::Unlist(Node* node) {
  const auto it = by_data_.find(node->Data);
  if (it == by_data_.end()) return;
  std::vector<Node*>& nodes = it->second;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  if (nodes.empty()) by_data_.erase(it);
}

// Takes the subtree out of by_data_, parents_ and the count, but frees nothing; the caller erases
// the nodes afterwards, while no index points to them any more.
void TIndexTreeModel::Unindex(Node* node) {
  for (const auto& c : node->Children) Unindex(c.get());
  Unlist(node);
  parents_.erase(node);
  --node_count_;
}

TIndexTreeModel::Node* TIndexTreeModel::AddChild(Node* parent, int32_t data) {
  Node* p = parent != nullptr ? parent : &root_;
  const int row = int(p->Children.size());
  // Views are told only of rows whose parent they know. A new root is announced unless a hold is
  // on; a child of a held root stays silent and comes into view together with that root.
  const bool told = p == &root_ ? !hold_ : Shown(p);
  if (told) beginInsertRows(p == &root_ ? QModelIndex() : IndexOf(p), row, row);
  auto node = std::make_unique<Node>();
  node->Data = data;
  node->Parent = p;
  Node* raw = node.get();
  p->Children.push_back(std::move(node));
  kept_rows::Appended(*p);
  Index(raw);
  // Raised before endInsertRows, because views may ask for rowCount and indexes as soon as that is
  // called.
  if (told && p == &root_) shown_roots_ = p->Children.size();
  if (told) endInsertRows();
  return raw;
}

// Splits the range at the end of the shown rows. With 5 roots of which 3 are shown, erasing 1 to 4
// first drops rows 3 and 4 silently, then announces the removal of 1 to 2 and leaves shown_roots_
// at 1. Below a held root shownEnd is 0, so the whole range goes silently.
void TIndexTreeModel::EraseRows(Node* p, int first, int last) {
  // Held rows (all after the shown ones) go without a word, first, so the shown keep their rows.
  const int shownEnd = p == &root_ ? int(shown_roots_) : Shown(p) ? int(p->Children.size()) : 0;
  auto erase = [&](int from, int to) {
    for (int r = from; r <= to; ++r) Unindex(p->Children[size_t(r)].get());
    p->Children.erase(p->Children.begin() + from, p->Children.begin() + to + 1);
    kept_rows::MovedFrom(*p, size_t(from));
    // The erased rows were the last children, so p is no parent any more; for the root this does
    // nothing.
    if (p->Children.empty()) parents_.erase(p);
  };
  if (last >= shownEnd) erase(std::max(first, shownEnd), last);
  if (first >= shownEnd) return;
  last = std::min(last, shownEnd - 1);
  beginRemoveRows(p == &root_ ? QModelIndex() : IndexOf(p), first, last);
  erase(first, last);
  if (p == &root_) shown_roots_ -= size_t(last - first + 1);
  endRemoveRows();
}

void TIndexTreeModel::HoldRootAppends(bool on) {
  if (!on) ShowHeldRows();
  hold_ = on;
}

// With 3 of 7 roots shown, rows 3 to 6 are announced as one insertion. HoldRootAppends calls this
// before it clears hold_, so with no hold on, all roots are shown.
void TIndexTreeModel::ShowHeldRows() {
  const size_t all = root_.Children.size();
  if (shown_roots_ >= all) return;
  beginInsertRows(QModelIndex(), int(shown_roots_), int(all) - 1);
  shown_roots_ = all;
  endInsertRows();
}

// Climbs to the top-level ancestor, whose row decides for the whole subtree. The root itself
// counts as shown, nullptr doesn't.
bool TIndexTreeModel::Shown(const Node* node) const {
  if (node == nullptr || node == &root_) return node != nullptr;
  while (node->Parent != &root_) {
    node = node->Parent;
    if (node == nullptr) return false;
  }
  const int row = RowOf(node);
  return row >= 0 && size_t(row) < shown_roots_;
}

void TIndexTreeModel::DeleteNode(Node* node) {
  if (node == nullptr || node == &root_ || node->Parent == nullptr) return;
  const int row = RowOf(node);
  if (row < 0) return;
  EraseRows(node->Parent, row, row);
}

void TIndexTreeModel::DeleteNodes(const std::vector<Node*>& nodes) {
  // The root is filtered out because it has no parent to take it out of.
  std::vector<Node*> real;
  for (Node* n : nodes)
    if (n != &root_) real.push_back(n);
  const auto byParent = kept_rows::RowsToTakeOut(
      real, [](Node* n) { return n->Parent; }, [this](const Node* n) { return RowOf(n); });
  for (const auto& [p, rows] : byParent)
    kept_rows::ForRunsFromLast(rows, [&, p = p](int first, int last) { EraseRows(p, first, last); });
}

// Emits no dataChanged; a caller that wants the cells redrawn has to use RepaintNode.
void TIndexTreeModel::SetNodeData(Node* node, int32_t data) {
  if (node == nullptr || node == &root_ || node->Data == data) return;
  Unlist(node);
  node->Data = data;
  by_data_[data].push_back(node);
}

std::vector<TIndexTreeModel::Node*> TIndexTreeModel::NodesInTreeOrder() const {
  std::vector<Node*> out;
  out.reserve(size_t(node_count_));
  std::function<void(const Node*)> walk = [&](const Node* n) {
    for (const auto& c : n->Children) {
      out.push_back(c.get());
      walk(c.get());
    }
  };
  walk(&root_);
  return out;
}

// Compares the row paths from the root down: {0, 2} comes before {1}, and {0} before {0, 2}.
bool TIndexTreeModel::Before(const Node* a, const Node* b) const {
  auto path = [this](const Node* n) {
    std::vector<int> rows;
    for (; n != nullptr && n != &root_; n = n->Parent) rows.push_back(RowOf(n));
    std::reverse(rows.begin(), rows.end());
    return rows;
  };
  const std::vector<int> pa = path(a), pb = path(b);
  // An ancestor's path is a prefix of its descendants' and comes first.
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

TIndexTreeModel::Node* TIndexTreeModel::FindNode(int32_t data) const {
  const auto it = by_data_.find(data);
  if (it == by_data_.end()) return nullptr;
  // The nodes of a datum are stored in the order they were added or renumbered, not in tree order,
  // so all of them are compared.
  Node* first = nullptr;
  for (Node* n : it->second)
    if (first == nullptr || Before(n, first)) first = n;
  return first;
}

int TIndexTreeModel::NodeCount() const { return node_count_; }

TIndexTreeModel::Node* TIndexTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex TIndexTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_) return {};
  const int row = RowOf(node);
  // A held node must not get an index, since its row lies beyond what rowCount reports.
  if (row < 0 || !Shown(node)) return {};
  return createIndex(row, column, const_cast<Node*>(node));
}

int32_t TIndexTreeModel::DataOf(const QModelIndex& index) const {
  const Node* n = NodeOf(index);
  return n != nullptr ? n->Data : 0;
}

void TIndexTreeModel::RepaintNode(const Node* node) {
  if (node == nullptr || headers_.isEmpty()) return;
  const QModelIndex first = IndexOf(node, 0);
  if (first.isValid()) emit dataChanged(first, IndexOf(node, int(headers_.size()) - 1));
}

void TIndexTreeModel::RepaintAll() {
  if (headers_.isEmpty()) return;
  const int last = int(headers_.size()) - 1;
  std::vector<const Node*> parents{&root_};
  parents.insert(parents.end(), parents_.begin(), parents_.end());
  for (const Node* p : parents) {
    // A held parent would give an invalid index, which stands for the root, and the root's rows
    // would be repainted again.
    if (p != &root_ && !Shown(p)) continue;
    const QModelIndex at = IndexOf(p);
    const int rows = rowCount(at);
    if (rows > 0) emit dataChanged(index(0, 0, at), index(rows - 1, last, at));
  }
}

// Emits no insert signals, so it is only fit for use inside a model reset, as in Fill.
void TIndexTreeModel::AddViewNode(Node* parent, const TTaskViewNode& vn) {
  auto node = std::make_unique<Node>();
  node->Data = vn.TaskNo;
  node->Expanded = vn.Expanded;
  node->Parent = parent;
  Node* raw = node.get();
  parent->Children.push_back(std::move(node));
  kept_rows::Appended(*parent);
  Index(raw);
  for (const TTaskViewNode& c : vn.Children) AddViewNode(raw, c);
}

void TIndexTreeModel::Fill(const TTaskView& view) {
  beginResetModel();
  DropAllNodes();
  for (const TTaskViewNode& vn : view.Roots) AddViewNode(&root_, vn);
  // The reset shows all roots even during a hold; only roots added later are held.
  shown_roots_ = root_.Children.size();
  endResetModel();
}

const std::vector<std::unique_ptr<TIndexTreeModel::Node>>& TIndexTreeModel::ChildrenOf(
    const Node* node) const {
  return (node != nullptr ? node : &root_)->Children;
}

int TIndexTreeModel::RowOf(const Node* node) const {
  if (node == nullptr || node->Parent == nullptr) return -1;
  return kept_rows::RowOf(*node->Parent, node);
}

QModelIndex TIndexTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= columnCount()) return {};
  if (row < 0 || row >= rowCount(parent)) return {};
  return createIndex(row, column, ChildrenOf(NodeOf(parent))[size_t(row)].get());
}

QModelIndex TIndexTreeModel::parent(const QModelIndex& child) const {
  const Node* n = NodeOf(child);
  if (n == nullptr || n->Parent == nullptr || n->Parent == &root_) return {};
  return IndexOf(n->Parent);
}

int TIndexTreeModel::rowCount(const QModelIndex& parent) const {
  // Children hang on column 0 only, as Qt's tree views expect.
  if (parent.isValid() && parent.column() != 0) return 0;
  return parent.isValid() ? int(NodeOf(parent)->Children.size()) : int(shown_roots_);
}

int TIndexTreeModel::columnCount(const QModelIndex&) const { return int(headers_.size()); }

QVariant TIndexTreeModel::data(const QModelIndex& index, int role) const {
  const Node* n = NodeOf(index);
  if (n == nullptr) return {};
  // The raw datum is available even without a provider, and the provider is never asked for this
  // role.
  if (role == Qt::UserRole) return n->Data;
  if (!provider_) return {};
  return provider_(n->Data, index.column(), role);
}

QVariant TIndexTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < headers_.size())
    return headers_[section];
  return {};
}

Qt::ItemFlags TIndexTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}
