#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "actions/add_task.h"
#include "actions/start_stop.h"
#include "app/tasks/add_task_form.h"
#include "app/tasks/add_task_openers.h"
#include "app/shell/address_intake.h"
#include "app/shell/display_options.h"
#include "app/shell/main_window_globals.h"
#include "platform/ascii_text.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "tasks/categories.h"
#include "tasks/options.h"
#include "tasks/pending_addresses.h"
#include "tasks/safe_base_name.h"
#include "tasks/settings_file.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "task_clock_fix.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

TAddTaskClock Clock() {
  TAddTaskClock c;
  c.Year = 2026, c.Month = 3, c.Day = 5;
  c.NowMs = (10 * 3600 + 20 * 60 + 30) * 1000LL;
  return c;
}

DownTaskInfo Copy(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  return *TaskAtLocked(n);
}

class AddTaskFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDefaultOptions();
    MakeBuiltinCategories();
    DownTasks.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks, &ScheduledTasks}) l->Clear();
    for (auto* c : {&WaitingTaskQuan, &ErrorTaskQuan, &ScheduledTaskQuan, &AddedTaskQuan}) c->store(0);
    NotifyWinInfos.clear();
    NotifyWinInfoQuan = 0;
    CmdLineListFile.clear();
    RecentFolders.clear();
    CurViewPage = 0;
    folder_ = sqtest::MakeTempDir("add") + "/";
    DefaultDownToPath = folder_;
    DefaultPimsQuan = 2;
    posted_.clear();
    informed_.clear();
    asked_.clear();
    list_changed_ = 0;
    answer_ = true;
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
    q.SetHandler([this](const TMessage& m) {
      posted_.push_back(m.Msg);
      return int64_t{0};
    });
    actions_.Inform = [this](const std::string& t) { informed_.push_back(t); };
    actions_.AskYesNo = [this](const std::string& t) {
      asked_.push_back(t);
      return answer_;
    };
    actions_.SendTaskListChanged = [this] { ++list_changed_; };
  }
  void TearDown() override {
    MainWindowQueue::Instance().Reset();
    SetAddTaskDialogOpener(nullptr);
    DownTasks.Clear();
  }

  // A shown form of the mode the state asks for.
  TAddTaskForm Show(TAddTaskDialogState& s, const std::string& clip = {}) {
    TAddTaskForm f;
    std::string msg;
    AddTaskFormShow(s, f, Clock(), [clip] { return clip; }, msg);
    shown_message_ = msg;
    return f;
  }
  // The list page over these handed-over addresses.
  TAddTaskForm ShowList(TAddTaskDialogState& s, std::vector<NotifyWinInfo> addresses) {
    NotifyWinInfos = std::move(addresses);
    NotifyWinInfoQuan = static_cast<int32_t>(NotifyWinInfos.size());
    s.AddMode = 2;
    return Show(s);
  }
  size_t Posted(uint32_t msg) {
    MainWindowQueue::Instance().Drain();
    size_t n = 0;
    for (uint32_t m : posted_) n += m == msg ? 1 : 0;
    return n;
  }
  // A stopped task made by the dialog, for the properties tests.
  int32_t AddStopped(const std::string& url) {
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s, url);
    TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
    EXPECT_TRUE(r.Close) << r.Message;
    return r.FirstTaskNo;
  }

  std::string folder_;
  TAddTaskOkActions actions_;
  std::vector<uint32_t> posted_;
  std::vector<std::string> informed_, asked_;
  bool answer_ = true;
  int list_changed_ = 0;
  std::string shown_message_;
};

// Single address: the form as a user leaves it, and the record the dialog appends.
TEST_F(AddTaskFormTest, SingleAddFillsTheRecordByTheFieldTable) {
  struct Case {
    const char* name;
    std::function<void(TAddTaskDialogState&, TAddTaskForm&)> edit;
    std::function<void(const DownTaskInfo&)> check;
  } cases[] = {
      {"plain http, stopped",
       [](TAddTaskDialogState&, TAddTaskForm& f) {
         f.AtOnce = false;
         f.Scheduler = false;
         f.Referer = "  http://ref/ ";
         f.Comment = "note";
       },
       [&](const DownTaskInfo& t) {
         EXPECT_EQ(t.SourceURL, "http://h.test/dir/song.mp3");
         EXPECT_EQ(t.UrlProtocol, 0);
         EXPECT_EQ(t.FileName, "song.mp3");
         EXPECT_EQ(t.RenameText, "song.mp3");
         EXPECT_EQ(t.UserFileName, "");
         EXPECT_EQ(t.LocalPath, folder_ + "song.mp3");
         EXPECT_EQ(t.State, StateValues::Stopped);
         EXPECT_EQ(t.Headers().Referer, "http://ref/");
         EXPECT_EQ(t.Comment, "note");
         EXPECT_EQ(t.CategoryKey, "30");
         EXPECT_EQ(t.PimsQuan, 2);
         EXPECT_EQ(t.PimDownLogs.size(), 2u);
         EXPECT_EQ(t.RedirectProtocol, -1);
         EXPECT_EQ(t.Resumable, 1);
         EXPECT_EQ(t.StreamSet, 1);
         EXPECT_EQ(t.StreamSetNo, 1);
         EXPECT_EQ(t.ScheTime, "");
         EXPECT_EQ(WaitingTasks.Count(), 0);
       }},
      {"download immediately queues it",
       [](TAddTaskDialogState&, TAddTaskForm& f) { f.AtOnce = true; },
       [](const DownTaskInfo& t) {
         EXPECT_EQ(t.State, StateValues::WaitingQueued);
         EXPECT_EQ(t.StatusText, "Waiting ... ");
         EXPECT_EQ(WaitingTasks.Snapshot(), std::vector<std::string>{"1"});
         EXPECT_EQ(WaitingTaskQuan.load(), 1);
       }},
      {"scheduled date with leading zeros",
       [](TAddTaskDialogState&, TAddTaskForm& f) {
         f.AtOnce = false;
         f.Scheduler = true;
       },
       [](const DownTaskInfo& t) {
         EXPECT_EQ(t.ScheTime, "20260305");
         EXPECT_EQ(t.State, StateValues::Stopped);
         EXPECT_EQ(ScheduledTaskQuan.load(), 1);
         EXPECT_EQ(ScheduledTasks.Snapshot(), std::vector<std::string>{"1"});
       }},
      {"flash video kind has one connection",
       [](TAddTaskDialogState&, TAddTaskForm& f) {
         f.StreamKind = 5;
         f.PimsQuan = 6;
       },
       [](const DownTaskInfo& t) {
         EXPECT_EQ(t.StreamKind, 5);
         EXPECT_EQ(t.PimsQuan, 1);
         EXPECT_EQ(t.PimDownLogs.size(), 1u);
       }},
      {"?auth= has one connection",
       [](TAddTaskDialogState&, TAddTaskForm& f) {
         f.DownURL = "http://h.test/a.mp3?auth=x";
         f.PimsQuan = 4;
       },
       [](const DownTaskInfo& t) { EXPECT_EQ(t.PimsQuan, 1); }},
      {"ftp folder",
       [](TAddTaskDialogState&, TAddTaskForm& f) { f.DownURL = "FTP://h.test/pub/"; },
       [&](const DownTaskInfo& t) {
         EXPECT_EQ(t.IsFolder, 1);
         EXPECT_EQ(t.UrlProtocol, 1);
         EXPECT_EQ(t.SiteSubFolder, 1);
       }},
      {"typed name with folder steps stays inside the folder",
       [](TAddTaskDialogState& s, TAddTaskForm& f) {
         f.SaveAsName = "../../x/..\\evil..mp3";
         s.NameTyped = 1;
       },
       [&](const DownTaskInfo& t) {
         EXPECT_EQ(t.FileName, "evil..mp3");
         EXPECT_EQ(t.UserFileName, "evil..mp3");
         EXPECT_EQ(t.LocalPath, folder_ + "evil..mp3");
       }},
      {"empty name takes the address's",
       [](TAddTaskDialogState&, TAddTaskForm& f) { f.SaveAsName = " "; },
       [&](const DownTaskInfo& t) { EXPECT_EQ(t.LocalPath, folder_ + "song.mp3"); }},
      {"login, agent, clip and mirrors",
       [](TAddTaskDialogState&, TAddTaskForm& f) {
         f.Authentication = true;
         f.AuthName = "u";
         f.AuthPassword = "p";
         f.UserAgent = " Agent/1 ";
         f.ClipRange = true;
         f.ClipFromMs = 61000;
         f.ClipToMs = 3723000;
         f.Mirrors = {"http://m1/a", "ftp://m2/a"};
       },
       [](const DownTaskInfo& t) {
         EXPECT_EQ(t.Login().UseLogin, 1);
         EXPECT_EQ(t.Login().LoginUser, "u");
         EXPECT_EQ(t.Login().LoginPassword, "p");
         EXPECT_EQ(t.Headers().UserAgent, "Agent/1");
         EXPECT_EQ(t.ReadStream().ClipRange, 1);
         EXPECT_EQ(t.ReadStream().ClipStart, 61000);
         EXPECT_EQ(t.ReadStream().ClipEnd, 3723000);
         ASSERT_EQ(t.MirrorQuan, 2);
         EXPECT_EQ(t.Mirrors[1].MirrorURL, "ftp://m2/a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s, "http://h.test/dir/song.mp3");
    c.edit(s, f);
    const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
    ASSERT_TRUE(r.Close) << r.Message;
    ASSERT_EQ(DownTaskQuan.load(), 1);
    c.check(Copy(1));
    EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS), 1u);
    EXPECT_EQ(list_changed_, 1);
    EXPECT_EQ(s.FromClipboard, 0);
    EXPECT_EQ(RecentFolders.front(), Copy(1).SaveFolder);
  }
}

TEST_F(AddTaskFormTest, SingleAddRefusals) {
  struct Case {
    const char* url;
    const char* folder;
    bool clipBackwards;
    std::string message;
    std::string focus;
  } cases[] = {
      {"  ", nullptr, false, "Please input URL", "DownURL"},
      // No TLS: https is refused, never rewritten to http.
      {"https://h.test/a.mp3", nullptr, false, "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM", "DownURL"},
      {"gopher://h.test/a", nullptr, false, "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM", "DownURL"},
      {"http://h.test/a.mp3", " ", false, "please input save folder", "DownToPathList"},
      {"http://h.test/a.mp3", "relative/dir", false, "please input save folder", "DownToPathList"},
      {"http://h.test/a.mp3", nullptr, true, "<Start Time> can not be bigger than <End Time>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s);
    f.DownURL = c.url;
    if (c.folder) f.DownToPath = c.folder;
    if (c.clipBackwards) {
      f.ClipRange = true;
      f.ClipFromMs = f.ClipToMs = 5000;
    }
    const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
    EXPECT_FALSE(r.Close);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.FocusControl, c.focus);
    EXPECT_EQ(r.ShowMediaClip, c.clipBackwards);
    EXPECT_EQ(DownTaskQuan.load(), 0);
  }
}

// What each mode shows: pages, enabled states and the values taken from where.
TEST_F(AddTaskFormTest, ShowFillsEachMode) {
  DefaultPimsQuan = 50;
  RButDefaultDown = 1;
  {
    SCOPED_TRACE("new, address from the clipboard");
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s, " http://radio.test:8000/live ");
    EXPECT_EQ(f.DownURL, "http://radio.test:8000/live");
    EXPECT_EQ(f.Caption, "Add URL(s) to download");
    EXPECT_TRUE(f.UrlPanelVisible);
    EXPECT_TRUE(f.GeneralTab);
    EXPECT_FALSE(f.AllUrlsTab);
    EXPECT_FALSE(f.ListGeneralTab);
    EXPECT_EQ(f.PimsQuan, 8);
    EXPECT_TRUE(f.AtOnce);
    EXPECT_FALSE(f.PlanEnabled);
    EXPECT_TRUE(f.FolderEnabled);
    EXPECT_EQ(f.DownToPath, folder_);
    EXPECT_EQ(f.CategoryRow, 0);
    EXPECT_TRUE(f.OptimalImageQuality);
  }
  {
    SCOPED_TRACE("one pending address opens the single page with its referer as comment");
    SetSinglePendingAddress("http://h.test/a.ogg", "from the page");
    TAddTaskDialogState s;
    s.AddMode = 2;
    TAddTaskForm f = Show(s);
    EXPECT_EQ(s.AddMode, 0);
    EXPECT_EQ(f.DownURL, "http://h.test/a.ogg");
    EXPECT_EQ(f.Comment, "from the page");
    EXPECT_EQ(f.SaveAsName, "a.ogg");
  }
  {
    SCOPED_TRACE("two pending addresses open the list");
    NotifyWinInfos = {{"http://h.test/a.mp3", "r1"}, {"rtmp://h.test/x", "r2"}};
    NotifyWinInfoQuan = 2;
    TAddTaskDialogState s;
    s.AddMode = 2;
    s.ZipPreviewList = 1;
    TAddTaskForm f = Show(s);
    EXPECT_FALSE(f.UrlPanelVisible);
    EXPECT_TRUE(f.AllUrlsTab);
    EXPECT_TRUE(f.ListGeneralTab);
    EXPECT_FALSE(f.GeneralTab);
    EXPECT_EQ(f.ActivePage, AddTaskPage::AllUrls);
    EXPECT_EQ(f.Caption, "Add URL(s) to download(Zip Preview)");
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[0].Information, "r1");
    EXPECT_EQ(f.Rows[0].Extension, "mp3");
    EXPECT_EQ(f.Rows[1].Icon, -1);  // RTMP rows get no icon
    EXPECT_EQ(f.SelectedCount, "Selected: 2");
    EXPECT_EQ(f.ListDownToPath, folder_);
  }
  {
    SCOPED_TRACE("a list file");
    const std::string list = folder_ + "list.txt";
    sqtest::WriteFile(list, "http://h.test/1.mp3\r\n\nftp://h.test/2\n");
    CmdLineListFile = list;
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s);
    EXPECT_EQ(s.AddMode, 2);
    ASSERT_EQ(f.Rows.size(), 3u);
    EXPECT_EQ(f.Rows[1].Url, "");
    EXPECT_EQ(f.Rows[0].Name, "1.mp3");
    EXPECT_EQ(f.Rows[0].Icon, -1);
    CmdLineListFile = folder_ + "missing.txt";
    f = Show(s);
    EXPECT_EQ(shown_message_, "Can not find file: " + folder_ + "missing.txt");
    EXPECT_TRUE(f.Rows.empty());
    CmdLineListFile.clear();
  }
}

// A list file saved with a byte-order mark, with LF, CR LF or CR lines: the mark is no part of
// the first address, so its row shows the address and OK adds a task for every row.
TEST_F(AddTaskFormTest, ListFileWithAByteOrderMarkAddsEveryAddress) {
  int32_t added = 0;
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(eol[1] == '\n' ? "CRLF" : eol[0] == '\r' ? "CR" : "LF");
    const std::string list = folder_ + "bom.txt";
    sqtest::WriteFile(list, std::string("\xEF\xBB\xBFhttp://h.test/d/1.mp3") + eol + "ftp://h.test/2.bin" + eol);
    CmdLineListFile = list;
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s);
    ASSERT_EQ(f.Rows.size(), 2u);
    EXPECT_EQ(f.Rows[0].Url, "http://h.test/d/1.mp3");
    EXPECT_EQ(f.Rows[0].Information, "http://h.test/d/1.mp3");
    EXPECT_EQ(f.Rows[0].Name, "1.mp3");
    ASSERT_TRUE(AddTaskOk(s, f, actions_, Clock()).Close);
    ASSERT_EQ(DownTaskQuan.load(), added + 2);
    EXPECT_EQ(Copy(added + 1).SourceURL, "http://h.test/d/1.mp3");
    EXPECT_EQ(Copy(added + 2).SourceURL, "ftp://h.test/2.bin");
    added += 2;
  }
}

TEST_F(AddTaskFormTest, ShowPropertiesByTaskState) {
  struct Case {
    const char* name;
    std::function<void(DownTaskInfo&)> set;
    std::function<void(const TAddTaskForm&)> check;
  } cases[] = {
      {"partly downloaded: name and folder locked",
       [](DownTaskInfo& t) { t.BytesReceived = 100; },
       [](const TAddTaskForm& f) { EXPECT_FALSE(f.FolderEnabled); }},
      {"finished: name and folder open",
       [](DownTaskInfo& t) {
         t.BytesReceived = 100;
         t.State = StateValues::Finished;
         t.Percent = 100;
       },
       [](const TAddTaskForm& f) {
         EXPECT_TRUE(f.FolderEnabled);
         EXPECT_FALSE(f.AtOnce);
         EXPECT_FALSE(f.Scheduler);
       }},
      {"subscription",
       [](DownTaskInfo& t) { t.CategoryKey = "16"; },
       [](const TAddTaskForm& f) {
         EXPECT_TRUE(f.StreamKindPodcast);
         EXPECT_FALSE(f.StreamKindEnabled);
         EXPECT_FALSE(f.CategoryEnabled);
         EXPECT_EQ(f.StreamKind, -1);
       }},
      {"child task: category locked",
       [](DownTaskInfo& t) { t.ParentID = 7; },
       [](const TAddTaskForm& f) { EXPECT_FALSE(f.CategoryEnabled); }},
      {"eight-digit schedule",
       [](DownTaskInfo& t) { t.ScheTime = "20271109"; },
       [](const TAddTaskForm& f) {
         EXPECT_TRUE(f.Scheduler);
         EXPECT_TRUE(f.PlanEnabled);
         EXPECT_EQ(f.PlanYear, 2027);
         EXPECT_EQ(f.PlanMonth, 11);
         EXPECT_EQ(f.PlanDay, 9);
         EXPECT_EQ(f.PlanTimeMs, Clock().NowMs);
       }},
      {"ten-digit schedule: today",
       [](DownTaskInfo& t) { t.ScheTime = "2027110912"; },
       [](const TAddTaskForm& f) {
         EXPECT_EQ(f.PlanYear, 2026);
         EXPECT_EQ(f.PlanMonth, 3);
         EXPECT_EQ(f.PlanDay, 5);
       }},
      {"station recording: no category row",
       [](DownTaskInfo& t) { t.CategoryKey = "!3"; },
       [](const TAddTaskForm& f) { EXPECT_EQ(f.CategoryRow, -1); }},
      {"values",
       [](DownTaskInfo& t) {
         t.StreamKind = 3;
         t.Login().UseLogin = 1;
         t.Login().LoginUser = "u";
         t.PimsQuan = 50;
         t.Stream().ClipStart = 90500;
         t.Mirrors = {{0, "http://m/1", "", ""}};
         t.MirrorQuan = 1;
       },
       [](const TAddTaskForm& f) {
         EXPECT_EQ(f.StreamKind, 3);
         EXPECT_TRUE(f.Authentication);
         EXPECT_TRUE(f.AuthEditable);
         EXPECT_EQ(f.AuthName, "u");
         EXPECT_EQ(f.PimsQuan, 8);
         EXPECT_EQ(f.ClipFromMs, 90000);
         EXPECT_EQ(f.Mirrors, std::vector<std::string>{"http://m/1"});
         EXPECT_EQ(f.Caption, "Properties");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int32_t n = AddStopped("http://h.test/a.mp3");
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      c.set(*TaskAtLocked(n));
    }
    TAddTaskDialogState s;
    ASSERT_TRUE(ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false));
    TAddTaskForm f;
    f.Scheduler = true;  // left checked by an earlier show
    std::string msg;
    AddTaskFormShow(s, f, Clock(), {}, msg);
    EXPECT_EQ(f.DownURL, "http://h.test/a.mp3");
    c.check(f);
  }
}

// Properties: the record, what the user changes, the record after OK.
TEST_F(AddTaskFormTest, PropertiesUpdateByState) {
  struct Case {
    const char* name;
    int32_t state;
    std::function<void(TAddTaskForm&)> edit;
    bool answer;
    bool close;
    std::string message;
    std::function<void(const DownTaskInfo& before, const DownTaskInfo& after)> check;
  } cases[] = {
      {"stopped: fields written", StateValues::Stopped,
       [](TAddTaskForm& f) {
         f.Comment = "new";
         f.Referer = " http://r/ ";
         f.PimsQuan = 5;
       },
       true, true, "",
       [](const DownTaskInfo&, const DownTaskInfo& a) {
         EXPECT_EQ(a.Comment, "new");
         EXPECT_EQ(a.Headers().Referer, "http://r/");
         EXPECT_EQ(a.PimsQuan, 5);
         EXPECT_EQ(a.PimDownLogs.size(), 5u);
         EXPECT_EQ(a.State, StateValues::Stopped);
       }},
      {"running: any change refused", StateValues::Running,
       [](TAddTaskForm& f) { f.AutoDownloadUrls = !f.AutoDownloadUrls; }, true, true,
       "Downoading the URL, can not update it",
       [](const DownTaskInfo& b, const DownTaskInfo& a) {
         EXPECT_EQ(a.AutoDownloadUrls, b.AutoDownloadUrls);
         EXPECT_EQ(a.TaskTime, b.TaskTime);
       }},
      {"merging: a new connection count refused", StateValues::Merging,
       [](TAddTaskForm& f) { f.PimsQuan = 7; }, true, true, "Downoading the URL, can not update it",
       [](const DownTaskInfo& b, const DownTaskInfo& a) {
         EXPECT_EQ(a.PimsQuan, b.PimsQuan);
         EXPECT_EQ(a.PimDownLogs.size(), b.PimDownLogs.size());
       }},
      {"stopped while a connection winds down: no new connection count", StateValues::Stopped,
       [](TAddTaskForm& f) { f.PimsQuan = 6; }, true, true, "Downoading the URL, can not update it",
       [](const DownTaskInfo& b, const DownTaskInfo& a) {
         EXPECT_EQ(a.PimsQuan, b.PimsQuan);
         EXPECT_EQ(a.PimDownLogs.size(), static_cast<size_t>(b.PimsQuan));
       }},
      {"running without changes: closes quietly", StateValues::Running, [](TAddTaskForm&) {}, true,
       true, "", [](const DownTaskInfo& b, const DownTaskInfo& a) { EXPECT_EQ(a.State, b.State); }},
      {"stream kind changed, confirmed, queued fresh", StateValues::Stopped,
       [](TAddTaskForm& f) {
         f.StreamKind = 1;
         f.AtOnce = true;
       },
       true, true, "",
       [](const DownTaskInfo&, const DownTaskInfo& a) {
         EXPECT_EQ(a.StreamKind, 1);
         EXPECT_EQ(a.State, StateValues::WaitingQueued);
         EXPECT_EQ(WaitingTasks.IndexOf(1), 0);
       }},
      {"stream kind changed, declined", StateValues::Stopped,
       [](TAddTaskForm& f) {
         f.StreamKind = 2;
         f.Comment = "x";
       },
       false, false, "",
       [](const DownTaskInfo& b, const DownTaskInfo& a) {
         EXPECT_EQ(a.StreamKind, b.StreamKind);
         EXPECT_EQ(a.Comment, b.Comment);
       }},
      {"same kind, queued", StateValues::Stopped, [](TAddTaskForm& f) { f.AtOnce = true; }, true, true,
       "", [](const DownTaskInfo&, const DownTaskInfo& a) { EXPECT_EQ(a.State, StateValues::Waiting); }},
      {"error task given a schedule", StateValues::Error,
       [](TAddTaskForm& f) {
         f.AtOnce = false;
         f.Scheduler = true;
       },
       true, true, "",
       [](const DownTaskInfo&, const DownTaskInfo& a) {
         EXPECT_EQ(a.State, StateValues::Stopped);
         EXPECT_EQ(a.ScheTime, "20260305");
         EXPECT_EQ(ScheduledTaskQuan.load(), 1);
         EXPECT_EQ(ErrorTaskQuan.load(), -1);
         EXPECT_EQ(ScheduledTasks.IndexOf(1), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int32_t n = AddStopped("http://h.test/a.mp3");  // stream kind 0 (general file)
    {
      std::lock_guard<TCriticalSection> g(DownTaskLock);
      TaskAtLocked(n)->State = c.state;
      if (std::string(c.name).find("winds down") != std::string::npos)
        TaskAtLocked(n)->PimDownLogs[0].ConnState = ConnStateValues::Running;
    }
    TAddTaskDialogState s;
    ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false);
    TAddTaskForm f;
    std::string msg;
    AddTaskFormShow(s, f, Clock(), {}, msg);
    const DownTaskInfo before = Copy(n);
    c.edit(f);
    answer_ = c.answer;
    const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
    EXPECT_EQ(r.Close, c.close);
    EXPECT_EQ(r.Message, c.message);
    c.check(before, Copy(n));
  }
}

// The log tab is asked to follow only an update that changes the connection count.
TEST_F(AddTaskFormTest, ChangedConnectionCountResetsTheLogTab) {
  const int32_t n = AddStopped("http://h.test/a.mp3");
  std::vector<int32_t> resets;
  actions_.ResetConnLogTab = [&](int32_t taskNo) { resets.push_back(taskNo); };
  for (int32_t pims : {2, 5, 5}) {
    TAddTaskDialogState s;
    ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false);
    TAddTaskForm f;
    std::string msg;
    AddTaskFormShow(s, f, Clock(), {}, msg);
    f.PimsQuan = pims;
    ASSERT_TRUE(AddTaskOk(s, f, actions_, Clock()).Close);
  }
  EXPECT_EQ(Copy(n).PimsQuan, 5);
  EXPECT_EQ(resets, std::vector<int32_t>{n});
}

TEST_F(AddTaskFormTest, RemovingAScheduleTakesTheTaskOffTheList) {
  const int32_t a = AddStopped("http://h.test/a.mp3");
  const int32_t b = AddStopped("http://h.test/b.mp3");
  for (int32_t n : {a, b}) {
    TAddTaskDialogState s;
    ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false);
    TAddTaskForm f = Show(s);
    f.Scheduler = true;
    ASSERT_TRUE(AddTaskOk(s, f, actions_, Clock()).Close);
  }
  EXPECT_EQ(ScheduledTasks.Snapshot(), (std::vector<std::string>{"1", "2"}));
  TAddTaskDialogState s;
  ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, a, false, {}}, s, false);
  TAddTaskForm f = Show(s);
  EXPECT_TRUE(f.Scheduler);
  f.Scheduler = false;
  ASSERT_TRUE(AddTaskOk(s, f, actions_, Clock()).Close);
  EXPECT_EQ(ScheduledTasks.Snapshot(), std::vector<std::string>{"2"});
  EXPECT_EQ(ScheduledTaskQuan.load(), 1);
  EXPECT_EQ(Copy(a).ScheTime, "");
}

// A finished task's file is renamed with it; a name that is taken is refused.
TEST_F(AddTaskFormTest, RenamingAFinishedTaskRenamesItsFile) {
  const int32_t n = AddStopped("http://h.test/a.mp3");
  const std::string old = folder_ + "a.mp3";
  sqtest::WriteFile(old, "audio");
  sqtest::WriteFile(folder_ + "taken.mp3", "other");
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(n)->State = StateValues::Finished;
    TaskAtLocked(n)->BytesReceived = 5;
  }
  auto rename = [&](const std::string& name) {
    TAddTaskDialogState s;
    ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false);
    TAddTaskForm f = Show(s);
    f.SaveAsName = name;
    return AddTaskOk(s, f, actions_, Clock());
  };
  TAddTaskOkResult r = rename("taken.mp3");
  EXPECT_FALSE(r.Close);
  EXPECT_EQ(r.Message, "The file exists already, can not rename to: " + folder_ + "taken.mp3");
  EXPECT_EQ(Copy(n).LocalPath, old);
  EXPECT_EQ(sqtest::ReadFile(old), "audio");
  EXPECT_EQ(sqtest::ReadFile(folder_ + "taken.mp3"), "other");

  r = rename("renamed.mp3");
  EXPECT_TRUE(r.Close) << r.Message;
  EXPECT_EQ(Copy(n).LocalPath, folder_ + "renamed.mp3");
  EXPECT_EQ(Copy(n).FileName, "renamed.mp3");
  EXPECT_FALSE(sqtest::Exists(old));
  EXPECT_EQ(sqtest::ReadFile(folder_ + "renamed.mp3"), "audio");
}

// A finished task whose file another task's record names (a recording saved a song under the
// name this task's file had left free) takes its new name alone: the file stays where that task
// finds it.
TEST_F(AddTaskFormTest, RenamingATaskLeavesAFileAnotherTaskNames) {
  const int32_t n = AddStopped("http://h.test/a.mp3");
  const int32_t other = AddStopped("http://h.test/b.mp3");
  const std::string old = folder_ + "a.mp3";
  sqtest::WriteFile(old, "their song");
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(n)->State = StateValues::Finished;
    TaskAtLocked(n)->BytesReceived = 5;
    TaskAtLocked(other)->Icy().Mp3Songs = {{"a.mp3", folder_, "B - Song", 10, 2}};
    TaskAtLocked(other)->Icy().Mp3SongQuan = 1;
  }
  ASSERT_EQ(Copy(n).LocalPath, old);
  TAddTaskDialogState s;
  ApplyAddTaskOpenRequest({TAddTaskOpenRequest::Kind::Properties, n, false, {}}, s, false);
  TAddTaskForm f = Show(s);
  f.SaveAsName = "renamed.mp3";
  const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
  EXPECT_TRUE(r.Close) << r.Message;
  EXPECT_EQ(Copy(n).LocalPath, folder_ + "renamed.mp3");
  EXPECT_EQ(sqtest::ReadFile(old), "their song");
  EXPECT_FALSE(sqtest::Exists(folder_ + "renamed.mp3"));
}

// The list add: checked rows of known schemes become tasks with consecutive numbers; rows that
// others append meanwhile stay; the add commands wait for it.
TEST_F(AddTaskFormTest, ListAddMakesOneTaskPerCheckedRow) {
  NotifyWinInfos.clear();
  for (int i = 0; i < 60; ++i) NotifyWinInfos.push_back({"http://h.test/f" + std::to_string(i) + ".mp3", "ref"});
  NotifyWinInfos.push_back({"https://h.test/secure.mp3", ""});
  NotifyWinInfos.push_back({"rtmp://h.test/live", ""});
  NotifyWinInfoQuan = static_cast<int32_t>(NotifyWinInfos.size());
  TAddTaskDialogState s;
  s.AddMode = 2;
  TAddTaskForm f = Show(s);
  SelectAllRows(f, false);
  for (int i = 0; i < 60; i += 6) f.Rows[static_cast<size_t>(i)].Checked = true;
  f.Rows[60].Checked = f.Rows[61].Checked = true;
  f.Comment = "ignored";
  f.Referer = "ignored";
  f.AtOnce = true;

  std::vector<int32_t> gauge;
  bool waitShown = false, hidden = false, refused = false;
  int others = 0;
  actions_.HideDialog = [&] { hidden = true; };
  actions_.ShowPleaseWait = [&](bool on) { waitShown = on || waitShown; };
  actions_.SetPleaseWaitPercent = [&](int32_t p) { gauge.push_back(p); };
  SetAddTaskDialogOpener([](const TAddTaskOpenRequest&) {});
  actions_.ProcessMessages = [&] {
    // Between rows: the add commands are refused, and a worker may append a task of its own.
    TAddTaskDialogState s2;
    TAddTaskForm f2;
    refused = !ShowNewTaskDialog() && AddTaskOk(s2, f2, actions_, Clock()).Message ==
                                          "URL(s) are being added, please wait.";
    if (others < 2 && AddDownTask({.Url = "http://other.test/x.mp3"})) ++others;
  };
  const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
  EXPECT_TRUE(r.Close);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(waitShown);
  EXPECT_TRUE(refused);
  EXPECT_EQ(gauge.back(), 100);
  EXPECT_EQ(r.TasksAdded, 10);
  EXPECT_EQ(DownTaskQuan.load(), 12);
  EXPECT_FALSE(ListAddRunning.load());
  EXPECT_TRUE(ShowNewTaskDialog());
  std::vector<int32_t> seq;
  for (int32_t n = 1; n <= DownTaskQuan.load(); ++n) {
    const DownTaskInfo t = Copy(n);
    if (sqtext::Contains(t.SourceURL, "other.test")) continue;
    seq.push_back(t.SeqNo);
    EXPECT_EQ(t.Headers().Referer, "");
    EXPECT_EQ(t.Comment, "");
    EXPECT_EQ(t.State, StateValues::WaitingQueued);
    EXPECT_EQ(t.StreamKind, 0);
    EXPECT_EQ(t.CategoryKey, "30");
    EXPECT_EQ(t.LocalPath, folder_ + t.FileName);
  }
  ASSERT_EQ(seq.size(), 10u);
  EXPECT_EQ(Copy(1).SourceURL, "http://h.test/f0.mp3");
  EXPECT_EQ(WaitingTasks.Count(), 10);
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS), 1u);
  EXPECT_EQ(list_changed_, 1);
}

// A scheduled list add lists each new task on ScheduledTasks once (a number already there, left
// from before, is not listed twice), and holds the task list's rows from the first row to the
// end of the last.
TEST_F(AddTaskFormTest, ScheduledListAddListsEachTaskOnceAndHoldsTheRows) {
  TAddTaskDialogState s;
  TAddTaskForm f = ShowList(s, {{"http://h.test/1.mp3", ""}, {"http://h.test/2.mp3", ""}, {"http://h.test/3.mp3", ""}});
  f.AtOnce = false;
  f.Scheduler = true;
  ScheduledTasks.Add(77);
  ScheduledTasks.Add(2);
  std::vector<std::string> calls;
  actions_.HoldTaskRows = [&](bool on) { calls.push_back(on ? "hold" : "show"); };
  actions_.ProcessMessages = [&] { calls.push_back("row " + std::to_string(DownTaskQuan.load())); };
  const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
  EXPECT_EQ(r.TasksAdded, 3);
  EXPECT_EQ(ScheduledTaskQuan.load(), 3);
  EXPECT_EQ(ScheduledTasks.Snapshot(), (std::vector<std::string>{"77", "2", "1", "3"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"hold", "row 1", "row 2", "row 3", "show"}));
}

// A list add names each file from its address (or the row's edited name) as a single add does,
// and a start with the date option puts the date in front of that name.
TEST_F(AddTaskFormTest, ListAddNamesEachFileFromItsAddress) {
  TAddTaskDialogState s;
  TAddTaskForm f =
      ShowList(s, {{"http://h.test/small.mp3", ""}, {"http://h.test/dir/", ""}, {"http://h.test/other.ogg", ""}});
  ASSERT_EQ(f.Rows.size(), 3u);
  f.Rows[2].Name = "edited.ogg";  // the row editor's "Local File"
  ASSERT_TRUE(AddTaskOk(s, f, actions_, Clock()).Close);
  ASSERT_EQ(DownTaskQuan.load(), 3);

  sqtest::FixTaskClock(2026, 12, 14);
  CBoxAddDateToLocalFileName = true;
  struct {
    int32_t task;
    const char* added;
    const char* started;
  } cases[] = {
      {1, "small.mp3", "2026-12-14-small.mp3"},
      {2, "data", "2026-12-14-data"},
      {3, "edited.ogg", "2026-12-14-edited.ogg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added);
    EXPECT_EQ(Copy(c.task).FileName, c.added);
    ASSERT_TRUE(PrepareTaskFiles(c.task));
    EXPECT_EQ(Copy(c.task).FileName, c.started);
    EXPECT_EQ(Copy(c.task).LocalPath, folder_ + c.started);
    ASSERT_TRUE(PrepareTaskFiles(c.task));
    EXPECT_EQ(Copy(c.task).FileName, c.started) << "a second start puts the date in front once";
  }
  CBoxAddDateToLocalFileName = false;
  sqtest::RestoreTaskClock();
}

TEST_F(AddTaskFormTest, ListAddOfUnknownSchemesAppendsNothing) {
  TAddTaskDialogState s;
  TAddTaskForm f = ShowList(s, {{"https://h.test/a", ""}, {"rtmp://h.test/b", ""}, {"  ", ""}});
  const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
  EXPECT_TRUE(r.Close);
  EXPECT_EQ(DownTaskQuan.load(), 0);
  EXPECT_EQ(Posted(WM_STARTQUEUEDTASKS), 0u);
}

// A name handed to AddDownTask by any caller stays a base name inside the save folder.
TEST_F(AddTaskFormTest, AddDownTaskKeepsCallerNamesInsideTheFolder) {
  struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"song.mp3", "song.mp3"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\..\\c.mp3", "c.mp3"},
      {"..", "x.mp3"},
      {".", "x.mp3"},
      {"dir/", "x.mp3"},
      {"bad\x01\x1f name.mp3", "bad name.mp3"},
      {"a....b", "a....b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    DownTasks.Clear();
    ASSERT_TRUE(AddDownTask({.Url = "http://h.test/x.mp3", .FileName = c.given}));
    const DownTaskInfo t = Copy(1);
    EXPECT_EQ(t.FileName, c.expected);
    EXPECT_EQ(t.LocalPath, folder_ + c.expected);
  }
}

TEST_F(AddTaskFormTest, ClickRulesAndChoices) {
  TAddTaskDialogState s;
  TAddTaskForm f = Show(s, "mms://h.test/x");
  // Scheduler and "Download immediately" exclude each other.
  f.Scheduler = true;
  SchedulerClicked(s, f);
  EXPECT_FALSE(f.AtOnce);
  EXPECT_TRUE(f.PlanEnabled);
  f.AtOnce = true;
  AtOnceClicked(s, f);
  EXPECT_FALSE(f.Scheduler);
  EXPECT_FALSE(f.PlanEnabled);
  EXPECT_EQ(s.FieldsModified, 1);
  for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {1, 1}, {8, 8}, {50, 8}})
    EXPECT_EQ(ClampPimsQuan(in), out);

  struct Choice {
    const char* url;
    int32_t kind;
    std::string message;
  } choices[] = {
      {"mms://h.test/x", 0, "Error: This URL can not select <General File Download>"},
      {"http://h.test/x", 0, ""},
      {"ftp://h.test/x", 0, ""},
      {"rtmpe://h.test/x", 1, "Error: This URL can only select <Flash Video Streaming(RTMP)>"},
      {"rtmp://h.test/x", 6, ""},
      {"ftp://h.test/x", 4, "Error: This URL can not select <SHOUTcast streaming audio>"},
      {"http://h.test/x", 5,
       "Error: the flv URL is not allowed. More detail, please click the <Online Help> button."},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.url);
    f.DownURL = c.url;
    f.StreamKind = 2;
    s.PrevStreamKind = 2;
    bool prompt = false;
    EXPECT_EQ(StreamKindChosen(s, f, c.kind, prompt), c.message);
    EXPECT_EQ(f.StreamKind, c.message.empty() ? c.kind : 2);
    EXPECT_EQ(prompt, c.kind == 5);
  }
  f.DownURL = "http://h.test/x";
  bool prompt = false;
  EXPECT_EQ(StreamKindChosen(s, f, 4, prompt), "");
  EXPECT_EQ(f.UserAgent, "WinampMPEG/5.0");

  // Folder boxes: the settings' folder rule; "-" and ":" stay.
  EXPECT_EQ(FolderBoxLeft("  /music//new-set:a  "), "/music/new-set:a/");
  EXPECT_EQ(FolderBoxLeft("relative"), "relative");
  EXPECT_EQ(SaveAsNameLeft(" a:b*c?.mp3 "), "abc.mp3");
  EXPECT_EQ(GetUrlExtension("a/b.mp3"), "mp3");
  EXPECT_EQ(GetUrlExtension("http://h/a.mp3"), "mp3");
  EXPECT_EQ(GetUrlExtension("a.b/c"), "");
  EXPECT_EQ(GetUrlExtension("/x.mp3"), "");
  EXPECT_EQ(FreeSpaceText("/nonexistent-root-xyz/", "old").substr(0, 17), "Disk Free Space: ");
  EXPECT_EQ(FreeSpaceText("relative", "old"), "old");
}

// The "All Urls" columns read the address as names read it: a login without a path never shows
// in the Extension column, nor does a fragment; an FTP name keeps its "#".
TEST_F(AddTaskFormTest, ListColumnsReadTheAddressWithoutLoginOrFragment) {
  const struct {
    const char* url;
    const char* extension;
    const char* name;
  } cases[] = {
      {"http://me:se.cret@localhost:19113", "", "localhost19113"},
      {"http://me:se.cret@localhost:19113/a.mp3", "mp3", "a.mp3"},
      {"http://me:p.w@h.test/dir.x/", "", "data"},
      {"http://me:se#c.ret@localhost:19113", "", "localhost19113"},
      {"http://h.test/files/f1.bin#part2", "bin", "f1.bin"},
      {"http://h.test/a.mp3#t.1", "mp3", "a.mp3"},
      {"rtsp://h.test/clip.rm#x.y", "rm", "clip.rm"},
      {"http://h.test/a%23b.mp3", "mp3", "a%23b.mp3"},
      {"ftp://h.test/track #1.mp3", "mp3", "track #1.mp3"},
      {"ftp://h.test/a.b#c", "b#c", "a.b#c"},
      {"ftp://h.test/caf%E9.bin", "bin", "caf\xC3\xA9.bin"},
      {"ftp://h.test/a?b.bin", "bin", "ab.bin"},
      // Only the path has an extension: the dots of a host are none.
      {"http://127.0.0.1:19113", "", "127.0.0.119113"},
      {"http://me:pa#ss@127.0.0.1:19113", "", "127.0.0.119113"},
      {"ftp://h.example:21", "", "h.example21"},
      {"http://h.test/a.b/c", "", "c"},
  };
  // A line without a scheme reads as the same address with one.
  for (const char* host : {"127.0.0.1:19113", "me:p.w@h.test", "h.test"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(GetUrlExtension(host), "");
    EXPECT_EQ(GetUrlExtension(std::string(host) + "#a.b"), "");
    EXPECT_EQ(GetUrlExtension(std::string(host) + "/dir.x/a.mp3"), "mp3");
  }
  std::vector<NotifyWinInfo> handed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(GetUrlExtension(c.url), c.extension);
    handed.push_back({c.url, ""});
  }
  const std::string list = folder_ + "list.txt";
  std::string lines;
  for (const auto& c : cases) lines += std::string(c.url) + "\n";
  sqtest::WriteFile(list, lines);
  CmdLineListFile = list;
  TAddTaskDialogState s;
  const TAddTaskForm fromFile = Show(s);
  CmdLineListFile.clear();
  TAddTaskDialogState s2;
  const TAddTaskForm fromList = ShowList(s2, handed);
  ASSERT_EQ(fromFile.Rows.size(), std::size(cases));
  ASSERT_EQ(fromList.Rows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_EQ(fromFile.Rows[i].Extension, cases[i].extension);
    EXPECT_EQ(fromList.Rows[i].Extension, cases[i].extension);
    EXPECT_EQ(fromFile.Rows[i].Name, cases[i].name);
  }
}

// A typed FTP file address is named after the file the driver fetches, as its folder's listing
// names it: the Rename field shows that name and the task takes it, in the site's sub-folder.
TEST_F(AddTaskFormTest, TheRenameFieldNamesAnFtpFileAsItsListingDoes) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"ftp://h.test/pub/caf%E9.bin", "caf\xC3\xA9.bin"},
      {"ftp://h.test/pub/caf%e9.bin", "caf\xC3\xA9.bin"},
      {"ftp://h.test/pub/caf%C3%A9.bin", "caf\xC3\xA9.bin"},
      {"ftp://h.test/pub/caf\xE9.bin", "caf\xC3\xA9.bin"},
      {"ftp://h.test/pub/a?b.bin", "ab.bin"},
      {"ftp://h.test/pub/a&b;c.bin", "a&b;c.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SetUp();
    TAddTaskDialogState s;
    TAddTaskForm f = Show(s, "http://h.test/other.mp3");
    f.DownURL = c.url;
    DownURLChanged(s, f);
    EXPECT_EQ(f.SaveAsName, c.name);
    const TAddTaskOkResult r = AddTaskOk(s, f, actions_, Clock());
    ASSERT_TRUE(r.Close) << r.Message;
    ASSERT_EQ(DownTaskQuan.load(), 1);
    EXPECT_EQ(Copy(1).FileName, c.name);
    EXPECT_EQ(Copy(1).LocalPath, folder_ + "h.test/pub/" + c.name);
  }
}

TEST_F(AddTaskFormTest, SaveAsDefaultByMode) {
  sqtest::WriteFile(IniProfileFile::ResolveName(SettingsFileName), "");
  AutoDownloadRAMURLs = true;
  SplitTagSongs = true;
  NotifyWinInfos = {{"http://a/1", ""}, {"http://a/2", ""}};
  NotifyWinInfoQuan = 2;
  TAddTaskDialogState s;
  s.AddMode = 2;
  TAddTaskForm f = Show(s);
  f.AutoDownloadUrls = false;
  f.SplitTagSongs = false;
  f.ListDownToPath = "/srv/dl";
  f.PimsQuan = 3;
  f.Authentication = true;
  f.AuthName = "me";
  f.AuthPassword = "secret";
  f.AtOnce = false;
  f.Scheduler = false;
  ASSERT_TRUE(SaveToDefault(s, f, Clock()));
  EXPECT_TRUE(AutoDownloadRAMURLs);  // list mode leaves them
  EXPECT_TRUE(SplitTagSongs);
  EXPECT_EQ(DefaultDownToPath.Get(), "/srv/dl/");
  EXPECT_EQ(DefaultPimsQuan.load(), 3);
  EXPECT_EQ(DefaultAuthPassword.Get(), "secret");
  EXPECT_EQ(RButDefaultDown.load(), 0);
  EXPECT_EQ(DefaultCategoryTree.Get(), "30");
  IniProfileFile ini(SettingsFileName);
  EXPECT_EQ(ini.ReadString("Default", "DefaultDownToPath", "?"), "/srv/dl/");
  EXPECT_EQ(ini.ReadString("Default", "DefaultAuthName", "?"), "me");
  EXPECT_EQ(ini.ReadString("Default", "DefaultAuthPassword", "?"), "");
  EXPECT_EQ(ini.ReadString("Default", "SplitTagSongs", "?"), "?");
}

TEST_F(AddTaskFormTest, FilterChecksRowsByHostExtensionTextAndKind) {
  TAddTaskForm f;
  auto row = [](const char* url, const char* ext, int icon) {
    TAddUrlRow r;
    r.Url = url;
    r.Extension = ext;
    r.Icon = icon;
    return r;
  };
  f.Rows = {row("http://A.test/x.mp3", "mp3", 4), row("http://a.test/y", "", 0),
            row("http://b.test/v.flv", "flv", 5), row("http://b.test/list", "", -1)};
  TAddFilter filter;
  FilterShow(filter, f.Rows);
  ASSERT_EQ(filter.Hosts.size(), 2u);  // hosts differing in case are one entry
  ASSERT_EQ(filter.Extensions.size(), 3u);
  EXPECT_EQ(filter.Extensions[1].Text, "(None)");

  FilterApply(filter, f);  // unchanged: rows with an extension fail, rows without one too
  for (const TAddUrlRow& r : f.Rows) EXPECT_FALSE(r.Checked) << r.Url;
  EXPECT_EQ(f.SelectedCount, "Selected: 0");

  FilterSelectAllClicked(filter.Extensions, 2);
  EXPECT_EQ(FilterSelectAllState(filter.Extensions), 2);
  filter.Streams[5] = false;  // no Flash rows
  FilterApply(filter, f);
  EXPECT_EQ(std::vector<bool>({f.Rows[0].Checked, f.Rows[1].Checked, f.Rows[2].Checked, f.Rows[3].Checked}),
            std::vector<bool>({true, true, false, true}));

  filter.Hosts[1].Checked = false;
  EXPECT_EQ(FilterSelectAllState(filter.Hosts), 1);
  filter.SpecificStrings = true;
  filter.Strings = {"", "x.mp"};
  FilterApply(filter, f);
  EXPECT_EQ(CountCheckedRows(f.Rows), 1);
  filter.Strings = {};
  FilterApply(filter, f);
  EXPECT_EQ(CountCheckedRows(f.Rows), 0);
}

TEST_F(AddTaskFormTest, RowEditorMirrorsSiteAndChecker) {
  TAddUrlRow r;
  r.Url = "http://h/a.mp3";
  r.Extension = "mp3";
  EXPECT_EQ(RowEditorOk(r, "https://h/b.ogg", "", "", 1), "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM");
  EXPECT_EQ(r.Url, "http://h/a.mp3");
  EXPECT_EQ(RowEditorOk(r, " mms://h/b.wmv ", " memo ", " b.wmv ", 1), "");
  EXPECT_EQ(r.Url, "mms://h/b.wmv");
  EXPECT_EQ(r.Extension, "mp3");
  EXPECT_EQ(r.Name, "b.wmv");
  EXPECT_EQ(r.Icon, 1);

  std::vector<std::string> m = {"http://Mirror/a"};
  EXPECT_EQ(MirrorOk(m, " ", -1), "Please input url");
  EXPECT_EQ(MirrorOk(m, "https://x/a", -1), "protocol error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM");
  EXPECT_EQ(MirrorOk(m, "http://mirror/A", -1), "The URL exists, please input other URL");
  EXPECT_EQ(MirrorOk(m, "http://Mirror/a", 0), "The URL exists, please input other URL");
  EXPECT_EQ(MirrorOk(m, "ftp://m2/a", -1), "");
  EXPECT_EQ(MirrorOk(m, "ftp://m3/a", 0), "");
  EXPECT_EQ(m, (std::vector<std::string>{"ftp://m3/a", "ftp://m2/a"}));

  std::string site;
  EXPECT_TRUE(SiteManagerAddress(" https://h.test:8443/a/b?c ", site));
  EXPECT_EQ(site, "https://h.test:8443");
  EXPECT_TRUE(SiteManagerAddress("ftp://h.test", site));
  EXPECT_EQ(site, "ftp://h.test");
  EXPECT_FALSE(SiteManagerAddress("gopher://h", site));

  std::string url;
  EXPECT_EQ(CheckerAddress("https://h.test/a.rm", url), "");
  EXPECT_EQ(CheckerAddress("gopher://h", url), "URL error: now support HTTP/FTP/MMS/MMST/MMSU/RTSP/PNM");
  EXPECT_EQ(CheckerAddress("mms://h.test/a", url), AddTxtCheckerOnlyReal);
}

TEST_F(AddTaskFormTest, OpenersSetTheDialogStateAndDispatch) {
  std::vector<TAddTaskOpenRequest> opened;
  EXPECT_FALSE(ShowNewTaskDialog());  // no window yet
  SetAddTaskDialogOpener([&](const TAddTaskOpenRequest& r) { opened.push_back(r); });
  const int32_t n = AddStopped("http://h.test/a.mp3");
  const int32_t station = AddStopped("http://h.test/b.mp3");
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(station)->CategoryKey = "!2";
    TaskAtLocked(n)->Login().ZipEntryName = "inner.txt";
    TaskAtLocked(n)->Stream().ClipStart = 0x100000005LL;
  }
  ShowTaskProperties(n);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].What, TAddTaskOpenRequest::Kind::Properties);

  TAddTaskDialogState s;
  ASSERT_TRUE(ApplyAddTaskOpenRequest(opened[0], s, false));
  EXPECT_EQ(s.PropertiesMode, 1);
  EXPECT_EQ(s.EditTaskNo, n);
  EXPECT_EQ(s.ZipEntryText, "inner.txt");
  EXPECT_EQ(s.ZipRangeStart, 5);
  EXPECT_EQ(s.PendingUrl, "http://h.test/a.mp3");
  // A new task while the dialog shows: only brought to the front, nothing reset.
  EXPECT_FALSE(ApplyAddTaskOpenRequest({}, s, true));
  EXPECT_EQ(s.PropertiesMode, 1);
  EXPECT_TRUE(ApplyAddTaskOpenRequest({}, s, false));
  EXPECT_EQ(s.PropertiesMode, 0);
  EXPECT_EQ(s.ZipEntryText, "");

  ASSERT_TRUE(OpenAddDialogWithAddresses({{"http://a/1", "r"}, {"http://a/2", ""}}, true));
  EXPECT_EQ(NotifyWinInfoQuan, 2);
  EXPECT_EQ(opened.back().What, TAddTaskOpenRequest::Kind::Addresses);
  EXPECT_TRUE(opened.back().ZipPreview);
  // Addresses while the dialog shows leave it as it is.
  EXPECT_FALSE(ApplyAddTaskOpenRequest(opened.back(), s, true));
  EXPECT_EQ(s.AddMode, 0);
  EXPECT_EQ(s.ZipPreviewList, 0);
  ASSERT_TRUE(OpenAddDialogForClipboard("  http://clip/x  "));
  ASSERT_TRUE(ApplyAddTaskOpenRequest(opened.back(), s, false));
  EXPECT_EQ(s.PendingUrl, "http://clip/x");
  EXPECT_EQ(s.FromClipboard, 1);
  EXPECT_EQ(s.AddMode, 0);

  // Each opening that ends posts the close a waiting hand-over opens on; the dialog counts as
  // shown while it runs, and busy while a list add runs.
  MainWindowQueue::Instance().Reset();
  bool shownInside = false;
  SetAddTaskDialogOpener([&](const TAddTaskOpenRequest& r) {
    opened.push_back(r);
    shownInside = AddTaskDialogShowing();
  });
  ASSERT_TRUE(ShowNewTaskDialog());
  EXPECT_TRUE(shownInside);
  EXPECT_FALSE(AddTaskDialogShowing());
  std::vector<uint32_t> posted;
  MainWindowQueue::Instance().SetHandler([&](const TMessage& m) {
    posted.push_back(m.Msg);
    return int64_t(0);
  });
  MainWindowQueue::Instance().Drain();
  EXPECT_EQ(posted, std::vector<uint32_t>{WM_ADDDIALOGCLOSED});
  MainWindowQueue::Instance().SetHandler(nullptr);

  // Addresses from outside reach the dialog through the intake's opener.
  InstallIntakeAddDialogOpener();
  EXPECT_FALSE(AddTaskDialogBusy());
  ListAddRunning.store(true);
  EXPECT_TRUE(AddTaskDialogBusy());
  ListAddRunning.store(false);
  TAddDialogRequest handed;
  handed.SourceMode = 2;
  handed.Addresses = {{"http://o/1", ""}, {"http://o/2", ""}, {"http://o/3", ""}};
  OpenAddTaskDialog(handed);
  EXPECT_EQ(NotifyWinInfoQuan, 3);
  EXPECT_EQ(opened.back().What, TAddTaskOpenRequest::Kind::Addresses);
  TAddDialogRequest clip;
  clip.Preset = true;
  clip.PresetUrl = "http://o/clip";
  OpenAddTaskDialog(clip);
  EXPECT_EQ(opened.back().What, TAddTaskOpenRequest::Kind::Clipboard);
  EXPECT_EQ(opened.back().Text, "http://o/clip");
  OpenAddTaskDialog = nullptr;
  AddTaskDialogBusy = nullptr;
  MainWindowQueue::Instance().Reset();
}

}  // namespace
