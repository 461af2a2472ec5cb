// Runs that fail before anything of the file or stream came, for every family: a port nothing
// listens on, a real server without the asked file or stream, a connection closed or reset after
// the request, one cut after the server's answer before any data (on demand and live), and one
// that waits when the task is stopped or the program exits. The task does not finish and no file
// is left in the save folder, neither the download's nor a part of it. A cut run leaves nothing
// in the way of a later start: started again against a sound server, the task finishes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "app/shell/main_window_globals.h"
#include "app/tasks/task_commands.h"
#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "fault_proxy.h"
#include "gst_rtsp_peer.h"
#include "mms_peer.h"
#include "mmsh_peers.h"
#include "peer_server.h"
#include "real_rtsp_peer.h"
#include "rtmp_peers.h"
#include "scripted_peer.h"
#include "stream/quicktime/qt_session.h"
#include "stream/real/real_session.h"
#include "stream/rtmp/rtmp_recording.h"
#include "tasks/options.h"
#include "tasks/rtmp_library.h"
#include "tasks/thread_slots.h"
#include "test_env.h"
#include "wm_recording_fixture.h"
#include "wm_rtsp_peer.h"

namespace {

// A family's server for one case.
struct Served {
  std::string Error;           // empty when the server runs
  std::string Url;             // the address the task asks for
  std::shared_ptr<void> Keep;  // the server
  // Makes the server serve the address whole (the scripted ones cut their first stream alone);
  // empty: the task is not started again.
  std::function<void()> Mend;
};

// ---- Servers without the asked file or stream ----

Served NginxMissing() {
  auto peer = std::make_shared<sqtest::NginxPeer>(sqtest::MakeTempDir("missing-web"));
  return {peer->Start(), peer->Url("/missing.bin"), peer, {}};
}

Served IcecastMissing() {
  auto peer = std::make_shared<sqtest::IcecastPeer>();
  const std::string error = peer->Start();
  return {error, "http://127.0.0.1:" + std::to_string(peer->Port()) + "/nothing", peer, {}};
}

Served VsftpdMissing() {
  auto peer = std::make_shared<sqtest::VsftpdPeer>(sqtest::MakeTempDir("missing-ftp"));
  return {peer->Start(), peer->Url("/missing.bin"), peer, {}};
}

// gst-rtsp-server, which answers DESCRIBE of another path with 404, under the scheme given.
Served GstMissing(const std::string& scheme, const std::string& path) {
  Served s;
  std::string clip;
  s.Error = sqtest::MakeQtClip(sqtest::MakeTempDir("missing-qt-clip"), 1, 1, clip);
  if (!s.Error.empty()) return s;
  auto peer = std::make_shared<sqtest::GstRtspPeer>(clip);
  s.Error = peer->Start();
  s.Url = scheme + "://127.0.0.1:" + std::to_string(peer->Port()) + path;
  s.Keep = peer;
  return s;
}

const sqtest::MmshClip& WmClip() {
  static sqtest::MmshClip clip;
  static const std::string error = clip.Make(2, 1000);
  EXPECT_EQ(error, "");
  return clip;
}

const sqtest::RealClip& RmClip() {
  static sqtest::RealClip clip;
  static const std::string error = clip.Make(2);
  EXPECT_EQ(error, "");
  return clip;
}

sqtest::MmsPeerScript MmsScript(std::string& error) {
  sqtest::MmsPeerScript script;
  const std::string file = sqtest::MakeTempDir("mms-clip") + "/clip.asf";
  sqtest::WriteFile(file, WmClip().PlainFile());
  if (!script.First.Load(file)) error = "the clip is no ASF file";
  return script;
}

// The scripted MMS server refuses to open the file ("file not found").
Served MmsMissing() {
  Served s;
  sqtest::MmsPeerScript script = MmsScript(s.Error);
  script.OpenFileResult = 0x80070002;
  auto peer = std::make_shared<sqtest::MmsPeer>(script);
  s.Url = "mms://127.0.0.1:" + std::to_string(peer->Port()) + "/missing.asf";
  s.Keep = peer;
  return s;
}

Served NginxRtmpMissing() {
  auto peer = std::make_shared<sqtest::NginxRtmpPeer>(sqtest::MakeTempDir("missing-rtmp"));
  return {peer->Start(), peer->AppUrl("vod") + "/missing.flv", peer, {}};
}

// ---- Servers whose first answer is cut before any data; later ones serve it whole ----

// Answers each connection with head, and with body only once mended.
Served AnswersCutUntilMended(const std::string& head, const std::string& body, const std::string& path) {
  auto mended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<sqtest::ScriptedPeer> peer = std::make_shared<sqtest::ScriptedPeer>([head, body, mended](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, head + (*mended ? body : std::string()));
  });
  return {"", "http://127.0.0.1:" + std::to_string(peer->Port()) + path, peer, [mended] { *mended = true; }};
}

// Bytes no reader takes for a text.
std::string BinaryBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return body;
}

Served HttpCut(bool) {
  return AnswersCutUntilMended("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", BinaryBody(100000), "/file.bin");
}

Served IcyCut(bool) {
  return AnswersCutUntilMended("ICY 200 OK\r\nicy-name:Cut Radio\r\nContent-Type: audio/mpeg\r\n\r\n",
                               BinaryBody(64 * 1024), "/live");
}

// vsftpd gives the file's size but cannot read it (RETR answers 550) until it is mended.
Served VsftpdUnreadable(bool) {
  const std::string root = sqtest::MakeTempDir("unreadable-ftp");
  auto peer = std::make_shared<sqtest::VsftpdPeer>(root);
  const std::string error = peer->Start();
  const std::string file = root + "/locked.bin";
  sqtest::WriteFile(file, std::string(100000, 'f'));
  chmod(file.c_str(), 0);
  return {error, peer->Url("/locked.bin"), peer, [file] { chmod(file.c_str(), 0644); }};
}

Served MmshCut(bool live) {
  sqtest::MmshScript script;
  script.Broadcast = live;
  script.CutAfter = 0;
  auto server = std::make_shared<sqtest::ScriptedMmshServer>(WmClip(), script);
  return {"", "mms://127.0.0.1:" + std::to_string(server->Port()) + "/clip.asf", server, [] {}};
}

Served MmsCut(bool live) {
  Served s;
  sqtest::MmsPeerScript script = MmsScript(s.Error);
  script.Broadcast = live;
  script.DropAfterPackets = 0;
  auto peer = std::make_shared<sqtest::MmsPeer>(script);
  s.Url = "mms://127.0.0.1:" + std::to_string(peer->Port()) + "/clip.asf";
  s.Keep = peer;
  s.Mend = [] {};
  return s;
}

Served WmRtspCut(bool live) {
  sqtest::WmRtspScript script;
  script.Media = {{"video", 1, 200}, {"audio", 2, 32}};
  script.Live = live;
  script.DropAfter = 0;
  auto server = std::make_shared<sqtest::WmRtspServer>(WmClip(), script);
  return {"", server->Url(), server, [] {}};
}

Served RealCut(const std::string& scheme, bool live) {
  sqtest::RealRtspScript script;
  script.Live = live;
  script.CutAfter = 0;
  auto server = std::make_shared<sqtest::RealRtspServer>(RmClip(), script);
  return {"", server->Url(scheme), server, [] {}};
}

// A QuickTime server that answers as gst-rtsp-server did in a recorded exchange (its description,
// SETUP and PLAY replies) and closes behind the PLAY reply, before any frame.
Served QtCut(bool) {
  const std::string all =
      sqtest::ReadFile(std::string(SQ_TEST_SUPPORT_DIR) + "/../fixtures/quicktime/gst_exchange.bin");
  std::vector<std::string> replies;
  for (size_t at = 0; at < all.size();) {
    const size_t head = all.find("\r\n\r\n", at);
    if (head == std::string::npos) break;
    const std::string length = sqtest::RtspHeaderValue(all.substr(at, head - at + 2), "Content-Length");
    const size_t end = head + 4 + (length.empty() ? 0 : std::stoul(length));
    replies.push_back(all.substr(at, end - at));
    at = end;
    if (replies.back().find("\r\nCSeq: 4\r\n") != std::string::npos) break;
  }
  Served s;
  if (replies.size() != 4) s.Error = "the recorded exchange holds no PLAY reply";
  auto peer = std::make_shared<sqtest::ScriptedPeer>([replies](int fd) {
    std::string held, request;
    for (const std::string& reply : replies)
      if (!sqtest::ReadRtspMessage(fd, held, request, 10000) || !sqtest::SendAll(fd, reply)) return;
  });
  s.Url = "rtsp://127.0.0.1:" + std::to_string(peer->Port()) + "/clip.mov";
  s.Keep = peer;
  return s;
}

// nginx's RTMP module behind a proxy that cuts the first run's connections after the handshake.
Served NginxRtmpCut(bool) {
  struct Both {
    std::unique_ptr<sqtest::NginxRtmpPeer> Nginx;
    std::unique_ptr<sqtest::FaultProxy> Proxy;
  };
  Served s;
  const std::string clips = sqtest::MakeTempDir("cut-rtmp");
  s.Error = sqtest::MakeRtmpClip(clips + "/clip.flv", 2);
  if (!s.Error.empty()) return s;
  auto both = std::make_shared<Both>();
  both->Nginx = std::make_unique<sqtest::NginxRtmpPeer>(clips);
  s.Error = both->Nginx->Start();
  if (!s.Error.empty()) return s;
  // Both attempts of the run (one reconnect with MaxReConnQuan 1) are cut after the handshake:
  // S0, S1 and S2 are the server's first 3,073 bytes.
  both->Proxy = std::make_unique<sqtest::FaultProxy>(
      both->Nginx->Port(),
      std::vector<sqtest::ProxyFault>{sqtest::ProxyFault::Cut("1", 3073), sqtest::ProxyFault::Cut("2", 3073)});
  s.Error = both->Proxy->Start();
  s.Url = "rtmp://127.0.0.1:" + std::to_string(both->Proxy->Port()) + "/vod/<playpath>clip.flv";
  s.Keep = both;
  s.Mend = [] {};
  return s;
}

struct FamilyCase {
  const char* Name;
  const char* Scheme;
  const char* Path;
  int16_t Kind;                    // StreamKindValues; -1: by the address
  const char* WmProtocols;         // WMProtocolUsed, or nullptr
  const char* RealProtocols;       // RMProtocolUsed, or nullptr
  std::vector<const char*> Peers;  // programs its servers need
  std::function<Served()> ServeMissing;
  std::function<Served(bool live)> ServeCut;  // empty: no such server here
  bool CutLive;                               // ServeCut serves a live stream too
  int32_t Attempts = 1;                       // MaxReConnQuan: MMS over HTTP asks for the header first
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.Name; }

class FailedRunFilesPeer : public sqtest::WmRecordingPeerTest, public ::testing::WithParamInterface<FamilyCase> {
 protected:
  void SetUp() override {
    StartWmRecording("failed-run", "010");
    InstallQtRecording();
    InstallRealRecording();
    InstallIcyStreamRecorder();
    InstallFtpDownloadDriver();
    InstallRtmpRecording();
    ASSERT_EQ(LoadRtmpLibrary(sqtest::MakeTempDirWith(SQ_BRENTHAZE, BrenthazeFileName)), LibraryLoad::Loaded);
    ResetRunSlots();
    DefaultPimsQuan = 1;
    RetryWaitTime = 1;
    // A reset before any reply is waited out by some families: not for long here.
    GetDataTimeOut = 10;
    ConnectTimeout = 10;
    const FamilyCase& c = GetParam();
    MaxReConnQuan = c.Attempts;
    if (c.WmProtocols) WMProtocolUsed = c.WmProtocols;
    if (c.RealProtocols) RMProtocolUsed = c.RealProtocols;
    ExitStarted = false;
  }
  void TearDown() override {
    WmRecordingPeerTest::TearDown();
    UnloadRtmpLibrary();
    ExitStarted = false;
  }

  int32_t AddAndStart(const std::string& url) {
    EXPECT_TRUE(AddDownTask({.Url = url, .StartNow = true, .StreamKind = GetParam().Kind}));
    const int32_t n = DownTaskQuan.load();
    Start(n);
    return n;
  }
  // Runs a task for url to its end, which must not be a finished one; the task.
  int32_t RunFailing(const std::string& url) {
    const int32_t n = AddAndStart(url);
    EXPECT_TRUE(WaitEnded(n, 120000)) << Log();
    EXPECT_NE(Snap(n).State, StateValues::Finished) << Log();
    return n;
  }
  // The files in the save folder, with their sizes.
  std::vector<std::string> FilesLeft() {
    std::vector<std::string> left;
    for (const std::string& f : sqtest::FilesUnder(save_))
      left.push_back(f + " (" + std::to_string(std::filesystem::file_size(f)) + " bytes)");
    return left;
  }
};

TEST_P(FailedRunFilesPeer, NoFileIsLeft) {
  const FamilyCase& c = GetParam();
  for (const char* program : c.Peers) {
    SQ_REQUIRE_PEER(found, program);
  }
  const std::string base = std::string(c.Scheme) + "://127.0.0.1:";
  {
    SCOPED_TRACE("a port nothing listens on");
    RunFailing(base + std::to_string(sqtest::FreePort()) + c.Path);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << Log();
  }
  {
    SCOPED_TRACE("a server without it");
    const Served missing = c.ServeMissing();
    ASSERT_EQ(missing.Error, "");
    RunFailing(missing.Url);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << Log();
  }
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "a reset after the request" : "a close after the request");
    const bool serverFirst = std::string(c.Scheme) == "ftp";
    sqtest::ScriptedPeer peer([&](int fd) {
      if (!serverFirst) sqtest::ReadCount(fd, 1, 10000);
      if (reset) sqtest::CloseWithReset(fd);
    });
    RunFailing(base + std::to_string(peer.Port()) + c.Path);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << Log();
  }
  for (const bool live : {false, true}) {
    if (!c.ServeCut || (live && !c.CutLive)) continue;
    SCOPED_TRACE(live ? "a live stream cut before its data" : "a cut before the data");
    const Served cut = c.ServeCut(live);
    ASSERT_EQ(cut.Error, "");
    const int32_t n = RunFailing(cut.Url);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << Log();
    if (!cut.Mend) continue;
    // Nothing of the failed run is in the way: the task started again finishes, with its file
    // alone in the folder.
    cut.Mend();
    PMNStartDownClick({n});
    ASSERT_TRUE(PumpUntil([&] { return Snap(n).State == StateValues::Finished && !WorkersAlive(); }, 120000))
        << Snap(n).StatusText << Log();
    const DownTaskInfo t = Snap(n);
    EXPECT_GT(sqtest::ReadFile(t.LocalPath).size(), 0u) << t.LocalPath;
    EXPECT_EQ(sqtest::FilesUnder(save_), std::vector<std::string>{t.LocalPath});
    std::filesystem::remove(t.LocalPath);
  }
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "the exit while it waits for an answer" : "a stop while it waits for an answer");
    sqtest::ScriptedPeer peer([](int fd) { sqtest::ReadToClose(fd, 60000); });
    const int32_t n = AddAndStart(base + std::to_string(peer.Port()) + c.Path);
    ASSERT_TRUE(PumpUntil([&] { return peer.Accepted() > 0; }, 60000)) << Log();
    if (exit)
      ExitAsTheProgramDoes();
    else
      PMNStopDownClick({n});
    EXPECT_TRUE(WaitEnded(n, 60000)) << Log();
    EXPECT_NE(Snap(n).State, StateValues::Finished) << Log();
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{}) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, FailedRunFilesPeer,
    ::testing::Values(
        FamilyCase{"Http", "http", "/file.bin", -1, nullptr, nullptr, {"nginx"}, NginxMissing, HttpCut, false},
        FamilyCase{"IcyStation",
                   "http",
                   "/live",
                   StreamKindValues::Mp3Stream,
                   nullptr,
                   nullptr,
                   {"icecast2", "ffmpeg"},
                   IcecastMissing,
                   IcyCut,
                   false},
        FamilyCase{"Ftp", "ftp", "/file.bin", -1, nullptr, nullptr, {"vsftpd"}, VsftpdMissing, VsftpdUnreadable, false},
        FamilyCase{"MmsOverHttp",
                   "mms",
                   "/clip.asf",
                   StreamKindValues::WindowsMedia,
                   "001",
                   nullptr,
                   {"nginx", "ffmpeg"},
                   NginxMissing,
                   MmshCut,
                   true,
                   2},
        FamilyCase{"MmsOverTcp",
                   "mms",
                   "/clip.asf",
                   StreamKindValues::WindowsMedia,
                   "100",
                   nullptr,
                   {"ffmpeg"},
                   MmsMissing,
                   MmsCut,
                   true},
        FamilyCase{"WindowsMediaRtsp",
                   "rtsp",
                   "/clip.asf",
                   StreamKindValues::WindowsMedia,
                   "010",
                   nullptr,
                   {"ffmpeg"},
                   [] { return GstMissing("rtsp", "/missing.asf"); },
                   WmRtspCut,
                   true},
        FamilyCase{"RealMediaRtsp",
                   "rtsp",
                   "/clip.rm",
                   StreamKindValues::RealMedia,
                   nullptr,
                   "100",
                   {"ffmpeg"},
                   [] { return GstMissing("rtsp", "/missing.rm"); },
                   [](bool live) { return RealCut("rtsp", live); },
                   true},
        FamilyCase{"Pnm",
                   "pnm",
                   "/clip.rm",
                   StreamKindValues::RealMedia,
                   nullptr,
                   "001",
                   {"ffmpeg"},
                   [] { return GstMissing("pnm", "/missing.rm"); },
                   [](bool live) { return RealCut("pnm", live); },
                   true},
        FamilyCase{"QuickTime",
                   "rtsp",
                   "/clip.mov",
                   StreamKindValues::QuickTime,
                   nullptr,
                   nullptr,
                   {"ffmpeg"},
                   [] { return GstMissing("rtsp", "/missing.mov"); },
                   QtCut,
                   false},
        FamilyCase{"Rtmp",
                   "rtmp",
                   "/vod/clip.flv",
                   StreamKindValues::Rtmp,
                   nullptr,
                   nullptr,
                   {"nginx", "ffmpeg"},
                   NginxRtmpMissing,
                   NginxRtmpCut,
                   false}),
    [](const ::testing::TestParamInfo<FamilyCase>& p) { return std::string(p.param.Name); });

}  // namespace
