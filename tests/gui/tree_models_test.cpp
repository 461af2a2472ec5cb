// The tree models of the task list, the category tree and the station page: rows, indexes,
// parents and look-ups stay right through appends, deletes, data changes and moves, at 10,000
// rows too; held appends reach the views in one step.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "app/shell/gui/index_tree_model.h"
#include "app/shell/task_tree_views.h"
#include "app/stations/gui/station_tree_model.h"
#include "qtest_main.h"

namespace {

using Node = TIndexTreeModel::Node;

// A tree as the test expects it: data and children.
struct Mirror {
  int32_t Data = 0;
  std::vector<Mirror> Kids;
};

// Depth and data of every node in tree order.
using Shape = std::vector<std::pair<int, int32_t>>;

void ShapeOf(const std::vector<Mirror>& nodes, int depth, Shape& out) {
  for (const Mirror& m : nodes) {
    out.push_back({depth, m.Data});
    ShapeOf(m.Kids, depth + 1, out);
  }
}

using SNode = TStationTreeModel::Node;

int32_t DatumOf(const Node* n) { return n->Data; }
int32_t DatumOf(const SNode* n) { return n->Data.EntryNo; }

// The rows of a node from the top down, read from the nodes' own vectors; stops below top.
template <typename N>
std::vector<size_t> PathBelow(const N*& n, const N* top) {
  std::vector<size_t> path;
  for (; n->Parent != top; n = n->Parent) {
    const auto& siblings = n->Parent->Children;
    size_t i = 0;
    while (i < siblings.size() && siblings[i].get() != n) ++i;
    path.insert(path.begin(), i);
  }
  return path;
}

// The rows of a node from the roots down.
std::vector<size_t> PathOf(const Node* n) { return PathBelow(n, static_cast<const Node*>(nullptr)); }
std::vector<size_t> PathOf(const TStationTreeModel& m, const SNode* n) {
  std::vector<size_t> path = PathBelow(n, static_cast<const SNode*>(nullptr));
  const std::vector<SNode*> roots = m.Roots();
  path.insert(path.begin(), size_t(std::find(roots.begin(), roots.end(), n) - roots.begin()));
  return path;
}

Mirror& At(std::vector<Mirror>& roots, const std::vector<size_t>& path) {
  Mirror* m = &roots[path[0]];
  for (size_t i = 1; i < path.size(); ++i) m = &m->Kids[path[i]];
  return *m;
}

// The list that holds the node at path.
std::vector<Mirror>& SiblingsAt(std::vector<Mirror>& roots, const std::vector<size_t>& path) {
  return path.size() == 1 ? roots : At(roots, {path.begin(), path.end() - 1}).Kids;
}

void EraseAt(std::vector<Mirror>& roots, const std::vector<size_t>& path) {
  std::vector<Mirror>& list = SiblingsAt(roots, path);
  list.erase(list.begin() + std::ptrdiff_t(path.back()));
}

// Takes nodes out of the mirror as DeleteNodes and RemoveNodes take them out of the models: each
// with its subtree, once, and none below another one of the list. pathOf(node) is its path.
template <typename N, typename PathOfNode>
void EraseListed(std::vector<Mirror>& roots, const std::vector<N*>& nodes, PathOfNode pathOf) {
  const std::set<const N*> listed(nodes.begin(), nodes.end());
  std::vector<std::vector<size_t>> paths;
  for (const N* n : listed) {
    bool below = false;
    for (const N* a = n->Parent; a != nullptr; a = a->Parent) below = below || listed.count(a) != 0;
    if (!below) paths.push_back(pathOf(n));
  }
  std::sort(paths.rbegin(), paths.rend());
  for (const auto& path : paths) EraseAt(roots, path);
}

// Moves the node at from as TStationTreeModel::MoveNode does to the node at to: 0 before it,
// 1 last below it, 2 after it.
void MoveAt(std::vector<Mirror>& roots, const std::vector<size_t>& from, std::vector<size_t> to, int mode) {
  Mirror moved = At(roots, from);
  EraseAt(roots, from);
  // The target's row among the node's old siblings drops when the node was before it.
  const size_t level = from.size() - 1;
  if (to.size() > level && std::equal(from.begin(), from.end() - 1, to.begin()) && to[level] > from[level])
    --to[level];
  if (mode == 1) {
    At(roots, to).Kids.push_back(std::move(moved));
    return;
  }
  std::vector<Mirror>& list = SiblingsAt(roots, to);
  list.insert(list.begin() + std::ptrdiff_t(to.back() + (mode == 2 ? 1 : 0)), std::move(moved));
}

// Walks the model as a view does (rowCount, index, parent) and checks each node against its
// place in the nodes' vectors, IndexOf (and for the task model FindNode and NodeCount); fills
// the shape seen. "" or the first fault.
template <typename Model>
QString WalkFault(const Model& m, Shape& shape) {
  using N = typename Model::Node;
  QString fault;
  std::map<int32_t, const N*> first;
  int count = 0;
  // The station model's roots sit below a node it keeps to itself.
  std::vector<const N*> roots;
  if constexpr (std::is_same_v<Model, TStationTreeModel>)
    for (const N* r : m.Roots()) roots.push_back(r);
  auto sitsAt = [&](const N* n, int r) {
    if (n->Parent == nullptr) return size_t(r) < roots.size() && roots[size_t(r)] == n;
    const auto& siblings = n->Parent->Children;
    return size_t(r) < siblings.size() && siblings[size_t(r)].get() == n;
  };
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    for (int r = 0; r < m.rowCount(parent) && fault.isEmpty(); ++r) {
      const QModelIndex at = m.index(r, 0, parent);
      const N* n = m.NodeOf(at);
      if (n == nullptr || !sitsAt(n, r))
        fault = QString("row %1 below %2 is not the node there").arg(r).arg(parent.isValid() ? DatumOf(m.NodeOf(parent)) : 0);
      else if (m.IndexOf(n) != at)
        fault = QString("IndexOf of %1 gives row %2, not %3").arg(DatumOf(n)).arg(m.IndexOf(n).row()).arg(r);
      else if (m.parent(at) != parent)
        fault = QString("parent of %1 is wrong").arg(DatumOf(n));
      if (fault.isEmpty()) {
        ++count;
        first.emplace(DatumOf(n), n);
        shape.push_back({depth, DatumOf(n)});
        walk(at, depth + 1);
      }
    }
  };
  walk(QModelIndex(), 0);
  if constexpr (std::is_same_v<Model, TIndexTreeModel>) {
    for (const auto& [data, node] : first)
      if (fault.isEmpty() && m.FindNode(data) != node) fault = QString("FindNode(%1) is not its first node").arg(data);
    if (fault.isEmpty() && m.NodeCount() != count)
      fault = QString("NodeCount %1, %2 nodes").arg(m.NodeCount()).arg(count);
  }
  return fault;
}

// Checks the model against the mirror; "" or the fault.
template <typename Model>
QString Compare(const Model& m, const std::vector<Mirror>& roots) {
  Shape seen, expected;
  const QString fault = WalkFault(m, seen);
  if (!fault.isEmpty()) return fault;
  ShapeOf(roots, 0, expected);
  if (seen != expected) return QString("the tree holds %1 nodes, %2 expected or in another order").arg(seen.size()).arg(expected.size());
  return {};
}

// The view a Fill of the mirror's tree takes.
TTaskViewNode ViewNodeOf(const Mirror& m) {
  TTaskViewNode vn{m.Data, false, {}};
  for (const Mirror& k : m.Kids) vn.Children.push_back(ViewNodeOf(k));
  return vn;
}

// The (parent, row) cells a spy of dataChanged covered, first column to last.
std::set<std::pair<const void*, int>> Covered(const QSignalSpy& spy, int columns) {
  std::set<std::pair<const void*, int>> cells;
  for (const QList<QVariant>& args : spy) {
    const auto from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
    if (from.column() != 0 || to.column() != columns - 1 || from.parent() != to.parent()) continue;
    for (int r = from.row(); r <= to.row(); ++r) cells.insert({from.parent().internalPointer(), r});
  }
  return cells;
}

}  // namespace

class TreeModelsTest : public QObject {
  Q_OBJECT

 private slots:
  // Appends, deletes (one, runs, scattered, a parent with its child, repeats), data changes
  // (repeated data too), held root appends, fills and clears in a seeded random order; the tree
  // is checked against a mirror of it, through a view and a model tester.
  void taskTreeKeepsRowsIndexesAndLookUps() {
    TIndexTreeModel m({"File", "Size"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&m);
    std::vector<Mirror> roots;
    std::mt19937 random(94);
    int32_t next = 1;
    bool holding = false;
    auto pick = [&](const std::vector<Node*>& nodes) { return nodes[random() % nodes.size()]; };
    for (int step = 0; step < 3000; ++step) {
      const std::vector<Node*> nodes = m.NodesInTreeOrder();
      const unsigned what = nodes.size() < 20 ? 0 : random() % 10;
      if (what <= 3) {
        m.AddChild(nullptr, next);
        roots.push_back({next++, {}});
      } else if (what <= 5) {
        Node* parent = pick(nodes);
        At(roots, PathOf(parent)).Kids.push_back({next, {}});
        m.AddChild(parent, next++);
      } else if (what == 6) {
        Node* gone = pick(nodes);
        EraseAt(roots, PathOf(gone));
        m.DeleteNode(gone);
      } else if (what == 7) {
        // A few nodes, a run of roots, a node with its parent, one twice.
        std::vector<Node*> gone{pick(nodes), pick(nodes), pick(nodes)};
        if (m.rowCount() > 5) {
          const size_t from = random() % (m.rowCount() - 5);
          for (size_t r = from; r < from + 4; ++r) gone.push_back(m.NodeOf(m.index(int(r), 0)));
        }
        for (Node* n : nodes)
          if (n->Parent->Parent != nullptr) {
            gone.push_back(n);
            gone.push_back(n->Parent);
            break;
          }
        gone.push_back(gone.front());
        EraseListed(roots, gone, [](const Node* n) { return PathOf(n); });
        m.DeleteNodes(gone);
      } else if (what == 8) {
        Node* n = pick(nodes);
        const int32_t data = pick(nodes)->Data;  // often a datum another node has
        At(roots, PathOf(n)).Data = data;
        m.SetNodeData(n, data);
      } else {
        // Mostly a repaint; now and then a hold of root appends turned on or off, a fill with
        // the roots in reverse order, or a clear.
        const unsigned which = random() % 100;
        if (which < 15) {
          holding = !holding;
          m.HoldRootAppends(holding);
        } else if (which < 25) {
          std::reverse(roots.begin(), roots.end());
          TTaskView filled;
          for (const Mirror& r : roots) filled.Roots.push_back(ViewNodeOf(r));
          m.Fill(filled);
        } else if (which == 25) {
          m.Clear();
          roots.clear();
        } else {
          m.RepaintAll();
        }
      }
      if (holding && step % 100 == 99) {
        holding = false;
        m.HoldRootAppends(false);
      }
      if (step % 100 == 99) QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(QString("step %1: %2").arg(step).arg(Compare(m, roots))));
    }
    QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(Compare(m, roots)));
  }

  // 10,000 rows: deletes of scattered rows and of runs, then appends after them, keep every
  // row where the list says; a run of neighbouring rows goes in one step.
  void tenThousandRowsStayInStep() {
    TIndexTreeModel m({"File"});
    QTreeView view;
    view.setModel(&m);
    std::vector<Mirror> roots;
    for (int32_t n = 1; n <= 10000; ++n) {
      m.AddChild(nullptr, n);
      roots.push_back({n, {}});
    }
    Node* folder = m.FindNode(5000);
    for (int32_t n = 10001; n <= 10100; ++n) m.AddChild(folder, n);
    for (int32_t n = 10001; n <= 10100; ++n) roots[4999].Kids.push_back({n, {}});
    QVERIFY(Compare(m, roots).isEmpty());

    // Every seventh task, tasks 2001 to 3000 and the folder's 50th child, in no order.
    std::vector<Node*> gone;
    std::vector<int32_t> goneTasks;
    for (int32_t n = 9996; n >= 7; n -= 7) goneTasks.push_back(n);
    for (int32_t n = 2001; n <= 3000; ++n)
      if (n % 7 != 0) goneTasks.push_back(n);
    goneTasks.push_back(10050);
    for (int32_t n : goneTasks) gone.push_back(m.FindNode(n));
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    m.DeleteNodes(gone);
    const std::set<int32_t> goneSet(goneTasks.begin(), goneTasks.end());
    std::vector<Mirror> kept;
    for (Mirror& r : roots)
      if (!goneSet.count(r.Data)) kept.push_back(r);
    for (Mirror& r : kept)
      if (r.Data == 5000) r.Kids.erase(r.Kids.begin() + 49);
    QVERIFY2(Compare(m, kept).isEmpty(), qPrintable(Compare(m, kept)));
    // 2001 to 3000 is one run; the other sevens (1,428 - 143 of them in the run) one each.
    QCOMPARE(removed.count(), 1 + (1428 - 143) + 1);

    for (int32_t n = 20001; n <= 20010; ++n) {
      m.AddChild(nullptr, n);
      kept.push_back({n, {}});
    }
    m.DeleteNode(m.FindNode(1));
    kept.erase(kept.begin());
    QVERIFY2(Compare(m, kept).isEmpty(), qPrintable(Compare(m, kept)));
    QCOMPARE(m.IndexOf(m.FindNode(20010)).row(), int(kept.size()) - 1);
  }

  // A repaint of the whole tree covers every row once, in one change per parent.
  void repaintAllCoversEveryRow() {
    TIndexTreeModel m({"File", "Size", "Rate"});
    for (int32_t n = 1; n <= 300; ++n) m.AddChild(nullptr, n);
    for (int32_t n = 301; n <= 310; ++n) m.AddChild(m.FindNode(7), n);
    m.AddChild(m.FindNode(305), 311);
    m.DeleteNode(m.FindNode(20));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.RepaintAll();
    QCOMPARE(changed.count(), 3);  // the roots, task 7's and task 305's children
    QCOMPARE(int(Covered(changed, 3).size()), m.NodeCount());
  }

  // Held root appends join the tree at once (FindNode, children below them, deletes) but the
  // views learn of them in one insert when the hold ends.
  void heldAppendsReachTheViewsInOneStep() {
    TIndexTreeModel m({"File"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int32_t n = 1; n <= 3; ++n) m.AddChild(nullptr, n);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.HoldRootAppends(true);
    for (int32_t n = 4; n <= 1000; ++n) m.AddChild(nullptr, n);
    Node* held = m.FindNode(500);
    QVERIFY(held != nullptr);
    m.AddChild(held, 2000);                  // below a held node: held too
    m.AddChild(m.FindNode(2), 2001);         // below a shown node: shown at once
    m.DeleteNode(m.FindNode(600));           // a held node
    m.DeleteNodes({m.FindNode(3), m.FindNode(700)});  // a shown and a held one
    m.RepaintNode(held);
    m.RepaintAll();
    QCOMPARE(m.rowCount(), 2);
    QVERIFY(!m.IndexOf(held).isValid());
    QVERIFY(!m.IndexOf(m.FindNode(2000)).isValid());
    QCOMPARE(inserted.count(), 1);  // task 2001
    for (const QList<QVariant>& args : changed) QVERIFY(args[0].value<QModelIndex>().isValid());
    QCOMPARE(int(Covered(changed, 1).size()), 3);  // tasks 1, 2 and 2001

    m.HoldRootAppends(false);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.back()[1].toInt(), 2);
    QCOMPARE(inserted.back()[2].toInt(), 2 + 995 - 1);
    std::vector<Mirror> roots{{1, {}}, {2, {{2001, {}}}}};
    for (int32_t n = 4; n <= 1000; ++n)
      if (n != 600 && n != 700) roots.push_back({n, n == 500 ? std::vector<Mirror>{{2000, {}}} : std::vector<Mirror>{}});
    QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(Compare(m, roots)));
    // Appends after the hold reach the views one by one again.
    m.AddChild(nullptr, 3000);
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(m.rowCount(), 998);
  }

  // The station page's trees: rows stay right through moves (before, after, last below) and
  // removals of a node with its child; repaints cover every row.
  void stationTreeKeepsRowsThroughMovesAndRemovals() {
    TStationTreeModel m({"Name", "URL"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<TStationTreeModel::Node*> roots;
    for (int32_t n = 1; n <= 2000; ++n) roots.push_back(m.AddChild(nullptr, {n, 0}));
    std::vector<TStationTreeModel::Node*> kids;
    for (int32_t n = 3001; n <= 3005; ++n) kids.push_back(m.AddChild(roots[9], {n, 0}));
    auto order = [&](const QModelIndex& parent) {
      std::vector<int32_t> out;
      for (int r = 0; r < m.rowCount(parent); ++r) {
        TStationTreeModel::Node* n = m.NodeOf(m.index(r, 0, parent));
        if (m.IndexOf(n).row() != r || m.parent(m.IndexOf(n)) != parent) return std::vector<int32_t>{-r};
        out.push_back(n->Data.EntryNo);
      }
      return out;
    };
    m.MoveNode(roots[1999], roots[0], 0);  // 2000 first
    m.MoveNode(roots[4], roots[1998], 2);  // 5 after 1999
    m.MoveNode(roots[2], roots[9], 1);     // 3 last below 10
    m.MoveNode(kids[0], roots[0], 2);      // 3001 out after 1
    std::vector<int32_t> top{2000, 1, 3001, 2, 4};
    for (int32_t n = 6; n <= 1999; ++n) {
      top.push_back(n);
      if (n == 1999) top.push_back(5);
    }
    QCOMPARE(order({}), top);
    QCOMPARE(order(m.IndexOf(roots[9])), (std::vector<int32_t>{3002, 3003, 3004, 3005, 3}));

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.RepaintAll();
    QCOMPARE(int(Covered(changed, 2).size()), int(top.size()) + 5);

    // Task 10 with two of its children, 3001 twice and a run of roots: nothing read after it went.
    m.RemoveNodes({kids[1], roots[9], kids[2], kids[0], kids[0], roots[100], roots[101], roots[102]});
    std::vector<int32_t> left;
    for (int32_t n : top)
      if (n != 10 && n != 3001 && (n < 101 || n > 103)) left.push_back(n);
    QCOMPARE(order({}), left);
  }

  // A moved node holds its new row, whichever way it moved: down or up among its siblings,
  // into a group, out of one, first to last and back; a moved group's children know their
  // parent; and the node can be removed at once (10 roots, 5 with the children 51 to 53).
  void stationTreeMovedNodeHoldsItsRow() {
    struct Case {
      int32_t node, target;
      int mode;  // 0 before, 1 last below, 2 after
    };
    const std::vector<Case> cases{
        {2, 8, 2}, {2, 8, 0}, {8, 2, 0}, {8, 2, 2}, {2, 8, 1}, {2, 5, 1}, {52, 8, 2}, {52, 1, 0},
        {52, 51, 0}, {51, 53, 2}, {53, 51, 0}, {5, 9, 2}, {5, 1, 0}, {5, 8, 1}, {10, 1, 0},
        {1, 10, 2}, {9, 10, 0}, {3, 53, 2}, {51, 5, 1}};
    for (const Case& c : cases) {
      const QString name = QString("%1 %2 %3").arg(c.node).arg(c.mode == 0 ? "before" : c.mode == 1 ? "below" : "after").arg(c.target);
      TStationTreeModel m({"Name"});
      QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
      std::vector<Mirror> roots;
      std::map<int32_t, SNode*> nodes;
      for (int32_t n = 1; n <= 10; ++n) {
        nodes[n] = m.AddChild(nullptr, {n, 0});
        roots.push_back({n, {}});
      }
      for (int32_t n = 51; n <= 53; ++n) {
        nodes[n] = m.AddChild(nodes[5], {n, 0});
        roots[4].Kids.push_back({n, {}});
      }
      // Every row is known before the move, as after a view's first paint.
      QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(name));
      SNode* moved = nodes[c.node];
      MoveAt(roots, PathOf(m, moved), PathOf(m, nodes[c.target]), c.mode);
      m.MoveNode(moved, nodes[c.target], c.mode);
      // Its row first, as a command that selects or removes it reads it.
      QVERIFY2(m.IndexOf(moved).isValid(), qPrintable(name));
      QCOMPARE(m.IndexOf(moved).row(), int(PathOf(m, moved).back()));
      QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(name + ": " + Compare(m, roots)));
      EraseAt(roots, PathOf(m, moved));
      m.RemoveNode(moved);
      QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(name + ", removed: " + Compare(m, roots)));
    }
  }

  // Appends, moves of every kind (among siblings, into and out of groups, refused ones onto the
  // node itself or below it), removals (one; several with repeats and a node with its parent)
  // and clears in a seeded random order. After each step the row of the node it touched is
  // read as a command reads it; the whole tree is checked against a mirror now and then.
  void stationTreeKeepsRowsThroughRandomOperations() {
    TStationTreeModel m({"Name", "URL"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&m);
    std::vector<Mirror> roots;
    std::mt19937 random(97);
    int32_t next = 1;
    auto pick = [&](const std::vector<SNode*>& nodes) { return nodes[random() % nodes.size()]; };
    // The node or its ancestor on the first three levels: what goes below it keeps the tree
    // wide rather than deep.
    auto shallow = [](SNode* n) {
      while (n->Parent != nullptr && n->Parent->Parent != nullptr && n->Parent->Parent->Parent != nullptr) n = n->Parent;
      return n;
    };
    int moves = 0, checks = 0;
    size_t maxNodes = 0;
    for (int step = 0; step < 3000; ++step) {
      const std::vector<SNode*> nodes = m.NodesInTreeOrder();
      const unsigned what = nodes.size() < 20 ? 0 : random() % 32;
      maxNodes = std::max(maxNodes, nodes.size());
      SNode* touched = nullptr;
      if (what <= 9) {
        touched = m.AddChild(nullptr, {next, 0});
        roots.push_back({next++, {}});
      } else if (what <= 15) {
        SNode* parent = shallow(pick(nodes));
        At(roots, PathOf(m, parent)).Kids.push_back({next, {}});
        touched = m.AddChild(parent, {next++, 0});
      } else if (what <= 27) {
        SNode* node = pick(nodes);
        // Half of the moves stay among the node's siblings.
        std::vector<SNode*> siblings = node->Parent != nullptr ? std::vector<SNode*>{} : m.Roots();
        if (node->Parent != nullptr)
          for (const auto& c : node->Parent->Children) siblings.push_back(c.get());
        const int mode = int(random() % 3);
        SNode* target = random() % 2 == 0 ? pick(siblings) : mode == 1 ? shallow(pick(nodes)) : pick(nodes);
        bool refused = false;
        for (const SNode* a = target; a != nullptr; a = a->Parent) refused = refused || a == node;
        if (!refused) {
          MoveAt(roots, PathOf(m, node), PathOf(m, target), mode);
          ++moves;
        }
        m.MoveNode(node, target, mode);
        touched = node;
      } else if (what == 28) {
        SNode* gone = pick(nodes);
        EraseAt(roots, PathOf(m, gone));
        m.RemoveNode(gone);
      } else if (what == 29) {
        // A few nodes, a node with its parent, one twice.
        std::vector<SNode*> gone{pick(nodes), pick(nodes), pick(nodes)};
        for (SNode* n : nodes)
          if (n->Parent != nullptr && random() % 4 == 0) {
            gone.push_back(n);
            gone.push_back(n->Parent);
            break;
          }
        gone.push_back(gone.front());
        EraseListed(roots, gone, [&](const SNode* n) { return PathOf(m, n); });
        m.RemoveNodes(gone);
      } else if (random() % 20 == 0) {
        m.Clear();
        roots.clear();
      } else {
        m.RepaintAll();
      }
      if (touched != nullptr) {
        ++checks;
        const QModelIndex at = m.IndexOf(touched);
        QVERIFY2(at.isValid() && size_t(at.row()) == PathOf(m, touched).back(),
                 qPrintable(QString("step %1: node %2 gives row %3").arg(step).arg(DatumOf(touched)).arg(at.row())));
      }
      if (random() % 10 == 0) QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(QString("step %1: %2").arg(step).arg(Compare(m, roots))));
    }
    QVERIFY2(Compare(m, roots).isEmpty(), qPrintable(Compare(m, roots)));
    // The steps moved and read enough nodes, in a tree of some size.
    QVERIFY(moves > 600);
    QVERIFY(checks > 2000);
    QVERIFY(maxNodes > 150);
  }
};

SQ_QTEST_MAIN(TreeModelsTest)
#include "tree_models_test.moc"
