// The windows' image rules against the icon table: every index a rule can give draws a
// picture, and every theme name of the table is an icon of the installed theme.
#include <QDir>
#include <QIcon>
#include <QTreeView>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "actions/add_task.h"
#include "app/tasks/add_task_form.h"
#include "app/tasks/find_tasks.h"
#include "app/gui/brackwen_main.h"
#include "app/stations/gui/song_list_model.h"
#include "app/stations/podcast_page.h"
#include "app/stations/song_list_commands.h"
#include "app/stations/station_page.h"
#include "app/stations/station_windows.h"
#include "app/shell/task_info_lists.h"
#include "app/shell/gui/image_lists.h"
#include "qtest_main.h"
#include "stations/station_table.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"

namespace {

using Indexes = std::map<TImageList, std::set<int32_t>>;

const char* ListName(TImageList l) {
  switch (l) {
    case TImageList::Main: return "Main";
    case TImageList::Stations: return "Stations";
    case TImageList::Log: return "Log";
  }
  return "?";
}

// Every index the image rules give over their inputs; -1 (no image) is left out.
Indexes IndexesTheRulesGive() {
  Indexes out;
  auto add = [&out](TImageList l, int32_t i) {
    if (i >= 0) out[l].insert(i);
  };
  const int32_t states[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Task states: the find window and the station recordings list.
  for (int32_t folder : {0, 1})
    for (const char* sche : {"", "20261214"})
      for (int32_t s : states) {
        add(TImageList::Main, FindTaskIcon(folder, sche, s));
        TStationRecordSnapshot t;
        t.Valid = true;
        t.IsFolder = folder;
        t.ScheTime = sche;
        t.State = s;
        for (bool expanded : {false, true}) add(TImageList::Main, StationRecordImage(t, expanded));
      }
  // Stream kinds, songs.
  for (int32_t kind = -1; kind <= 7; ++kind) add(TImageList::Main, StreamKindIcon(kind));
  for (const TStreamKindItem& k : AddTaskStreamKinds) add(TImageList::Main, k.Icon);
  for (const TStreamKindItem& k : FilterStreamItems) add(TImageList::Main, k.Icon);
  for (int32_t s = -1; s <= 6; ++s) add(TImageList::Main, SongRowImage(s));
  // Podcast tree: a subscription in each state with an episode in each state.
  if (AddDownTask({.Url = "http://127.0.0.1:1/feed.xml", .Category = "16"})) {
    const int32_t sub = DownTaskQuan.load();
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      for (int32_t s : states) {
        TPodcastItemInfo e;
        e.ItemState = static_cast<uint8_t>(s);
        TaskAt(sub)->Podcast().PodcastItems.push_back(e);
      }
    }
    for (int32_t s : states)
      for (int32_t schedule : {0, 1}) {
        {
          std::lock_guard<TCriticalSection> g(DownTaskLock);
          TaskAt(sub)->State = static_cast<decltype(DownTaskInfo::State)>(s);
          TaskAt(sub)->Podcast().PodcastSchedule = static_cast<uint8_t>(schedule);
        }
        for (int32_t item = 0; item <= static_cast<int32_t>(std::size(states)); ++item)
          for (int column = 0; column < 8; ++column)
            for (bool expanded : {false, true})
              add(TImageList::Main, PodcastCellImage({sub, item, 0}, column, expanded));
      }
  }
  add(TImageList::Main, PodcastCategoryImage);
  add(TImageList::Main, PodcastFeedImage);
  for (const char* c : {"Add", "Delete", "Properties", "Update podcast", "Get the episode", "Renew the episode",
                        "Stop", "Full Expand", "Full Collapse", "Show description", "Show in download category",
                        "Open Containing Folder"})
    add(TImageList::Main, PodcastMenuImage(c));
  // Station tree and search: groups, the favourites group, stations of every stream kind.
  MakeBuiltinLiveBroadcasts();
  const int32_t entries = static_cast<int32_t>(LiveBroadcaseInfos.size());
  for (int32_t n = 1; n <= entries; ++n) {
    add(TImageList::Stations, StationTreeImage(n));
    add(TImageList::Stations, SearchResultImage(n));
  }
  for (uint8_t kind = 0; kind <= 7; ++kind) {
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      LiveBroadcaseInfos.back().LBKind = 1;
      LiveBroadcaseInfos.back().LBStreamKind = kind;
    }
    add(TImageList::Stations, StationTreeImage(entries));
    add(TImageList::Stations, SearchResultImage(entries));
  }
  // Connection log: the first character of a line gives the kind.
  for (const char* line : {"0a|x", "1a|x", "2a|x", "3a|x", "4a|x", "9a|x", "a|x"}) {
    TTaskInfoSnapshot t;
    t.Valid = true;
    t.LogLines = {line};
    for (const TLogRow& r : ConnLogRows(t)) add(TImageList::Log, r.ImageIndex);
  }
  add(TImageList::Log, 5);  // a worker's log line of any other kind
  return out;
}

}  // namespace

class ImageListsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { InitDefaultOptions(); }

  void everyIndexARuleGivesDrawsAPicture() {
    const Indexes used = IndexesTheRulesGive();
    QVERIFY(used.at(TImageList::Main).count(75) == 1);  // a recording song
    for (const auto& [list, indexes] : used)
      for (int32_t i : indexes) {
        const QIcon icon = ImageListIcon(list, i);
        QVERIFY2(!icon.isNull(), qPrintable(QString("%1 %2").arg(ListName(list)).arg(i)));
        QVERIFY2(!icon.pixmap(16).isNull(), qPrintable(QString("%1 %2 draws nothing").arg(ListName(list)).arg(i)));
      }
    QVERIFY(ImageListIcon(TImageList::Main, -1).isNull());
    QVERIFY(ImageListIcon(TImageList::Stations, 999).isNull());
    // The table holds no index that no rule gives.
    for (const TImageEntry& e : ImageTable())
      QVERIFY2(used.count(e.List) == 1 && used.at(e.List).count(e.Index) == 1,
               qPrintable(QString("%1 %2 unused").arg(ListName(e.List)).arg(e.Index)));
  }

  // The names are the theme's own: a misspelt name would quietly fall back to the style.
  void theTableNamesIconsOfTheInstalledTheme() {
    SelectIconTheme();
    if (!QDir("/usr/share/icons/" + QString(FallbackIconTheme)).exists()) {
      if (qEnvironmentVariable("CI") == "true") QFAIL("the icon theme package is not installed");
      QSKIP("the icon theme package is not installed");
    }
    QCOMPARE(QIcon::themeName(), QString(FallbackIconTheme));  // offscreen names no theme
    // The one name the theme lacks is drawn by the style.
    const std::set<std::string> styleOnly = {"application-rss+xml"};
    for (const TImageEntry& e : ImageTable()) {
      const bool inTheme = QIcon::hasThemeIcon(e.ThemeName);
      QVERIFY2(inTheme == (styleOnly.count(e.ThemeName) == 0), e.ThemeName);
    }
    QVERIFY(!FileTypeIcon("/music/episode.mp3").isNull());
    QVERIFY(!FileTypeIcon("/music/no-extension").isNull());
  }

  // The song list, the window's visible list, draws a song's state.
  void songRowsShowTheirState() {
    TBrackwenmain win;
    TSongListModel* songs = win.SongListModel();
    songs->ClearRows();
    songs->AddRecordingRow(4, 1, "Now - Playing");
    const QIcon icon = songs->data(songs->index(0, 0), Qt::DecorationRole).value<QIcon>();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.cacheKey(), ImageListIcon(TImageList::Main, 75).cacheKey());
    QVERIFY(songs->data(songs->index(0, 1), Qt::DecorationRole).isNull());
    songs->SetSongState(4, 1, 2);
    QCOMPARE(songs->data(songs->index(0, 0), Qt::DecorationRole).value<QIcon>().cacheKey(),
             ImageListIcon(TImageList::Main, 41).cacheKey());
  }
};

SQ_QTEST_MAIN(ImageListsTest)
#include "image_lists_test.moc"
