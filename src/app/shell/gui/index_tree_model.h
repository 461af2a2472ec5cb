#pragma once
// A tree whose node data is one 32-bit number: a 1-based task number (task list, station
// recordings) or a 1-based position in FileCategories (category tree). What a cell shows comes
// from a provider; without one every cell is empty.
// A node's row and the nodes of a datum are kept as the tree changes, so that finding a node,
// its index and its parent's index costs the same at 100,000 rows as at ten.
#include <QAbstractItemModel>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct TTaskView;
struct TTaskViewNode;

class TIndexTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct Node {
    // Changed only through SetNodeData, which keeps FindNode in step.
    int32_t Data = 0;
    bool Expanded = false;
    Node* Parent = nullptr;
    std::vector<std::unique_ptr<Node>> Children;
    // Kept by the model: the node's place among its siblings, and how many of its own children
    // (from the first) are known to hold theirs.
    int Row = 0;
    size_t RowsKnown = 0;
  };
  using CellProvider = std::function<QVariant(int32_t data, int column, int role)>;

  explicit TIndexTreeModel(const QStringList& headers, QObject* parent = nullptr);

  void SetCellProvider(CellProvider provider);
  void SetHeaderCaption(int column, const QString& caption);
  QStringList Headers() const { return headers_; }

  // Node count 0.
  void Clear();
  // Adds a child below parent (nullptr: a root node); returns it.
  Node* AddChild(Node* parent, int32_t data);
  // Deletes a node with its subtree.
  void DeleteNode(Node* node);
  // Deletes nodes with their subtrees; each run of neighbouring rows goes in one step. Nodes
  // below another one of the list go with it.
  void DeleteNodes(const std::vector<Node*>& nodes);
  void SetNodeData(Node* node, int32_t data);
  // While held, new root nodes (and what is added below them) join the tree but the views learn
  // of them only when the hold ends, all in one step: a run of adds then lays the views out and
  // paints them once, not once per node. Such a node has no index until then.
  void HoldRootAppends(bool on);
  // Every node, in tree order (parents before children).
  std::vector<Node*> NodesInTreeOrder() const;
  // First node of a datum in tree order, nullptr when none.
  Node* FindNode(int32_t data) const;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  int32_t DataOf(const QModelIndex& index) const;
  // Repaints one node or every node (one change per run of siblings).
  void RepaintNode(const Node* node);
  void RepaintAll();
  // Replaces every node with those of a view.
  void Fill(const TTaskView& view);
  int NodeCount() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const std::vector<std::unique_ptr<Node>>& ChildrenOf(const Node* node) const;
  int RowOf(const Node* node) const;
  void AddViewNode(Node* parent, const TTaskViewNode& vn);
  void Index(Node* node);
  void Unlist(Node* node);   // from by_data_
  void Unindex(Node* node);  // with its subtree
  void DropAllNodes();  // the nodes, their rows and indexes
  // Takes out the children [first, last] of p, which are known to hold their rows.
  void EraseRows(Node* p, int first, int last);
  // Tree order of two nodes of the tree.
  bool Before(const Node* a, const Node* b) const;
  // The views know the node (it is no held root node and below none).
  bool Shown(const Node* node) const;
  void ShowHeldRows();

  QStringList headers_;
  CellProvider provider_;
  Node root_;
  // The nodes of each datum, and the nodes that have children.
  std::unordered_map<int32_t, std::vector<Node*>> by_data_;
  std::unordered_set<const Node*> parents_;
  int node_count_ = 0;
  // Root nodes the views know: the first shown_roots_; the others are held.
  size_t shown_roots_ = 0;
  bool hold_ = false;
};
