#include "app/shell/gui/index_tree_model.h"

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
  root_.Children.clear();
  endResetModel();
}

TIndexTreeModel::Node* TIndexTreeModel::AddChild(Node* parent, int32_t data) {
  Node* p = parent != nullptr ? parent : &root_;
  const int row = int(p->Children.size());
  beginInsertRows(p == &root_ ? QModelIndex() : IndexOf(p), row, row);
  auto node = std::make_unique<Node>();
  node->Data = data;
  node->Parent = p;
  Node* raw = node.get();
  p->Children.push_back(std::move(node));
  endInsertRows();
  return raw;
}

void TIndexTreeModel::DeleteNode(Node* node) {
  if (node == nullptr || node == &root_ || node->Parent == nullptr) return;
  Node* p = node->Parent;
  const int row = RowOf(node);
  if (row < 0) return;
  beginRemoveRows(p == &root_ ? QModelIndex() : IndexOf(p), row, row);
  p->Children.erase(p->Children.begin() + row);
  endRemoveRows();
}

std::vector<TIndexTreeModel::Node*> TIndexTreeModel::NodesInTreeOrder() const {
  std::vector<Node*> out;
  std::function<void(const Node*)> walk = [&](const Node* n) {
    for (const auto& c : n->Children) {
      out.push_back(c.get());
      walk(c.get());
    }
  };
  walk(&root_);
  return out;
}

TIndexTreeModel::Node* TIndexTreeModel::FindNode(int32_t data) const {
  for (Node* n : NodesInTreeOrder())
    if (n->Data == data) return n;
  return nullptr;
}

int TIndexTreeModel::NodeCount() const { return int(NodesInTreeOrder().size()); }

TIndexTreeModel::Node* TIndexTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex TIndexTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_) return {};
  const int row = RowOf(node);
  if (row < 0) return {};
  return createIndex(row, column, const_cast<Node*>(node));
}

int32_t TIndexTreeModel::DataOf(const QModelIndex& index) const {
  const Node* n = NodeOf(index);
  return n != nullptr ? n->Data : 0;
}

void TIndexTreeModel::RepaintNode(const Node* node) {
  if (node == nullptr || headers_.isEmpty()) return;
  emit dataChanged(IndexOf(node, 0), IndexOf(node, int(headers_.size()) - 1));
}

void TIndexTreeModel::RepaintAll() {
  for (Node* n : NodesInTreeOrder()) RepaintNode(n);
}

void TIndexTreeModel::AddViewNode(Node* parent, const TTaskViewNode& vn) {
  auto node = std::make_unique<Node>();
  node->Data = vn.TaskNo;
  node->Expanded = vn.Expanded;
  node->Parent = parent;
  Node* raw = node.get();
  parent->Children.push_back(std::move(node));
  for (const TTaskViewNode& c : vn.Children) AddViewNode(raw, c);
}

void TIndexTreeModel::Fill(const TTaskView& view) {
  beginResetModel();
  root_.Children.clear();
  for (const TTaskViewNode& vn : view.Roots) AddViewNode(&root_, vn);
  endResetModel();
}

const std::vector<std::unique_ptr<TIndexTreeModel::Node>>& TIndexTreeModel::ChildrenOf(
    const Node* node) const {
  return (node != nullptr ? node : &root_)->Children;
}

int TIndexTreeModel::RowOf(const Node* node) const {
  if (node == nullptr || node->Parent == nullptr) return -1;
  const auto& siblings = node->Parent->Children;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == node) return int(i);
  return -1;
}

QModelIndex TIndexTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= columnCount()) return {};
  const auto& children = ChildrenOf(NodeOf(parent));
  if (row < 0 || size_t(row) >= children.size()) return {};
  return createIndex(row, column, children[size_t(row)].get());
}

QModelIndex TIndexTreeModel::parent(const QModelIndex& child) const {
  const Node* n = NodeOf(child);
  if (n == nullptr || n->Parent == nullptr || n->Parent == &root_) return {};
  return IndexOf(n->Parent);
}

int TIndexTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return int(ChildrenOf(NodeOf(parent)).size());
}

int TIndexTreeModel::columnCount(const QModelIndex&) const { return int(headers_.size()); }

QVariant TIndexTreeModel::data(const QModelIndex& index, int role) const {
  const Node* n = NodeOf(index);
  if (n == nullptr) return {};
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
