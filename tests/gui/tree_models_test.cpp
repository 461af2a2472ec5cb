// The tree models of the task list, the category tree and the station page: rows, indexes,
// parents and look-ups stay right through appends, deletes, data changes and moves, at 10,000
// rows too; held appends reach the views in one step.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/shell/gui/index_tree_model.h"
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

// The rows of a node from the roots down, read from the nodes' own vectors.
std::vector<size_t> PathOf(const Node* n) {
  std::vector<size_t> path;
  for (; n->Parent != nullptr; n = n->Parent) {
    const auto& siblings = n->Parent->Children;
    size_t i = 0;
    while (siblings[i].get() != n) ++i;
    path.insert(path.begin(), i);
  }
  return path;
}

Mirror& At(std::vector<Mirror>& roots, const std::vector<size_t>& path) {
  Mirror* m = &roots[path[0]];
  for (size_t i = 1; i < path.size(); ++i) m = &m->Kids[path[i]];
  return *m;
}

void EraseAt(std::vector<Mirror>& roots, const std::vector<size_t>& path) {
  std::vector<Mirror>& list = path.size() == 1 ? roots : At(roots, {path.begin(), path.end() - 1}).Kids;
  list.erase(list.begin() + std::ptrdiff_t(path.back()));
}

// Walks the model as a view does (rowCount, index, parent) and checks each node against its
// place in the nodes' vectors, IndexOf and FindNode; fills the shape seen. "" or the first fault.
QString WalkFault(const TIndexTreeModel& m, Shape& shape) {
  QString fault;
  std::map<int32_t, const Node*> first;
  int count = 0;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    for (int r = 0; r < m.rowCount(parent) && fault.isEmpty(); ++r) {
      const QModelIndex at = m.index(r, 0, parent);
      const Node* n = m.NodeOf(at);
      if (n == nullptr || n->Parent == nullptr || n->Parent->Children[size_t(r)].get() != n)
        fault = QString("row %1 below %2 is not the node there").arg(r).arg(m.DataOf(parent));
      else if (m.IndexOf(n) != at)
        fault = QString("IndexOf of task %1 gives row %2, not %3").arg(n->Data).arg(m.IndexOf(n).row()).arg(r);
      else if (m.parent(at) != parent)
        fault = QString("parent of task %1 is wrong").arg(n->Data);
      if (!fault.isEmpty()) return;
      ++count;
      first.emplace(n->Data, n);
      shape.push_back({depth, n->Data});
      walk(at, depth + 1);
    }
  };
  walk(QModelIndex(), 0);
  for (const auto& [data, node] : first)
    if (fault.isEmpty() && m.FindNode(data) != node) fault = QString("FindNode(%1) is not its first node").arg(data);
  if (fault.isEmpty() && m.NodeCount() != count)
    fault = QString("NodeCount %1, %2 nodes").arg(m.NodeCount()).arg(count);
  return fault;
}

// Checks the model against the mirror; "" or the fault.
QString Compare(const TIndexTreeModel& m, const std::vector<Mirror>& roots) {
  Shape seen, expected;
  const QString fault = WalkFault(m, seen);
  if (!fault.isEmpty()) return fault;
  ShapeOf(roots, 0, expected);
  if (seen != expected) return QString("the tree holds %1 nodes, %2 expected or in another order").arg(seen.size()).arg(expected.size());
  return {};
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
  // (repeated data too) and fills in a seeded random order; each step is checked against a
  // mirror of the tree, through a view and a model tester.
  void taskTreeKeepsRowsIndexesAndLookUps() {
    TIndexTreeModel m({"File", "Size"});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&m);
    std::vector<Mirror> roots;
    std::mt19937 random(94);
    int32_t next = 1;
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
        const size_t from = random() % (m.rowCount() - 5);
        for (size_t r = from; r < from + 4; ++r) gone.push_back(m.NodeOf(m.index(int(r), 0)));
        for (Node* n : nodes)
          if (n->Parent->Parent != nullptr) {
            gone.push_back(n);
            gone.push_back(n->Parent);
            break;
          }
        gone.push_back(gone.front());
        std::set<const Node*> listed(gone.begin(), gone.end());
        std::vector<std::vector<size_t>> paths;
        for (const Node* n : listed) {
          bool below = false;
          for (const Node* a = n->Parent; a != nullptr; a = a->Parent) below = below || listed.count(a) != 0;
          if (!below) paths.push_back(PathOf(n));
        }
        std::sort(paths.rbegin(), paths.rend());
        for (const auto& path : paths) EraseAt(roots, path);
        m.DeleteNodes(gone);
      } else if (what == 8) {
        Node* n = pick(nodes);
        const int32_t data = pick(nodes)->Data;  // often a datum another node has
        At(roots, PathOf(n)).Data = data;
        m.SetNodeData(n, data);
      } else {
        m.RepaintAll();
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
};

SQ_QTEST_MAIN(TreeModelsTest)
#include "tree_models_test.moc"
