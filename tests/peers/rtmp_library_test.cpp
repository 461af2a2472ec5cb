// The RTMP recording library against real RTMP servers on 127.0.0.1: nginx's RTMP module (live
// and on-demand) and ffmpeg serving one client. rtmpdump, the RTMP library's own client, proves
// each server first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault_proxy.h"
#include "mmsh_peers.h"
#include "peer_server.h"
#include "platform/maker_libraries.h"
#include "platform/temp_names.h"
#include "rtmp_peers.h"
#include "scripted_peer.h"
#include "test_env.h"

namespace {

using sqtest::FlvFileTag;
using sqtest::FlvLayout;
using sqtest::PacketCount;
using sqtest::ReadFlvTags;

constexpr int kClipSeconds = 6;

// Clips made once per test program: FLV and MP4 of kClipSeconds.
struct Clips {
  std::string Dir, Error;
  double FlvSeconds = 0, Mp4Seconds = 0;
};

const Clips& TestClips() {
  static const Clips clips = [] {
    Clips c;
    c.Dir = sqtest::MakeTempDir("rtmp-clips");
    for (const char* name : {"clip.flv", "clip.mp4"}) {
      c.Error += sqtest::MakeRtmpClip(c.Dir + "/" + name, kClipSeconds);
    }
    c.FlvSeconds = sqtest::ProbeFile(c.Dir + "/clip.flv").Duration;
    c.Mp4Seconds = sqtest::ProbeFile(c.Dir + "/clip.mp4").Duration;
    return c;
  }();
  return clips;
}

#define SQ_REQUIRE_RTMP_PEERS()                                                       \
  SQ_REQUIRE_PEER(nginxBin, "nginx");                                                 \
  SQ_REQUIRE_PEER(ffmpegBin, "ffmpeg");                                               \
  SQ_REQUIRE_PEER(ffprobeBin, "ffprobe");                                             \
  SQ_REQUIRE_PEER(rtmpdumpBin, "rtmpdump");                                           \
  SQ_REQUIRE_SYSTEM_PART(!sqtest::NginxRtmpModule().empty(), "nginx's RTMP module");  \
  ASSERT_EQ(TestClips().Error, "")

// Waits (polling, with a deadline) until ok() holds.
template <typename Fn>
bool WaitUntil(Fn ok, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// rtmpdump with its output to a file; its exit code.
int Rtmpdump(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv = {"rtmpdump", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-o", out});
  return sqtest::RunProgram(argv);
}

TEST(RtmpPeers, RtmpdumpProvesNginxOnDemandAndLive) {
  SQ_REQUIRE_RTMP_PEERS();
  sqtest::NginxRtmpPeer peer(TestClips().Dir);
  ASSERT_EQ(peer.Start(), "");
  const std::string dir = sqtest::MakeTempDir("rtmpdump");
  const struct {
    const char* playpath;
    double seconds;
  } vod[] = {{"clip.flv", TestClips().FlvSeconds}, {"mp4:clip.mp4", TestClips().Mp4Seconds}};
  for (const auto& v : vod) {
    SCOPED_TRACE(v.playpath);
    const std::string out = dir + "/vod.flv";
    // rtmpdump ends with 2 ("may be incomplete") when the last stamp is short of the duration.
    const int rc = Rtmpdump({"-r", peer.AppUrl("vod"), "-a", "vod", "-y", v.playpath}, out);
    EXPECT_TRUE(rc == 0 || rc == 2) << rc << peer.Log();
    sqtest::ProbeCounts p = sqtest::ProbeFile(out);
    EXPECT_NEAR(p.Duration, v.seconds, 0.3) << p.Error;
    EXPECT_GT(p.Counts["h264"], 0);
    EXPECT_GT(p.Counts["aac"], 0);
  }

  ASSERT_EQ(peer.StartLiveSource("proof", 60), "");
  const std::string live = dir + "/live.flv";
  sqtest::PeerProcess dump;
  ASSERT_TRUE(dump.Start({rtmpdumpBin, "-q", "--live", "-r", peer.AppUrl("live") + "/proof", "-o", live},
                         dir + "/rtmpdump.log"));
  // Two seconds of the stream, by its own stamps, then rtmpdump is stopped as a user would.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<FlvFileTag> tags = ReadFlvTags(live);
    return tags.size() > 2 && tags.back().Stamp > tags[2].Stamp + 2000;
  })) << peer.Log();
  dump.Stop();
  sqtest::ProbeCounts p = sqtest::ProbeFile(live);
  EXPECT_GT(p.Counts["h264"], 25);
  EXPECT_GT(p.Counts["aac"], 40);
}

TEST(RtmpPeers, RtmpdumpProvesTheOneClientListener) {
  SQ_REQUIRE_RTMP_PEERS();
  // At the clip's own pace the client has read all but the last frames when the listener closes
  // (with the client's acknowledgements unread, a reset that drops what is still unread).
  sqtest::FfmpegRtmpListener peer(TestClips().Dir + "/clip.flv", true);
  ASSERT_EQ(peer.Start(), "");
  const std::string out = sqtest::MakeTempDir("rtmpdump") + "/one.flv";
  EXPECT_EQ(Rtmpdump({"-r", peer.Url()}, out), 0) << peer.Log();
  EXPECT_NEAR(sqtest::ProbeFile(out).Duration, TestClips().FlvSeconds, 0.3);
}

class RtmpLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadBrenthaze(sqtest::MakeTempDirWith(SQ_BRENTHAZE, BrenthazeFileName), lib_), LibraryLoad::Loaded);
    out_ = sqtest::MakeTempDir("rec") + "/rec.flv";
  }
  void TearDown() override { FreeBrenthaze(lib_); }

  // nginx serving the test clips; empty when it runs.
  std::string StartNginx() {
    nginx_ = std::make_unique<sqtest::NginxRtmpPeer>(TestClips().Dir);
    return nginx_->Start();
  }

  struct Call {
    int32_t Task = 1;
    bool Live = false;
    bool Resume = false;
    int32_t Port = 0;
    std::string Url, Playpath, App, PageUrl, SwfUrl, Encoding;
    uint32_t ResumeStamp = 0;
  };
  int32_t Get(const Call& c) {
    lib_.StopGetRtmpStream(0, c.Task, 0);
    return lib_.getrtmp(DefaultRtmpLibraryGuard, 0, c.Task, c.Resume ? 1 : 0, c.Live ? 1 : 0, "127.0.0.1",
                        c.Port, c.Url.c_str(), c.Playpath.c_str(), c.App.c_str(), c.PageUrl.c_str(),
                        c.SwfUrl.c_str(), c.Encoding.c_str(), out_.c_str(), int32_t(c.ResumeStamp), 0);
  }
  std::future<int32_t> Start(const Call& c) {
    return std::async(std::launch::async, [this, c] { return Get(c); });
  }

  struct Figures {
    bool Receiving = false;
    int32_t Size = 0, Stamp = 0, Percent = 0, Duration = 0;
  };
  Figures Read(int32_t task) {
    return {lib_.GetRTMPRecvDataStatus(0, task) != 0, lib_.GetReceivedSize(0, task),
            lib_.GetReceivedTimestamp(0, task), lib_.GetPercent(0, task), lib_.GetTotalDuration(0, task)};
  }

  // A plain on-demand call for one of nginx's files.
  Call OnDemand(int32_t task, const std::string& playpath) const {
    Call c;
    c.Task = task;
    c.Port = nginx_->Port();
    c.Url = nginx_->AppUrl("vod") + "/";
    c.Playpath = playpath;
    return c;
  }

  // An on-demand call for one of nginx's files through a proxy.
  Call ViaProxy(int32_t task, const std::string& playpath, const sqtest::FaultProxy& proxy) const {
    Call c = OnDemand(task, playpath);
    c.Port = proxy.Port();
    c.Url = "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/vod/";
    return c;
  }

  // The file's stream through a proxy without faults: its tags as one transfer records them, and
  // the server's bytes on the connection.
  struct CleanRun {
    std::vector<FlvFileTag> Tags;
    long long Bytes = -1;
  };
  CleanRun RecordClean(int32_t task, const std::string& playpath) {
    CleanRun run;
    sqtest::FaultProxy proxy(nginx_->Port(), {});
    EXPECT_EQ(proxy.Start(), "");
    EXPECT_EQ(Get(ViaProxy(task, playpath, proxy)), RtmpResult::Ended) << nginx_->Log();
    run.Tags = ReadFlvTags(out_);
    EXPECT_TRUE(WaitUntil([&] { return (run.Bytes = proxy.BytesDown(1)) > 0; })) << proxy.Log();
    return run;
  }

  BrenthazeLibrary lib_;
  std::string out_;
  std::unique_ptr<sqtest::NginxRtmpPeer> nginx_;
};

TEST_F(RtmpLibrary, RecordsOnDemandFlvAndMp4WithTheirDecorations) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  sqtest::NginxRtmpPeer& peer = *nginx_;
  const struct {
    const char* playpath;
    double seconds;
  } cases[] = {{"clip.flv", TestClips().FlvSeconds}, {"mp4:clip.mp4", TestClips().Mp4Seconds}};
  int32_t task = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playpath);
    Call call = OnDemand(++task, c.playpath);
    call.Url = peer.AppUrl("vod");
    call.App = "vod";
    call.PageUrl = "http://page.example/watch";
    call.SwfUrl = "http://page.example/player.swf";
    call.Encoding = "3";
    ASSERT_EQ(Get(call), RtmpResult::Ended) << peer.Log();

    const Figures f = Read(task);
    EXPECT_FALSE(f.Receiving);
    // The percent stops short of 99: whether the stream came whole is the program's to judge.
    EXPECT_EQ(f.Percent, 98);
    EXPECT_EQ(f.Size, int32_t(std::filesystem::file_size(out_)));
    EXPECT_NEAR(f.Duration, c.seconds * 1000, 150);
    const std::vector<FlvFileTag> tags = ReadFlvTags(out_);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(f.Stamp, int32_t(tags.back().Stamp));
    sqtest::ProbeCounts p = sqtest::ProbeFile(out_);
    EXPECT_NEAR(p.Duration, c.seconds, 0.25) << p.Error;
    EXPECT_GT(p.Counts["h264"], 0);
    EXPECT_GT(p.Counts["aac"], 0);
  }
  // The server saw the decorations as given.
  const std::string log = peer.Log();
  EXPECT_NE(log.find("app='vod'"), std::string::npos) << log;
  EXPECT_NE(log.find("tc_url='" + peer.AppUrl("vod") + "'"), std::string::npos) << log;
  EXPECT_NE(log.find("swf_url='http://page.example/player.swf'"), std::string::npos) << log;
  EXPECT_NE(log.find("page_url='http://page.example/watch'"), std::string::npos) << log;
  EXPECT_NE(log.find("object_encoding=3"), std::string::npos) << log;
  EXPECT_NE(log.find("play: name='mp4:clip.mp4'"), std::string::npos) << log;
}

// A recording cut off in the middle continues from its last time stamp; the result is the
// recording a single transfer makes, tag for tag. nginx starts an MP4 seek at the next key frame
// and shifts its stamps by the seek point, which the resume must allow for.
TEST_F(RtmpLibrary, ResumesOnDemandFromATimeStamp) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  sqtest::NginxRtmpPeer& peer = *nginx_;
  int32_t task = 20;
  for (const char* playpath : {"clip.flv", "mp4:clip.mp4"}) {
    SCOPED_TRACE(playpath);
    Call call = OnDemand(++task, playpath);
    ASSERT_EQ(Get(call), RtmpResult::Ended) << peer.Log();
    const std::string whole = sqtest::ReadFile(out_);
    const std::vector<FlvFileTag> wholeTags = ReadFlvTags(out_);

    // Cut in the middle of a tag past the half.
    sqtest::WriteFile(out_, whole.substr(0, whole.size() / 2));
    std::string why;
    const std::vector<FlvFileTag> held = ReadFlvTags(out_, &why);
    ASSERT_FALSE(why.empty());  // the cut tag is there, not whole
    ASSERT_GT(held.size(), 10u);
    call.Resume = true;
    call.ResumeStamp = held.back().Stamp;
    ASSERT_EQ(Get(call), RtmpResult::Ended) << peer.Log();

    // The server was asked to start at the file's last key frame.
    const long long key = sqtest::LastKeyFrameStamp(held);
    ASSERT_GT(key, 0);
    ASSERT_LT(key, held.back().Stamp);
    const std::vector<long long> starts = peer.PlayStarts(playpath);
    ASSERT_EQ(starts.size(), 2u) << peer.Log();
    EXPECT_EQ(starts[1], key) << peer.Log();
    const std::vector<FlvFileTag> resumed = ReadFlvTags(out_, &why);
    EXPECT_EQ(why, "");
    for (size_t i = 0; i < std::min(resumed.size(), wholeTags.size()); ++i) {
      if (resumed[i] == wholeTags[i]) continue;
      ADD_FAILURE() << "tag " << i << " (the file held " << held.size() << "): type " << int(resumed[i].Type)
                    << " at " << resumed[i].Stamp << ", not type " << int(wholeTags[i].Type) << " at "
                    << wholeTags[i].Stamp;
      break;
    }
    EXPECT_EQ(resumed.size(), wholeTags.size());
    EXPECT_EQ(Read(task).Percent, 98);
    EXPECT_EQ(Read(task).Size, int32_t(whole.size()));
  }
}

// The figures while a transfer waits in the middle of a stream (the proxy stalls it at half the
// clip's bytes), a stop that ends the wait, and a resume to the end. Where half the bytes falls in
// time depends on the encoded clip and the server's chunking: the figures are held against the
// clip's own tags.
TEST_F(RtmpLibrary, ReportsProgressWhileAnOnDemandStreamArrives) {
  SQ_REQUIRE_RTMP_PEERS();
  const std::string clip = TestClips().Dir + "/long.flv";
  ASSERT_EQ(sqtest::MakeRtmpClip(clip, 36), "");
  const FlvLayout layout(ReadFlvTags(clip));
  const std::vector<FlvFileTag>& clipTags = layout.Tags;
  ASSERT_GT(clipTags.size(), 100u);
  ASSERT_EQ(layout.Ends.back(), static_cast<long long>(std::filesystem::file_size(clip)));
  const double clipSeconds = sqtest::ProbeFile(clip).Duration;
  ASSERT_EQ(StartNginx(), "");
  const long long half = layout.Ends.back() / 2;
  // The clip's stamps where the stall can leave the file.
  const int32_t low = layout.StampWithin(half - layout.Slack(half));
  const int32_t high = layout.StampWithin(half + layout.Slack(half));
  ASSERT_LT(high, int32_t(clipTags.back().Stamp));
  sqtest::FaultProxy proxy(nginx_->Port(), {sqtest::ProxyFault::Stall("1", half)});
  ASSERT_EQ(proxy.Start(), "");
  Call call = ViaProxy(30, "long.flv", proxy);
  auto running = Start(call);
  Figures first;
  ASSERT_TRUE(WaitUntil([&] {
    first = Read(30);
    return proxy.FaultsStruck() == 1 && first.Receiving && first.Stamp >= low;
  })) << proxy.Log() << "stamp " << first.Stamp << ", the clip's at the stall " << low << "-" << high;
  EXPECT_GT(first.Percent, 0);
  EXPECT_LT(first.Percent, 98);
  EXPECT_NEAR(first.Duration, clipSeconds * 1000, 150);
  // The client may still be taking what the proxy passed before the stall, so the figures are
  // compared with the file once the stop has ended the transfer.
  lib_.StopGetRtmpStream(0, 30, 1);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(running.get(), RtmpResult::Cancelled);
  const Figures stopped = Read(30);
  EXPECT_FALSE(stopped.Receiving);
  EXPECT_GE(stopped.Stamp, first.Stamp);
  EXPECT_EQ(stopped.Size, int32_t(std::filesystem::file_size(out_)));
  const std::vector<FlvFileTag> got = ReadFlvTags(out_);
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), clipTags.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), clipTags.begin())) << "the file holds the clip's first tags";
  EXPECT_EQ(stopped.Stamp, int32_t(got.back().Stamp));
  EXPECT_GE(stopped.Stamp, low);
  EXPECT_LE(stopped.Stamp, high);
  EXPECT_EQ(stopped.Percent, int32_t(int64_t(stopped.Stamp) * 100 / stopped.Duration));

  call.Resume = true;
  call.ResumeStamp = uint32_t(stopped.Stamp);
  EXPECT_EQ(Get(call), RtmpResult::Ended) << proxy.Log();
  EXPECT_EQ(Read(30).Percent, 98);
  // The clip's tags, but for those that hold no frame (the end of the video's sequence), which a
  // recording leaves out.
  std::vector<FlvFileTag> frames;
  std::copy_if(clipTags.begin(), clipTags.end(), std::back_inserter(frames), [](const FlvFileTag& t) {
    return !(t.Type == 9 && t.Body.size() <= 5) && !(t.Type == 8 && t.Body.size() <= 1);
  });
  EXPECT_TRUE(ReadFlvTags(out_) == frames);
  EXPECT_EQ(proxy.Connections(), 2);
}

// A live recording stopped by the user, then resumed into the same file: one file on one time
// line, as long as the two parts together.
TEST_F(RtmpLibrary, RecordsLiveStoppedThenResumed) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  sqtest::NginxRtmpPeer& peer = *nginx_;
  ASSERT_EQ(peer.StartLiveSource("cam", 120), "");
  Call call;
  call.Task = 40;
  call.Live = true;
  call.Port = peer.Port();
  call.Url = peer.AppUrl("live");
  call.App = "live";
  call.Playpath = "cam";

  int64_t partEnds[2] = {0, 0};
  for (int part = 0; part < 2; ++part) {
    SCOPED_TRACE(part);
    call.Resume = part == 1;
    call.ResumeStamp = uint32_t(partEnds[0]);
    auto running = Start(call);
    Figures first;
    ASSERT_TRUE(WaitUntil([&] {
      first = Read(40);
      return first.Receiving && first.Stamp >= partEnds[0] + 500;
    })) << peer.Log();
    Figures later;
    ASSERT_TRUE(WaitUntil([&] {
      later = Read(40);
      return later.Stamp >= first.Stamp + 1500;
    })) << peer.Log();
    EXPECT_GT(later.Size, first.Size);
    EXPECT_EQ(later.Percent, 0);  // a live stream has no end to count toward
    lib_.StopGetRtmpStream(0, 40, 1);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running.get(), RtmpResult::Cancelled);
    const Figures end = Read(40);
    EXPECT_FALSE(end.Receiving);
    EXPECT_EQ(end.Size, int32_t(std::filesystem::file_size(out_)));
    partEnds[part] = end.Stamp;
  }

  std::string why;
  const std::vector<FlvFileTag> tags = ReadFlvTags(out_, &why);
  EXPECT_EQ(why, "");
  ASSERT_FALSE(tags.empty());
  int scripts = 0;
  size_t joint = 0;
  int64_t latest = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    scripts += tags[i].Type == 18;
    if (joint == 0 && int64_t(tags[i].Stamp) > partEnds[0]) joint = i;
    latest = std::max<int64_t>(latest, tags[i].Stamp);
  }
  EXPECT_EQ(latest, partEnds[1]);
  EXPECT_EQ(scripts, 1);
  ASSERT_GT(joint, 0u);
  // The second part starts right after the first, with the decoder configurations again.
  EXPECT_EQ(int64_t(tags[joint].Stamp), partEnds[0] + 1);
  for (size_t i = joint; i < tags.size(); ++i) EXPECT_GT(int64_t(tags[i].Stamp), partEnds[0]) << i;
  // ffprobe reads every frame of both parts. (Its duration is the publisher's metadata's.)
  int video = 0, audio = 0;
  for (const FlvFileTag& t : tags) {
    video += t.Type == 9 && t.Body.size() > 1 && t.Body[1] == 1;
    audio += t.Type == 8 && t.Body.size() > 1 && t.Body[1] == 1;
  }
  EXPECT_GT(video, 2 * 25);
  sqtest::ProbeCounts p = sqtest::ProbeFile(out_);
  EXPECT_EQ(p.Counts["h264"], video) << p.Error;
  EXPECT_EQ(p.Counts["aac"], audio);
}

TEST_F(RtmpLibrary, OneClientServerEndsTheStreamByClosing) {
  SQ_REQUIRE_RTMP_PEERS();
  sqtest::FfmpegRtmpListener peer(TestClips().Dir + "/clip.flv", false);
  ASSERT_EQ(peer.Start(), "");
  Call call;
  call.Task = 50;
  call.Port = peer.Port();
  call.Url = peer.Url().substr(0, peer.Url().rfind('/') + 1);
  call.Playpath = "x";
  // The server gives no duration and closes without a word of an end: the network's end. It
  // sends the clip as fast as it goes and closes with our acknowledgements unread, so its reset
  // may come before the last bytes are read: the file holds what was read, up to its last stamp.
  EXPECT_EQ(Get(call), RtmpResult::EndedEarly) << peer.Log();
  const Figures f = Read(50);
  EXPECT_EQ(f.Duration, 0);
  EXPECT_GT(f.Stamp, 0);
  const sqtest::ProbeCounts p = sqtest::ProbeFile(out_);
  EXPECT_EQ(p.Error, "");
  EXPECT_NEAR(p.Duration, f.Stamp / 1000.0, 0.1);
  EXPECT_LE(p.Duration, TestClips().FlvSeconds + 0.05);
}

// A transfer that gets nothing (no such stream, a port nothing listens on, a stop while the
// server says nothing) leaves no output file; one that resumes a recording and gets nothing
// leaves that recording as it was.
TEST_F(RtmpLibrary, MissingStreamIsAnotherAttemptAndLeavesNoFile) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  EXPECT_EQ(Get(OnDemand(60, "nothing.flv")), RtmpResult::TryAgain) << nginx_->Log();
  EXPECT_FALSE(sqtest::Exists(out_));

  Call refused = OnDemand(61, "clip.flv");
  refused.Port = sqtest::FreePort();
  refused.Url = "rtmp://127.0.0.1:" + std::to_string(refused.Port) + "/vod/";
  EXPECT_EQ(Get(refused), RtmpResult::TryAgain);
  EXPECT_FALSE(sqtest::Exists(out_));

  sqtest::ScriptedPeer silent([](int fd) { sqtest::ReadToClose(fd, 60000); });
  Call waiting = OnDemand(62, "clip.flv");
  waiting.Port = silent.Port();
  waiting.Url = "rtmp://127.0.0.1:" + std::to_string(silent.Port()) + "/vod/";
  std::future<int32_t> stopped = Start(waiting);
  ASSERT_TRUE(WaitUntil([&] { return silent.Accepted() > 0; }));
  lib_.StopGetRtmpStream(0, 62, 1);
  EXPECT_EQ(stopped.get(), RtmpResult::Cancelled);
  EXPECT_FALSE(sqtest::Exists(out_));

  ASSERT_EQ(Get(OnDemand(63, "clip.flv")), RtmpResult::Ended) << nginx_->Log();
  const std::string recorded = sqtest::ReadFile(out_);
  ASSERT_FALSE(recorded.empty());
  Call resumed = OnDemand(64, "nothing.flv");
  resumed.Resume = true;
  EXPECT_EQ(Get(resumed), RtmpResult::TryAgain) << nginx_->Log();
  EXPECT_TRUE(sqtest::ReadFile(out_) == recorded);
}

// A recording cancelled in the middle of a tag, then a second transfer: the file builder makes
// one playable FLV of both on one time line and removes the parts.
TEST_F(RtmpLibrary, FileBuilderJoinsRecordedParts) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  VelmorraLibrary builder;
  ASSERT_EQ(LoadVelmorra(sqtest::MakeTempDirWith(SQ_VELMORRA, VelmorraFileName), builder), LibraryLoad::Loaded);
  const std::string base = sqtest::MakeTempDir("temp") + "/clip";
  int32_t task = 40;
  for (int n = 0; n < 2; ++n) {
    out_ = PartPathOf(base, n);
    ASSERT_EQ(Get(OnDemand(++task, "clip.flv")), RtmpResult::Ended) << nginx_->Log();
  }
  const std::vector<FlvFileTag> whole = ReadFlvTags(out_);
  const std::string first = sqtest::ReadFile(PartPathOf(base, 0));
  sqtest::WriteFile(PartPathOf(base, 0), first.substr(0, first.size() / 2));
  std::string why;
  const std::vector<FlvFileTag> held = ReadFlvTags(PartPathOf(base, 0), &why);
  ASSERT_FALSE(why.empty());
  ASSERT_GT(held.size(), 10u);

  const std::string flv = base + ".flv";
  EXPECT_EQ(builder.CreateRtmpFile(DefaultRtmpLibraryGuard, 0, task, 0, 0, base.c_str(), flv.c_str(), 1),
            RtmpFileResult::Built);
  FreeVelmorra(builder);
  const std::vector<FlvFileTag> built = ReadFlvTags(flv, &why);
  EXPECT_EQ(why, "");
  ASSERT_FALSE(built.empty());
  uint32_t heldLast = 0;
  for (const FlvFileTag& t : held) heldLast = std::max(heldLast, t.Stamp);
  uint32_t wholeLast = 0;
  for (const FlvFileTag& t : whole) wholeLast = std::max(wholeLast, t.Stamp);
  uint32_t builtLast = 0;
  for (const FlvFileTag& t : built) builtLast = std::max(builtLast, t.Stamp);
  uint32_t wholeFirst = UINT32_MAX;
  for (const FlvFileTag& t : whole)
    if (t.Type != 18) wholeFirst = std::min(wholeFirst, t.Stamp);
  EXPECT_EQ(builtLast, heldLast + 1 + wholeLast - wholeFirst);
  sqtest::ProbeCounts single = sqtest::ProbeFile(TestClips().Dir + "/clip.flv");
  sqtest::ProbeCounts p = sqtest::ProbeFile(flv);
  EXPECT_EQ(p.Error, "");
  // The metadata's duration is the joined file's, not the first transfer's.
  EXPECT_NEAR(p.Duration, builtLast / 1000.0, 0.1);
  EXPECT_GT(p.Counts["h264"], single.Counts["h264"]);
  EXPECT_GT(p.Counts["aac"], single.Counts["aac"]);
  for (int n = 0; n < 2; ++n) EXPECT_FALSE(std::filesystem::exists(PartPathOf(base, n)));
}

// A cut or a reset in the last second of an on-demand stream, before the server's end: the
// transfer ended early, and a resume brings the rest, tag for tag.
TEST_F(RtmpLibrary, CutOrResetInTheLastSecondIsResumedForTheRest) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  const CleanRun whole = RecordClean(70, "clip.flv");
  ASSERT_GT(whole.Bytes, 10000);
  const int sourcePackets = PacketCount(sqtest::ProbeFile(TestClips().Dir + "/clip.flv"));
  const long long at = whole.Bytes - 3000;  // within the last frames
  int32_t task = 70;
  for (const char* what : {"cut", "reset"}) {
    SCOPED_TRACE(what);
    // Connection 1 is rtmpdump's, 2 the library's first transfer, 3 its resume.
    const auto fault = what == std::string("cut") ? &sqtest::ProxyFault::Cut : &sqtest::ProxyFault::Reset;
    sqtest::FaultProxy proxy(nginx_->Port(), {fault("1", at), fault("2", at)});
    ASSERT_EQ(proxy.Start(), "");
    int rc = 0;
    EXPECT_LT(PacketCount(sqtest::RtmpdumpOnDemand(proxy.Port(), "clip.flv", rc)), sourcePackets) << proxy.Log();

    Call call = ViaProxy(++task, "clip.flv", proxy);
    EXPECT_EQ(Get(call), RtmpResult::EndedEarly) << proxy.Log();
    const Figures cut = Read(task);
    EXPECT_LT(cut.Percent, 99);
    EXPECT_LT(ReadFlvTags(out_).size(), whole.Tags.size());
    call.Resume = true;
    call.ResumeStamp = uint32_t(cut.Stamp);
    EXPECT_EQ(Get(call), RtmpResult::Ended) << proxy.Log();
    EXPECT_TRUE(ReadFlvTags(out_) == whole.Tags);
    EXPECT_EQ(PacketCount(sqtest::ProbeFile(out_)), sourcePackets);
    EXPECT_EQ(proxy.Connections(), 3);
  }
}

// 4 KiB of junk inside the stream turn into a tag stamped far past the clip's end, and the
// connection's stream ends soon after: rtmpdump takes that for the end. The library drops the
// tag, the transfer ended early, and a resume brings the rest.
TEST_F(RtmpLibrary, JunkThatClaimsTheEndIsDroppedAndTheRestResumed) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  const CleanRun whole = RecordClean(80, "clip.flv");
  const int sourcePackets = PacketCount(sqtest::ProbeFile(TestClips().Dir + "/clip.flv"));
  const std::optional<sqtest::ProxyFault> found =
      sqtest::JunkThatClaimsTheEnd(nginx_->Port(), "clip.flv", 40000, sourcePackets);
  ASSERT_TRUE(found) << "no junk at 40,000 bytes that rtmpdump takes for the end";
  const sqtest::ProxyFault junk = *found;
  sqtest::ProxyFault junk2 = junk;
  junk2.Conn = "2";
  sqtest::FaultProxy proxy(nginx_->Port(), {junk, junk2});
  ASSERT_EQ(proxy.Start(), "");
  int rc = -1;
  const sqtest::ProbeCounts dumped = sqtest::RtmpdumpOnDemand(proxy.Port(), "clip.flv", rc);
  EXPECT_EQ(rc, 0);  // "Download complete"
  EXPECT_LT(PacketCount(dumped), sourcePackets / 2) << proxy.Log();

  Call call = ViaProxy(81, "clip.flv", proxy);
  EXPECT_EQ(Get(call), RtmpResult::EndedEarly) << proxy.Log();
  const Figures cut = Read(81);
  // The transfer ended where the junk struck, 40,000 bytes into the stream.
  const FlvLayout clean(whole.Tags);
  EXPECT_LE(cut.Stamp, clean.StampWithin(40000 + clean.Slack(40000)));
  EXPECT_EQ(cut.Percent, int32_t(int64_t(cut.Stamp) * 100 / cut.Duration));
  // What the file holds is the stream's own, up to where the junk struck.
  const std::vector<FlvFileTag> held = ReadFlvTags(out_);
  ASSERT_FALSE(held.empty());
  ASSERT_LT(held.size(), whole.Tags.size());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), whole.Tags.begin()));
  EXPECT_EQ(int64_t(held.back().Stamp), cut.Stamp);

  call.Resume = true;
  call.ResumeStamp = uint32_t(cut.Stamp);
  EXPECT_EQ(Get(call), RtmpResult::Ended) << proxy.Log();
  EXPECT_TRUE(ReadFlvTags(out_) == whole.Tags);
  EXPECT_EQ(PacketCount(sqtest::ProbeFile(out_)), sourcePackets);
  EXPECT_EQ(proxy.Connections(), 3);
}

// 4 KiB of junk at offsets across an on-demand stream, FLV and MP4: however librtmp reads the
// damaged bytes, the transfers resume until the server ends the stream, and the file holds every
// tag of the clean recording once, at its own stamp, with nothing ffmpeg cannot decode.
TEST_F(RtmpLibrary, JunkAnywhereIsCutAwayAndTheRestResumed) {
  SQ_REQUIRE_RTMP_PEERS();
  ASSERT_EQ(StartNginx(), "");
  constexpr int kOffsets = 13;
  int32_t task = 90;
  for (const char* playpath : {"clip.flv", "mp4:clip.mp4"}) {
    const CleanRun whole = RecordClean(++task, playpath);
    ASSERT_GT(whole.Bytes, 50000);
    for (int i = 0; i < kOffsets; ++i) {
      const long long at = whole.Bytes * (i + 1) / (kOffsets + 1);
      SCOPED_TRACE(std::string(playpath) + ", junk at " + std::to_string(at));
      sqtest::FaultProxy proxy(nginx_->Port(), {sqtest::ProxyFault::Insert("1", at, 4096, i + 1)});
      ASSERT_EQ(proxy.Start(), "");
      Call call = ViaProxy(++task, playpath, proxy);
      int32_t result = Get(call);
      int transfers = 1;
      for (; result != RtmpResult::Ended && transfers < 4; ++transfers) {
        call.Resume = true;
        call.ResumeStamp = uint32_t(Read(task).Stamp);
        result = Get(call);
      }
      EXPECT_EQ(result, RtmpResult::Ended) << proxy.Log();
      EXPECT_EQ(proxy.Connections(), transfers);
      const std::vector<FlvFileTag> got = ReadFlvTags(out_);
      EXPECT_TRUE(got == whole.Tags) << got.size() << " tags, " << whole.Tags.size() << " clean";
      EXPECT_EQ(sqtest::DecodeErrors(out_), "");
    }
  }
}

}  // namespace
