#include "app/stations/gui/station_tree_model.h"

#include <algorithm>

TStationTreeModel::TStationTreeModel(const QStringList& headers, QObject* parent)
    : QAbstractItemModel(parent), headers_(headers) {}

void TStationTreeModel::Clear() {
  beginResetModel();
  root_.Children.clear();
  endResetModel();
}

std::vector<std::unique_ptr<TStationTreeModel::Node>>& TStationTreeModel::ChildrenOf(Node* node) {
  return node != nullptr ? node->Children : root_.Children;
}

int TStationTreeModel::RowOf(const Node* node) const {
  const Node* p = node->Parent != nullptr ? node->Parent : &root_;
  for (size_t i = 0; i < p->Children.size(); ++i)
    if (p->Children[i].get() == node) return static_cast<int>(i);
  return -1;
}

TStationTreeModel::Node* TStationTreeModel::AddChild(Node* parent, const TLiveBroadcastNodeData& data) {
  auto& kids = ChildrenOf(parent);
  const int row = static_cast<int>(kids.size());
  beginInsertRows(parent != nullptr ? IndexOf(parent) : QModelIndex(), row, row);
  auto node = std::make_unique<Node>();
  node->Data = data;
  node->Parent = parent;
  Node* raw = node.get();
  kids.push_back(std::move(node));
  endInsertRows();
  return raw;
}

void TStationTreeModel::MoveNode(Node* node, Node* target, int mode) {
  if (node == nullptr || target == nullptr || node == target) return;
  // Never below itself.
  for (Node* p = target; p != nullptr; p = p->Parent)
    if (p == node) return;
  beginResetModel();
  auto& from = ChildrenOf(node->Parent);
  auto it = std::find_if(from.begin(), from.end(), [node](const auto& n) { return n.get() == node; });
  std::unique_ptr<Node> owned = std::move(*it);
  from.erase(it);
  if (mode == 1) {
    owned->Parent = target;
    target->Children.push_back(std::move(owned));
  } else {
    owned->Parent = target->Parent;
    auto& to = ChildrenOf(target->Parent);
    auto at = std::find_if(to.begin(), to.end(), [target](const auto& n) { return n.get() == target; });
    to.insert(mode == 0 ? at : at + 1, std::move(owned));
  }
  endResetModel();
}

void TStationTreeModel::RemoveNode(Node* node) {
  if (node == nullptr) return;
  auto& kids = ChildrenOf(node->Parent);
  const int row = RowOf(node);
  beginRemoveRows(node->Parent != nullptr ? IndexOf(node->Parent) : QModelIndex(), row, row);
  kids.erase(kids.begin() + row);
  endRemoveRows();
}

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

QModelIndex TStationTreeModel::IndexOf(const Node* node, int column) const {
  if (node == nullptr || node == &root_) return {};
  return createIndex(RowOf(node), column, const_cast<Node*>(node));
}

void TStationTreeModel::RepaintAll() {
  if (root_.Children.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  for (Node* n : NodesInTreeOrder())
    if (!n->Children.empty())
      emit dataChanged(IndexOf(n->Children.front().get()),
                       IndexOf(n->Children.back().get(), columnCount() - 1));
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
  if (parent.isValid() && parent.column() != 0) return 0;
  const Node* p = parent.isValid() ? NodeOf(parent) : &root_;
  return static_cast<int>(p->Children.size());
}

int TStationTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(headers_.size()); }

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
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}
