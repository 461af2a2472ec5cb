#pragma once
// A tree of nodes that each carry a TLiveBroadcastNodeData: the station tree (entry number and
// favourite-copy flag) and the recordings list (EntryNo holds the task number). Cells come from
// a provider. Rows are kept on the nodes (app/shell/gui/kept_rows.h).
#include <QAbstractItemModel>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "app/stations/station_page.h"

class TStationTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct Node {
    TLiveBroadcastNodeData Data;
    Node* Parent = nullptr;
    std::vector<std::unique_ptr<Node>> Children;
    // Kept by the model (kept_rows.h).
    int Row = 0;
    size_t RowsKnown = 0;
  };
  using CellProvider = std::function<QVariant(const Node& node, int column, int role)>;

  explicit TStationTreeModel(const QStringList& headers, QObject* parent = nullptr);
  void SetCellProvider(CellProvider provider) { provider_ = std::move(provider); }

  void Clear();
  Node* AddChild(Node* parent, const TLiveBroadcastNodeData& data);
  // Takes the node out of its place and puts it before or after target, or last below it.
  void MoveNode(Node* node, Node* target, int mode);  // 0 before, 1 last child, 2 after
  void RemoveNode(Node* node);
  // Removes nodes with their subtrees; nodes below another one of the list go with it.
  void RemoveNodes(const std::vector<Node*>& nodes);
  std::vector<Node*> NodesInTreeOrder() const;
  std::vector<Node*> Roots() const;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  void RepaintAll();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction; }

 private:
  std::vector<std::unique_ptr<Node>>& ChildrenOf(Node* node);
  Node& ParentOf(const Node* node) const;
  int RowOf(const Node* node) const;
  void Forget(const Node* node);  // with its subtree, from parents_
  // Takes out the children [first, last] of p.
  void EraseRows(Node& p, int first, int last);

  QStringList headers_;
  CellProvider provider_;
  Node root_;
  // The nodes below the roots' level that have children.
  std::unordered_set<const Node*> parents_;
};
