// The names the radio panel's recordings take when the typed address answers with a playlist:
// the stream it names is recorded and named by what that stream's reply says (plain audio, ICY
// metadata without a title, ICY titles from the first block or from a later one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/main_window_globals.h"
#include "app/shell/main_window_state.h"
#include "app/stations/radio_panel.h"
#include "engine/task_log.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "hub_peer_fixture.h"
#include "option_globals.h"
#include "radio_panel_fakes.h"
#include "scripted_peer.h"
#include "test_env.h"

namespace {

using sqtest::MakeTempDir;
using sqtest::ReadFile;

constexpr int kWaitMs = 120000;
constexpr size_t kMetaInt = 4000;

// The body of the stream reply: blocks of audio bytes, each ICY block followed by its metadata
// (the title, or an empty one). Without metaint the blocks run on as plain audio.
struct StreamReply {
  std::string Head;
  std::string Body;
};

std::string Block(size_t i) { return std::string(kMetaInt, static_cast<char>('a' + i % 26)); }

// kNoMeta: a block without metadata (length 0).
const char* const kNoMeta = "\x01";

std::string Meta(const std::string& title) {
  if (title == kNoMeta) return std::string(1, '\0');
  std::string meta = "StreamTitle='" + title + "';StreamUrl='';";
  meta.resize((meta.size() + 15) / 16 * 16, '\0');
  return static_cast<char>(meta.size() / 16) + meta;
}

StreamReply Plain(size_t blocks) {
  StreamReply r{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", ""};
  for (size_t i = 0; i < blocks; ++i) r.Body += Block(i);
  return r;
}

// titles[i]: the metadata after block i ("" for none).
StreamReply Icy(const std::vector<std::string>& titles) {
  StreamReply r{"ICY 200 OK\r\nicy-name:Scripted Radio\r\nContent-Type: audio/mpeg\r\nicy-metaint:" +
                    std::to_string(kMetaInt) + "\r\n\r\n",
                ""};
  for (size_t i = 0; i < titles.size(); ++i) r.Body += Block(i) + Meta(titles[i]);
  return r;
}

class RadioPanelNamesPeer : public sqtest::HubPeerTest {
 protected:
  void SetUp() override {
    ResetModel();
    InitDefaultOptions();
    save_ = MakeTempDir("radio") + "/";
    sqtest::UseRecordingTestOptions(save_);
    MaxReConnQuan = 3;
    RButDefaultDown = 1;
    InstallHttpDownloadDrivers();
    InstallIcyStreamRecorder();
    StartHub();
    SetTaskLogSink([this](const TTaskLogLine& l) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_ += "\n  " + l.Text;
    });
  }
  std::string Log() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }
  std::mutex log_lock_;
  std::string log_;
  void TearDown() override {
    StopHub();
    InstallHttpDownloadDrivers();
  }

  static int64_t Received(int32_t n) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return TaskAt(n)->TotalSize;
  }

  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(save_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string save_;
};

TEST_F(RadioPanelNamesPeer, APlaylistsStreamIsNamedByItsReply) {
  // first: the file that begins with the stream's first audio (or holds the whole text).
  const std::string other = "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:1/other.pls\nLength1=-1\n";
  const struct Case {
    const char* what;
    StreamReply reply;
    std::vector<std::string> names;
    std::string first;
  } cases[] = {
      {"another playlist",
       {"HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " + std::to_string(other.size()) + "\r\n\r\n",
        other},
       {"station.pls"},
       "station.pls"},
      {"plain audio", Plain(4), {"station.pls.mp3"}, "station.pls.mp3"},
      {"metadata, never a title", Icy({kNoMeta, kNoMeta, kNoMeta, kNoMeta}), {"station.mp3"}, "station.mp3"},
      {"empty titles only", Icy({"", "", "", ""}), {"station.mp3"}, "station.mp3"},
      {"a title with the first block", Icy({"A - One", kNoMeta, "B - Two", kNoMeta}), {"A - One.mp3", "B - Two.mp3"},
       "A - One.mp3"},
      {"the first title later", Icy({kNoMeta, "A - One", kNoMeta, "B - Two", kNoMeta}), {"A - One.mp3", "B - Two.mp3"},
       "A - One.mp3"},
      {"an empty title first", Icy({"", "A - One", kNoMeta, "B - Two", kNoMeta}),
       {"A - One.mp3", "B - Two.mp3", "station.pls.mp3"}, "station.pls.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(save_)) std::filesystem::remove_all(e.path());
    std::atomic<int> port{0};
    sqtest::ConnectionThreads peer([&](int fd) {
      const std::string request = sqtest::ReadUntil(fd, "\r\n\r\n");
      if (request.rfind("GET /station.pls ", 0) == 0) {
        const std::string host = "127.0.0.1:" + std::to_string(port.load());
        const std::string pls = "[playlist]\nNumberOfEntries=1\nFile1=http://" + host + "/live\nLength1=-1\n";
        sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " +
                                std::to_string(pls.size()) + "\r\n\r\n" + pls);
        return;
      }
      if (!sqtest::SendAll(fd, c.reply.Head + c.reply.Body)) return;
      sqtest::ReadToClose(fd, kWaitMs);
    });
    port = peer.Port();
    sqtest::RecordingRadioView panel;
    panel.link = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/station.pls";
    RadioPanelActions actions;
    actions.AddRadioTask = [](const std::string& url) { return AddRadioDownTask(url); };
    actions.StopAllTasks = [] { StopAllDownTasks(); };
    ButtRadioDownloadClick(panel, actions);
    const int32_t n = RadioTaskNo.load();
    ASSERT_GT(n, 0);
    ASSERT_TRUE(PumpUntil([&] { return Received(n) >= static_cast<int64_t>(c.reply.Body.size()); }, kWaitMs)) << Received(n) << Log();
    // A text ends by itself; a stream goes on until the user stops it.
    const bool text = c.reply.Body == other;
    if (!text) ButtRadioDownloadClick(panel, actions);
    ASSERT_TRUE(PumpUntil(
        [&] { return RunningTasks.Empty() && !WorkersAlive() && MainWindowQueue::Instance().Pending() == 0; }, kWaitMs));
    if (text) ResetRadioPanel(panel);  // as the hub does when the panel's task has ended
    EXPECT_EQ(SavedNames(), c.names);
    EXPECT_TRUE(ReadFile(save_ + c.first).substr(0, kMetaInt) == (text ? other : Block(0))) << c.first;
    // The next case's task may take the same names.
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    TaskAt(n)->State = StateValues::Deleted;
  }
}

}  // namespace
