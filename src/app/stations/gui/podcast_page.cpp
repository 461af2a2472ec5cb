/*
 * The podcast page stacks the subscribed tree, the finished episodes and the directory, and turns
 * clicks and menu commands into calls to free functions that make the decisions. Tree is the
 * authority for nodes, selection and expansion, while the Qt model is only a picture of it.
 * Handlers copy the view's selection into Tree, run the command with the page itself as the
 * interface for questions and windows, and a repaint rebuilds the model from Tree. While the page
 * changes the view itself, syncing_ keeps expand and collapse signals from being written back into
 * Tree.
 */
#include "app/stations/gui/podcast_page.h"

#include <QActionGroup>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/gui/image_lists.h"
#include "app/shell/gui/message_service.h"
#include "app/shell/window_services.h"
#include "app/stations/gui/podcast_windows.h"
#include "app/shell/window_options.h"

namespace {

// Item role for the number behind a row: a Tree node id in the subscribed list, a directory
// position in the category and feed lists. The role after it, UserRole + 2, holds a cell's image
// index.
constexpr int kIdRole = Qt::UserRole + 1;

// The index is the filter value itself: 0 all, 1 today, 2 yesterday, 3 last week. Captions and
// names must keep the same order, since the menu and FillFinishedList both use that index.
const char* const kFilterCaptions[4] = {"Show Finished Episodes(All)", "Show Finished Episodes(Today)",
                                        "Show Finished Episodes(Yesterday)", "Show Finished Episodes(Last week)"};
const char* const kFilterNames[4] = {"PMenuShowFinishedEpisodes_All", "PMenuShowFinishedEpisodes_Today",
                                     "PMenuShowFinishedEpisodes_Yesterday", "PMenuShowFinishedEpisodes_Lastweek"};

}  // namespace

TPodcastPage::TPodcastPage(QWidget* parent) : QWidget(parent) {
  setObjectName("PodcastPanel");
  Actions = DefaultPodcastPageActions();
  // The three dialog methods open their windows through this replaceable function. A replacement
  // must return only once the dialog is finished, because ShowPodcastPropertyWin reads the result
  // straight afterwards.
  ExecDialog = [](QDialog* d) { return d->exec(); };
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  box->addWidget(stack_, 1);

  // The build order fixes the stack's page numbers: 0 subscribed, 1 finished, 2 directory. The
  // menu builders come later because they connect to the widgets created here.
  BuildSubscribedList();
  BuildFinishedList();
  BuildDirectoryPanel();
  tabs_ = new QTabBar(this);
  tabs_->setObjectName("PodTabSet");
  tabs_->addTab("Subscribed Podcast List");
  tabs_->addTab("Finished Episodes");
  box->addWidget(tabs_);
  // Tabs 0 and 1 have a page each, and any higher index shares the directory page: tab 2 and tab 5
  // both give page 2. The connection is made after the first two tabs are added, so adding them
  // does not trigger it.
  connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { stack_->setCurrentIndex(i < 2 ? i : 2); });

  BuildPodcastMenu();
  BuildFinishedMenu();
  BuildDirectoryMenu();
  property_win_ = new TPodcastPropertyWin(this);
  // A new podcast needs a new node, with item number 0 for the podcast itself. An edit leaves the
  // nodes as they are, so a repaint is enough.
  property_win_->OnAdded = [this](int32_t n) { AppendPodcastNode(n, 0); };
  property_win_->OnEdited = [this](int32_t) { RepaintPodcastTree(); };
  info_win_ = new TPodcastInfoWin(this);
  properties_win_ = new TPodcastPropertiesWin(this);
  // Passes the directory position on to the same function as the feed menu's add command and hands
  // its result back to the window.
  properties_win_->AddSubscribed = [this](int32_t pos) { return PodcastDirectoryAddClick(pos, *this); };
}

void TPodcastPage::BuildSubscribedList() {
  tree_view_ = new QTreeView(stack_);
  tree_view_->setObjectName("PodcastListVST");
  model_ = new QStandardItemModel(this);
  QStringList headers;
  for (const std::string& h : PodcastColumnHeaders()) headers << Qs(h);
  model_->setHorizontalHeaderLabels(headers);
  tree_view_->setModel(model_);
  tree_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Cells are pictures of Tree's data, so editing in place is off; a typed change would be lost at
  // the next repaint.
  tree_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One width per column: adding a column means extending both this array and the loop bound.
  const int widths[] = {260, 220, 30, 80, 100, 200, 130};
  for (int i = 0; i < 7; ++i) tree_view_->setColumnWidth(i, widths[i]);
  // Hidden columns still exist in the model and keep their index, so column numbers passed on from
  // clicks need no adjustment.
  tree_view_->setColumnHidden(ColURL, true);
  tree_view_->setColumnHidden(ColPodDateTime, true);
  tree_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  stack_->addWidget(tree_view_);
}

void TPodcastPage::BuildFinishedList() {
  finished_ = new QTreeWidget(stack_);
  finished_->setObjectName("FinishedEpisodesList");
  finished_->setHeaderLabels({"Podcast", "Time", "Size", "Date", ""});
  finished_->setRootIsDecorated(false);
  finished_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The fifth column carries the task text for SelectedFinishedTask, which reads it back to find
  // the row's task. It is hidden but must stay at index 4.
  finished_->setColumnHidden(4, true);
  finished_->setContextMenuPolicy(Qt::CustomContextMenu);
  stack_->addWidget(finished_);
}

void TPodcastPage::BuildDirectoryPanel() {
  auto* directory = new QSplitter(stack_);
  directory->setObjectName("PodcastDirectoryPanel");
  categories_ = new QTreeWidget(directory);
  categories_->setObjectName("PodcastCategoryVST");
  categories_->setHeaderHidden(true);
  categories_->setRootIsDecorated(false);
  feeds_ = new QTreeWidget(directory);
  feeds_->setObjectName("PodcastItemsVST");
  feeds_->setHeaderLabels({"Title", "Description"});
  feeds_->setRootIsDecorated(false);
  feeds_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  feeds_->setContextMenuPolicy(Qt::CustomContextMenu);
  stack_->addWidget(directory);
}

void TPodcastPage::BuildPodcastMenu() {
  menu_ = new QMenu(this);
  menu_->setObjectName("PMPodcastManager");
  // The caption doubles as the command key. RunCommand and the enabling code below compare it
  // literally, so a renamed entry must be changed in all three places or it silently does nothing.
  for (const char* c : {"Add", "Delete", "Properties", "-", "Update podcast", "Get the episode", "Renew the episode",
                        "Stop", "-", "Full Expand", "Full Collapse", "-", "Show description",
                        "Show in download category", "Open Containing Folder"}) {
    if (std::string(c) == "-") {
      menu_->addSeparator();
      continue;
    }
    QAction* a = menu_->addAction(c);
    a->setIcon(ImageListIcon(TImageList::Main, PodcastMenuImage(c)));
    connect(a, &QAction::triggered, this, [this, a] { RunCommand(a->text()); });
  }
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    // The menu state is judged from Tree, so the view's selection has to be copied there first, or
    // the entries would reflect an earlier selection.
    ReadSelection();
    const PodcastMenuState m = PodcastMenuPopup(Tree);
    // Entries not named here, such as "Add", "Full Expand" and "Open Containing Folder", stay
    // enabled whatever is selected.
    for (QAction* a : menu_->actions()) {
      const QString t = a->text();
      if (t == "Delete") a->setEnabled(m.Delete);
      if (t == "Properties") a->setEnabled(m.Properties);
      if (t == "Update podcast") a->setEnabled(m.Update);
      if (t == "Get the episode") a->setEnabled(m.Get);
      if (t == "Renew the episode") a->setEnabled(m.Renew);
      if (t == "Stop") a->setEnabled(m.Stop);
      if (t == "Show description") a->setEnabled(m.ShowDescription);
      if (t == "Show in download category") a->setEnabled(m.ShowInCategory);
    }
  });
  connect(tree_view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { menu_->popup(tree_view_->viewport()->mapToGlobal(p)); });
  connect(tree_view_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    // RepaintPodcastTree expands rows itself, which emits this same signal. The guard limits the
    // handler to changes made outside a sync.
    if (!syncing_) PodcastNodeExpanded(Tree, i.data(kIdRole).toULongLong());
  });
  connect(tree_view_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    if (syncing_) return;
    PodcastNodeCollapsed(Tree, i.data(kIdRole).toULongLong());
    // Puts Tree's selection back into the view, so that both agree after the collapse.
    WriteSelection();
  });
  connect(tree_view_, &QTreeView::doubleClicked, this, [this] {
    ReadSelection();
    PodcastDoubleClick(Tree, *this);
  });
  connect(tree_view_, &QTreeView::clicked, this, [this](const QModelIndex& i) {
    ReadSelection();
    // True if Ctrl or Shift is held, which lets the click function tell a click that extends the
    // selection from a plain one.
    const bool mod = QApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    PodcastColumnClick(Tree, i.column(), mod, *this);
  });
}

void TPodcastPage::BuildFinishedMenu() {
  finished_menu_ = new QMenu(this);
  finished_menu_->setObjectName("PMenuFinishedEpisodesList");
  QAction* show = finished_menu_->addAction("Show in Podcast");
  finished_menu_->addSeparator();
  finished_menu_->addAction("Find")->setVisible(false);
  finished_menu_->addSeparator();
  // The group is exclusive, so checking one filter unchecks the previous one.
  auto* group = new QActionGroup(this);
  for (int i = 0; i < 4; ++i) {
    QAction* a = finished_menu_->addAction(kFilterCaptions[i]);
    a->setObjectName(kFilterNames[i]);
    a->setCheckable(true);
    group->addAction(a);
    // Listens to triggered, which only a user's choice emits. The setChecked call in
    // FillFinishedList emits toggled instead, so refreshing the check mark does not start another
    // fill.
    connect(a, &QAction::triggered, this, [this, i] { SetFinishedFilter(i); });
  }
  finished_menu_->addSeparator();
  QAction* folder = finished_menu_->addAction("Open Containing Folder");
  connect(show, &QAction::triggered, this, [this] { FinishedCommand(0); });
  connect(folder, &QAction::triggered, this, [this] { FinishedCommand(1); });
  connect(finished_menu_, &QMenu::aboutToShow, this, [this, show, folder] {
    const bool on = FinishedRowCommandsEnabled(static_cast<int32_t>(finished_->selectedItems().size()));
    show->setEnabled(on);
    folder->setEnabled(on);
  });
  connect(finished_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { finished_menu_->popup(finished_->viewport()->mapToGlobal(p)); });
  connect(finished_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // The row is taken from the selection, not from the signal, so nothing happens unless exactly
    // one row is selected.
    if (finished_->selectedItems().size() == 1) FinishedDoubleClick(SelectedFinishedTask(), *this);
  });
}

void TPodcastPage::BuildDirectoryMenu() {
  directory_menu_ = new QMenu(this);
  directory_menu_->setObjectName("PMPrePodcastList");
  QAction* props = directory_menu_->addAction("Properties");
  QAction* add = directory_menu_->addAction("Add to Subscribed Podcast List");
  // Gives the directory position of the first selected feed, or 0 with no selection. Both commands
  // below use it, so each acts on one feed even if several are selected.
  auto firstFeed = [this] {
    const auto items = feeds_->selectedItems();
    return items.isEmpty() ? 0 : items.first()->data(0, kIdRole).toInt();
  };
  connect(directory_menu_, &QMenu::aboutToShow, this, [this, props, add] {
    const PodcastDirectoryMenuState m = PodcastDirectoryMenuPopup(static_cast<int32_t>(feeds_->selectedItems().size()));
    props->setEnabled(m.Properties);
    add->setEnabled(m.AddToSubscribed);
  });
  connect(props, &QAction::triggered, this, [this, firstFeed] { PodcastDirectoryPropertiesClick(firstFeed(), *this); });
  connect(add, &QAction::triggered, this, [this, firstFeed] { PodcastDirectoryAddClick(firstFeed(), *this); });
  connect(feeds_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { directory_menu_->popup(feeds_->viewport()->mapToGlobal(p)); });
  connect(categories_, &QTreeWidget::itemSelectionChanged, this, &TPodcastPage::FillFeeds);
}

void TPodcastPage::FirstShow() {
  // The directory is loaded before anything asks for its texts; FillFeeds later reads the same
  // directory by position.
  const std::vector<int32_t> categories = LoadPodcastDirectory();
  categories_->clear();
  for (int32_t pos : categories) {
    auto* item = new QTreeWidgetItem(categories_, {Qs(PodcastDirectoryText(pos, 0))});
    item->setData(0, kIdRole, pos);
    item->setIcon(0, ImageListIcon(TImageList::Main, PodcastCategoryImage));
  }
  // Tree is filled first and painted second, since the repaint draws only what Tree holds.
  FillPodcastList(Tree);
  RepaintPodcastTree();
  FillFinishedList();
  tabs_->setCurrentIndex(0);
}

void TPodcastPage::FillFeeds() {
  const auto items = categories_->selectedItems();
  // With no category selected the feeds already listed stay, rather than leaving an empty list.
  if (items.isEmpty()) return;
  feeds_->clear();
  for (int32_t pos : PodcastDirectoryFeeds(items.first()->data(0, kIdRole).toInt())) {
    auto* item = new QTreeWidgetItem(feeds_, {Qs(PodcastDirectoryText(pos, 0)), Qs(PodcastDirectoryText(pos, 1))});
    item->setData(0, kIdRole, pos);
    item->setIcon(0, ImageListIcon(TImageList::Main, PodcastFeedImage));
  }
}

void TPodcastPage::AppendPodcastNode(int32_t taskNo, int32_t itemNo) {
  // The repaint ends by restoring the selection from Tree. Without this read, rows the user
  // selected since the last read would be deselected.
  ReadSelection();
  // The leading :: picks the free function; without it the method's own name would be found
  // instead. A result of 0 means no repaint is needed.
  if (::AppendPodcastNode(Tree, taskNo, itemNo) != 0) RepaintPodcastTree();
}

// Redraws from Tree without refilling it, keeping the user's current selection by reading it
// first.
void TPodcastPage::Refresh() {
  ReadSelection();
  RepaintPodcastTree();
}

// A row of the finished-episodes list, with the icon of its file's type.
static void AddFinishedItem(QTreeWidget* list, const FinishedEpisodeRow& r) {
  // The fifth text goes into the hidden column, so the order of the cells must match the header
  // and SelectedFinishedTask.
  auto* item = new QTreeWidgetItem(list, {Qs(r.Caption), Qs(r.Time), Qs(r.Size), Qs(r.Date), Qs(r.TaskText)});
  item->setIcon(0, FileTypeIcon(r.LocalPath));
}

void TPodcastPage::AddFinishedEpisodeRow(int32_t taskNo) {
  const FinishedEpisodeRow r = MakeFinishedEpisodeRow(taskNo);
  // A row without a valid task number is dropped, and the tab caption is then left as it was.
  if (r.TaskNo < 1) return;
  AddFinishedItem(finished_, r);
  tabs_->setTabText(1, Qs(FinishedEpisodesCaptionNow()));
}

void TPodcastPage::FillFinishedList() {
  const FinishedEpisodes f = FillFinishedEpisodesNow();
  finished_->clear();
  for (const FinishedEpisodeRow& r : f.Rows) AddFinishedItem(finished_, r);
  tabs_->setTabText(1, Qs(f.TabCaption));
  const int filter = FinishedEpisodeFilter.load();
  // The range check protects the array lookup: a stored filter outside 0 to 3 leaves the check
  // marks untouched.
  if (filter >= 0 && filter < 4)
    if (QAction* a = finished_menu_->findChild<QAction*>(kFilterNames[filter])) a->setChecked(true);
}

void TPodcastPage::SetFinishedFilter(int32_t filter) {
  // The list is refilled only when the click function returns true.
  if (FinishedFilterClick(static_cast<uint8_t>(filter))) FillFinishedList();
}

int32_t TPodcastPage::SelectedFinishedTask() const {
  const auto items = finished_->selectedItems();
  // Column 4 is the hidden task text. Anything but exactly one selected row gives 0, which
  // FinishedCommand treats as no task.
  return items.size() == 1 ? FinishedRowTask(Ss(items.first()->text(4))) : 0;
}

void TPodcastPage::FinishedCommand(int which) {
  if (finished_->selectedItems().size() != 1) return;
  const int32_t n = SelectedFinishedTask();
  if (n < 1) return;
  // 0 shows the episode in the podcast tree; any other value opens its folder.
  if (which == 0)
    FinishedShowInPodcast(Tree, n, *this);
  else
    FinishedOpenFolder(n, *this);
}

void TPodcastPage::RunCommand(const QString& caption) {
  // Read again here even though the menu did so on opening, so that the command works on the
  // selection as it stands when it is triggered.
  ReadSelection();
  const std::string c = Ss(caption);
  // The captions differ, so at most one of these tests matches and their order does not matter.
  // Commands that get Actions as well as the page can do more than ask questions and open windows.
  if (c == "Add") PodcastAddClick(*this);
  if (c == "Delete") PodcastDeleteClick(Tree, *this);
  if (c == "Properties") PodcastPropertiesClick(Tree, *this);
  if (c == "Update podcast") PodcastUpdateClick(Tree, *this);
  if (c == "Get the episode") PodcastGetClick(Tree, *this, Actions);
  if (c == "Renew the episode") PodcastRenewClick(Tree, *this, Actions);
  if (c == "Stop") PodcastStopClick(Tree, *this, Actions);
  if (c == "Full Expand" || c == "Full Collapse") {
    // Only Tree's flags change in this call; the repaint then carries them over to the view.
    PodcastExpandAll(Tree, c == "Full Expand");
    RepaintPodcastTree();
  }
  if (c == "Show description") PodcastShowDescriptionClick(Tree, *this);
  if (c == "Show in download category") PodcastShowInCategoryClick(Tree, Actions);
  if (c == "Open Containing Folder") PodcastOpenFolderClick(Tree, *this);
}

void TPodcastPage::ReadSelection() {
  Tree.ClearSelection();
  // selectedRows gives one index per fully selected row, so a row with several cells is counted
  // once. Tree's old selection is replaced, not added to.
  for (const QModelIndex& i : tree_view_->selectionModel()->selectedRows())
    Tree.Select(i.data(kIdRole).toULongLong());
}

// The reverse of ReadSelection: clears the view's selection and selects each row whose node is
// marked Selected in Tree. Call it only when Tree is current, since selections made only in the
// view are lost.
void TPodcastPage::WriteSelection() {
  syncing_ = true;
  QItemSelectionModel* sel = tree_view_->selectionModel();
  sel->clearSelection();
  // A std::function because a lambda cannot call itself by name; the walk covers podcasts and the
  // episodes below them.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      QModelIndex i = model_->index(r, 0, parent);
      const TPodcastTree::Node* n = Tree.Find(i.data(kIdRole).toULongLong());
      // The Rows flag selects the whole row. With only the first cell selected, selectedRows would
      // not report the row to ReadSelection.
      if (n && n->Selected) sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      walk(i);
    }
  };
  walk(QModelIndex());
  syncing_ = false;
}

// Rebuilds the whole model from Tree. Removing the rows also discards the view's expansion and
// selection, so both are restored from Tree afterwards. Model indexes taken before the call are no
// longer valid.
void TPodcastPage::RepaintPodcastTree() {
  syncing_ = true;
  model_->removeRows(0, model_->rowCount());
  // The last top-level row added. Episodes go under it without comparing Parent with its id, so
  // Tree must list each podcast directly before its own episodes: P1, E1, E2, P2, E3 puts E1 and
  // E2 under P1 and E3 under P2. An episode ahead of the first podcast is not drawn.
  QStandardItem* root = nullptr;
  auto row = [&](const TPodcastTree::Node& n) {
    QList<QStandardItem*> cells;
    for (int c = 0; c < ColPodDateTime + 1; ++c) {
      auto* it = new QStandardItem(Qs(PodcastCellText(n.Data, c)));
      // Each cell gets the id, not just the first, so the signal handlers can identify the node
      // from whichever column was clicked.
      it->setData(QVariant::fromValue<qulonglong>(n.Id), kIdRole);
      const int32_t image = PodcastCellImage(n.Data, c, n.Expanded);
      it->setData(image, Qt::UserRole + 2);
      it->setIcon(ImageListIcon(TImageList::Main, image));
      if (PodcastNodeGrey(n.Data)) it->setForeground(QColor(Qt::gray));
      it->setToolTip(Qs(PodcastNodeHint(n.Data)));
      cells << it;
    }
    return cells;
  };
  for (const TPodcastTree::Node& n : Tree.Nodes()) {
    if (n.Parent == 0) {
      QList<QStandardItem*> cells = row(n);
      // Child rows hang on the first cell's item, so that one is remembered. The model takes
      // ownership of the cells when the row is appended.
      root = cells.first();
      model_->appendRow(cells);
    } else if (root) {
      root->appendRow(row(n));
    }
  }
  // Only top-level rows are visited, because the loop above builds just two levels and episodes
  // have nothing to expand.
  for (int r = 0; r < model_->rowCount(); ++r) {
    QModelIndex i = model_->index(r, 0);
    const TPodcastTree::Node* n = Tree.Find(i.data(kIdRole).toULongLong());
    tree_view_->setExpanded(i, n && n->Expanded);
  }
  // Lowered before WriteSelection, which raises and lowers the flag itself. The flag is a plain
  // bool, not a counter, so a nested call would lower it too early for the outer code.
  syncing_ = false;
  WriteSelection();
}

bool TPodcastPage::AskYesNo(const std::string& text) { return MessageService().AskYesNo(this, Qs(text)); }

void TPodcastPage::ShowMessage(const std::string& text) { MessageService().Inform(this, Qs(text)); }

bool TPodcastPage::ShowPodcastPropertyWin(uint8_t editMode, int32_t taskNo, const std::string& presetUrl,
                                          const std::string& presetName, const std::string& presetDescription) {
  // The fields are set on each call because the window object is reused; otherwise presets from an
  // earlier opening would remain.
  property_win_->Fields.EditMode = editMode;
  property_win_->Fields.EditTaskNo = taskNo;
  property_win_->Fields.PresetURL = presetUrl;
  property_win_->Fields.PresetName = presetName;
  property_win_->Fields.PresetDescription = presetDescription;
  ExecDialog(property_win_);
  // Any value of Accepted other than 1 counts as a cancel.
  return property_win_->Fields.Accepted == 1;
}

void TPodcastPage::ShowPodcastInfoWin(const PodcastInfoFields& fields) {
  info_win_->Fill(fields);
  ExecDialog(info_win_);
}

void TPodcastPage::ShowPodcastPropertiesWin(int32_t directoryPos) {
  properties_win_->DirectoryPos = directoryPos;
  ExecDialog(properties_win_);
}

void TPodcastPage::OpenFile(const std::string& path) { GetShellService()->Open(path); }

void TPodcastPage::ExploreFolder(const std::string& folder) {
  // An empty folder is ignored, so nothing is opened for an episode without one.
  if (!folder.empty()) GetShellService()->Open(folder);
}

void TPodcastPage::SelectPodcastCategory() {
  // The hook is optional, and calling an empty std::function would throw, hence the test.
  // OnShowPage below is guarded in the same way.
  if (OnSelectCategory) OnSelectCategory();
}

void TPodcastPage::ShowPodcastPage() {
  tabs_->setCurrentIndex(0);
  if (OnShowPage) OnShowPage();
  // Focus comes last, when the tab switch has already brought the tree to the front of the stack.
  tree_view_->setFocus();
}

void TPodcastPage::ScrollToPodcastNode(uint64_t id) {
  // Depth-first search that returns the first row with this id. An invalid index means not found,
  // both inside the recursion and at the end, where an unknown id simply leaves the view as it is.
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
    for (int r = 0; r < model_->rowCount(parent); ++r) {
      QModelIndex i = model_->index(r, 0, parent);
      if (i.data(kIdRole).toULongLong() == id) return i;
      QModelIndex in = find(i);
      if (in.isValid()) return in;
    }
    return QModelIndex();
  };
  QModelIndex i = find(QModelIndex());
  // scrollTo also expands collapsed parents, so an episode in a closed podcast becomes visible.
  // syncing_ is not raised here, so that expansion reaches Tree through the expanded handler.
  if (i.isValid()) tree_view_->scrollTo(i, QAbstractItemView::EnsureVisible);
}
