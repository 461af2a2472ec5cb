/*
 * Checks AddDownTask from the request to the record it leaves in the task table: name, folders,
 * stream kind, connection count, login, and whether the task waits, runs or stays stopped. Tasks
 * are numbered from 1, so the newest is the one at DownTaskQuan. Settings are globals that must be
 * set before the add, and parents, stations and subscriptions must be in their tables first, as
 * the new record copies from them. A start shows as an entry in the waiting or running list and,
 * for queued tasks, as a posted WM_STARTQUEUEDTASKS message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "actions/add_task.h"
#include "stations/checker_globals.h"
#include "tasks/app_folders.h"
#include "tasks/url_parse.h"
#include "task_flow_fixture.h"
#include "view/main_messages.h"

namespace {

using sqtest::TaskFlowTest;

// A plain add: no parent, not queued.
bool AddPlain(const std::string& url, const std::string& category = "", const std::string& file = "") {
  return AddDownTask({.Url = url, .Category = category, .FileName = file});
}

class TaskAddRecord : public TaskFlowTest {};

// One request and the record it should give. The expected fileName is compared with both FileName
// and RenameText, while UserFileName must hold just the name the caller gave, empty if none.
struct NameCase {
  const char* what;
  const char* url;
  const char* category;
  const char* fileArg;
  bool siteSubFolder;
  // expected; folder "@" stands for the download folder
  const char* sourceUrl;
  // In the cases below 0 goes with http, 1 with ftp and 7 with rtmp; -1 means that no protocol was
  // recognised.
  int32_t protocol;
  const char* fileName;
  const char* saveFolder;
  // The save folder, then the host and folders of the address if siteSubFolder is set, then the
  // name. The host part shows up only here: saveFolder stays "@" even for "@h/music/live/a.mp3".
  const char* localPath;
};

TEST_F(TaskAddRecord, NamesFoldersAndPathsFromTheAddress) {
  // Escapes are treated differently in the address, the name and the folders. %20 is decoded in
  // the stored address, but %3A and %3F stay there. In a file name the colon and question mark are
  // dropped, so a%3Ab%3F.bin gives ab.bin. In a folder the colon becomes an underscore, so d%3Ae
  // gives d_e, and 100%25 gives 100%.
  const NameCase cases[] = {
      {"plain http", "http://h/dir/a.mp3", "", "", false, "http://h/dir/a.mp3", 0, "a.mp3", "@",
       "@a.mp3"},
      {"leading blanks: trimmed address, protocol of the untrimmed one", "  http://h/a%20b.mp3",
       "", "", false, "http://h/a b.mp3", -1, "a b.mp3", "@", "@a b.mp3"},
      {"site sub-folder", "http://h/music/live/a.mp3", "", "", true, "http://h/music/live/a.mp3", 0,
       "a.mp3", "@", "@h/music/live/a.mp3"},
      {"given file name", "ftp://h/d/x.zip", "", "mine.zip", false, "ftp://h/d/x.zip", 1,
       "mine.zip", "@", "@mine.zip"},
      {"category 18 keeps no folder", "http://h/a.mp3", "18", "", false, "http://h/a.mp3", 0,
       "a.mp3", "", "a.mp3"},
      {"folder address gets the default name", "http://h/dir/", "", "", false, "http://h/dir/", 0,
       "data", "@", "@data"},
      {"escapes of reserved characters stay in the address and are characters of the name",
       "http://h/a%3Ab%3F.bin", "", "", false, "http://h/a%3Ab%3F.bin", 0, "ab.bin", "@", "@ab.bin"},
      {"escaped folders and name under the site sub-folder", "ftp://h/d%3Ae/100%25/q%3Aw%3F.bin",
       "", "", true, "ftp://h/d%3Ae/100%25/q%3Aw%3F.bin", 1, "qw.bin", "@", "@h/d_e/100%/qw.bin"},
      {"decorated rtmp: name from the play path",
       "rtmp://h/app<playpath>mp4:dir/clip.mp4 <swfUrl>http://p/s.swf <pageUrl>http://p/w", "",
       "", false,
       "rtmp://h/app<playpath>mp4:dir/clip.mp4 <swfUrl>http://p/s.swf <pageUrl>http://p/w", 7,
       "clip.mp4", "@", "@clip.mp4"},
      {"decorated rtmp with the play path after the page address",
       "rtmp://h/app <pageUrl>http://p/w<playpath>clip.mp4", "", "", false,
       "rtmp://h/app <pageUrl>http://p/w<playpath>clip.mp4", 7, "media.flv", "@", "@media.flv"},
      {"decorated rtmp with the play path after the player address",
       "rtmp://h/app <swfUrl>http://p/s.swf<playpath>clip.mp4", "", "", false,
       "rtmp://h/app <swfUrl>http://p/s.swf<playpath>clip.mp4", 7, "media.flv", "@",
       "@media.flv"},
      {"only rtmp has decorations: an http name holding <playpath> stays whole",
       "http://h/d/a<playpath>b.mp3", "", "", true, "http://h/d/a<playpath>b.mp3", 0, "aplaypathb.mp3",
       "@", "@h/d/aplaypathb.mp3"},
      {"only rtmp has decorations: an ftp name holding <playpath> stays whole",
       "ftp://h/d/a<playpath>b%3Bc.mp3", "", "", true, "ftp://h/d/a<playpath>b%3Bc.mp3", 1,
       "aplaypathb;c.mp3", "@", "@h/d/aplaypathb;c.mp3"},
      {"a name is never hidden", "http://h/.38%20Special.mp3", "", "", false, "http://h/.38 Special.mp3", 0,
       "38 Special.mp3", "@", "@38 Special.mp3"},
  };
  // Only a leading "@" is replaced, so the empty folder and bare name of the category 18 case pass
  // unchanged. DownloadFolder ends in a slash, which is why "@a.mp3" has none.
  auto expand = [&](const char* s) {
    std::string r = s;
    if (!r.empty() && r[0] == '@') r = DownloadFolder + r.substr(1);
    return r;
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    CreatelocalfolderrefertoURL = c.siteSubFolder;
    ASSERT_TRUE(AddPlain(c.url, c.category, c.fileArg));
    // The cases share one table and add to it, so the record of the current case is the last one.
    const DownTaskInfo* t = TaskAt(DownTaskQuan.load());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->SourceURL, c.sourceUrl);
    EXPECT_EQ(t->UrlProtocol, c.protocol);
    EXPECT_EQ(t->FileName, c.fileName);
    EXPECT_EQ(t->RenameText, c.fileName);
    EXPECT_EQ(t->UserFileName, c.fileArg);
    EXPECT_EQ(t->SaveFolder, expand(c.saveFolder));
    EXPECT_EQ(t->LocalPath, expand(c.localPath));
    EXPECT_EQ(t->SiteSubFolder, c.siteSubFolder ? 1 : 0);
    EXPECT_NE(t->LocalPath.back(), '/');
    EXPECT_EQ(t->StreamKind, c.protocol == prRtmp ? StreamKindValues::Rtmp : StreamKindValues::Mp3Stream);
    EXPECT_EQ(t->State, 0);
  }
}

// A stream address starts with the kind its driver needs; other addresses start as MP3 streams
// for the engine to judge, and a kind the caller names wins.
TEST_F(TaskAddRecord, StreamKindComesFromTheAddress) {
  struct KindCase {
    std::string url;
    // -1 leaves the choice to the address; another value is taken as it is, even against the
    // extension, as in the rtsp .mov case asked for as WindowsMedia.
    int16_t asked;
    uint8_t kind;
  };
  // The rtmp variants and pnm are settled by the protocol alone. For rtsp the extension decides,
  // without regard to case or a query: b.QT and c.mp4?x=1 are QuickTime, .rm, .ra and .rmvb are
  // RealMedia, and no extension means WindowsMedia. Under http and ftp the extension changes
  // nothing.
  const KindCase cases[] = {
      {"rtsp://h/a.mov", -1, StreamKindValues::QuickTime},
      {"RTSP://h/dir/b.QT", -1, StreamKindValues::QuickTime},
      {"rtsp://h/c.mp4?x=1", -1, StreamKindValues::QuickTime},
      {"rtmp://h/app/clip", -1, StreamKindValues::Rtmp},
      {"rtmpt://h/app<playpath>mp4:clip.mp4", -1, StreamKindValues::Rtmp},
      {"rtmpe://h:1936/app/x", -1, StreamKindValues::Rtmp},
      {"rtsp://h/a.rm", -1, StreamKindValues::RealMedia},
      {"rtsp://h/a.ra", -1, StreamKindValues::RealMedia},
      {"rtsp://h/a.rmvb", -1, StreamKindValues::RealMedia},
      {"pnm://h/a.ra", -1, StreamKindValues::RealMedia},
      {"pnm://h/live", -1, StreamKindValues::RealMedia},
      {"mms://h/a.wmv", -1, StreamKindValues::WindowsMedia},
      {"rtsp://h/live", -1, StreamKindValues::WindowsMedia},
      {"http://h/a.mov", -1, StreamKindValues::Mp3Stream},
      {"http://h/a.rm", -1, StreamKindValues::Mp3Stream},
      {"ftp://h/a.wmv", -1, StreamKindValues::Mp3Stream},
      {"rtsp://h/a.mov", StreamKindValues::WindowsMedia, StreamKindValues::WindowsMedia},
      {"http://h/a.flv", StreamKindValues::GeneralFile, StreamKindValues::GeneralFile},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(AddDownTask({.Url = c.url, .StreamKind = c.asked}));
    EXPECT_EQ(TaskAt(DownTaskQuan.load())->StreamKind, c.kind);
  }
}

TEST_F(TaskAddRecord, FixedValuesOfEveryNewTask) {
  // The clock is held still so that TaskTime can be compared as text; one-digit values also show
  // the padding, 5:6:7 becoming 05:06:07.
  FixClock(2011, 3, 4, 5, 6, 7);
  ASSERT_TRUE(AddPlain("mms://h/live.wmv"));
  // Designated initializers must follow the order in which the members are declared, so these
  // lines cannot be rearranged freely. Values such as 77, -5, 3 and 99 differ from one another, so
  // two swapped fields would show below.
  ASSERT_TRUE(AddDownTask({.RecordFlag = 1,
                           .CaptureID = 77,
                           .IsLive = 1,
                           .Url = "rtsp://h/a.rm",
                           .Category = "17",
                           .Comment = "note",
                           .Number = -5,
                           .PodcastItem = 3,
                           .ScheduleMark = 1,
                           .StopAtEnd = 1,
                           .CallerValue = 99,
                           .ClipRange = 1,
                           .ClipStart = 1000,
                           .ClipEnd = 2000,
                           .UserAgent = "UA",
                           .Referer = "http://ref/",
                           .Cookie = "c=1",
                           .FileName = "x.rm"}));
  const DownTaskInfo* a = TaskAt(1);
  const DownTaskInfo* b = TaskAt(2);
  EXPECT_EQ(DownTaskQuan.load(), 2);
  EXPECT_EQ(SelTaskNo.load(), 2);
  EXPECT_EQ(AddedTaskQuan.load(), 2);
  EXPECT_EQ(a->TaskID, 1);
  EXPECT_EQ(b->TaskID, 2);
  EXPECT_EQ(b->SeqNo, a->SeqNo + 1);
  EXPECT_EQ(a->StreamKind, StreamKindValues::WindowsMedia);
  EXPECT_EQ(b->StreamKind, StreamKindValues::RealMedia);
  for (const DownTaskInfo* t : {a, b}) {
    EXPECT_EQ(t->SplitTagSongs, 1);
    EXPECT_EQ(t->OptimalImageQuality, 1);
    EXPECT_EQ(t->StreamSet, 1);
    EXPECT_EQ(t->StreamSetNo, 1);
    EXPECT_EQ(t->ConvertState, -1);
    EXPECT_EQ(t->Resumable, 1);
    EXPECT_EQ(t->RedirectProtocol, -1);
    EXPECT_EQ(t->TaskTime, "2011-03-04 05:06:07");
    EXPECT_EQ(t->PimDownLogs.size(), static_cast<size_t>(t->PimsQuan));
  }
  // The first task named no category and gets "30"; the second keeps its "17".
  EXPECT_EQ(a->CategoryKey, "30");
  EXPECT_EQ(a->ReadStream().CallerValue, 0);
  EXPECT_EQ(b->CategoryKey, "17");
  EXPECT_EQ(b->ReadStream().CallerValue, 99);
  EXPECT_EQ(b->ReadStream().RecordFlag, 1);
  EXPECT_EQ(b->ReadStream().CaptureID, 77);
  EXPECT_EQ(b->ReadStream().IsLive, 1);
  EXPECT_EQ(b->Comment, "note");
  EXPECT_EQ(b->ReadStream().ParamInt64, -5);
  EXPECT_EQ(b->ReadPodcast().PodcastItemNo, 3);
  EXPECT_EQ(b->ReadStream().ScheRecState, 1);
  EXPECT_EQ(b->ReadStream().StopAtScheEnd, 1);
  EXPECT_EQ(b->ReadStream().ClipRange, 1);
  EXPECT_EQ(b->ReadStream().ClipStart, 1000);
  EXPECT_EQ(b->ReadStream().ClipEnd, 2000);
  EXPECT_EQ(b->Headers().UserAgent, "UA");
  EXPECT_EQ(b->Headers().Referer, "http://ref/");
  EXPECT_EQ(b->Headers().Cookie, "c=1");
  EXPECT_EQ(b->FileName, "x.rm");
  // The view is asked to refresh once per add, with the number of the task just added.
  EXPECT_EQ(taskView.refreshed, (std::vector<int32_t>{1, 2}));
}

// A plain add leaves every part and list a recording or a running task uses unmade.
TEST_F(TaskAddRecord, APlainAddMakesNoPart) {
  ASSERT_TRUE(AddPlain("http://h/dir/a.bin"));
  ASSERT_TRUE(AddPlain("mms://h/live.wmv"));
  for (const int32_t n : {1, 2}) {
    const DownTaskInfo* t = TaskAt(n);
    SCOPED_TRACE(t->SourceURL);
    // These questions come before the test touches a part in another way, so a part that is made
    // can only have been made by the add.
    EXPECT_FALSE(t->Segments.Made());
    EXPECT_FALSE(t->Mirrors.Made());
    EXPECT_FALSE(t->FirstTimes.Made());
    EXPECT_FALSE(t->AsfMade() || t->Set2Made() || t->IcyMade() || t->LibsMade() || t->RealMade() ||
                 t->PartFilesMade() || t->SdpMade() || t->HeadersMade() || t->LoginMade() ||
                 t->PodcastMade() || t->StreamMade() || t->ProgressMade() || t->ReplyMade());
    // The connection logs are not put off like the parts above: there is one for each connection
    // from the start.
    EXPECT_EQ(t->PimDownLogs.size(), static_cast<size_t>(t->PimsQuan));
  }
}

class TaskAddConnections : public TaskFlowTest {
 protected:
  // Registers a host with its own number of connections per file, which takes the place of the
  // default for addresses on that host.
  void AddSite(const std::string& host, int32_t limit) {
    TQKSiteInfo s;
    s.SiteURL = host;
    s.SiteLogin = 1;
    s.SiteUnlimitedThrds = 1;
    s.SiteNumberOfThrdsEachFile = limit;
    SiteInfos.Append(s);
  }
};

TEST_F(TaskAddConnections, CountsAndTheirSources) {
  AddSite("limited.example", 3);
  // Shows how the count is settled. The default is 2; a site entry replaces it with 3, its host
  // matched without regard to case; MaxDownTaskLimit then cuts that to 1 when the limit is 1; and
  // ?auth= in the address gives 1 over both the site entry and the default.
  struct Case {
    const char* what;
    const char* url;
    int32_t maxLimit;
    int32_t want;
  } cases[] = {
      {"default", "http://other.example/a", 5, 2},
      {"site entry", "http://LIMITED.example/a", 5, 3},
      {"site entry capped by the limit", "http://limited.example/a", 1, 1},
      {"?auth= always one", "http://limited.example/a?auth=xyz", 5, 1},
      {"?auth= over the default", "http://other.example/a?auth=xyz", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaxDownTaskLimit = c.maxLimit;
    ASSERT_TRUE(AddPlain(c.url));
    const DownTaskInfo* t = TaskAt(DownTaskQuan.load());
    EXPECT_EQ(t->PimsQuan, c.want);
    EXPECT_EQ(t->PimDownLogs.size(), static_cast<size_t>(c.want));
  }
}

TEST_F(TaskAddConnections, ChildTakesParentsLoginKindAndCountButItsSiteFirst) {
  AddSite("limited.example", 3);
  Defaultauthentication = 1;
  DefaultAuthName = "def";
  DefaultAuthPassword = "defpw";
  AutoDownloadRAMURLs = false;
  ASSERT_TRUE(AddPlain("http://parent.example/list.asx"));
  DownTaskInfo* p = TaskAt(1);
  EXPECT_EQ(p->Login().UseLogin, 1);
  EXPECT_EQ(p->Login().LoginUser, "def");
  EXPECT_EQ(p->Login().LoginPassword, "defpw");
  EXPECT_EQ(p->AutoDownloadUrls, 0);
  // The parent is changed after its own add, so that values copied from it (4, "pu", "pp") can be
  // told from the defaults it started with ("def", "defpw"). Its pointer is read again after two
  // more adds, so the test needs records to stay in place as the table grows.
  p->PimsQuan = 4;
  p->Login().UseLogin = 1;
  p->Login().LoginUser = "pu";
  p->Login().LoginPassword = "pp";

  ASSERT_TRUE(AddDownTask({.TaskKind = 2, .Url = "http://other.example/a.mp3", .ParentNo = 1}));
  ASSERT_TRUE(AddDownTask({.Url = "http://limited.example/b.mp3", .ParentNo = 1}));
  const DownTaskInfo* c1 = TaskAt(2);
  const DownTaskInfo* c2 = TaskAt(3);
  // The first child has no site entry and takes the parent's 4. The second takes its site's 3
  // instead, yet its login is still the parent's, as the loop below checks.
  EXPECT_EQ(c1->PimsQuan, 4);
  EXPECT_EQ(c2->PimsQuan, 3);
  for (const DownTaskInfo* c : {c1, c2}) {
    EXPECT_EQ(c->ParentID, p->TaskID);
    EXPECT_EQ(c->TaskKind, 0);  // the parent's kind, not the argument
    EXPECT_EQ(c->Login().LoginUser, "pu");
    EXPECT_EQ(c->Login().LoginPassword, "pp");
    EXPECT_EQ(c->Login().UseLogin, 1);
  }
}

TEST_F(TaskAddConnections, ParentNumberPastTheTableIsNoParent) {
  // The table is empty, so the new task itself becomes number 1. Looking up the parent after the
  // record is appended would make the task its own parent.
  ASSERT_TRUE(AddDownTask({.Url = "http://h/a.mp3", .ParentNo = 1}));
  const DownTaskInfo* t = TaskAt(1);
  EXPECT_EQ(t->ParentID, 0);
  EXPECT_EQ(t->PimsQuan, 2);
}

class TaskAddStation : public TaskFlowTest {
 protected:
  // The id is what a category key names, not the returned entry number: below, "!5" means the
  // station at entry 1. The times cross midnight, with LBEndDayOffset putting the end on the next
  // day.
  int32_t AddStation(int32_t id, const std::string& url, const std::string& fileName,
                     int32_t pims = 3) {
    TLiveBroadcaseInfo s;
    s.LBKind = 1;
    s.LBID = id;
    s.LBURL = url;
    s.LBFileName = fileName;
    s.LBPimsQuan = pims;
    s.LBSaveFolder = DownloadFolder + "radio/";
    s.LBStartTime = "21:30:00";
    s.LBEndTime = "01:15:00";
    s.LBEndDayOffset = 1;
    s.LBLogin = 1;
    s.LBUser = "su";
    s.LBPassword = "sp";
    s.LBStreamKind = StreamKindValues::WindowsMedia;
    return AppendLiveBroadcast(s);
  }
};

TEST_F(TaskAddStation, MissingOrMalformedStationAddsNothing) {
  AddStation(5, "http://h/live", "");
  // An id that no station has, an id that is not a number, and no id at all.
  for (const char* key : {"!6", "!x", "!"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(AddPlain("http://h/live", key));
    EXPECT_EQ(DownTaskQuan.load(), 0);
    EXPECT_EQ(AddedTaskQuan.load(), 0);
  }
  // The row stays in the table, but state 3 hides it from the lookup, so the key that named it now
  // fails like an unknown one.
  LiveBroadcast(1)->LBState = 3;  // deleted
  EXPECT_FALSE(AddPlain("http://h/live", "!5"));
  EXPECT_EQ(DownTaskQuan.load(), 0);
}

TEST_F(TaskAddStation, RecordingTakesTheStationsSettings) {
  // On 31 December 2010 an end offset of one day has to change day, month and year together,
  // giving 20110101.
  FixClock(2010, 12, 31, 20, 0, 0);
  AddStation(5, "mms://radio.example/live", "");
  AddStation(6, "http://h/x", "fixed.mp3", 0);
  SelLiveBroadcaseKey = "!5";
  ASSERT_TRUE(AddDownTask({.Url = "mms://radio.example/live", .Category = "!5"}));
  const DownTaskInfo* t = TaskAt(1);
  EXPECT_EQ(t->CategoryKey, "!5");
  EXPECT_EQ(t->Podcast().ScheStartTime, "21:30:00");
  EXPECT_EQ(t->Podcast().ScheEndDate, "20110101");  // next day, across the year
  EXPECT_EQ(t->Podcast().ScheEndTime, "01:15:00");
  // This station has no file name of its own, so the last part of the address is used; station 6
  // below keeps its "fixed.mp3".
  EXPECT_EQ(t->FileName, "live");
  EXPECT_EQ(t->RenameText, "live");
  EXPECT_EQ(t->SaveFolder, DownloadFolder + "radio/");
  EXPECT_EQ(t->SiteSubFolder, 1);
  EXPECT_EQ(t->LocalPath, DownloadFolder + "radio/radio.example/live");
  EXPECT_EQ(t->PimsQuan, 3);
  EXPECT_EQ(t->Login().UseLogin, 1);
  EXPECT_EQ(t->Login().LoginUser, "su");
  EXPECT_EQ(t->Login().LoginPassword, "sp");
  EXPECT_EQ(t->AutoDownloadUrls, 1);
  EXPECT_EQ(t->ParentID, 0);
  EXPECT_EQ(t->StreamKind, StreamKindValues::WindowsMedia);  // the station's
  // Adding the recording also changes the station's row, so the state is looked up again in the
  // station table and not in the task.
  EXPECT_EQ(LiveBroadcast(1)->LBState, 5);
  EXPECT_TRUE(view.Saw("AddStationRecordRow 1"));

  // Another station while station 5 is selected: no row in 5's list; a station without
  // connections still gives its recording one.
  ASSERT_TRUE(AddDownTask({.Url = "http://h/x", .Category = "!6"}));
  const DownTaskInfo* u = TaskAt(2);
  EXPECT_EQ(u->FileName, "fixed.mp3");
  EXPECT_EQ(u->PimsQuan, 1);
  EXPECT_FALSE(view.Saw("AddStationRecordRow 2"));
  EXPECT_EQ(LiveBroadcast(2)->LBState, 5);
}

class TaskAddPodcast : public TaskFlowTest {
 protected:
  // A subscription with one episode; returns its task number.
  int32_t AddSubscription(bool byTitle, bool withDate, const std::string& date) {
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so does not
    // compile in a function that returns a number.
    EXPECT_TRUE(AddPlain("http://feeds.example/show.xml", "16"));
    int32_t n = DownTaskQuan.load();
    DownTaskInfo* s = TaskAt(n);
    // Has no slash at the end; the expected folders below show that the add supplies one before
    // the show's own folder.
    s->SaveFolder = DownloadFolder + "pod";
    s->Podcast().EpisodeTitle = "My Show: Daily";
    s->Podcast().RenameByTitle = byTitle;
    s->Podcast().AddReleaseDate = withDate;
    TPodcastItemInfo e;
    e.ItemTitle = "A/B";
    e.PubDateText = date;
    e.EnclosureURL = "http://media.example/files/ep1.mp3";
    s->Podcast().PodcastItems.push_back(e);
    // The count is kept beside the vector and not worked out from it, so both have to be set for
    // the episode to be seen.
    s->Podcast().PodcastItemQuan = 1;
    return n;
  }
  // The item number starts at 1, so item 1 is PodcastItems[0]. The category "16" is the same as
  // the subscription's, and ParentNo carries the subscription's task number.
  bool AddEpisode(int32_t sub, int32_t item) {
    return AddDownTask({.Url = "http://media.example/files/ep1.mp3",
                        .Category = "16",
                        .ParentNo = sub,
                        .StartNow = true,
                        .PodcastItem = item});
  }
};

TEST_F(TaskAddPodcast, EpisodeNamedByTitleAndDate) {
  int32_t sub = AddSubscription(true, true, "Mon, 01 Jan 2007 10:00:00 GMT");
  ASSERT_TRUE(AddEpisode(sub, 1));
  const int32_t n = DownTaskQuan.load();
  const DownTaskInfo* t = TaskAt(n);
  const DownTaskInfo* s = TaskAt(sub);
  // Built from the title, the date and the extension of the address. The slash in "A/B" becomes a
  // dash; the date loses everything up to its comma, "Mon,", and its blanks and colons become
  // dashes. In the folder name the colon and blank of "Show: Daily" give a single dash.
  EXPECT_EQ(t->FileName, "A-B-01-Jan-2007-10-00-00-GMT.mp3");
  // Left empty for an episode named this way, unlike an ordinary add, where it equals FileName.
  EXPECT_EQ(t->RenameText, "");
  EXPECT_EQ(t->SaveFolder, DownloadFolder + "pod/My-Show-Daily/");
  EXPECT_EQ(t->LocalPath, DownloadFolder + "pod/My-Show-Daily/A-B-01-Jan-2007-10-00-00-GMT.mp3");
  EXPECT_EQ(t->Podcast().EpisodeTitle, "A/B");
  EXPECT_EQ(t->Podcast().EpisodeDate, "Mon, 01 Jan 2007 10:00:00 GMT");
  EXPECT_EQ(t->ReadPodcast().PodcastTaskID, s->TaskID);
  EXPECT_EQ(t->ReadPodcast().PodcastItemNo, 1);
  EXPECT_EQ(t->ParentID, 0);  // an episode is no child of its subscription
  const TPodcastItemInfo& e = s->Podcast().PodcastItems[0];
  // The link runs both ways: the task holds the subscription's id and the item number, and the
  // episode holds the task's id and its number in the table.
  EXPECT_EQ(e.ItemTaskID, t->TaskID);
  EXPECT_EQ(e.ItemTaskIndex, n);
  EXPECT_EQ(e.ItemState, 1);
}

TEST_F(TaskAddPodcast, NamingOptionsAndDateForms) {
  struct Case {
    const char* what;
    bool byTitle, withDate;
    const char* date;
    const char* want;
  } cases[] = {
      {"both off: name from the address", false, false, "Mon, 01 Jan 2007", "ep1.mp3"},
      {"date without comma: all of it", false, true, "2007-01-01 10:00", "2007-01-01-10-00.mp3"},
      {"title only", true, false, "Mon, 01 Jan 2007", "A-B.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t sub = AddSubscription(c.byTitle, c.withDate, c.date);
    ASSERT_TRUE(AddEpisode(sub, 1));
    const DownTaskInfo* t = TaskAt(DownTaskQuan.load());
    EXPECT_EQ(t->FileName, c.want);
    EXPECT_EQ(t->SaveFolder, DownloadFolder + "pod/My-Show-Daily/");
  }
}

TEST_F(TaskAddPodcast, ItemIndexOutsideTheEpisodesTouchesNoEpisode) {
  int32_t sub = AddSubscription(true, true, "Mon, 01 Jan 2007");
  // The subscription has one episode, so only 1 is in range. The add still succeeds and keeps the
  // link to the subscription, but the name falls back on the address and the episode's row stays
  // unmarked.
  for (int32_t item : {0, 2, -1}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(AddEpisode(sub, item));
    const DownTaskInfo* t = TaskAt(DownTaskQuan.load());
    EXPECT_EQ(t->Podcast().EpisodeTitle, "");
    EXPECT_EQ(t->FileName, "ep1.mp3");
    EXPECT_EQ(t->ReadPodcast().PodcastTaskID, TaskAt(sub)->TaskID);
  }
  EXPECT_EQ(TaskAt(sub)->Podcast().PodcastItems[0].ItemTaskIndex, 0);
  EXPECT_EQ(TaskAt(sub)->Podcast().PodcastItems[0].ItemState, 0);
}

class TaskAddQueue : public TaskFlowTest {
 protected:
  bool AddQueued(const std::string& url, int32_t pos, int32_t parent = 0) {
    return AddDownTask({.Url = url, .ParentNo = parent, .QueuePos = pos, .StartNow = true});
  }
};

TEST_F(TaskAddQueue, StartNowQueuesAndAsksForTheQueuePump) {
  ASSERT_TRUE(AddQueued("http://h/1", 0));
  ASSERT_TRUE(AddQueued("http://h/2", 0));
  ASSERT_TRUE(AddQueued("http://h/3", 1));   // head
  ASSERT_TRUE(AddQueued("http://h/4", 3));   // third place
  ASSERT_TRUE(AddQueued("http://h/5", 99));  // past the end: last
  // Position 0 appends and others count from 1. The list grows as 1; 1 2; 3 1 2; 3 1 4 2; and
  // position 99, past the end, puts task 5 last.
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{"3", "1", "4", "2", "5"}));
  EXPECT_EQ(WaitingTaskQuan.load(), 5);
  for (int32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(TaskAt(n)->State, 6);
    EXPECT_EQ(TaskAt(n)->StatusText, "Waiting ... ");
  }
  auto msgs = Posted(WM_STARTQUEUEDTASKS);
  // One message for each add; they are not merged even while earlier ones are still waiting.
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[0].WParam, 0);
  EXPECT_EQ(msgs[0].LParam, 0);
}

TEST_F(TaskAddQueue, TasksThatStayStopped) {
  RButDefaultDown = 0;
  ASSERT_TRUE(AddQueued("http://h/manual", 0));
  // Switched back on, so that the tasks below stay stopped for their own reasons and not because
  // of this setting. This next one is simply not asked to start.
  RButDefaultDown = 1;
  ASSERT_TRUE(AddPlain("http://h/not-now"));
  // Children of a media check (kind 2) and of a re-fetch copy (kind 1) are never queued.
  ASSERT_TRUE(AddDownTask({.TaskKind = 2,
                           .Url = "http://h/check",
                           .Category = "30",
                           .Comment = "Check Media Infomation",
                           .QueuePos = 1,
                           .StartNow = true}));
  const int32_t check = DownTaskQuan.load();
  ASSERT_TRUE(AddQueued("http://h/child-of-check", 0, check));
  // Set by hand on a task already in the table, so that the next add finds a parent of kind 1.
  TaskAt(1)->TaskKind = 1;
  ASSERT_TRUE(AddQueued("http://h/child-of-copy", 0, 1));
  EXPECT_EQ(TaskAt(1)->State, 0);
  EXPECT_EQ(TaskAt(2)->State, 0);
  EXPECT_EQ(TaskAt(check)->State, 6);  // the check itself is queued at the head
  EXPECT_EQ(TaskAt(4)->State, 0);
  EXPECT_EQ(TaskAt(5)->State, 0);
  // Five tasks were added but only the check waits, which also accounts for the single message
  // below.
  EXPECT_EQ(WaitingTasks.Snapshot(), (std::vector<std::string>{std::to_string(check)}));
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
}

TEST_F(TaskAddQueue, CaptureRecordingRunsAtOnce) {
  ASSERT_TRUE(AddDownTask(
      {.RecordFlag = 4, .CaptureID = 12, .IsLive = 1, .Url = "rtmp://h/app<playpath>clip", .FileName = "clip.flv"}));
  const DownTaskInfo* t = TaskAt(1);
  // A capture skips the waiting list: it goes straight to state 1 and posts no message to start
  // queued tasks.
  EXPECT_EQ(t->State, 1);
  EXPECT_EQ(t->StatusText, "Recording ... ");
  EXPECT_EQ(RunningTasks.Snapshot(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(CaptureRecQuan.load(), 1);
  EXPECT_EQ(t->Libs().CaptureCancelProc, nullptr);  // the capture library is never loaded
  // It is listed in RunningTasks but counted in CaptureRecQuan alone, so the two running figures
  // differ by design of the add.
  EXPECT_EQ(RunningTaskQuan.load(), 0);
  EXPECT_TRUE(Posted(WM_STARTQUEUEDTASKS).empty());
}

TEST_F(TaskAddQueue, MediaCheckMarksTheChecker) {
  ASSERT_TRUE(AddDownTask({.TaskKind = 2,
                           .Url = "mms://h/a",
                           .Category = "30",
                           .Comment = "Check Media Infomation",
                           .QueuePos = 1,
                           .StartNow = true}));
  EXPECT_EQ(CheckerTaskNo.load(), 1);
  EXPECT_EQ(TaskAt(1)->TaskKind, 2);
  EXPECT_TRUE(view.Saw("EnableCheckerButton"));
}

// A check keeps what it fetches in a new folder of its own under the temporary folder, never
// in the save folder or a site folder there, and reads over one connection.
TEST_F(TaskAddConnections, ACheckKeepsItsDataInAFolderOfItsOwn) {
  // The folder and the site setting are globals; both are changed for this test and put back at
  // its end.
  const std::string temp = TempFolder;
  TempFolder = sqtest::MakeTempDir("checks") + "/";
  CreatelocalfolderrefertoURL = true;
  MaxDownTaskLimit = 5;
  AddSite("limited.example", 3);
  std::vector<std::string> folders;
  // The same address twice, so a folder named after the address alone would be shared and fail the
  // comparison below.
  for (const char* url : {"http://limited.example/list/show.ram", "http://limited.example/list/show.ram"}) {
    ASSERT_TRUE(AddDownTask({.TaskKind = 2, .Url = url, .Category = "30"}));
    const DownTaskInfo* t = TaskAt(DownTaskQuan.load());
    const std::string folder = t->SaveFolder;
    ASSERT_EQ(folder.rfind(TempFolder + "sonorquill-check-", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(t->LocalPath, folder + "show.ram");
    EXPECT_EQ(t->SiteSubFolder, 0);
    // The site entry gives 3 connections and the limit allows 5, so the 1 comes from the task
    // being a check.
    EXPECT_EQ(t->PimsQuan, 1);
    EXPECT_EQ(t->PimDownLogs.size(), 1u);
    folders.push_back(folder);
  }
  EXPECT_NE(folders[0], folders[1]);
  // A task of the same address that is no check keeps the save folder and its settings.
  ASSERT_TRUE(AddPlain("http://limited.example/list/show.ram"));
  EXPECT_EQ(TaskAt(DownTaskQuan.load())->LocalPath, DownloadFolder + "limited.example/list/show.ram");
  EXPECT_EQ(TaskAt(DownTaskQuan.load())->PimsQuan, 3);
  // The add makes the folders on disk, so each must be removed explicitly; the loop after it
  // confirms that they are gone.
  for (const std::string& f : folders) RemoveCheckFolder(f);
  for (const std::string& f : folders) EXPECT_FALSE(std::filesystem::exists(f));
  CreatelocalfolderrefertoURL = false;
  TempFolder = temp;
}

TEST_F(TaskAddQueue, FromAWorkerUnderTheLockViewRequestsWaitForTheMainThread) {
  std::thread worker([] {
    // The worker holds the task lock for the whole add. A view request that waited here for the
    // main thread could block if that thread wanted the same lock, so the request has to be
    // queued.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    AddDownTask({.TaskKind = 2, .Url = "mms://h/a", .Category = "30", .StartNow = true});
  });
  // The join comes before the checks, so they see the finished add and do not race with it.
  worker.join();
  EXPECT_EQ(DownTaskQuan.load(), 1);
  EXPECT_FALSE(view.Saw("EnableCheckerButton"));  // not run on the worker
  // Runs the queued requests on this thread; only now may the button request reach the view.
  MainWindowQueue::Instance().Drain();
  EXPECT_TRUE(view.Saw("EnableCheckerButton"));
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS).size(), 1u);
}

}  // namespace
