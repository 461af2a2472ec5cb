/*
 * Keeps the page's tree and record list in plain containers that a test can fill, act on and read
 * back. The tree's nodes live in one store, while the root list and each node's child list only
 * point into it and give shape and order. Callers hold nodes as opaque handles, which are
 * addresses in that store. Records are a flat list of task numbers with a separate selection, and
 * questions to the user are noted and answered with a preset value.
 */
#pragma once
// The station page as an in-memory tree and list, recording what the page's functions ask of it.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/stations/station_page.h"

namespace sqtest {

class FakeStationPage : public StationPageView {
 public:
  struct FNode {
    TLiveBroadcastNodeData Data;
    FNode* Parent = nullptr;
    std::vector<FNode*> Children;
    bool Expanded = false;
  };

  // ---- LiveBroadcastTree ----
  std::vector<Node> NodesInTreeOrder() const override {
    std::vector<Node> out;
    for (FNode* r : roots_) Walk(r, out);
    return out;
  }
  TLiveBroadcastNodeData GetNodeData(Node node) const override { return N(node)->Data; }
  Node AddChildNode(Node parent, const TLiveBroadcastNodeData& data) override {
    // A null parent makes a root. The returned address serves as the handle, so it has to stay
    // good while more nodes are added.
    nodes_.push_back(FNode{data, const_cast<FNode*>(N(parent)), {}, false});
    FNode* n = &nodes_.back();
    (n->Parent ? n->Parent->Children : roots_).push_back(n);
    return n;
  }
  void ExpandNode(Node node) override { const_cast<FNode*>(N(node))->Expanded = true; }

  // ---- StationPageView ----
  void ClearTree() override {
    // Dropping the nodes ends every handle, so the selection has to go with them.
    roots_.clear();
    nodes_.clear();
    selected_.clear();
  }
  std::vector<Node> RootNodes() const override { return {roots_.begin(), roots_.end()}; }
  std::vector<Node> ChildNodes(Node node) const override {
    const FNode* n = N(node);
    return {n->Children.begin(), n->Children.end()};
  }
  std::vector<Node> SelectedNodes() const override { return selected_; }
  void ClearSelection() override { selected_.clear(); }
  void SelectNode(Node node) override { selected_.push_back(node); }
  // Only the pointers move; the FNode stays in place, so its handle and its children remain valid.
  // Node and target must differ, and the target must not lie below the node when it becomes the
  // parent.
  void MoveNode(Node node, Node target, TAttachMode mode) override {
    FNode* n = const_cast<FNode*>(N(node));
    FNode* t = const_cast<FNode*>(N(target));
    auto& from = n->Parent ? n->Parent->Children : roots_;
    from.erase(std::find(from.begin(), from.end(), n));
    if (mode == TAttachMode::AddChildLast) {
      n->Parent = t;
      t->Children.push_back(n);
      return;
    }
    n->Parent = t->Parent;
    auto& to = t->Parent ? t->Parent->Children : roots_;
    // Looked up only after the erase, which may have shifted this same list. With A, B, C and A
    // moved behind C, the erase leaves B, C and the insert gives B, C, A.
    auto at = std::find(to.begin(), to.end(), t);
    // Any mode other than AddChildLast and InsertBefore puts the node behind the target.
    to.insert(mode == TAttachMode::InsertBefore ? at : at + 1, n);
  }
  void RepaintTree() override { ++treeRepaints; }

  // Flattens the view, each task ahead of its children; the record selection is left as it was.
  void FillRecords(const TTaskView& view) override {
    records.clear();
    for (const TTaskViewNode& r : view.Roots) AddRecord(r);
  }
  void ClearRecords() override {
    records.clear();
    selectedRecords.clear();
  }
  std::vector<int32_t> SelectedRecords() const override { return selectedRecords; }
  void RemoveSelectedRecords() override {
    for (int32_t n : selectedRecords) records.erase(std::remove(records.begin(), records.end(), n), records.end());
    selectedRecords.clear();
  }
  // The old selection is dropped even when the task is not listed and the result is false.
  bool SelectRecord(int32_t taskNo) override {
    selectedRecords.clear();
    if (std::find(records.begin(), records.end(), taskNo) == records.end()) return false;
    selectedRecords.push_back(taskNo);
    return true;
  }
  void RepaintRecords() override {}
  void SetCommandEnabled(const std::string& item, bool on) override {
    // Removing first keeps an item in the list at most once, however often it is enabled.
    enabled.erase(std::remove(enabled.begin(), enabled.end(), item), enabled.end());
    if (on) enabled.push_back(item);
  }
  void Inform(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }

  // ---- helpers for tests ----
  // The first node (tree order) of an entry; copy picks the favourite copy.
  Node NodeOf(int32_t entryNo, bool copy = false) const {
    for (Node n : NodesInTreeOrder())
      if (N(n)->Data.EntryNo == entryNo && (N(n)->Data.FavCopy != 0) == copy) return n;
    return nullptr;
  }
  void Select(std::vector<Node> nodes) { selected_ = std::move(nodes); }
  // Entry numbers below a node, in order ("*" marks a favourite copy).
  std::vector<std::string> ChildrenText(Node node) const {
    std::vector<std::string> out;
    // A null node lists the roots.
    for (FNode* c : node ? N(node)->Children : roots_)
      out.push_back(std::to_string(c->Data.EntryNo) + (c->Data.FavCopy ? "*" : ""));
    return out;
  }
  bool IsEnabled(const std::string& item) const {
    return std::find(enabled.begin(), enabled.end(), item) != enabled.end();
  }

  std::vector<int32_t> records;
  std::vector<int32_t> selectedRecords;
  std::vector<std::string> enabled;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool answer = true;
  int treeRepaints = 0;

 private:
  // Handles are read as const; methods that change a node cast that away, which is allowed because
  // the nodes in nodes_ are not const objects.
  static const FNode* N(Node n) { return static_cast<const FNode*>(n); }
  static void Walk(FNode* n, std::vector<Node>& out) {
    out.push_back(n);
    for (FNode* c : n->Children) Walk(c, out);
  }
  void AddRecord(const TTaskViewNode& n) {
    records.push_back(n.TaskNo);
    for (const TTaskViewNode& c : n.Children) AddRecord(c);
  }
  // A deque, because push_back leaves the addresses of its existing elements unchanged; a vector
  // could move them and break every handle.
  std::deque<FNode> nodes_;
  std::vector<FNode*> roots_;
  std::vector<Node> selected_;
};

}  // namespace sqtest
