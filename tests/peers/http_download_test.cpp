// HTTP downloads end to end: tasks added with AddDownTask, started through StartDownTask and the
// main window's hub, pumped on the test thread, against nginx and scripted peers on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "actions/add_task.h"
#include "add_dialog_steps.h"
#include "app/shell/main_hub.h"
#include "app/stations/radio_panel.h"
#include "engine/download_completion.h"
#include "engine/http_client.h"
#include "engine/http_download.h"
#include "engine/task_log.h"
#include "engine/vosk_thread.h"
#include "fault_proxy.h"
#include "hub_peer_fixture.h"
#include "peer_server.h"
#include "platform/main_window_queue.h"
#include "scripted_peer.h"
#include "stations/checker_globals.h"
#include "stations/station_table.h"
#include "tasks/base64.h"
#include "tasks/options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "tasks/thread_slots.h"
#include "tasks/url_parse.h"
#include "test_env.h"
#include "view/main_messages.h"
#include "view/main_view.h"
#include "view/task_view.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;
using sqtest::WriteFile;

void RandomFile(const std::string& path, int64_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  int64_t left = size;
  while (left > 0) {
    for (auto& v : block) v = gen();
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

std::string Sha256(const std::string& path) {
  std::string out = MakeTempDir("sha") + "/sum";
  if (sqtest::RunProgram({"sha256sum", path}, "", out) != 0) return "no sum of " + path;
  std::string s = ReadFile(out);
  return s.substr(0, s.find(' '));
}

using sqtest::Exists;

int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    ++n;
    at += needle.size();
  }
  return n;
}

// A snapshot of the fields the tests look at.
struct TaskView {
  int32_t State = -1;
  int32_t Percent = 0;
  int64_t TotalSize = 0;
  int64_t BytesReceived = 0;
  std::string SourceURL, LocalPath, FileName, StatusText, RedirectURL;
  int32_t RedirectProtocol = 0;
  int32_t TaskID = 0;
  int32_t IsFolder = 0;
  std::vector<std::string> Mirrors;
};

class HttpDownloadPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("save") + "/";
    DefaultDownToPath = save_;
    DefaultCategoryTree = "30";
    RButDefaultDown = 0;
    CreatelocalfolderrefertoURL = false;
    CBoxAddDateToLocalFileName = false;
    CBoxAddTimeToLocalFileName = false;
    AutoShutDown = false;
    RetryWaitTime = 1;
    NoLimitRetryQuan = 1;
    MaxReConnQuan = 6;
    MaxDownTaskQuan = 8;
    MinDataBlock = 200;
    AutoDownloadRAMURLs = true;
    Canceldiskspacemonitor = true;
    InstallHttpDownloadDrivers();
    StartHub([this](const TMessage& m) {
      if (m.Msg == WM_STARTDOWNTHREAD) ++threads_started_;
    });
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_.push_back(l.Text);
    });
  }

  void TearDown() override { StopHub(); }

  // A task for one address as the add-task dialog makes it with default settings: the stream
  // kind from the address, the given number of connections.
  int32_t AddTask(const std::string& url, int32_t conns) {
    EXPECT_TRUE(AddDownTask({.Url = url}));
    int32_t n = DownTaskQuan.load();
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    t->StreamKind = GetUrlStreamKind(url);
    t->PimsQuan = conns;
    t->PimDownLogs.assign(static_cast<size_t>(conns), SavePimDownLog{});
    return n;
  }

  // The start command: a fresh start (state 6) or a restart that resumes (state 5).
  void Start(int32_t n, bool resume = false) {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->State = resume ? StateValues::Waiting : StateValues::WaitingQueued;
    }
    WaitingTaskQuan += 1;
    WaitingTasks.Add(n);
    MainWindowQueue::Instance().PostMessage(WM_STARTQUEUEDTASKS, 0, 0);
  }

  void Stop(int32_t n) {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->UserStopped = 1;
    }
    MainWindowQueue::Instance().PostMessage(WM_STOPDOWNTHREAD, n, 0);
  }

  // Until nothing runs, waits or is queued for the main window.
  bool PumpUntilIdle(int timeout_ms = 60000) {
    return PumpUntil(
        [] {
          return RunningTasks.Empty() && WaitingTasks.Empty() && !WorkersAlive() &&
                 MainWindowQueue::Instance().Pending() == 0;
        },
        timeout_ms);
  }

  TaskView Snap(int32_t n) {
    TaskView v;
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(n);
    if (!t) return v;
    v.State = t->State;
    v.Percent = t->Percent;
    v.TotalSize = t->TotalSize;
    v.BytesReceived = t->BytesReceived;
    v.SourceURL = t->SourceURL;
    v.LocalPath = t->LocalPath;
    v.FileName = t->FileName;
    v.StatusText = t->StatusText;
    v.RedirectURL = t->RedirectURL;
    v.RedirectProtocol = t->RedirectProtocol;
    v.TaskID = t->TaskID;
    v.IsFolder = t->IsFolder;
    for (const auto& m : t->Mirrors) v.Mirrors.push_back(m.MirrorURL);
    return v;
  }

  // Addresses of the children of a task, in table order.
  std::vector<std::string> Children(int32_t parentId) {
    std::vector<std::string> r;
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    for (int32_t i = 1; i <= DownTaskQuan.load(); ++i)
      if (TaskAt(i)->ParentID == parentId) r.push_back(TaskAt(i)->SourceURL);
    return r;
  }

  std::string DumpLog() {
    std::lock_guard<std::mutex> g(log_lock_);
    std::string r;
    for (const auto& l : log_) r += "\n  " + l;
    return r;
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(log_lock_);
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string save_;
  int threads_started_ = 0;
  std::mutex log_lock_;
  std::vector<std::string> log_;
};

// nginx with a data folder and an access log; extra locations as given.
struct Site {
  std::string root;
  std::string logPath;
  std::unique_ptr<sqtest::NginxPeer> nginx;

  explicit Site(const std::string& extra = "") {
    root = MakeTempDir("www");
    mkdir((root + "/data").c_str(), 0755);
    logPath = MakeTempDir("nginxlog") + "/access.log";
    nginx = std::make_unique<sqtest::NginxPeer>(root, "access_log " + logPath + ";\n" + extra);
  }
  std::string Start() { return nginx->Start(); }
  std::string Url(const std::string& path) const { return nginx->Url(path); }
  std::string Log() const { return ReadFile(logPath); }
};

// The address of path through the fault proxy.
std::string ProxyUrl(const sqtest::FaultProxy& proxy, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(proxy.Port()) + path;
}

#define START_NGINX(site)                                  \
  SQ_REQUIRE_PEER(nginx_program, "nginx");                 \
  {                                                        \
    std::string why = (site).Start();                      \
    ASSERT_TRUE(why.empty()) << why;                       \
  }

TEST_F(HttpDownloadPeer, OneAndFourConnectionsGiveTheSameBytes) {
  Site site;
  const std::string src = site.root + "/data/big.bin";
  RandomFile(src, 200LL * 1024 * 1024, 7);
  START_NGINX(site);
  const std::string want = Sha256(src);

  for (int32_t conns : {1, 4}) {
    SCOPED_TRACE(conns);
    threads_started_ = 0;
    int32_t n = AddTask(site.Url("/data/big.bin"), conns);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->SaveFolder = MakeTempDir("c" + std::to_string(conns)) + "/";
      TaskAt(n)->LocalPath = TaskAt(n)->SaveFolder + "big.bin";
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle(120000));
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText;
    EXPECT_EQ(v.Percent, 100);
    EXPECT_EQ(v.FileName, "big.bin");
    EXPECT_FALSE(Exists(v.LocalPath + ".kaplo"));
    EXPECT_EQ(Sha256(v.LocalPath), want);
    EXPECT_EQ(threads_started_, conns);
  }
  // The extra connections asked for their ranges.
  EXPECT_GE(CountLines(site.Log(), "\" 206 "), 3);
}

TEST_F(HttpDownloadPeer, StopAndStartAgainResumesWithRanges) {
  Site site;
  const std::string src = site.root + "/data/slow.bin";
  RandomFile(src, 6 * 1024 * 1024, 11);
  START_NGINX(site);
  // The first two connections stall after 1 MiB each: the stop comes while both are under way,
  // however slowly the test runs; the connections after the restart go through.
  sqtest::FaultProxy proxy(site.nginx->Port(),
                           {sqtest::ProxyFault::Stall("1", 1 << 20), sqtest::ProxyFault::Stall("2", 1 << 20)});
  ASSERT_EQ(proxy.Start(), "");

  int32_t n = AddTask(ProxyUrl(proxy, "/data/slow.bin"), 2);
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return Snap(n).BytesReceived > 1500 * 1024; }, 30000))
      << Snap(n).State << " " << Snap(n).BytesReceived << DumpLog();
  Stop(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView stopped = Snap(n);
  EXPECT_EQ(stopped.State, StateValues::Stopped) << stopped.StatusText;
  EXPECT_LT(stopped.Percent, 100);
  EXPECT_TRUE(Exists(stopped.LocalPath + ".kaplo"));
  const int before = CountLines(site.Log(), "\" 206 ");

  Start(n, true);
  ASSERT_TRUE(PumpUntilIdle(60000));
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText;
  EXPECT_EQ(Sha256(v.LocalPath), Sha256(src));
  // Both connections went on from where they were: range requests after the restart.
  EXPECT_GE(CountLines(site.Log(), "\" 206 ") - before, 2);
}

// A second task of an address another task already has is numbered and leaves the other task's
// files alone: a stopped download's partial file (which still resumes to the whole object), a
// file left beside a finished one. A deleted task's leftover holds no name.
TEST_F(HttpDownloadPeer, SecondTaskOfAnAddressLeavesTheFirstTasksFilesAlone) {
  Site site;
  const std::string src = site.root + "/data/same.bin";
  RandomFile(src, 3 * 1024 * 1024, 21);
  START_NGINX(site);
  const std::string want = Sha256(src);
  enum class First { Stopped, FinishedWithFileBeside, DeletedWhileStopped };
  const struct {
    const char* what;
    First first;
    const char* secondName;
  } cases[] = {
      {"first stopped with a partial file", First::Stopped, "same[1].bin"},
      {"first finished, a file beside it", First::FinishedWithFileBeside, "same[1].bin"},
      {"first deleted, its partial file left", First::DeletedWhileStopped, "same.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DefaultDownToPath = MakeTempDir("same") + "/";
    const bool stops = c.first != First::FinishedWithFileBeside;
    // The first connection stalls after 1 MiB, so the stop comes while it is under way.
    sqtest::FaultProxy proxy(site.nginx->Port(),
                             stops ? std::vector<sqtest::ProxyFault>{sqtest::ProxyFault::Stall("1", 1 << 20)}
                                   : std::vector<sqtest::ProxyFault>{});
    ASSERT_EQ(proxy.Start(), "");
    const std::string url = ProxyUrl(proxy, "/data/same.bin");

    const int32_t first = AddTask(url, 1);
    Start(first);
    if (stops) {
      ASSERT_TRUE(PumpUntil([&] { return Snap(first).BytesReceived > 512 * 1024; }, 30000)) << DumpLog();
      Stop(first);
    }
    ASSERT_TRUE(PumpUntilIdle());
    const TaskView one = Snap(first);
    ASSERT_EQ(one.FileName, "same.bin");
    const std::string beside = one.LocalPath + ".kaplo";
    if (c.first == First::FinishedWithFileBeside) {
      ASSERT_EQ(one.State, StateValues::Finished) << one.StatusText;
      WriteFile(beside, "left beside the finished file");
    } else {
      ASSERT_EQ(one.State, StateValues::Stopped) << one.StatusText;
    }
    ASSERT_TRUE(Exists(beside));
    const std::string besideBytes = ReadFile(beside);
    if (c.first == First::DeletedWhileStopped) {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(first)->State = StateValues::Deleted;
    }

    const int32_t second = AddTask(url, 1);
    Start(second);
    ASSERT_TRUE(PumpUntilIdle());
    const TaskView two = Snap(second);
    EXPECT_EQ(two.State, StateValues::Finished) << two.StatusText << DumpLog();
    EXPECT_EQ(two.FileName, c.secondName);
    EXPECT_EQ(Sha256(two.LocalPath), want);
    if (c.first == First::DeletedWhileStopped) {
      EXPECT_EQ(two.LocalPath, one.LocalPath);
      EXPECT_FALSE(Exists(beside));
      continue;
    }
    EXPECT_NE(two.LocalPath, one.LocalPath);
    EXPECT_TRUE(Exists(beside) && ReadFile(beside) == besideBytes);
    if (c.first == First::Stopped) {
      // The partial file is still the first task's: it resumes to the whole object.
      Start(first, true);
      ASSERT_TRUE(PumpUntilIdle());
      const TaskView resumed = Snap(first);
      EXPECT_EQ(resumed.State, StateValues::Finished) << resumed.StatusText;
      EXPECT_EQ(resumed.LocalPath, one.LocalPath);
      EXPECT_EQ(Sha256(resumed.LocalPath), want);
    } else {
      EXPECT_EQ(Sha256(one.LocalPath), want);
    }
  }
}

// Two tasks of one name that both wait take their names as they start: the first to start
// finds the other holding the name and takes the next free number, the later one the name it
// was given. In a later run (a fresh task list, both files kept) each takes a free number.
TEST_F(HttpDownloadPeer, TwoWaitingTasksOfOneNameAreNumberedAsTheyStart) {
  Site site;
  const std::string src = site.root + "/data/clip.bin";
  RandomFile(src, 256 * 1024, 23);
  START_NGINX(site);
  const std::string url = "http://127.0.0.1:" + std::to_string(site.nginx->Port()) + "/data/clip.bin";
  MaxDownTaskQuan = 1;
  const struct {
    const char* firstName;
    const char* laterName;
  } runs[] = {{"clip[1].bin", "clip.bin"}, {"clip[2].bin", "clip[3].bin"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.firstName);
    if (&run != &runs[0]) ResetModel();
    const int32_t first = AddTask(url, 1);
    const int32_t later = AddTask(url, 1);
    Start(first);
    Start(later);
    ASSERT_TRUE(PumpUntilIdle()) << DumpLog();
    for (const auto& [n, name] : {std::pair{first, run.firstName}, std::pair{later, run.laterName}}) {
      const TaskView v = Snap(n);
      EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText;
      EXPECT_EQ(v.FileName, name);
      EXPECT_EQ(Sha256(v.LocalPath), Sha256(src));
    }
  }
}

TEST_F(HttpDownloadPeer, ObjectChangedBetweenRunsEndsInError) {
  Site site;
  const std::string src = site.root + "/data/moving.bin";
  RandomFile(src, 4 * 1024 * 1024, 12);
  START_NGINX(site);
  // The first connection stalls after 2 MiB, so the stop comes before the end of the object.
  sqtest::FaultProxy proxy(site.nginx->Port(), {sqtest::ProxyFault::Stall("1", 2 << 20)});
  ASSERT_EQ(proxy.Start(), "");

  int32_t n = AddTask(ProxyUrl(proxy, "/data/moving.bin"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return Snap(n).BytesReceived > 1024 * 1024; }, 30000))
      << Snap(n).State << " " << Snap(n).BytesReceived << DumpLog();
  Stop(n);
  ASSERT_TRUE(PumpUntilIdle());
  RandomFile(src, 5 * 1024 * 1024, 13);  // a new object of another size

  Start(n, true);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error);
  EXPECT_EQ(v.StatusText, "The downloaded object has changed, please download it again");
  EXPECT_FALSE(Exists(v.LocalPath));
}

TEST_F(HttpDownloadPeer, RedirectChainIsFollowedAndNamesTheFile) {
  Site site("location = /r1 { return 301 /r2; }\nlocation = /r2 { return 302 /data/target.bin; }\n");
  RandomFile(site.root + "/data/target.bin", 300 * 1024, 3);
  START_NGINX(site);
  int32_t n = AddTask(site.Url("/r1"), 2);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
  EXPECT_EQ(v.RedirectURL, site.Url("/data/target.bin"));
  EXPECT_EQ(v.FileName, "target.bin");
  EXPECT_EQ(v.LocalPath, save_ + "target.bin");
  EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/data/target.bin"));
}

// nginx answers with what it read of the request: the Host line, the target and the credentials.
constexpr const char* kEchoRequest =
    "{ return 200 \"host=$http_host uri=$request_uri auth=$http_authorization\\n\"; }\n";

// What the echo answers for a request to host with the target uri and the Basic credentials.
std::string Echo(const std::string& host, const std::string& uri, const std::string& credentials) {
  return "host=" + host + " uri=" + uri + " auth=" + (credentials.empty() ? "" : "Basic " + Base64Encode(credentials)) +
         "\n";
}

// Addresses as servers need them asked for, by the HTTP driver against nginx: a query without a
// path, a fragment, a login with escapes, a typed login, a port written with leading zeros (the
// same port, named in Host as connected), and redirects that nginx builds from the Host line or
// that name another server's port.
TEST_F(HttpDownloadPeer, RequestsNameThePortThePathAndTheDecodedLogin) {
  Site target(std::string("location = /echo ") + kEchoRequest + "location = / " + kEchoRequest +
              "location = /self { return 302 \"http://$http_host/echo?from=self\"; }\n");
  START_NGINX(target);
  const std::string port = std::to_string(target.nginx->Port());
  const std::string host = "127.0.0.1:" + port;
  Site front("location = /hop { return 302 \"http://" + host + "/echo?from=hop\"; }\n");
  {
    const std::string why = front.Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  const std::string frontHost = "127.0.0.1:" + std::to_string(front.nginx->Port());
  const struct {
    std::string url;
    const char* typedUser;
    const char* typedPassword;
    std::string want;
    std::string redirect;
  } cases[] = {
      {"http://" + host + "?x=1", "", "", Echo(host, "/?x=1", ""), ""},
      {"http://" + host + "/echo?x=1#part", "", "", Echo(host, "/echo?x=1", ""), ""},
      {"http://me:p%40ss@" + host + "/echo", "", "", Echo(host, "/echo", "me:p@ss"), ""},
      {"http://me:a%2Fb%3Ac@" + host + "?q", "", "", Echo(host, "/?q", "me:a/b:c"), ""},
      {"http://" + host + "/echo", "me", "p%40ss", Echo(host, "/echo", "me:p%40ss"), ""},
      {"http://" + host + "/self", "", "", Echo(host, "/echo?from=self", ""), "http://" + host + "/echo?from=self"},
      {"http://127.0.0.1:0" + port + "/echo", "", "", Echo(host, "/echo", ""), ""},
      {"http://127.0.0.1:000" + port + "/self", "", "", Echo(host, "/echo?from=self", ""),
       "http://" + host + "/echo?from=self"},
      {"http://me:p%25%40@" + frontHost + "/hop", "", "", Echo(host, "/echo?from=hop", "me:p%@"),
       "http://me:p%25%40@" + host + "/echo?from=hop"},
      // A "#" in a password is the login's; after the path it starts the fragment.
      {"http://me:pa#ss@" + host + "/echo#top", "", "", Echo(host, "/echo", "me:pa#ss"), ""},
      {"http://me:pa#ss@" + host + "#top", "", "", Echo(host, "/", "me:pa#ss"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const int32_t n = AddTask(c.url, 1);
    if (*c.typedUser != '\0') {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->Login().UseLogin = 1;
      TaskAt(n)->Login().LoginUser = c.typedUser;
      TaskAt(n)->Login().LoginPassword = c.typedPassword;
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(ReadFile(v.LocalPath), c.want);
    EXPECT_EQ(v.RedirectURL, c.redirect);
  }
}

// A "#" written in a password belongs to the login: every connection goes to the host after the
// login's last "@" and the file arrives whole, over one connection or four.
TEST_F(HttpDownloadPeer, AHashInThePasswordReachesTheHostAndTheFileArrivesWhole) {
  Site site;
  const std::string src = site.root + "/f.bin";
  RandomFile(src, 8 * 1024 * 1024, 29);
  START_NGINX(site);
  const std::string want = Sha256(src);
  const std::string url = "http://me:pa#ss@127.0.0.1:" + std::to_string(site.nginx->Port()) + "/f.bin";
  for (int32_t conns : {1, 4}) {
    SCOPED_TRACE(conns);
    threads_started_ = 0;
    const int32_t n = AddTask(url, conns);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->SaveFolder = MakeTempDir("hash" + std::to_string(conns)) + "/";
      TaskAt(n)->LocalPath = TaskAt(n)->SaveFolder + TaskAt(n)->FileName;
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle(120000));
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(v.FileName, "f.bin");
    EXPECT_EQ(Sha256(v.LocalPath), want);
    EXPECT_EQ(threads_started_, conns);
  }
}

TEST_F(HttpDownloadPeer, LocationToAStreamSchemeRestartsTheTaskForIt) {
  Site site("location = /live { return 302 mms://127.0.0.1/live.wma; }\n"
            "location = /rtsp { return 302 rtsp://127.0.0.1/live.rm; }\n");
  START_NGINX(site);
  struct Case {
    const char* path;
    const char* target;
    int32_t protocol;
  } cases[] = {{"/live", "mms://127.0.0.1/live.wma", prMms}, {"/rtsp", "rtsp://127.0.0.1/live.rm", prRtsp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    threads_started_ = 0;
    int32_t n = AddTask(site.Url(c.path), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.RedirectURL, c.target);
    EXPECT_EQ(v.RedirectProtocol, c.protocol);
    // A new connection took the stream address; as a general download it is refused.
    EXPECT_EQ(threads_started_, 2);
    EXPECT_EQ(v.State, StateValues::Stopped);
  }
  EXPECT_TRUE(Logged("This URL is streaming media URL"));
}

TEST_F(HttpDownloadPeer, MirrorListOfAnMp3StreamIsFollowed) {
  Site site;
  RandomFile(site.root + "/data/song.mp3", 256 * 1024, 5);
  START_NGINX(site);
  WriteFile(site.root + "/data/list.txt", "Mirrors\r\n" + site.Url("/data/song.mp3") + "\r\n" +
                                              site.Url("/data/missing.mp3") + "\r\n" + site.Url("/data/song.mp3") +
                                              "\r\n" + site.Url("/data/after-repeat.mp3") + "\r\n");
  // As AddDownTask leaves it: an MP3-stream task.
  ASSERT_TRUE(AddDownTask({.Url = site.Url("/data/list.txt")}));
  int32_t n = DownTaskQuan.load();
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText;
  EXPECT_EQ(v.Mirrors, (std::vector<std::string>{site.Url("/data/song.mp3"), site.Url("/data/missing.mp3")}));
  EXPECT_EQ(v.RedirectURL, site.Url("/data/song.mp3"));
  EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/data/song.mp3"));
}

// Method and target of each request in an nginx access log, in order ("GET /path").
std::vector<std::string> RequestLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = log.find('"', at)) != std::string::npos) {
    const size_t end = log.find('"', at + 1);
    if (end == std::string::npos) break;
    const std::string request = log.substr(at + 1, end - at - 1);
    lines.push_back(request.substr(0, request.rfind(' ')));
    at = log.find('\n', end);
    if (at == std::string::npos) break;
  }
  return lines;
}

// Addresses typed into the radio panel that answer with text: a web page whose first link has
// markup and words after it, and a station playlist whose entry has capitals. The stream is
// asked for as the text writes it, and the recording gets its bytes.
TEST_F(HttpDownloadPeer, ThePanelFollowsATextAnswerToTheStreamAsWritten) {
  Site site;
  mkdir((site.root + "/Live").c_str(), 0755);
  RandomFile(site.root + "/Link1.mp3", 96 * 1024 + 1, 21);
  RandomFile(site.root + "/Live/Radio1.MP3", 96 * 1024 + 2, 22);
  START_NGINX(site);
  WriteFile(site.root + "/data/links.html", "<html><body>\n<p><a href=\"" + site.Url("/Link1.mp3") +
                                                "\">link one</a></p>\n<p><a href=\"" + site.Url("/Link2.mp3") +
                                                "\">link two</a></p>\n</body></html>\n");
  WriteFile(site.root + "/data/station.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + site.Url("/Live/Radio1.MP3") +
                                                 "\nTitle1=Radio One\nLength1=-1\nVersion=2\n");
  RButDefaultDown = 1;  // the panel's task starts at once

  const struct {
    const char* typed;
    const char* stream;
  } cases[] = {{"/data/links.html", "/Link1.mp3"}, {"/data/station.pls", "/Live/Radio1.MP3"}};
  std::vector<std::string> asked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int32_t n = AddRadioDownTask(" " + site.Url(c.typed) + " ");
    ASSERT_GT(n, 0);
    ASSERT_TRUE(PumpUntilIdle()) << DumpLog();
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(v.RedirectURL, site.Url(c.stream));
    EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + c.stream));
    asked.push_back(std::string("GET ") + c.typed);
    asked.push_back(std::string("GET ") + c.stream);
  }
  // nginx logs a request when it has ended, which may be after the client has its bytes.
  ASSERT_TRUE(PumpUntil([&] { return RequestLines(site.Log()).size() >= asked.size(); }, 60000));
  EXPECT_EQ(RequestLines(site.Log()), asked);
}

// The same address with its scheme in capitals ("HTTP://127.0.0.1:P/x").
std::string CapitalScheme(const std::string& url) { return "HTTP" + url.substr(url.find("://")); }

// Capital schemes reach the radio panel three ways: a playlist entry, a page's link and a typed
// address. Each is read as "http://", its path asked for as written, once, and recorded whole.
TEST_F(HttpDownloadPeer, ThePanelReadsACapitalSchemeAsItsLowerCaseOne) {
  Site site;
  mkdir((site.root + "/Live").c_str(), 0755);
  RandomFile(site.root + "/Link1.mp3", 96 * 1024 + 3, 23);
  RandomFile(site.root + "/Live/Radio1.MP3", 96 * 1024 + 4, 24);
  START_NGINX(site);
  WriteFile(site.root + "/data/links.html", "<HTML><BODY>\n<P><A HREF=\"" + CapitalScheme(site.Url("/Link1.mp3")) +
                                                "\">Link One</A></P>\n</BODY></HTML>\n");
  WriteFile(site.root + "/data/station.pls", "[playlist]\nNumberOfEntries=1\nFile1=" +
                                                 CapitalScheme(site.Url("/Live/Radio1.MP3")) +
                                                 "\nTitle1=Radio One\nLength1=-1\nVersion=2\n");
  RButDefaultDown = 1;  // the panel's task starts at once

  const struct {
    std::string typed;
    const char* stream;
    bool textAnswer;
  } cases[] = {{site.Url("/data/links.html"), "/Link1.mp3", true},
               {site.Url("/data/station.pls"), "/Live/Radio1.MP3", true},
               {CapitalScheme(site.Url("/Link1.mp3")), "/Link1.mp3", false}};
  std::vector<std::string> asked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const int32_t n = AddRadioDownTask(c.typed);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(PumpUntilIdle()) << DumpLog();
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    if (c.textAnswer) {
      EXPECT_EQ(v.RedirectURL, site.Url(c.stream));
      asked.push_back("GET " + c.typed.substr(c.typed.find('/', 7)));
    } else {
      EXPECT_EQ(v.SourceURL, site.Url(c.stream));
    }
    EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + c.stream));
    asked.push_back(std::string("GET ") + c.stream);
  }
  // nginx logs a request when it has ended, which may be after the client has its bytes.
  ASSERT_TRUE(PumpUntil([&] { return RequestLines(site.Log()).size() >= asked.size(); }, 60000));
  EXPECT_EQ(RequestLines(site.Log()), asked);
}

// A Location with a capital scheme is an absolute address: the redirect asks for its path as
// written and names the file after it.
TEST_F(HttpDownloadPeer, ALocationWithACapitalSchemeIsFollowed) {
  Site site("location = /r1 { return 302 HTTP://127.0.0.1:$server_port/Data/Target.BIN; }\n");
  mkdir((site.root + "/Data").c_str(), 0755);
  RandomFile(site.root + "/Data/Target.BIN", 200 * 1024, 25);
  START_NGINX(site);
  const int32_t n = AddTask(site.Url("/r1"), 2);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  const TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
  EXPECT_EQ(v.RedirectURL, site.Url("/Data/Target.BIN"));
  EXPECT_EQ(v.FileName, "Target.BIN");
  EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/Data/Target.BIN"));
  const std::string log = site.Log();
  EXPECT_EQ(CountLines(log, "\" 404 "), 0) << log;
  EXPECT_GE(CountLines(log, "\"GET /Data/Target.BIN HTTP/1.0\" 20"), 1) << log;
}

// Files whose names hold reserved characters, asked for with those characters escaped: typed
// into the add-task dialog and read from a list file, each is asked for as it was written (a
// real query included, a fragment never) and lands under its decoded name, made safe, with its
// extension and without the fragment. The list file is saved with a byte-order mark, with CRLF
// and with LF lines: the mark is no part of its first address.
TEST_F(HttpDownloadPeer, EscapedReservedCharactersAskForTheFileEveryWayIn) {
  Site site;
  const struct {
    const char* file;   // on the server
    const char* path;   // in the address
    const char* asked;  // in the request line
    const char* name;   // of the local file
  } files[] = {
      {"a:b?.bin", "/data/a%3Ab%3F.bin", "/data/a%3Ab%3F.bin", "ab.bin"},
      {"100%.bin", "/data/100%25.bin", "/data/100%25.bin", "100%.bin"},
      {"x#y.bin", "/data/x%23y.bin", "/data/x%23y.bin", "x%23y.bin"},
      {"q?.bin", "/data/q%3F.bin?x=1", "/data/q%3F.bin?x=1", "q.bin"},
      {"f1.bin", "/data/f1.bin#part2", "/data/f1.bin", "f1.bin"},
  };
  constexpr int32_t kFiles = static_cast<int32_t>(std::size(files));
  unsigned seed = 40;
  for (const auto& f : files) {
    RandomFile(site.root + "/data/" + f.file, 96 * 1024 + seed, seed);
    ++seed;
  }
  START_NGINX(site);

  const std::string lists = MakeTempDir("list") + "/";
  for (const char* eol : {"\r\n", "\n"}) {
    std::string list = "\xEF\xBB\xBF";
    for (const auto& f : files) list += site.Url(f.path) + eol;
    WriteFile(lists + (eol[0] == '\r' ? "crlf.txt" : "lf.txt"), list);
  }

  const char* const ways[] = {"typed", "crlf.txt", "lf.txt"};
  for (const std::string way : ways) {
    SCOPED_TRACE(way);
    const std::string folder = MakeTempDir(way == "typed" ? "typed" : "listed") + "/";
    DefaultDownToPath = folder;
    const int32_t before = DownTaskQuan.load();
    if (way == "typed") {
      for (const auto& f : files) {
        const TAddTaskOkResult r = sqtest::AddTypedAddress(site.Url(f.path));
        ASSERT_EQ(r.TasksAdded, 1) << r.Message;
      }
    } else {
      const TAddTaskOkResult r = sqtest::AddListFile(lists + way);
      ASSERT_EQ(r.TasksAdded, kFiles) << r.Message;
    }
    ASSERT_TRUE(PumpUntilIdle());
    for (int32_t i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(files[i].path);
      const TaskView v = Snap(before + 1 + i);
      EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
      EXPECT_EQ(v.FileName, files[i].name);
      EXPECT_EQ(v.LocalPath, folder + files[i].name);
      EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/data/" + files[i].file));
    }
  }
  const int ways_n = static_cast<int>(std::size(ways));
  // nginx logs a request when it has ended, which may be after the client has its bytes.
  ASSERT_TRUE(PumpUntil([&] { return RequestLines(site.Log()).size() >= static_cast<size_t>(ways_n * kFiles); }, 60000));
  const std::string log = site.Log();
  for (const auto& f : files)
    EXPECT_GE(CountLines(log, "\"GET " + std::string(f.asked) + " HTTP/1.0\" 20"), ways_n) << log;
  EXPECT_EQ(CountLines(log, "\" 404 "), 0) << log;
}

TEST_F(HttpDownloadPeer, NotFoundEndsInErrorWithItsStatus) {
  Site site;
  START_NGINX(site);
  MaxReConnQuan = 2;
  int32_t n = AddTask(site.Url("/data/nothing.bin"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error);
  EXPECT_NE(v.StatusText.find("404"), std::string::npos) << v.StatusText;
  EXPECT_FALSE(Exists(v.LocalPath));
  EXPECT_EQ(CountLines(site.Log(), "\" 404 "), 2);
}

TEST_F(HttpDownloadPeer, ContentDispositionNamesAreMadeSafe) {
  Site site("location = /dl { add_header Content-Disposition 'attachment; filename=\"a b.mp3\"'; "
            "try_files /data/file.bin =404; }\n"
            "location = /evil { add_header Content-Disposition 'attachment; filename=\"../../up/..evil\\x01.bin\"'; "
            "try_files /data/file.bin =404; }\n");
  RandomFile(site.root + "/data/file.bin", 64 * 1024, 9);
  START_NGINX(site);
  const std::string want = Sha256(site.root + "/data/file.bin");

  int32_t a = AddTask(site.Url("/dl"), 1);
  Start(a);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView va = Snap(a);
  EXPECT_EQ(va.State, StateValues::Finished) << va.StatusText;
  EXPECT_EQ(va.LocalPath, save_ + "a b.mp3");
  EXPECT_EQ(Sha256(va.LocalPath), want);

  int32_t b = AddTask(site.Url("/evil"), 1);
  Start(b);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView vb = Snap(b);
  EXPECT_EQ(vb.State, StateValues::Finished) << vb.StatusText;
  EXPECT_EQ(vb.FileName.find('/'), std::string::npos);
  EXPECT_EQ(vb.FileName.find(".."), std::string::npos) << vb.FileName;
  EXPECT_EQ(vb.LocalPath, save_ + vb.FileName);
  EXPECT_EQ(Sha256(vb.LocalPath), want);
}

TEST_F(HttpDownloadPeer, MetafilesBecomeChildTasks) {
  Site site;
  START_NGINX(site);
  WriteFile(site.root + "/data/show.asx",
            "<asx version=\"3.0\">\n<entry><ref href=\"mms://media.test/live1.wma\"/></entry>\n"
            "<entry><ref href=\"" + site.Url("/data/clip.wma") + "\"/></entry>\n"
            "<entry><ref href=\"mms://media.test/live1.wma\"/></entry>\n</asx>\n");
  WriteFile(site.root + "/data/radio.pls",
            "[playlist]\nNumberOfEntries=2\nFile1=http://radio.test:8000/stream\nTitle1=One\n"
            "File2=http://radio.test:8010/stream\nVersion=2\n");
  struct Case {
    const char* path;
    std::vector<std::string> children;
  } cases[] = {
      {"/data/show.asx", {"mms://media.test/live1.wma", site.Url("/data/clip.wma")}},
      {"/data/radio.pls", {"http://radio.test:8000/stream", "http://radio.test:8010/stream"}},
      // Served as "text/html": read as a playlist by its first line all the same.
      {"/data/lines.html", {"http://radio.test:8000/a", "http://radio.test:8010/b"}},
      {"/data/pls.html", {"http://radio.test:8000/stream"}},
  };
  WriteFile(site.root + "/data/lines.html", "\nHTTP://radio.test:8000/a\nhttp://radio.test:8010/b\n");
  WriteFile(site.root + "/data/pls.html", "[Playlist]\nNumberOfEntries=1\nFile1=http://radio.test:8000/stream\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int32_t n = AddTask(site.Url(c.path), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Stopped) << v.StatusText;
    EXPECT_EQ(v.IsFolder, 1);
    EXPECT_EQ(v.TotalSize, static_cast<int64_t>(c.children.size()));
    EXPECT_FALSE(Exists(v.LocalPath));
    EXPECT_EQ(Children(v.TaskID), c.children);
  }
}

TEST_F(HttpDownloadPeer, ZeroLengthAsxIsAskedAgainAsAMediaPlayer) {
  Site site("location = /data/zero.asx { if ($http_user_agent ~* \"Windows-Media-Player\") "
            "{ rewrite ^ /data/real.asx last; } }\n");
  START_NGINX(site);
  WriteFile(site.root + "/data/zero.asx", "");
  WriteFile(site.root + "/data/real.asx", "<asx version=\"3.0\"><entry><ref href=\"mms://media.test/z.wma\"/></entry></asx>\n");
  int32_t n = AddTask(site.Url("/data/zero.asx"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(Children(v.TaskID), std::vector<std::string>{"mms://media.test/z.wma"});

  // Any other name ends at the zero length.
  WriteFile(site.root + "/data/zero.bin", "");
  int32_t m = AddTask(site.Url("/data/zero.bin"), 1);
  Start(m);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(Snap(m).State, StateValues::Stopped);
  EXPECT_TRUE(Logged("File length equal to zero, download end."));
  // nginx writes its log line once the reply is out: it may come after the client is done.
  EXPECT_TRUE(PumpUntil([&] { return CountLines(site.Log(), "zero.bin") >= 1; }, 10000));
  EXPECT_EQ(CountLines(site.Log(), "zero.bin"), 1);
}

// A server that drops the connection at random points of the body: the download retries and
// goes on from where it stood until the file is whole.
TEST_F(HttpDownloadPeer, DroppedConnectionsAreResumed) {
  const int64_t size = 900 * 1024;
  const std::string dir = MakeTempDir("cut");
  RandomFile(dir + "/cut.bin", size, 21);
  const std::string body = ReadFile(dir + "/cut.bin");
  std::mt19937 gen(99);
  std::mutex m;
  int served = 0;
  sqtest::ScriptedPeer peer([&](int fd) {
    std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
    int64_t from = 0;
    size_t r = req.find("Range: bytes=");
    if (r != std::string::npos) from = std::stoll(req.substr(r + 13));
    int64_t rest = size - from;
    std::string head = from == 0 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 206 Partial Content\r\n";
    head += "Content-Length: " + std::to_string(rest) + "\r\n";
    if (from > 0)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
              std::to_string(size) + "\r\n";
    head += "\r\n";
    int64_t cut = rest;
    {
      std::lock_guard<std::mutex> g(m);
      if (served++ < 3) cut = std::uniform_int_distribution<int64_t>(1, rest - 1)(gen);
    }
    sqtest::SendAll(fd, head + body.substr(static_cast<size_t>(from), static_cast<size_t>(cut)));
    if (cut < rest) sqtest::CloseWithReset(fd);
  });
  int32_t n = AddTask("http://127.0.0.1:" + std::to_string(peer.Port()) + "/cut.bin", 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText;
  EXPECT_EQ(ReadFile(v.LocalPath), body);
  EXPECT_GE(peer.Accepted(), 4);
}

// A reply that carries ICY metadata is a stream for the ICY recorder; without one installed the
// task ends with a status text and no file holds the metadata.
TEST_F(HttpDownloadPeer, IcyMetadataNeverLandsInAPlainFile) {
  InstallHttpDownloadDrivers();  // the ICY recorder off
  sqtest::ScriptedPeer peer([](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    std::string audio(8192, 'A');
    std::string meta = "StreamTitle='x';";
    meta.resize(32, '\0');
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 900000\r\n"
                        "icy-metaint: 8192\r\n\r\n" + audio + std::string(1, '\x02') + meta + audio);
    sqtest::ReadToClose(fd, 2000);
  });
  int32_t n = AddTask("http://127.0.0.1:" + std::to_string(peer.Port()) + "/radio.mp3", 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error);
  EXPECT_EQ(v.StatusText, IcyRecorderMissingText);
  EXPECT_FALSE(Exists(v.LocalPath));
  EXPECT_FALSE(Exists(v.LocalPath + ".kaplo"));
}

// Writing into a file system that fills up ends the task in error, never as finished.
TEST_F(HttpDownloadPeer, FullDiskEndsInError) {
  SQ_REQUIRE_SMALL_DISK(disk, "10m");
  Site site;
  RandomFile(site.root + "/data/big.bin", 24 * 1024 * 1024, 31);
  START_NGINX(site);
  const std::string small = disk.Dir();

  for (int32_t conns : {1, 3}) {
    SCOPED_TRACE(conns);
    int32_t n = AddTask(site.Url("/data/big.bin"), conns);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->SaveFolder = small + "/";
      TaskAt(n)->LocalPath = small + "/big" + std::to_string(conns) + ".bin";
      TaskAt(n)->FileName = "big" + std::to_string(conns) + ".bin";
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << v.StatusText;
    EXPECT_NE(v.StatusText.find("Failed to"), std::string::npos) << v.StatusText;
    EXPECT_FALSE(Exists(v.LocalPath));
  }
}

// ---- Control bytes of an address ----

// The combined log lines of an nginx access log whose request holds text.
int LoggedRequests(const std::string& log, const std::string& text) {
  int n = 0;
  for (const std::string& line : RequestLines(log)) n += line.find(text) != std::string::npos;
  return n;
}

// A relocation whose Location holds a blank (absolute as nginx builds it, a path, a name beside the
// request's, a query) is asked with the blank as "%20", as an address's own blank is: nginx serves
// the file of that name whole, one and four connections alike, and answers no request with 400.
TEST_F(HttpDownloadPeer, ALocationWithABlankFetchesTheFileWhole) {
  Site site(
      "location = /absolute { return 302 \"/data/ok z.bin\"; }\n"
      "location = /path { absolute_redirect off; return 302 \"/data/ok z.bin\"; }\n"
      "location = /data/beside { absolute_redirect off; return 302 \"ok z.bin?a b\"; }\n");
  RandomFile(site.root + "/data/ok z.bin", 300 * 1024, 11);
  START_NGINX(site);
  int requests = 0;
  for (const char* hop : {"/absolute", "/path", "/data/beside"}) {
    for (const int32_t conns : {1, 4}) {
      SCOPED_TRACE(std::string(hop) + ", " + std::to_string(conns) + " connections");
      const int32_t n = AddTask(site.Url(hop), conns);
      Start(n);
      ASSERT_TRUE(PumpUntilIdle());
      const TaskView v = Snap(n);
      EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
      EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/data/ok z.bin"));
      requests += 2;
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(RequestLines(site.Log()).size()) >= requests; }, 60000));
  const std::string log = site.Log();
  const std::vector<std::string> lines = RequestLines(log);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "GET /data/ok%20z.bin"), 4) << log;
  EXPECT_GE(std::count(lines.begin(), lines.end(), "GET /data/ok%20z.bin?a%20b"), 2) << log;
  EXPECT_EQ(CountLines(log, "\" 400 "), 0) << log;
  EXPECT_EQ(CountLines(log, "\" 404 "), 0) << log;
}

// The two lines of a copied text taken as one address, a query and a second address after a line
// break: the break goes as "%0A", so nginx reads one request (a raw one made it answer with the
// bare file, whose bytes up to their first blank line were taken for headers) and the file the
// first line names arrives whole; the second address is never asked for.
TEST_F(HttpDownloadPeer, ALineBreakInAnAddressIsAskedEscapedAndTheFileArrivesWhole) {
  Site site;
  mkdir((site.root + "/files").c_str(), 0755);
  RandomFile(site.root + "/files/f4.bin", 777777, 93);
  RandomFile(site.root + "/files/f5.bin", 5555, 94);
  START_NGINX(site);
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    const int32_t n = AddTask(site.Url("/files/f4.bin?two=1") + eol + site.Url("/files/f5.bin"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(v.TotalSize, 777777);
    EXPECT_EQ(v.FileName.substr(0, 2), "f4");
    EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/files/f4.bin"));
  }
  ASSERT_TRUE(PumpUntil([&] { return RequestLines(site.Log()).size() >= 2; }, 60000));
  const std::string second = site.Url("/files/f5.bin");
  EXPECT_EQ(RequestLines(site.Log()), (std::vector<std::string>{"GET /files/f4.bin?two=1%0A" + second,
                                                                 "GET /files/f4.bin?two=1%0D%0A" + second}))
      << site.Log();
  EXPECT_EQ(CountLines(site.Log(), "\" 200 777777 "), 2) << site.Log();
}

// An address cannot add a request or a header line: nginx sees one request for an address that
// holds a whole second request, directly and through a proxy (nginx itself, which takes the
// absolute address), and the referrer's line break stays in its line.
TEST_F(HttpDownloadPeer, AnAddressCannotAddARequestOrAHeaderLine) {
  Site site;
  START_NGINX(site);
  MaxReConnQuan = 1;
  const std::string injected = "/a\r\n\r\nPOST /x HTTP/1.0\r\nHost: evil\r\n\r\n";
  const std::string asked = "/a%0D%0A%0D%0APOST%20/x%20HTTP/1.0%0D%0AHost:%20evil";
  for (const bool proxy : {false, true}) {
    SCOPED_TRACE(proxy ? "through the proxy" : "direct");
    UseProxyInHTTP = proxy;
    HTTPProxyServer = "127.0.0.1";
    HTTPProxyPort = std::to_string(site.nginx->Port());
    const int32_t n = AddTask(site.Url(injected), 1);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->Headers().Referer = "http://ref.example/\r\nX-Evil: 1";
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    const TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << v.StatusText << DumpLog();
    EXPECT_NE(v.StatusText.find("404"), std::string::npos) << v.StatusText;
  }
  ASSERT_TRUE(PumpUntil([&] { return RequestLines(site.Log()).size() >= 2; }, 60000));
  const std::string log = site.Log();
  EXPECT_EQ(RequestLines(log), (std::vector<std::string>{"GET " + asked, "GET " + site.Url(asked)})) << log;
  EXPECT_EQ(CountLines(log, "\" 404 "), 2) << log;
  EXPECT_EQ(CountLines(log, "\"http://ref.example/%0D%0AX-Evil: 1\""), 2) << log;
  EXPECT_EQ(log.find("POST /x"), std::string::npos) << log;
}

// Files whose names hold a tab, DEL or SUB are asked for with the byte as "%XX", which
// nginx decodes into the name on its disk, so each arrives whole by every way in: added directly,
// typed into the dialog, read from a list file, and as a relocation's target. A Latin-1 byte is
// asked for as it stands.
TEST_F(HttpDownloadPeer, ControlBytesAreAskedAsEscapesAndTheFilesArriveEveryWayIn) {
  const struct {
    const char* file;   // on the server, in /files/
    const char* asked;  // in the request line
  } files[] = {
      {"t\tab.bin", "/files/t%09ab.bin"},
      {"d\x7F" "el.bin", "/files/d%7Fel.bin"},
      {"s\x1A" "ub.bin", "/files/s%1Aub.bin"},  // a list file may hold it (not other C0 bytes)
      {"caf\xE9.bin", "/files/caf\\xE9.bin"},  // as nginx logs a byte from 0x80 on
  };
  Site site("location = /hop { return 302 \"/files/t\\tab.bin\"; }\n");
  mkdir((site.root + "/files").c_str(), 0755);
  unsigned seed = 60;
  for (const auto& f : files) {
    RandomFile(site.root + "/files/" + f.file, 40 * 1024 + seed, seed);
    ++seed;
  }
  START_NGINX(site);
  const std::string list = MakeTempDir("cclist") + "/list.txt";
  {
    std::string text;
    for (const auto& f : files) text += site.Url(std::string("/files/") + f.file) + "\r\n";
    WriteFile(list, text);
  }
  const int32_t kFiles = static_cast<int32_t>(std::size(files));
  for (const std::string way : {"added", "typed", "listed"}) {
    SCOPED_TRACE(way);
    DefaultDownToPath = MakeTempDir(way) + "/";
    const int32_t first = DownTaskQuan.load() + 1;
    if (way == "listed") {
      const TAddTaskOkResult r = sqtest::AddListFile(list);
      ASSERT_EQ(r.TasksAdded, kFiles) << r.Message;
    }
    for (const auto& f : files) {
      const std::string url = site.Url(std::string("/files/") + f.file);
      if (way == "added") Start(AddTask(url, 1));
      if (way == "typed") {
        ASSERT_EQ(sqtest::AddTypedAddress(url).TasksAdded, 1);
      }
    }
    ASSERT_TRUE(PumpUntilIdle());
    for (int32_t i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(files[i].file);
      const TaskView v = Snap(first + i);
      EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
      EXPECT_EQ(Sha256(v.LocalPath), Sha256(site.root + "/files/" + files[i].file));
    }
  }
  const int32_t hop = AddTask(site.Url("/hop"), 1);
  Start(hop);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(Snap(hop).State, StateValues::Finished) << Snap(hop).StatusText << DumpLog();
  EXPECT_EQ(Sha256(Snap(hop).LocalPath), Sha256(site.root + "/files/t\tab.bin"));

  ASSERT_TRUE(PumpUntil([&] { return LoggedRequests(site.Log(), "/files/") >= 3 * kFiles + 1; }, 60000));
  const std::string log = site.Log();
  for (const auto& f : files) EXPECT_GE(LoggedRequests(log, std::string("GET ") + f.asked), 3) << log;
  EXPECT_GE(LoggedRequests(log, "GET /files/t%09ab.bin"), 4) << log;
  EXPECT_EQ(CountLines(log, "\" 404 "), 0) << log;
  EXPECT_EQ(CountLines(log, "\" 400 "), 0) << log;
}

}  // namespace

// ---- Hostile servers ----

class HttpHostilePeer : public HttpDownloadPeer {
 protected:
  // A small tmpfs as the task's save folder; empty (and the test skipped or failed) without one.
  std::string SmallDisk(const char* size) {
    if (geteuid() != 0) {
      if (sqtest::InCi()) ADD_FAILURE() << "mounting a tmpfs needs root";
      return {};
    }
    mounts_.push_back(std::make_unique<sqtest::SmallDisk>(size));
    if (mounts_.back()->Dir().empty() && sqtest::InCi()) ADD_FAILURE() << "cannot mount a tmpfs";
    return mounts_.back()->Dir();
  }
  void SaveTo(int32_t n, const std::string& dir, const std::string& name) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->SaveFolder = dir + "/";
    TaskAt(n)->LocalPath = dir + "/" + name;
    TaskAt(n)->FileName = name;
  }
  void TearDown() override {
    HttpDownloadPeer::TearDown();
    mounts_.clear();
  }
  std::vector<std::unique_ptr<sqtest::SmallDisk>> mounts_;
};

std::string PeerUrl(const sqtest::ScriptedPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

// A reply without Content-Length written into a file system that fills up: an error, the bytes
// kept in the temporary file, nothing under the final name.
TEST_F(HttpHostilePeer, FullDiskWithoutLengthEndsInError) {
  const std::string small = SmallDisk("4m");
  if (small.empty()) GTEST_SKIP() << "no tmpfs here";
  sqtest::ScriptedPeer peer([](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 160 && sqtest::SendAll(fd, block); ++i) {
    }
  });
  int32_t n = AddTask(PeerUrl(peer, "/nolength.bin"), 1);
  SaveTo(n, small, "nolength.bin");
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error) << v.StatusText << DumpLog();
  EXPECT_NE(v.StatusText.find("Failed to"), std::string::npos) << v.StatusText;
  EXPECT_FALSE(Exists(v.LocalPath));
  EXPECT_TRUE(Exists(v.LocalPath + ".kaplo"));
}

// The first reply breaks off; the range request is answered with a 206 whose Content-Range is
// not the range asked for. Nothing of it lands in the file.
TEST_F(HttpHostilePeer, PartialReplyOfAnotherRangeIsRefused) {
  const int64_t size = 600 * 1024;
  const std::string body(static_cast<size_t>(size), 'a');
  struct Case {
    const char* name;
    std::function<std::string(int64_t from)> range;
  } cases[] = {
      {"start 0", [&](int64_t from) { return "bytes 0-" + std::to_string(size - from - 1) + "/" + std::to_string(size); }},
      {"start later", [&](int64_t from) { return "bytes " + std::to_string(from + 1000) + "-" + std::to_string(size + 999) + "/" + std::to_string(size + 1000); }},
      {"end short", [&](int64_t from) { return "bytes " + std::to_string(from) + "-" + std::to_string(size - 2) + "/" + std::to_string(size); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> served{0}, ranged{0};
    sqtest::ScriptedPeer peer([&](int fd) {
      std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
      size_t r = req.find("Range: bytes=");
      if (r == std::string::npos) {
        ++served;
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                body.substr(0, 100 * 1024));
        return;
      }
      const int64_t from = std::stoll(req.substr(r + 13));
      ++ranged;
      sqtest::SendAll(fd, "HTTP/1.0 206 Partial Content\r\nContent-Length: " + std::to_string(size - from) +
                              "\r\nContent-Range: " + c.range(from) + "\r\n\r\n" +
                              std::string(static_cast<size_t>(size - from), 'Z'));
    });
    int32_t n = AddTask(PeerUrl(peer, std::string("/range") + std::to_string(served.load()) + ".bin"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
    EXPECT_EQ(v.StatusText, "The server can not resume download");
    EXPECT_FALSE(Exists(v.LocalPath));
    EXPECT_EQ(ReadFile(v.LocalPath + ".kaplo").find('Z'), std::string::npos);
    EXPECT_EQ(ranged.load(), 1);
  }
}

// A size no disk holds fails at once, before anything is reserved.
TEST_F(HttpHostilePeer, SizeTheDiskCannotHoldFailsAtOnce) {
  // On a small disk of its own, so that a reservation that runs anyway stays small.
  const std::string small = SmallDisk("16m");
  if (small.empty()) GTEST_SKIP() << "no tmpfs here";
  Canceldiskspacemonitor = false;
  sqtest::ScriptedPeer peer([](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n" + std::string(4096, 'x'));
    sqtest::ReadToClose(fd, 2000);
  });
  int32_t n = AddTask(PeerUrl(peer, "/huge.bin"), 1);
  SaveTo(n, small, "huge.bin");
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
  EXPECT_EQ(v.StatusText, "Disk space is not enough and failed to create local file. Download canceled.");
  EXPECT_FALSE(Exists(v.LocalPath + ".kaplo"));
  EXPECT_FALSE(Logged("Creating file"));
  EXPECT_EQ(peer.Accepted(), 1);
}

// Relocations without end: the run ends with "Redirect Error" after 20 of them, without retry.
TEST_F(HttpHostilePeer, RedirectLoopEndsInRedirectError) {
  std::atomic<int> served{0};
  sqtest::ScriptedPeer peer([&](int fd) {
    std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
    const bool a = req.find("GET /a ") != std::string::npos;
    ++served;
    sqtest::SendAll(fd, std::string("HTTP/1.0 302 Found\r\nLocation: ") + (a ? "/b" : "/a") + "\r\n\r\n");
  });
  int32_t n = AddTask(PeerUrl(peer, "/start"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
  EXPECT_EQ(v.StatusText, "Redirect Error");
  EXPECT_EQ(served.load(), 21);
}

// A relative relocation with dot segments is resolved before it is asked for.
TEST_F(HttpHostilePeer, RelativeRelocationDropsDotSegments) {
  const std::string body(70 * 1024, 'q');
  std::mutex m;
  std::vector<std::string> asked;
  sqtest::ScriptedPeer peer([&](int fd) {
    std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
    std::string line = req.substr(0, req.find("\r\n"));
    {
      std::lock_guard<std::mutex> g(m);
      asked.push_back(line);
    }
    if (line.find("/x/y/start") != std::string::npos)
      sqtest::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: ../../target.bin\r\n\r\n");
    else if (line == "GET /target.bin HTTP/1.0")
      sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    else
      sqtest::SendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  int32_t n = AddTask(PeerUrl(peer, "/x/y/start"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
  EXPECT_EQ(v.FileName, "target.bin");
  EXPECT_EQ(ReadFile(v.LocalPath), body);
  std::lock_guard<std::mutex> g(m);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1], "GET /target.bin HTTP/1.0");
}

// The first reply breaks off; the next asks for the rest with If-Range and the first reply's
// validator. A different validator is a changed object; without validators all goes as before.
TEST_F(HttpHostilePeer, ChangedValidatorIsAChangedObject) {
  const int64_t size = 500 * 1024;
  const std::string body(static_cast<size_t>(size), 'v');
  struct Case {
    const char* name;
    std::string first, later, ifRange;
    bool finished;
  } cases[] = {
      {"same etag", "ETag: \"v1\"\r\n", "ETag: \"v1\"\r\n", "If-Range: \"v1\"", true},
      {"new etag", "ETag: \"v1\"\r\n", "ETag: \"v2\"\r\n", "If-Range: \"v1\"", false},
      {"new date", "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n",
       "Last-Modified: Tue, 08 Dec 2026 10:00:00 GMT\r\n", "If-Range: Mon, 07 Dec 2026 10:00:00 GMT", false},
      {"weak etag, date kept", "ETag: W/\"w1\"\r\nLast-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n",
       "ETag: W/\"w2\"\r\nLast-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n",
       "If-Range: Mon, 07 Dec 2026 10:00:00 GMT", true},
      {"no validators", "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::string rangeRequest;
    sqtest::ScriptedPeer peer([&](int fd) {
      std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
      size_t r = req.find("Range: bytes=");
      if (r == std::string::npos) {
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + c.first +
                                "\r\n" + body.substr(0, 100 * 1024));
        return;
      }
      {
        std::lock_guard<std::mutex> g(m);
        rangeRequest = req;
      }
      const int64_t from = std::stoll(req.substr(r + 13));
      sqtest::SendAll(fd, "HTTP/1.0 206 Partial Content\r\nContent-Length: " + std::to_string(size - from) +
                              "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
                              "/" + std::to_string(size) + "\r\n" + c.later + "\r\n" +
                              body.substr(static_cast<size_t>(from)));
    });
    int32_t n = AddTask(PeerUrl(peer, "/obj.bin"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    if (c.finished) {
      EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
      EXPECT_EQ(ReadFile(v.LocalPath), body);
    } else {
      EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
      EXPECT_EQ(v.StatusText, "The downloaded object has changed, please download it again");
      EXPECT_FALSE(Exists(v.LocalPath));
    }
    std::lock_guard<std::mutex> g(m);
    if (c.ifRange.empty())
      EXPECT_EQ(rangeRequest.find("If-Range"), std::string::npos) << rangeRequest;
    else
      EXPECT_NE(rangeRequest.find(c.ifRange + "\r\n"), std::string::npos) << rangeRequest;
  }
}

// A stop, a new object of the same size with a new validator, and a resume: refused.
TEST_F(HttpHostilePeer, ObjectChangedAtTheSameSizeBetweenRuns) {
  const int64_t size = 400 * 1024;
  std::atomic<int> version{1};
  std::atomic<bool> firstCut{false};
  sqtest::ScriptedPeer peer([&](int fd) {
    std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
    const std::string tag = "ETag: \"v" + std::to_string(version.load()) + "\"\r\n";
    size_t r = req.find("Range: bytes=");
    if (r == std::string::npos) {
      sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + tag + "\r\n" +
                              std::string(64 * 1024, 'a'));
      firstCut = true;
      sqtest::ReadToClose(fd, 30000);  // holds the rest back until the task stops
      return;
    }
    const int64_t from = std::stoll(req.substr(r + 13));
    sqtest::SendAll(fd, "HTTP/1.0 206 Partial Content\r\nContent-Length: " + std::to_string(size - from) +
                            "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                            std::to_string(size) + "\r\n" + tag + "\r\n" +
                            std::string(static_cast<size_t>(size - from), 'b'));
  });
  int32_t n = AddTask(PeerUrl(peer, "/same-size.bin"), 1);
  Start(n);
  ASSERT_TRUE(PumpUntil([&] { return firstCut.load() && Snap(n).BytesReceived >= 64 * 1024; }, 30000));
  Stop(n);
  ASSERT_TRUE(PumpUntilIdle());
  ASSERT_EQ(Snap(n).State, StateValues::Stopped);
  version = 2;
  Start(n, true);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
  EXPECT_EQ(v.StatusText, "The downloaded object has changed, please download it again");
  EXPECT_FALSE(Exists(v.LocalPath));
}

// Offered names of 300 and 5,000 characters, and ones in Latin-1 or Windows-1252 (a reply
// declares no character set): the file is saved under a shortened UTF-8 name with its
// extension, each byte that starts no UTF-8 character read as its Windows-1252 character.
TEST_F(HttpHostilePeer, LongAndBrokenOfferedNamesAreShortened) {
  const std::string body(20 * 1024, 'n');
  std::string wide300, wide5000;
  for (int i = 0; i < 300; ++i) wide300 += "\xC3\xA9";
  for (int i = 0; i < 5000; ++i) wide5000 += "x";
  struct Case {
    std::string offered;
    std::string want;
  } cases[] = {
      {wide300 + ".mp3", wide300.substr(0, 200) + ".mp3"},
      {wide5000 + ".bin", std::string(200, 'x') + ".bin"},
      {"caf\xE9-\xFF.ogg", "caf\xC3\xA9-\xC3\xBF.ogg"},
      {"Cr\xE8me \x96 Br\xC3\xBBl\xC3\xA9" "e.mp3", "Cr\xC3\xA8me \xE2\x80\x93 Br\xC3\xBBl\xC3\xA9" "e.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.size());
    sqtest::ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nContent-Disposition: attachment; filename=" + c.offered + "\r\n\r\n" + body);
    });
    int32_t n = AddTask(PeerUrl(peer, "/dl"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(v.FileName, c.want);
    EXPECT_EQ(v.LocalPath, save_ + c.want);
    EXPECT_EQ(ReadFile(v.LocalPath), body);
  }
}

// A redirect to an address without a path, of a task whose address holds a login: the task goes
// on with its login to the new host, and the file is named by that host and port, as the address
// without a login is, never by the login.
TEST_F(HttpHostilePeer, ARedirectWithoutAPathNamesTheFileWithoutTheLogin) {
  const std::string body(8 * 1024, 'r');
  std::atomic<int> port{0};
  std::mutex lock;
  std::vector<std::string> requests;
  sqtest::ScriptedPeer peer([&](int fd) {
    const std::string request = sqtest::ReadUntil(fd, "\r\n\r\n");
    {
      std::lock_guard<std::mutex> g(lock);
      requests.push_back(request.substr(0, request.find("\r\n")));
    }
    if (request.rfind("GET /x.bin ", 0) == 0) {
      sqtest::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port.load()) +
                              "\r\n\r\n");
      return;
    }
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  port = peer.Port();
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  int32_t n = AddTask("http://me:secret@" + host + "/x.bin", 1);
  Start(n);
  ASSERT_TRUE(PumpUntilIdle());
  TaskView v = Snap(n);
  EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
  const std::string name = "127.0.0.1" + std::to_string(peer.Port());
  EXPECT_EQ(v.FileName, name);
  EXPECT_EQ(v.LocalPath, save_ + name);
  EXPECT_EQ(ReadFile(v.LocalPath), body);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /x.bin HTTP/1.0", "GET / HTTP/1.0"}));
}

// Data alone, as a server sends it that answers without a status line: a blank line inside it
// once ended a header that never began, and the rest was saved as the finished file.
const std::string kDataAlone = "ID3\x03 audio bytes\r\nmore audio\r\n\r\nafter the blank line " + std::string(3000, 'J');

// Every way a request is made (a file, a station, behind a relocation, through a proxy): the
// task ends in error after its retries, one connection each, says why in its log and status,
// and leaves no file.
TEST_F(HttpHostilePeer, DataWithoutAStatusLineEndsInErrorEveryWayIn) {
  MaxReConnQuan = 3;
  enum class Way { File, Station, Relocated, Proxy };
  const std::pair<const char*, Way> ways[] = {
      {"a file", Way::File}, {"a station", Way::Station}, {"behind a relocation", Way::Relocated},
      {"through a proxy", Way::Proxy}};
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    {
      std::lock_guard<std::mutex> g(log_lock_);
      log_.clear();
    }
    auto junk = sqtest::AnswerEveryConnection(kDataAlone);
    const std::string target = PeerUrl(*junk, "/a.mp3");
    std::unique_ptr<sqtest::ScriptedPeer> mover;
    std::string url = target;
    if (way == Way::Relocated) {
      mover = sqtest::AnswerEveryConnection("HTTP/1.0 302 Found\r\nLocation: " + target + "\r\n\r\n");
      url = PeerUrl(*mover, "/start.mp3");
    } else if (way == Way::Proxy) {
      UseProxyInHTTP = true;
      HTTPProxyServer = "127.0.0.1";
      HTTPProxyPort = std::to_string(junk->Port());
      url = "http://127.0.0.1:9/a.mp3";
    }
    int32_t n = AddTask(url, 1);
    if (way == Way::Station) {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      TaskAt(n)->StreamKind = StreamKindValues::Mp3Stream;
    }
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    UseProxyInHTTP = false;
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << v.StatusText << DumpLog();
    EXPECT_EQ(v.StatusText, HttpNoStatusLineText);
    EXPECT_TRUE(Logged(HttpNoStatusLineText)) << DumpLog();
    EXPECT_EQ(junk->Accepted(), 3);
    EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{}) << v.LocalPath;
  }
}

// A resumed connection whose server now sends data alone fails as one answered with a 404: the
// task ends in error with the first bytes kept for a resume, and nothing of the data is written.
TEST_F(HttpHostilePeer, AResumeAnsweredWithDataAloneKeepsWhatCameBefore) {
  MaxReConnQuan = 3;
  const int64_t size = 300 * 1024;
  const std::string body(static_cast<size_t>(size), 'S');
  const int64_t cut = 100 * 1024;
  for (const std::string& later : {std::string("HTTP/1.0 404 Not Found\r\n\r\n"), kDataAlone}) {
    SCOPED_TRACE(later.substr(0, 12));
    std::atomic<int> served{0};
    sqtest::ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      if (served++ == 0) {
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                body.substr(0, static_cast<size_t>(cut)));
        sqtest::CloseWithReset(fd);
        return;
      }
      sqtest::SendAll(fd, later);
      ::shutdown(fd, SHUT_WR);
      sqtest::ReadToClose(fd, 10000);
    });
    int32_t n = AddTask(PeerUrl(peer, "/r.bin"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << v.StatusText << DumpLog();
    EXPECT_EQ(peer.Accepted(), 3);
    EXPECT_FALSE(Exists(v.LocalPath));
    const std::string kept = ReadFile(v.LocalPath + ".kaplo");
    ASSERT_EQ(kept.size(), static_cast<size_t>(size));
    EXPECT_EQ(kept.substr(0, static_cast<size_t>(cut)), body.substr(0, static_cast<size_t>(cut)));
    EXPECT_EQ(kept.find('J'), std::string::npos);
    EXPECT_EQ(kept.find("blank line"), std::string::npos);
  }
}

// The further connection of a download asks for its range and gets data alone: it fails as one
// answered with a 404 does, and the first connection, whose reply holds the whole object, goes
// on into that range. The file is the object's bytes, nothing of the data.
TEST_F(HttpHostilePeer, ARangeAnsweredWithDataAloneFailsAsNotFoundDoes) {
  MaxReConnQuan = 2;
  const int64_t size = 4 * 1024 * 1024;
  const std::string body(static_cast<size_t>(size), 'S');
  for (const std::string& ranged : {std::string("HTTP/1.0 404 Not Found\r\n\r\n"), kDataAlone}) {
    SCOPED_TRACE(ranged.substr(0, 12));
    std::mutex m;
    std::condition_variable asked;
    int ranges = 0;
    sqtest::ConnectionThreads peer([&](int fd) {
      const std::string head = sqtest::ReadUntil(fd, "\r\n\r\n");
      if (head.find("\r\nRange: ") != std::string::npos) {
        sqtest::SendAll(fd, ranged);
        std::lock_guard<std::mutex> g(m);
        ++ranges;
        asked.notify_all();
      } else {
        // The rest of the object follows once a range was asked for and answered.
        const size_t first = 1024 * 1024;
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) +
                                "\r\nAccept-Ranges: bytes\r\n\r\n" + body.substr(0, first));
        {
          std::unique_lock<std::mutex> l(m);
          asked.wait_for(l, std::chrono::seconds(30), [&] { return ranges > 0; });
        }
        sqtest::SendAll(fd, body.substr(first));
      }
      ::shutdown(fd, SHUT_WR);
      sqtest::ReadToClose(fd, 10000);
    });
    threads_started_ = 0;
    int32_t n = AddTask("http://127.0.0.1:" + std::to_string(peer.Port()) + "/big.bin", 2);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(threads_started_, 2);
    {
      std::lock_guard<std::mutex> g(m);
      EXPECT_GE(ranges, 1);
    }
    EXPECT_TRUE(ReadFile(v.LocalPath) == body);
    EXPECT_FALSE(Exists(v.LocalPath + ".kaplo"));
  }
}

// Neighbours that keep working: a page sent without any header, an ICY reply, and status lines
// in lower case or of a newer minor version, each saved whole and finished.
TEST_F(HttpHostilePeer, RepliesTheClientReadsAreSavedAsBefore) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "<HTML><body>\r\n\r\nno header at all</body></HTML>\r\n"},
      {"ICY 200 OK\r\ncontent-type: audio/mpeg\r\n\r\n", std::string("\xFF\xFB\x90\x00\x00\r\n\r\n\x01\x02", 11)},
      {"http/1.1 200 ok\r\ncontent-length: 12\r\n\r\n", "lower\r\n\r\ncase"},
      {"HTTP/1.2 200 OK\r\nContent-Length: 9\r\n\r\n", "minor 1.2"}};
  for (const auto& [head, body] : cases) {
    SCOPED_TRACE(head + body);
    auto peer = sqtest::AnswerEveryConnection(head + body);
    int32_t n = AddTask(PeerUrl(*peer, "/page.bin"), 1);
    Start(n);
    ASSERT_TRUE(PumpUntilIdle());
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Finished) << v.StatusText << DumpLog();
    EXPECT_EQ(ReadFile(v.LocalPath), body);
  }
}

// Servers that accept and then say nothing, or stop inside the header: the watchdog cuts each
// pass, and the cuts count against the retry limit like any other failure.
TEST_F(HttpHostilePeer, SilentServersAreRetriedOnlyUpToTheLimit) {
  GetDataTimeOut = 1;
  ConnectTimeout = 1;
  MaxReConnQuan = 3;
  const std::pair<std::string, std::string> cases[] = {
      {"", "/silent.bin"}, {"HTTP/1.0 200 OK\r\nContent-", "/silent.bin"},
      {"", "/live.mp3"}, {"ICY 200 OK\r\nicy-name: x\r\n", "/live.mp3"}};
  for (const auto& c : cases) {
    const std::string& reply = c.first;
    const std::string& path = c.second;
    SCOPED_TRACE(reply + path);
    std::atomic<bool> release{false};
    sqtest::ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      sqtest::SendAll(fd, reply);
      while (!release) {
        // Holds the connection open, answering nothing, until the client leaves.
        std::string more = sqtest::ReadToClose(fd, 200);
        if (!more.empty() || release) break;
        char b;
        if (::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
      }
    });
    int32_t n = AddTask(PeerUrl(peer, path), 1);
    Start(n);
    const bool ended = PumpUntil(
        [&] {
          hub_->CheckTimeoutThreadIDTimer();
          return RunningTasks.Empty() && WaitingTasks.Empty() && !WorkersAlive() &&
                 MainWindowQueue::Instance().Pending() == 0;
        },
        60000);
    release = true;
    EXPECT_TRUE(ended) << "still retrying after " << peer.Accepted() << " connections" << DumpLog();
    TaskView v = Snap(n);
    EXPECT_EQ(v.State, StateValues::Error) << DumpLog();
    EXPECT_EQ(peer.Accepted(), 3);
    if (!ended) {
      Stop(n);
      PumpUntilIdle();
    }
  }
}
