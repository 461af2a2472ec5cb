#pragma once
// Rows of a tree model's nodes, kept on the nodes instead of searched for. A node holds its row
// among its siblings (Row); a parent holds how many of its children, from the first, are known
// to hold theirs (RowsKnown). An append keeps everything known; a delete or an insert marks the
// rows from its place unknown, and the next look-up numbers them again once.
// A row below RowsKnown is trusted, so no child from RowsKnown on may hold a smaller one: the
// children behind a delete or an insert keep rows no smaller than its place, and a node put in
// anywhere but last (an insert, the landing of a move) takes its new row through Inserted,
// since the row it held before says nothing of its new place.
// Node: a struct with `int Row`, `size_t RowsKnown` and `std::vector<std::unique_ptr<Node>>
// Children`.
#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kept_rows {

// The row of node below parent; -1 when node is none of parent's children.
template <typename Node>
int RowOf(Node& parent, const Node* node) {
  if (node == nullptr) return -1;
  if (static_cast<size_t>(node->Row) >= parent.RowsKnown) {
    for (size_t i = parent.RowsKnown; i < parent.Children.size(); ++i)
      parent.Children[i]->Row = static_cast<int>(i);
    parent.RowsKnown = parent.Children.size();
  }
  const size_t row = static_cast<size_t>(node->Row);
  return row < parent.Children.size() && parent.Children[row].get() == node ? node->Row : -1;
}

// A child was appended to parent (already in Children, last).
template <typename Node>
void Appended(Node& parent) {
  const size_t row = parent.Children.size() - 1;
  parent.Children[row]->Row = static_cast<int>(row);
  if (parent.RowsKnown == row) parent.RowsKnown = row + 1;
}

// Children of parent were taken out (or, through Inserted, put in) at row first: the rows from
// there on move.
template <typename Node>
void MovedFrom(Node& parent, size_t first) {
  parent.RowsKnown = std::min(parent.RowsKnown, first);
}

// A child was inserted at row `at` of parent (already in Children there).
template <typename Node>
void Inserted(Node& parent, size_t at) {
  parent.Children[at]->Row = static_cast<int>(at);
  MovedFrom(parent, at);
}

// The rows to take out for nodes and their subtrees, by parent in the order the parents are
// first met, each parent's rows sorted: nodes below another node of the list (they go with it),
// repeats and nodes without a row are left out. parentOf(node) is the node whose Children hold
// node; rowOf(node) its row there or -1.
template <typename Node, typename ParentOf, typename RowOf>
std::vector<std::pair<Node*, std::vector<int>>> RowsToTakeOut(const std::vector<Node*>& nodes,
                                                              ParentOf parentOf, RowOf rowOf) {
  const std::unordered_set<const Node*> listed(nodes.begin(), nodes.end());
  std::vector<std::pair<Node*, std::vector<int>>> out;
  std::unordered_map<const Node*, size_t> at;
  for (Node* n : nodes) {
    if (n == nullptr) continue;
    bool below = false;
    for (const Node* a = n->Parent; a != nullptr && !below; a = a->Parent) below = listed.count(a) != 0;
    const int row = below ? -1 : rowOf(n);
    if (row < 0) continue;
    Node* p = parentOf(n);
    const auto [it, fresh] = at.emplace(p, out.size());
    if (fresh) out.push_back({p, {}});
    out[it->second].second.push_back(row);
  }
  for (auto& [p, rows] : out) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  }
  return out;
}

// Each run of neighbouring rows of sorted rows, the last run first (the rows before a run keep
// their numbers while it goes): take(first, last).
template <typename Take>
void ForRunsFromLast(const std::vector<int>& rows, Take take) {
  for (size_t end = rows.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
    take(rows[begin], rows[end - 1]);
    end = begin;
  }
}

}  // namespace kept_rows
