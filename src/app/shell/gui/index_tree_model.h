#pragma once
// A tree whose node data is one 32-bit number: a 1-based task number (task list, station
// recordings) or a 1-based position in FileCategories (category tree). What a cell shows comes
// from a provider; without one every cell is empty.
#include <QAbstractItemModel>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TTaskView;
struct TTaskViewNode;

class TIndexTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct Node {
    int32_t Data = 0;
    bool Expanded = false;
    Node* Parent = nullptr;
    std::vector<std::unique_ptr<Node>> Children;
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
  // Every node, in tree order (parents before children).
  std::vector<Node*> NodesInTreeOrder() const;
  // First node of a datum in tree order, nullptr when none.
  Node* FindNode(int32_t data) const;
  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node, int column = 0) const;
  int32_t DataOf(const QModelIndex& index) const;
  // Repaints one node or every node.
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

  QStringList headers_;
  CellProvider provider_;
  Node root_;
};
