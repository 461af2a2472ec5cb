// Stream addresses that hold a login ("user:secretpw@" before the host) and a fragment ("#part2"
// behind the path), recorded by every family that sends its address in its requests: each server
// receives request addresses (DESCRIBE, each SETUP, PLAY, ...) without the login and without the
// fragment, no file the recording leaves in the save folder holds the password or is named with
// the fragment, and the recording finishes as it does without either. RealMedia still sends the
// login as its Basic credentials, which its server here requires. Addresses that hold control
// bytes: every request carries them as "%XX" and the recording finishes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "actions/add_task.h"
#include "gst_rtsp_peer.h"
#include "mms_peer.h"
#include "mmsh_peers.h"
#include "real_rtsp_peer.h"
#include "stream/quicktime/qt_session.h"
#include "stream/real/real_session.h"
#include "tasks/base64.h"
#include "tasks/options.h"
#include "test_env.h"
#include "wm_recording_fixture.h"
#include "wm_rtsp_peer.h"

namespace {

using sqtest::OnlyLineEnds;

constexpr const char* kUser = "user";
constexpr const char* kPassword = "secretpw";

// The address with the login in front of its host.
std::string WithLogin(const std::string& url) {
  const size_t at = url.find("://") + 3;
  return url.substr(0, at) + kUser + ":" + kPassword + "@" + url.substr(at);
}

const sqtest::MmshClip& WmClip() {
  static sqtest::MmshClip clip;
  static const std::string error = clip.Make(6, 1000);
  EXPECT_EQ(error, "");
  return clip;
}

const sqtest::RealClip& RmClip() {
  static sqtest::RealClip clip;
  static const std::string error = clip.Make(4);
  EXPECT_EQ(error, "");
  return clip;
}

// What keeps a recorded file from reading as the source; empty when nothing does.
std::string CountsDiffer(const std::string& path, const std::map<std::string, int>& want) {
  const sqtest::ProbeCounts got = sqtest::ProbeFile(path);
  if (!got.Error.empty()) return got.Error;
  return got.Counts == want ? std::string() : "other packet counts than the source's";
}

// A family's server, started for one case.
struct Served {
  std::string Error;  // empty when the server runs
  std::string Url;    // the address the task records, without a login
  // Every request the server received, as it read it (request line first).
  std::function<std::vector<std::string>()> Requests;
  // What keeps the recorded file from reading as the source; empty when nothing does.
  std::function<std::string(const std::string&)> Differs;
};

Served ServeQuickTime() {
  Served s;
  std::string clip;
  s.Error = sqtest::MakeQtClip(sqtest::MakeTempDir("login-qt-clip"), 4, 1, clip);
  if (!s.Error.empty()) return s;
  const sqtest::ProbeCounts source = sqtest::ProbeFile(clip);
  auto peer = std::make_shared<sqtest::GstRtspPeer>(clip);
  s.Error = peer->Start();
  s.Url = peer->MovUrl();
  s.Requests = [peer] { return peer->Requests(); };
  s.Differs = [source](const std::string& path) {
    const sqtest::ProbeCounts got = sqtest::ProbeFile(path);
    if (!got.Error.empty()) return got.Error;
    for (const auto& [codec, count] : source.Counts)
      if (got.Counts.count(codec) == 0) return "no " + codec + " stream";
    return std::string();
  };
  return s;
}

// mms: the address of the server under the scheme mms (recorded over RTSP all the same).
Served ServeWmRtsp(bool mms) {
  Served s;
  sqtest::WmRtspScript script;
  script.Media = {{"video", 1, 200}, {"audio", 2, 32}};
  auto server = std::make_shared<sqtest::WmRtspServer>(WmClip(), script);
  s.Url = mms ? "mms://127.0.0.1:" + std::to_string(server->Port()) + "/clip" : server->Url();
  s.Requests = [server] { return server->Requests(); };
  s.Differs = [](const std::string& path) { return CountsDiffer(path, WmClip().Counts); };
  return s;
}

// The scripted MMS-over-HTTP server, reached directly or as the HTTP proxy the requests go
// through.
Served ServeMmsh(bool throughProxy) {
  Served s;
  auto server = std::make_shared<sqtest::ScriptedMmshServer>(WmClip(), sqtest::MmshScript{});
  s.Url = "mms://127.0.0.1:" + std::to_string(server->Port()) + "/clip.asf";
  if (throughProxy) {
    UseProxyInHTTP = true;
    HTTPProxyServer = "127.0.0.1";
    HTTPProxyPort = std::to_string(server->Port());
  }
  s.Requests = [server] { return server->Requests(); };
  s.Differs = [](const std::string& path) { return CountsDiffer(path, WmClip().Counts); };
  return s;
}

// The scripted MMS-over-TCP server; its requests are the file names it was asked to open.
Served ServeMmsOverTcp() {
  Served s;
  const std::string file = sqtest::MakeTempDir("mms-clip") + "/clip.asf";
  sqtest::WriteFile(file, WmClip().PlainFile());
  sqtest::MmsPeerScript script;
  if (!script.First.Load(file)) {
    s.Error = "the clip is no ASF file";
    return s;
  }
  auto server = std::make_shared<sqtest::MmsPeer>(script);
  s.Url = "mms://127.0.0.1:" + std::to_string(server->Port()) + "/clip.asf";
  s.Requests = [server] {
    std::vector<std::string> opened;
    for (const std::string& name : server->OpenedFiles()) opened.push_back("OPEN " + name);
    return opened;
  };
  s.Differs = [](const std::string& path) { return CountsDiffer(path, WmClip().Counts); };
  return s;
}

// The server asks for the login as Basic credentials (unless told it needs none).
Served ServeReal(const std::string& scheme, bool login = true) {
  Served s;
  sqtest::RealRtspScript script;
  if (login) {
    script.User = kUser;
    script.Password = kPassword;
  }
  auto server = std::make_shared<sqtest::RealRtspServer>(RmClip(), script);
  s.Url = server->Url(scheme);
  s.Requests = [server] { return server->Requests(); };
  s.Differs = [](const std::string& path) { return sqtest::DiffersFromClip(path, RmClip()); };
  return s;
}

enum class Family { QuickTime, WindowsMedia, RealMedia };

struct LoginCase {
  const char* Name;
  Family Kind;
  const char* ProtocolsUsed;  // WMProtocolUsed or RMProtocolUsed
  std::function<Served()> Serve;
  std::vector<std::string> Files;  // kept beside the recording: suffixes of its local path
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.Name; }

class StreamLoginPeer : public sqtest::WmRecordingPeerTest, public ::testing::WithParamInterface<LoginCase> {
 protected:
  void SetUp() override {
    StartWmRecording("login", "010");
    InstallQtRecording();
    InstallRealRecording();
  }
  // Ended, also the build of a capture.
  bool Done(int32_t n) {
    const int32_t state = Snap(n).State;
    return state != StateValues::Running && state != StateValues::Waiting && state != StateValues::Merging &&
           !WorkersAlive();
  }
  // Starts the case's server (served) and records the address made from its own to the end,
  // which must be a finished recording that reads as the source; t: the task then. Call under
  // ASSERT_NO_FATAL_FAILURE.
  void RecordFinished(const LoginCase& c, const std::function<std::string(const std::string&)>& address,
                      Served& served, DownTaskInfo& t) {
    (c.Kind == Family::RealMedia ? RMProtocolUsed : WMProtocolUsed) = c.ProtocolsUsed;
    served = c.Serve();
    ASSERT_EQ(served.Error, "");
    const std::string url = address(served.Url);
    int32_t n = 0;
    if (c.Kind == Family::WindowsMedia) {
      n = AddWmTask(url);
    } else {
      ASSERT_TRUE(AddDownTask({.Url = url, .StartNow = true}));
      n = DownTaskQuan.load();
      EXPECT_EQ(Snap(n).StreamKind,
                c.Kind == Family::QuickTime ? StreamKindValues::QuickTime : StreamKindValues::RealMedia);
    }
    Start(n);
    ASSERT_TRUE(PumpUntil([&] { return Done(n); }, 120000)) << Log();
    t = Snap(n);
    ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
    EXPECT_EQ(served.Differs(t.LocalPath), "") << Log();
  }
};

// Skips (outside CI) or fails (in CI) without ffmpeg and ffprobe, and for QuickTime without
// gst-rtsp-server.
#define SQ_REQUIRE_FAMILY_PEERS(c)                                                         \
  if ((c).Kind == Family::QuickTime) {                                                     \
    SQ_REQUIRE_GST_RTSP();                                                                 \
  } else {                                                                                 \
    SQ_REQUIRE_PEER(sq_ffmpeg_, "ffmpeg");                                                 \
    SQ_REQUIRE_PEER(sq_ffprobe_, "ffprobe");                                               \
  }

TEST_P(StreamLoginPeer, RequestsAndFilesHoldNoPasswordNorFragmentAndTheRecordingFinishes) {
  const LoginCase& c = GetParam();
  SQ_REQUIRE_FAMILY_PEERS(c);
  Served served;
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(
      RecordFinished(c, [](const std::string& url) { return WithLogin(url) + "#part2"; }, served, t));

  const std::vector<std::string> requests = served.Requests();
  bool addressSent = false;
  bool basicSent = false;
  for (const std::string& r : requests) {
    EXPECT_EQ(r.find(kPassword), std::string::npos) << r;
    // Every address of the request line names its host right behind the scheme, and no
    // fragment.
    const std::string line = r.substr(0, r.find("\r\n"));
    EXPECT_EQ(line.find('#'), std::string::npos) << line;
    for (size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
      EXPECT_EQ(line.compare(at + 3, 10, "127.0.0.1:"), 0) << line;
      addressSent = true;
    }
    basicSent = basicSent || (r.rfind("DESCRIBE ", 0) == 0 &&
                              r.find("\r\nAuthorization: Basic " + Base64Encode(std::string(kUser) + ":" + kPassword) +
                                     "\r\n") != std::string::npos);
  }
  EXPECT_TRUE(addressSent) << requests.size() << " requests";
  EXPECT_EQ(Log().find(kPassword), std::string::npos) << Log();
  EXPECT_EQ(basicSent, c.Kind == Family::RealMedia);

  for (const std::string& suffix : c.Files) EXPECT_TRUE(sqtest::Exists(t.LocalPath + suffix)) << suffix;
  const std::vector<std::string> files = sqtest::FilesUnder(save_);
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files) {
    EXPECT_EQ(sqtest::ReadFile(f).find(kPassword), std::string::npos) << f;
    EXPECT_EQ(f.find("part2"), std::string::npos) << f;
  }
}

class EscapedLoginPeer : public sqtest::WmRecordingPeerTest {
 protected:
  void SetUp() override {
    StartWmRecording("login-escaped", "010");
    InstallRealRecording();
  }
};

// A password holding "@", ":" and "/" is written with escapes in the address, stored as written,
// and reaches the server decoded in the Basic credentials, which it requires.
TEST_F(EscapedLoginPeer, TheServerGetsTheLoginDecoded) {
  SQ_REQUIRE_PEER(ffmpeg, "ffmpeg");
  SQ_REQUIRE_PEER(ffprobe, "ffprobe");
  RMProtocolUsed = "100";
  sqtest::RealRtspScript script;
  script.User = "me@home";
  script.Password = "p@ss:w/rd%";
  auto server = std::make_shared<sqtest::RealRtspServer>(RmClip(), script);
  const std::string url = server->Url("rtsp");
  const size_t at = url.find("://") + 3;
  const std::string login = "me%40home:p%40ss%3Aw%2Frd%25@";
  ASSERT_TRUE(AddDownTask({.Url = url.substr(0, at) + login + url.substr(at), .StartNow = true}));
  const int32_t n = DownTaskQuan.load();
  Start(n);
  ASSERT_TRUE(PumpUntil(
      [&] {
        const int32_t state = Snap(n).State;
        return state != StateValues::Running && state != StateValues::Waiting && !WorkersAlive();
      },
      120000))
      << Log();
  const DownTaskInfo t = Snap(n);
  ASSERT_EQ(t.State, StateValues::Finished) << t.StatusText << Log();
  EXPECT_EQ(sqtest::DiffersFromClip(t.LocalPath, RmClip()), "") << Log();
}

// CR, LF, TAB, DEL and NUL as an address may hold them, and as every request must carry them.
const std::string kControlBytes("\r\n\t\x7F\0", 5);
constexpr const char* kControlEscapes = "%0D%0A%09%7F%00";

// The address with the control bytes in its file name, behind its first two characters.
std::string WithControlBytes(const std::string& url) {
  const size_t name = url.rfind('/') + 1;
  return url.substr(0, name + 2) + kControlBytes + url.substr(name + 2);
}

class StreamControlBytesPeer : public StreamLoginPeer {};

// An address whose file name holds control bytes, recorded by every family that names its address
// in its requests: every request the server reads holds them as "%XX" (no line ends early, no
// request is added, a NUL cuts no name), the scripted servers serve their clip whatever the name
// and gst-rtsp-server serves it under the escaped name, so each recording finishes and is named
// without them.
TEST_P(StreamControlBytesPeer, EveryRequestCarriesThemEscapedAndTheRecordingFinishes) {
  const LoginCase& c = GetParam();
  SQ_REQUIRE_FAMILY_PEERS(c);
  Served served;
  DownTaskInfo t;
  ASSERT_NO_FATAL_FAILURE(RecordFinished(c, WithControlBytes, served, t));
  EXPECT_TRUE(OnlyLineEnds(t.FileName)) << t.FileName;

  const std::vector<std::string> requests = served.Requests();
  int escaped = 0;
  for (const std::string& r : requests) {
    EXPECT_TRUE(OnlyLineEnds(r)) << r;
    escaped += r.substr(0, r.find("\r\n")).find(kControlEscapes) != std::string::npos;
  }
  EXPECT_GE(escaped, 1) << requests.size() << " requests";
}

INSTANTIATE_TEST_SUITE_P(
    Families, StreamControlBytesPeer,
    ::testing::Values(
        LoginCase{"QuickTime", Family::QuickTime, "010", ServeQuickTime, {}},
        LoginCase{"WindowsMediaOverRtsp", Family::WindowsMedia, "010", [] { return ServeWmRtsp(false); }, {}},
        LoginCase{"MmsAddressOverRtsp", Family::WindowsMedia, "010", [] { return ServeWmRtsp(true); }, {}},
        LoginCase{"MmsOverTcp", Family::WindowsMedia, "100", ServeMmsOverTcp, {}},
        LoginCase{"MmsOverHttp", Family::WindowsMedia, "001", [] { return ServeMmsh(false); }, {}},
        LoginCase{"MmsOverHttpThroughTheProxy", Family::WindowsMedia, "001", [] { return ServeMmsh(true); }, {}},
        LoginCase{"RealMediaOverRtsp", Family::RealMedia, "100", [] { return ServeReal("rtsp", false); }, {}},
        LoginCase{"Pnm", Family::RealMedia, "001", [] { return ServeReal("pnm", false); }, {}}),
    [](const ::testing::TestParamInfo<LoginCase>& p) { return std::string(p.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Families, StreamLoginPeer,
    ::testing::Values(
        LoginCase{"QuickTime", Family::QuickTime, "010", ServeQuickTime, {"", ".hdr", ".kaplo"}},
        LoginCase{"WindowsMediaOverRtsp", Family::WindowsMedia, "010", [] { return ServeWmRtsp(false); }, {""}},
        LoginCase{"MmsAddressOverRtsp", Family::WindowsMedia, "010", [] { return ServeWmRtsp(true); }, {""}},
        LoginCase{"MmsOverHttpThroughTheProxy", Family::WindowsMedia, "001", [] { return ServeMmsh(true); }, {""}},
        LoginCase{"RealMediaOverRtsp", Family::RealMedia, "100", [] { return ServeReal("rtsp"); }, {""}},
        LoginCase{"Pnm", Family::RealMedia, "001", [] { return ServeReal("pnm"); }, {""}}),
    [](const ::testing::TestParamInfo<LoginCase>& p) { return std::string(p.param.Name); });

}  // namespace
