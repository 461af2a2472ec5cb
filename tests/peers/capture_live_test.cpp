// The capture on the loopback adapter (never another one): while curl fetches files from nginx
// and rtmpdump plays from ffmpeg's RTMP listener, all on 127.0.0.1, the capture library reports
// what it sees to the main window's queue, and the intake turns it into the tasks the capture
// tables call for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/address_intake.h"
#include "app/capture/capture_control.h"
#include "engine/recorded_data_thread.h"
#include "mmsh_peers.h"
#include "peer_server.h"
#include "rtmp_peers.h"
#include "scripted_peer.h"
#include "platform/capture_right.h"
#include "platform/main_window_queue.h"
#include "platform/temp_names.h"
#include "app/capture/adapter_dialogs.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "stations/capture_thread.h"
#include "tasks/app_folders.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_queues.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

using namespace std::chrono_literals;

// A bulk transfer over loopback TCP at full speed: one thread writes 64 KiB blocks, another
// reads them, until the pump is destroyed.
class LoopbackPump {
 public:
  LoopbackPump()
      : reader_([this](int fd) {
          std::string buf(1 << 20, '\0');
          ssize_t n = 0;
          while ((n = ::read(fd, buf.data(), buf.size())) > 0) moved_ += n;
        }),
        writer_([this] {
          const int fd = sqtest::ConnectTo(reader_.Port());
          const std::string block(65536, 'b');
          while (fd >= 0 && !stop_ && ::write(fd, block.data(), block.size()) > 0) {
          }
          if (fd >= 0) ::close(fd);
        }) {}
  ~LoopbackPump() {
    stop_ = true;
    writer_.join();
  }
  int64_t Moved() const { return moved_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> moved_{0};
  sqtest::ScriptedPeer reader_;  // ends its connection once the writer has closed
  std::thread writer_;
};

// The picker chooses the loopback adapter.
struct LoopbackPicker : CaptureControlView {
  std::vector<std::string> messages;
  void ShowNetworkCardList() override {
    const std::vector<TAdapterRow> rows = AdapterRows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Name == "lo") AdapterNo = int32_t(i) + 1;
  }
  bool AskYesNo(const std::string&) override { return true; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void CaptureStarted() override {}
  void CaptureStopped() override {}
};

class CaptureLive : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks}) l->Clear();
    InitDefaultOptions();
    DefaultDownToPath = sqtest::MakeTempDir("save") + "/";
    DefaultCategoryTree = "30";
    RButDefaultDown = 0;  // tasks wait; nothing downloads
    FillCaptureTables();
    IgnoreWebsites.Clear();
    IgnoreWebsites.Add("ads.test");
    MainWindowQueue& q = MainWindowQueue::Instance();
    q.Reset();
    q.SetMainThread(std::this_thread::get_id());
  }
  void TearDown() override {
    if (lib_.Loaded()) StopAndJoinCaptureThread(lib_, MainWindowLibHandle());
    MainWindowQueue::Instance().Reset();
    FreeTessquil(lib_);
    Capturing = false;
    AdapterNo = 0;
    AdapterInfos.Clear();
    IgnoreWebsites.Clear();
    ClearCaptureTables();
    DownTasks.Clear();
    for (TTaskNumberList* l : {&WaitingTasks, &RunningTasks}) l->Clear();
    InitDefaultOptions();
  }
  // Handles queued messages as the main window does until done() or the time is up.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MainWindowQueue::Instance().WaitAndDrain(20);
    }
    return true;
  }
  // Starts the capture on "lo" through the control (the intake and the control handle every
  // message) and waits until the watch runs: "Capture started" comes once the adapter is open.
  // mine (when set) sees every message first and keeps those it handles from the others.
  void StartWatch(TCaptureControl& control, LoopbackPicker& view,
                  std::function<bool(const TMessage&)> mine = {}) {
    control.ProgramFolder = std::string(SQ_TESSQUIL_DIR) + "/";
    MainWindowQueue::Instance().SetHandler([this, &control, mine](const TMessage& m) {
      int64_t r = 0;
      if (m.Msg == WM_COPYDATA && m.WParam == CopyDataCode::StatusText)
        texts_.push_back(ReadRecordText(m.Payload, 0, 300));
      if (mine && mine(m)) return r;
      if (!intake_.HandleMessage(m, r)) control.HandleMessage(m, r);
      return r;
    });
    control.StartSniffer(0);
    ASSERT_TRUE(Capturing.load()) << (view.messages.empty() ? "" : view.messages[0]);
    ASSERT_TRUE(PumpUntil([&] { return !texts_.empty() || !view.messages.empty(); }));
    ASSERT_FALSE(texts_.empty()) << view.messages[0];
    ASSERT_EQ(texts_[0], "Capture started on lo");
  }
  // The tasks of the test's own servers, by task number (other programs on the machine may
  // talk over loopback too, and the capture sees them as well).
  std::vector<std::pair<int32_t, std::string>> TasksOf(const std::vector<std::string>& prefixes) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (int32_t n = 1; n <= DownTaskQuan; ++n)
      for (const std::string& p : prefixes)
        if (TaskAt(n)->SourceURL.rfind(p, 0) == 0) out.emplace_back(n, TaskAt(n)->SourceURL);
    return out;
  }

  // Files the tests serve lie in a folder of this process's own: the intake takes a captured
  // address for known when any task has its path, whatever the host, and every test's traffic
  // on loopback is captured.
  std::string MediaFolder(const std::string& www) const {
    std::filesystem::create_directories(www + media_);
    return www + media_;
  }
  // Every task's address and the capture's texts: what a failure shows.
  std::string TasksAndTexts() {
    std::string out = "tasks:";
    for (int32_t n = 1; n <= DownTaskQuan; ++n) out += " " + TaskAt(n)->SourceURL;
    out += "; capture:";
    for (const std::string& t : texts_) out += " [" + t + "]";
    return out;
  }
  // The capture's reports of packets it dropped (its buffer was full: the machine did not run
  // the watch in time, and every test's traffic on loopback goes through the same filter).
  size_t DropReports() const {
    size_t n = 0;
    for (const std::string& t : texts_)
      if (t.find(" dropped (the capture buffer was full)") != std::string::npos) ++n;
    return n;
  }
  // Plays (play()) until done(). A play the capture may have lost is played again, at most three
  // times: only when the capture reported dropped packets and done() did not follow. Returns the
  // number of plays it took, 0 when done() never came.
  int PlayUntil(const std::function<void()>& play, const std::function<bool()>& done) {
    for (int plays = 1;; ++plays) {
      const size_t drops = DropReports();
      play();
      if (PumpUntil([&] { return done() || DropReports() > drops; }) && done()) return plays;
      if (DropReports() == drops || plays == 4) return 0;
      // Dropped packets need not be the play's own: it may still come.
      if (PumpUntil(done, 10s)) return plays;
    }
  }
  // Waits for the library's last text: its drop reports may come before it.
  bool PumpUntilCaptureEnded() {
    return PumpUntil([&] { return !texts_.empty() && texts_.back().rfind("Capture ended", 0) == 0; });
  }

  TessquilLibrary lib_;
  TAddressIntake intake_;
  std::vector<std::string> texts_;  // code 201 texts of the library
  const std::string media_ = "/media" + std::to_string(::getpid());
};

// The right to capture and the library loaded; loopbackOnly: the library without its own
// adapter choice (which would be a real adapter): the picker chooses, and only "lo".
#define SQ_REQUIRE_CAPTURE()                                                                  \
  SQ_REQUIRE_SYSTEM_PART(HasRawCaptureRight(), "the right to capture (root or cap_net_raw)"); \
  ASSERT_EQ(LoadTessquil(SQ_TESSQUIL_DIR, lib_), LibraryLoad::Loaded);                        \
  TessquilLibrary loopbackOnly = lib_;                                                        \
  loopbackOnly.CaptureAdapterFn = nullptr

TEST_F(CaptureLive, RequestsAndStreamsOnLoopbackBecomeTheTasksTheTablesCallFor) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  SQ_REQUIRE_PEER(curl, "curl");
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(rtmpdump, "rtmpdump");
  SQ_REQUIRE_CAPTURE();

  const std::string www = sqtest::MakeTempDir("www");
  const std::string media = MediaFolder(www);
  for (const char* name : {"clip.mp4", "song.mp3", "page.html", "pic.jpg", "anim.swf", "clip.flv"})
    sqtest::WriteFile(media + "/" + name, std::string(2048, 'm'));
  sqtest::NginxPeer web(www, "include /etc/nginx/mime.types;");
  ASSERT_EQ(web.Start(), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartWatch(control, view));

  const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());
  // Application and stream of this process's own (for the same reason as the files' folder).
  const int rtmpPort = sqtest::FreePort();
  const std::string dir = sqtest::MakeTempDir("rtmp");
  const std::string app = "app" + std::to_string(::getpid()), play = "x" + std::to_string(::getpid());
  const std::string rtmpBase = "rtmp://127.0.0.1:" + std::to_string(rtmpPort) + "/" + app;
  const std::string stream = rtmpBase + "<playpath>" + play + " <swfUrl> <pageUrl> <objectEncoding>";
  const std::vector<std::string> ours = {base + "/", rtmpBase};
  const std::vector<std::string> wanted = {base + media_ + "/clip.mp4", base + media_ + "/song.mp3", stream};
  sqtest::PeerProcess server;  // ffmpeg's RTMP listener serves one client: started for each play
  const int plays = PlayUntil(
      [&] {
        for (const char* name : {"/clip.mp4", "/song.mp3", "/page.html", "/pic.jpg", "/anim.swf"})
          ASSERT_EQ(sqtest::RunProgram({curl, "-s", "-o", "/dev/null", "-e", "http://page.test/watch", base + media_ + name}), 0)
              << name;
        ASSERT_EQ(sqtest::RunProgram({curl, "-s", "-o", "/dev/null", "-H",
                                      "Host: cdn.ads.test:" + std::to_string(web.Port()), base + media_ + "/clip.flv"}),
                  0);
        server.Stop();
        ASSERT_TRUE(server.Start({ffmpeg, "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                  "testsrc=size=32x24:rate=5", "-t", "2", "-c:v", "flv1", "-f", "flv", "-listen", "1",
                                  "rtmp://127.0.0.1:" + std::to_string(rtmpPort) + "/" + app + "/" + play},
                                 dir + "/ffmpeg.log"));
        ASSERT_TRUE(sqtest::WaitForListen(rtmpPort, sqtest::kPeerStartMs, &server))
            << sqtest::ReadFile(dir + "/ffmpeg.log");
        sqtest::RunProgram({rtmpdump, "-q", "-r", rtmpBase, "-a", app, "-y", play, "-o", dir + "/out.flv"});
      },
      [&] { return TasksOf(ours).size() >= wanted.size(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(plays, 0) << TasksAndTexts();
  // Not tasks: the page and the picture (not wanted), the ".swf" (not kept), the ignored site.
  // The stream's task comes after the requests' (the capture reports in order), unless a lost
  // play was played again.
  auto tasks = TasksOf(ours);
  if (plays > 1)
    std::sort(tasks.begin(), tasks.end(), [&](const auto& a, const auto& b) {
      return std::find(wanted.begin(), wanted.end(), a.second) < std::find(wanted.begin(), wanted.end(), b.second);
    });
  std::vector<std::string> addresses;
  for (const auto& [n, a] : tasks) addresses.push_back(a);
  ASSERT_EQ(addresses, wanted);
  EXPECT_EQ(TaskAt(tasks[0].first)->Headers().Referer, "http://page.test/watch");
  EXPECT_EQ(TaskAt(tasks[1].first)->Headers().Referer, "http://page.test/watch");
  EXPECT_EQ(TaskAt(tasks[2].first)->FileName, play + ".flv");

  control.StopSniffer(0);
  EXPECT_FALSE(Capturing.load());
  EXPECT_FALSE(CaptureThreadExists());
  ASSERT_TRUE(PumpUntilCaptureEnded());
  EXPECT_EQ(texts_.back(), "Capture ended on lo");
  EXPECT_TRUE(view.messages.empty()) << view.messages[0];
}


// Requests are still seen while a bulk transfer at full speed fills the loopback adapter: the
// capture buffer holds what the watch reads, not the bulk data.
TEST_F(CaptureLive, RequestsAreSeenWhileABulkTransferRunsOnLoopback) {
  SQ_REQUIRE_PEER(nginx, "nginx");
  SQ_REQUIRE_PEER(curl, "curl");
  SQ_REQUIRE_CAPTURE();

  constexpr int Files = 20;
  const std::string www = sqtest::MakeTempDir("www");
  const std::string media = MediaFolder(www);
  for (int i = 0; i < Files; ++i)
    sqtest::WriteFile(media + "/clip" + std::to_string(i) + ".mp4", std::string(2048, 'm'));
  sqtest::NginxPeer web(www, "include /etc/nginx/mime.types;");
  ASSERT_EQ(web.Start(), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartWatch(control, view));

  LoopbackPump pump;
  ASSERT_TRUE(PumpUntil([&] { return pump.Moved() > (64 << 20); })) << "the bulk transfer does not run";
  const std::string base = "http://127.0.0.1:" + std::to_string(web.Port());
  for (int i = 0; i < Files; ++i)
    ASSERT_EQ(sqtest::RunProgram({curl, "-s", "-o", "/dev/null", base + media_ + "/clip" + std::to_string(i) + ".mp4"}), 0);
  const auto texts = [&] {
    std::string all;
    for (const std::string& t : texts_) all += t + "\n";
    return all;
  };
  EXPECT_TRUE(PumpUntil([&] { return TasksOf({base + "/"}).size() == Files; }))
      << TasksOf({base + "/"}).size() << " of " << Files << " requests seen; " << texts();
  control.StopSniffer(0);
  ASSERT_TRUE(PumpUntilCaptureEnded());
}

// The peers of a recording, the right to capture, and the library loaded as the program's;
// loopbackOnly: the library without its own adapter choice (the picker chooses "lo").
#define SQ_REQUIRE_RECORDING_PEERS()                                                    \
  SQ_REQUIRE_PEER(nginx, "nginx");                                                      \
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");                                                    \
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");                                                  \
  SQ_REQUIRE_PEER(rtmpdump, "rtmpdump");                                                \
  SQ_REQUIRE_SYSTEM_PART(!sqtest::NginxRtmpModule().empty(), "nginx's RTMP module");    \
  SQ_REQUIRE_CAPTURE();                                                                 \
  CaptureLibrary = lib_

// Streams of a recorded site are recorded by the library itself, by capture id.
class CaptureRecording : public CaptureLive {
 protected:
  void SetUp() override {
    CaptureLive::SetUp();
    CaptureRecQuan = 0;
    MergingTaskQuan = 0;
    keep_app_ = AppFolder;
    data_ = sqtest::MakeTempDir("data");
    std::filesystem::create_directories(data_ + "/Data");
    // The recorded site is a name of this test's own (the players send it as their tcUrl's
    // host): every other RTMP stream on loopback, other tests' too, is no recorded site's.
    site_ = "rec" + std::to_string(::getpid()) + ".capture.test";
    sqtest::WriteFile(data_ + "/Data/recordedsites", site_ + "\n");
  }
  void TearDown() override {
    if (lib_.Loaded()) CancelLibraryRecordings(lib_, MainWindowLibHandle());
    StopAndJoinRecordedDataThread();
    CaptureLibrary = TessquilLibrary{};
    AppFolder = keep_app_;
    CaptureLive::TearDown();
    CaptureRecQuan = 0;
    MergingTaskQuan = 0;
  }
  // Starts the capture on "lo" with the recorded sites; the control handles every message.
  // Starts the capture on "lo" with the recorded sites (a stream is followed from its
  // connection's open: the player connects once the watch runs).
  void StartOnLoopback(TCaptureControl& control, LoopbackPicker& view) {
    control.DataFolder = data_;
    StartWatch(control, view, [this](const TMessage& m) {
      if (m.Msg == WM_COPYDATA && m.WParam == CopyDataCode::CapturedRtmp) records_.push_back(m.Payload);
      if (m.Msg != WM_PROCESSRECORDEDDATA) return false;
      OnProcessRecordedData(m.WParam);
      return true;
    });
  }
  // The files under the save folder's "temp" with their sizes, and the stream records seen
  // (record flag, capture id, play path): what a failure shows.
  std::string TempAndRecords() {
    std::string out = "temp:";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DefaultDownToPath.Get() + "temp", ec))
      out += " " + e.path().filename().string() + " (" + std::to_string(e.is_regular_file() ? e.file_size() : 0) + ")";
    out += "; records:";
    for (const std::string& rec : records_) {
      TCapturedRtmpStream r;
      if (ParseCapturedRtmpStream(rec, r))
        out += " [" + std::to_string(r.RecordFlag) + " " + std::to_string(r.CaptureID) + " " + r.PlayPath + "]";
    }
    return out;
  }
  // The stream address with the recorded site as its host.
  std::string AsSite(const std::string& url) const {
    const size_t from = url.find("://") + 3;
    const size_t to = url.find(':', url.find(']', from) == std::string::npos ? from : url.find(']', from));
    return url.substr(0, from) + site_ + url.substr(to);
  }
  // The recording task of a stream address, 0 while there is none.
  int32_t RecordingTask(const std::string& prefix) {
    for (const auto& [n, a] : TasksOf({prefix}))
      if (TaskAt(n)->ReadStream().RecordFlag == 1) return n;
    return 0;
  }
  // Starts a player that runs beside the test until the test stops it (once it has played what
  // the test needs) or it ends by itself.
  void StartPlayer(const std::vector<std::string>& argv) {
    ASSERT_TRUE(player_.Start(argv, sqtest::MakeTempDir("client") + "/player.log"));
  }
  std::string keep_app_, data_, site_;
  std::vector<std::string> records_;
  sqtest::PeerProcess player_;
};

TEST_F(CaptureRecording, AStreamOfARecordedSiteEndsAsAPlayableFlvInTheSaveFolder) {
  SQ_REQUIRE_RECORDING_PEERS();

  const std::string vod = sqtest::MakeTempDir("vod");
  // A clip of this process's own: the intake takes a plain captured stream for known when any
  // task has its path, and every test's plays on loopback are captured.
  const std::string clip = "clip" + std::to_string(::getpid()) + ".flv";
  ASSERT_EQ(sqtest::MakeRtmpClip(vod + "/" + clip, 3), "");
  sqtest::NginxRtmpPeer peer(vod);
  ASSERT_EQ(peer.Start(), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartOnLoopback(control, view));
  const std::string app = AsSite(peer.AppUrl("vod"));
  const std::string client = sqtest::MakeTempDir("client");
  // The same stream from a host that is no recorded site comes first: its task is no recording
  // and has the path of the recorded stream's address too.
  sqtest::RunProgram({rtmpdump, "-q", "-r", peer.AppUrl("vod"), "-a", "vod", "-y", clip, "-o", client + "/plain.flv"});
  const std::string plain = peer.AppUrl("vod") + "<playpath>" + clip;
  ASSERT_TRUE(PumpUntil([&] { return !TasksOf({plain}).empty(); })) << peer.Log();
  EXPECT_EQ(RecordingTask(plain), 0);
  sqtest::RunProgram({rtmpdump, "-q", "-r", peer.AppUrl("vod"), "-t", app, "-a", "vod", "-y", clip, "-o",
                      client + "/out.flv"});

  // The player's stream is recorded: its task runs until the library has built the file.
  int32_t n = 0;
  ASSERT_TRUE(PumpUntil([&] { return (n = RecordingTask(app)) > 0; })) << peer.Log() << TempAndRecords();
  EXPECT_GT(TaskAt(n)->ReadStream().CaptureID, 0);
  EXPECT_NE(TaskAt(n)->Libs().CaptureCancelProc, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TaskAt(n)->State == StateValues::Finished; })) << peer.Log();
  const DownTaskInfo& t = *TaskAt(n);
  EXPECT_EQ(t.StatusText, "Record Finished.");
  EXPECT_EQ(t.Percent, 100);
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_EQ(MergingTaskQuan.load(), 0);
  EXPECT_EQ(RunningTasks.IndexOf(n), -1);
  EXPECT_EQ(t.LocalPath, DefaultDownToPath.Get() + clip);
  EXPECT_EQ(t.FileName, clip);
  // The library's figures of a stream with a duration: a whole percent short of 100 (an ended
  // recording is never taken for whole by it) and the total it suggests.
  const int32_t id = t.ReadStream().CaptureID;
  const double percent = lib_.GetRecordPercent(0, id);
  EXPECT_GT(percent, 0.0);
  EXPECT_LT(percent, 99.0);
  EXPECT_EQ(percent, std::round(percent));
  EXPECT_GT(lib_.GetTotalSize(0, id), lib_.GetRecordedSize(0, id));
  const sqtest::ProbeCounts probe = sqtest::ProbeFile(t.LocalPath);
  EXPECT_EQ(probe.Error, "");
  EXPECT_GT(probe.Duration, 2.0);
  EXPECT_GT(probe.Counts.size(), 0u);
  // The temporary part is gone; the library's own connection made no second recording.
  EXPECT_TRUE(std::filesystem::is_empty(DefaultDownToPath.Get() + "temp")) << TempAndRecords();
  int recorded = 0;
  for (const std::string& rec : records_) recorded += ReadRecordInt32(rec, CapturedRtmpField::RecordFlag);
  EXPECT_EQ(recorded, 1);

  control.StopSniffer(0);
  EXPECT_FALSE(CaptureThreadExists());
}

TEST_F(CaptureRecording, ACancelledLiveRecordingIsBuiltFromItsTemporaryPart) {
  SQ_REQUIRE_RECORDING_PEERS();
  // The file builder of the program folder.
  AppFolder = std::filesystem::path(SQ_VELMORRA).parent_path().string() + "/";

  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("vod"));
  ASSERT_EQ(peer.Start(), "");
  // The source outlasts the test at any speed (it ends with the peer).
  ASSERT_EQ(peer.StartLiveSource("cam", 3600), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartOnLoopback(control, view));
  const std::string app = AsSite(peer.AppUrl("live"));
  StartPlayer({rtmpdump, "-q", "-v", "-r", peer.AppUrl("live"), "-t", app, "-a", "live", "-y", "cam", "-o", "/dev/null"});

  int32_t n = 0;
  ASSERT_TRUE(PumpUntil([&] { return (n = RecordingTask(app)) > 0; })) << peer.Log() << TempAndRecords();
  const int32_t id = TaskAt(n)->ReadStream().CaptureID;
  EXPECT_EQ(CaptureRecQuan.load(), 1);
  // The player stops; the library records on.
  player_.Stop();
  ASSERT_TRUE(PumpUntil([&] { return lib_.GetRecordedSize(0, id) > 20000; })) << peer.Log();
  // A live stream has no duration: no percent and no total, however much is recorded.
  EXPECT_EQ(lib_.GetRecordPercent(0, id), 0.0);
  EXPECT_EQ(lib_.GetTotalSize(0, id), 0);
  const std::string base = DefaultDownToPath.Get() + "temp/" + lib_.GetTempFileNameViaIdinDll(0, id);
  EXPECT_TRUE(std::filesystem::exists(PartPathOf(base, 0)));

  // Stop on the running recording: cancelled, then built by the post-processing.
  MainWindowQueue::Instance().PostMessage(WM_CANCELLIBRECORD, n, 0);
  ASSERT_TRUE(PumpUntil([&] { return TaskAt(n)->State == StateValues::Stopped && RtmpProcessBusy.load() == 0 &&
                                     std::filesystem::exists(base + ".flv"); }));
  EXPECT_EQ(TaskAt(n)->StatusText, "User Cancelled");
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(PartPathOf(base, 0)));
  const sqtest::ProbeCounts probe = sqtest::ProbeFile(base + ".flv");
  EXPECT_EQ(probe.Error, "");
  EXPECT_GT(probe.Counts.size(), 0u);

  // A second cancel of the stopped task changes nothing.
  MainWindowQueue::Instance().PostMessage(WM_CANCELLIBRECORD, n, 0);
  MainWindowQueue::Instance().WaitAndDrain(20);
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  control.StopSniffer(0);
}

// A stream of a recorded site that gives no media ends as a failed recording: the task leaves
// its recording state, nothing counts it as running, and no file or part is left.
TEST_F(CaptureRecording, AStreamThatGivesNoMediaEndsAsAFailedRecording) {
  SQ_REQUIRE_RECORDING_PEERS();
  sqtest::NginxRtmpPeer peer(sqtest::MakeTempDir("vod"));  // no clip to play
  ASSERT_EQ(peer.Start(), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartOnLoopback(control, view));
  const std::string app = AsSite(peer.AppUrl("vod"));
  StartPlayer({rtmpdump, "-q", "-r", peer.AppUrl("vod"), "-t", app, "-a", "vod", "-y", "missing.flv", "-o", "/dev/null"});

  int32_t n = 0;
  ASSERT_TRUE(PumpUntil([&] { return (n = RecordingTask(app)) > 0; })) << peer.Log() << TempAndRecords();
  player_.Stop();
  ASSERT_TRUE(PumpUntil([&] {
    const int32_t state = TaskAt(n)->State;
    return state != StateValues::Running && state != StateValues::Merging;
  })) << peer.Log();
  const DownTaskInfo& t = *TaskAt(n);
  EXPECT_EQ(t.State, StateValues::Error);
  EXPECT_EQ(t.StatusText, RecordFailedText);
  EXPECT_EQ(CaptureRecQuan.load(), 0);
  EXPECT_EQ(MergingTaskQuan.load(), 0);
  EXPECT_EQ(RunningTasks.IndexOf(n), -1);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(DefaultDownToPath.Get()))
    if (!e.is_directory()) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left[0];
  control.StopSniffer(0);
  EXPECT_FALSE(CaptureThreadExists());
}

// Over IPv6 on loopback as over IPv4: a media request becomes its task, and a stream of a
// recorded site is recorded by the library into a playable file.
TEST_F(CaptureRecording, RequestsAndStreamsOverIpv6AreReadAndRecorded) {
  SQ_REQUIRE_RECORDING_PEERS();
  SQ_REQUIRE_PEER(curl, "curl");

  const std::string www = sqtest::MakeTempDir("www");
  sqtest::WriteFile(MediaFolder(www) + "/clip.mp4", std::string(2048, 'm'));
  sqtest::NginxPeer web(www, "include /etc/nginx/mime.types;");
  web.AlsoListenOnIpv6();
  ASSERT_EQ(web.Start(), "");
  const std::string vod = sqtest::MakeTempDir("vod");
  ASSERT_EQ(sqtest::MakeRtmpClip(vod + "/clip.flv", 3), "");
  sqtest::NginxRtmpPeer peer(vod);
  peer.AlsoListenOnIpv6();
  ASSERT_EQ(peer.Start(), "");

  LoopbackPicker view;
  TCaptureControl control(view, loopbackOnly, MainWindowLibHandle());
  ASSERT_NO_FATAL_FAILURE(StartOnLoopback(control, view));
  const std::string media = "http://[::1]:" + std::to_string(web.Port()) + media_ + "/clip.mp4";
  // rtmpdump speaks IPv4 only: ffmpeg plays the stream over IPv6.
  const std::string app = AsSite(peer.AppUrl6("vod"));
  int32_t n = 0;
  ASSERT_GT(PlayUntil(
                [&] {
                  ASSERT_EQ(sqtest::RunProgram({curl, "-s", "-g", "-o", "/dev/null", "-e", "http://page.test/v6", media}), 0);
                  player_.Stop();
                  StartPlayer({ffmpeg, "-nostdin", "-v", "error", "-rtmp_app", "vod", "-rtmp_playpath", "clip.flv",
                               "-rtmp_tcurl", app, "-i", peer.AppUrl6("vod"), "-c", "copy", "-f", "flv", "-y", "/dev/null"});
                },
                [&] { return !TasksOf({media}).empty() && (n = RecordingTask(app)) > 0; }),
            0)
      << TasksAndTexts() << "; " << peer.Log() << TempAndRecords();
  EXPECT_EQ(TaskAt(TasksOf({media})[0].first)->Headers().Referer, "http://page.test/v6");
  player_.Stop();
  ASSERT_TRUE(PumpUntil([&] { return TaskAt(n)->State == StateValues::Finished; })) << peer.Log();
  const DownTaskInfo& t = *TaskAt(n);
  EXPECT_EQ(t.LocalPath, DefaultDownToPath.Get() + "clip.flv");
  const sqtest::ProbeCounts probe = sqtest::ProbeFile(t.LocalPath);
  EXPECT_EQ(probe.Error, "");
  EXPECT_GT(probe.Duration, 2.0);
  EXPECT_TRUE(std::filesystem::is_empty(DefaultDownToPath.Get() + "temp")) << TempAndRecords();
  control.StopSniffer(0);
  EXPECT_FALSE(CaptureThreadExists());
}

}  // namespace
