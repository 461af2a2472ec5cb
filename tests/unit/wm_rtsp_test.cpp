// Windows Media RTSP without a network: the message reader (whatever the reads look like), the
// interleaved item reader, the SDP reader, the request texts and addresses, the SETUP choices,
// and the data phase on a task of its own (frames, live rebasing, end of stream).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/part_ledger.h"
#include "engine/vosk_thread.h"
#include "platform/file_stream.h"
#include "platform/tick.h"
#include "scripted_peer.h"
#include "stream/wm/asf_bytes.h"
#include "stream/rtsp/rtsp_reply.h"
#include "stream/wm/rtsp_request.h"
#include "stream/wm/rtsp_sdp.h"
#include "stream/wm/rtsp_session.h"
#include "stream/wm/wm_session.h"
#include "tasks/options.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "test_env.h"
#include "view/main_messages.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct ReadOut {
  std::vector<TRtspMessage> Messages;
  bool Invalid = false;
};

// Feeds the text in pieces cut at the given positions.
ReadOut ReadAll(const std::string& text, const std::vector<size_t>& cuts) {
  ReadOut out;
  TRtspReader r;
  std::string held;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(text.size());
  for (size_t end : ends) {
    held += text.substr(from, end - from);
    from = end;
    size_t pos = 0;
    while (pos < held.size()) {
      size_t used = 0;
      const TRtspRead res = r.Feed(Bytes(held) + pos, held.size() - pos, used);
      pos += used;
      if (res == TRtspRead::Invalid) {
        out.Invalid = true;
        return out;
      }
      if (res == TRtspRead::NeedMore) break;
      out.Messages.push_back(r.Message());
    }
    held.erase(0, pos);
  }
  return out;
}

const std::string DescribeReply =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: 13\r\n\r\nv=0\r\ns=clip\r\n";
const std::string SetupReply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 123;timeout=60\r\n\r\n";
const std::string Eos =
    "SET_PARAMETER rtsp://h/clip RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 40\r\n\r\nX-Notice: 2101 \"End-of-stream Reached\"\r\n";

TEST(WmRtspReader, AnySplitOrGlueGivesTheSameMessages) {
  const std::string text = DescribeReply + SetupReply + "\r\n" + Eos + SetupReply;
  const ReadOut whole = ReadAll(text, {});
  ASSERT_FALSE(whole.Invalid);
  ASSERT_EQ(whole.Messages.size(), 4u);
  EXPECT_EQ(whole.Messages[0].Status, 200);
  EXPECT_EQ(whole.Messages[0].Body, "v=0\r\ns=clip\r\n");
  EXPECT_EQ(whole.Messages[0].Header("content-type"), "application/sdp");
  // The length of the first reply is not carried over to the next one.
  EXPECT_EQ(whole.Messages[1].Body, "");
  EXPECT_EQ(whole.Messages[1].Header("Session"), "123;timeout=60");
  EXPECT_FALSE(whole.Messages[2].IsReply);
  EXPECT_TRUE(whole.Messages[2].Mentions("end-of-stream reached"));
  EXPECT_EQ(whole.Messages[3].Body, "");
  auto same = [&](const ReadOut& o) {
    if (o.Invalid || o.Messages.size() != whole.Messages.size()) return false;
    for (size_t i = 0; i < o.Messages.size(); ++i)
      if (o.Messages[i].StartLine != whole.Messages[i].StartLine || o.Messages[i].Lines != whole.Messages[i].Lines ||
          o.Messages[i].Body != whole.Messages[i].Body)
        return false;
    return true;
  };
  for (size_t cut = 1; cut < text.size(); ++cut) EXPECT_TRUE(same(ReadAll(text, {cut}))) << cut;
  std::vector<size_t> every;
  for (size_t cut = 1; cut < text.size(); ++cut) every.push_back(cut);
  EXPECT_TRUE(same(ReadAll(text, every)));
}

TEST(WmRtspReader, RefusesWhatItCannotHold) {
  struct Case {
    const char* Name;
    std::string Text;
  };
  const Case cases[] = {
      {"head past the cap", "RTSP/1.0 200 OK\r\nX: " + std::string(RtspHeadCap, 'a')},
      {"length past the cap", "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(RtspBodyCap + 1) + "\r\n\r\n"},
      {"length no number", "RTSP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n"},
      {"negative length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(ReadAll(c.Text, {}).Invalid);
  }
  // Status: characters 10 to 12; no number counts as 0.
  EXPECT_EQ(ReadAll("RTSP/1.0 302 Moved\r\n\r\n", {}).Messages.at(0).Status, 302);
  EXPECT_EQ(ReadAll("RTSP/1.0 abc\r\n\r\n", {}).Messages.at(0).Status, 0);
}

TEST(WmRtspReader, LeavesAFrameBehindBlankLinesToTheCaller) {
  const std::string frame = std::string("$\x01\x00\x04", 4) + "abcd";
  for (const std::string& blanks : {std::string("\r\n"), std::string("\r\n\r\n"), std::string("\n")}) {
    SCOPED_TRACE(blanks.size());
    TRtspReader r;
    const std::string text = blanks + frame + SetupReply;
    size_t used = 0;
    EXPECT_EQ(r.Feed(Bytes(text), text.size(), used), TRtspRead::NeedMore);
    EXPECT_EQ(used, blanks.size());
    EXPECT_FALSE(r.Started());
    // Behind the frame the next message reads as usual.
    const size_t next = blanks.size() + frame.size();
    EXPECT_EQ(r.Feed(Bytes(text) + next, text.size() - next, used), TRtspRead::Message);
    EXPECT_EQ(r.Message().Header("CSeq"), "2");
  }
}

TEST(WmRtspItems, FramesMessagesAndTheRest) {
  // A channel-0 frame: RTP header with two CSRC entries that look like a packet start.
  std::string frame = std::string("$\0", 2);
  std::string rtp = std::string("\x82\xE0\x00\x01", 4) + std::string("\x00\x00\x30\x39", 4) + std::string(4, '\x11') +
                    std::string("\x82\x00\x00\x01", 4) + std::string("\x82\x00\x00\x02", 4) + std::string("\x40\x00\x00\x10", 4) +
                    std::string("\x82\x00\x00\x09", 4) + std::string(8, '\x5D');
  frame += static_cast<char>(rtp.size() >> 8);
  frame += static_cast<char>(rtp.size() & 0xFF);
  frame += rtp;
  TRtspItem it = NextRtspItem(Bytes(frame), frame.size());
  ASSERT_EQ(it.Kind, TRtspItemKind::Frame);
  EXPECT_EQ(it.Size, frame.size());
  EXPECT_EQ(it.Channel, 0);
  EXPECT_EQ(it.RtpTime, 12345u);
  EXPECT_EQ(it.PacketPos, 4u + 12 + 8 + 4);  // behind the CSRC entries and the payload header
  for (size_t n = 0; n < frame.size(); ++n)
    EXPECT_EQ(NextRtspItem(Bytes(frame), n).Kind, TRtspItemKind::NeedMore) << n;
  std::string rtcp = frame;
  rtcp[1] = 1;
  EXPECT_EQ(NextRtspItem(Bytes(rtcp), rtcp.size()).Channel, 1);

  struct Case {
    std::string Text;
    TRtspItemKind Kind;
  };
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\n", TRtspItemKind::Message}, {"RTS", TRtspItemKind::NeedMore},
      {"SET_PARAMETER rtsp://x", TRtspItemKind::Message}, {"SET_PARAM", TRtspItemKind::NeedMore},
      {"ANNOUNCE rtsp://x", TRtspItemKind::Message},     {"\x82\x00\x00\x01", TRtspItemKind::Invalid},
      {"set_parameter x", TRtspItemKind::Invalid},       {" RTSP", TRtspItemKind::Invalid},
      {"\r\n$", TRtspItemKind::Message},
  };
  for (const Case& c : cases) EXPECT_EQ(NextRtspItem(Bytes(c.Text), c.Text.size()).Kind, c.Kind) << c.Text;
}

TEST(WmRtspSdp, ReadsTheDescription) {
  const std::string body =
      "v=0\r\nb=AS:99\r\na=control:rtsp://host/clip/\r\na=range:npt=0-3600.500\r\n"
      "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64, MCaydY5m \r\n"
      "m=audio 0 RTP/AVP 96\r\nb=AS:32\r\nb=X-AV:32000\r\na=control:audio1\r\n"
      "m=video 0 RTP/AVP 96\r\nB=as:300\r\nb=x-av:300000\r\na=control:RTSP://other/video2\r\n"
      "m=text 0 RTP/AVP 96\r\nb=AS:7\r\n"
      "m=application 0 RTP/AVP 96\r\nb=AS:x1\r\n";
  const TWmSdp s = ReadWmSdp(body);
  EXPECT_EQ(s.ControlURL, "rtsp://host/clip");
  EXPECT_TRUE(s.HaveRange);
  EXPECT_FALSE(s.RangeOpen);
  EXPECT_EQ(s.RangeEndMs, 3600500);
  EXPECT_FALSE(s.Broadcast);
  EXPECT_EQ(s.AsfHeaderBase64, "MCaydY5m");
  ASSERT_EQ(s.Media.size(), 3u);  // the unknown "m=text" section is left out
  EXPECT_EQ(s.Media[0].Type, "audio");
  EXPECT_EQ(s.Media[0].Control, "audio1");
  EXPECT_EQ(s.Media[0].AsBitrate, 32);
  EXPECT_EQ(s.Media[0].AvBitrate, 32000);
  EXPECT_EQ(s.Media[1].Control, "RTSP://other/video2");
  EXPECT_EQ(s.Media[1].AsBitrate, 300);
  EXPECT_EQ(s.Media[2].Type, "application");
  EXPECT_EQ(s.Media[2].AsBitrate, 0);

  const TWmSdp live = ReadWmSdp("a=range:npt=0-\r\na=type:broadcast\r\n");
  EXPECT_TRUE(live.RangeOpen);
  EXPECT_TRUE(live.Broadcast);
  int64_t ms = 0;
  EXPECT_TRUE(NptToMs("12.3456", ms));
  EXPECT_EQ(ms, 12345);
  EXPECT_FALSE(NptToMs("now", ms));
  EXPECT_FALSE(NptToMs("99999999999999999999", ms));
}

TEST(WmRtspRequests, GoldenTexts) {
  const std::string ua = "User-Agent: WMPlayer/9.0.0.2991 guid/3300AD50-2C39-46C0-AE0A-8038C077EF16\r\n";
  const std::string common =
      "Accept-Charset: UTF-8, *;q=0.1\r\nX-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\n"
      "Accept-Language: en-us, *;q=0.1\r\n";
  EXPECT_EQ(BuildWmRtspDescribe("rtsp://h/a", 1),
            "DESCRIBE rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n" + ua + "Accept: application/sdp\r\n" + common +
                "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
                "com.microsoft.wm.predstrm\r\n\r\n");
  EXPECT_EQ(BuildWmRtspGetParameter("rtsp://h/a", 2, false, "77"),
            "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nContent-Length: 0\r\nCSeq: 2\r\n" + ua + common +
                "Content-Type: application/x-rtsp-packetpair\r\n\r\n");
  EXPECT_EQ(BuildWmRtspGetParameter("rtsp://h/a", 9, true, ""),
            "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\n" + ua + common + "Session: \r\n\r\n");
  EXPECT_EQ(BuildWmRtspSetup("rtsp://h/a/audio1", 3, "", ""),
            "SETUP rtsp://h/a/audio1 RTSP/1.0\r\n" + ua + common + "CSeq: 3\r\nX-Playlist-Gen-Id: \r\n"
                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n");
  EXPECT_EQ(BuildWmRtspSetup("rtsp://h/a/video2", 4, "77", "71"),
            "SETUP rtsp://h/a/video2 RTSP/1.0\r\n" + ua + common + "Session: 77\r\nCSeq: 4\r\nX-Playlist-Gen-Id: 71\r\n"
                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=54f33838;mode=PLAY\r\n\r\n");
  EXPECT_EQ(BuildWmRtspPlay("rtsp://h/a", 5, "77", "71", 125999, 8),
            "PLAY rtsp://h/a RTSP/1.0\r\nX-Playlist-Seek-Id: 71\r\n" + ua + common +
                "Session: 77\r\nCSeq: 5\r\nRange: npt=125-\r\nSpeed: 5.302\r\nBandwidth: 786432\r\n"
                "X-Accelerate-Streaming: AccelDuration=10000;AccelBandwidth=2147483647\r\n\r\n");
  EXPECT_NE(BuildWmRtspPlay("rtsp://h/a", 5, "", "", -1, 0).find("Range: npt=0-\r\n"), std::string::npos);
  const std::pair<int32_t, int64_t> bw[] = {{0, 28800}, {4, 115200}, {9, 1544000}, {10, 10485800}, {-1, 10485800}};
  for (const auto& [index, value] : bw) EXPECT_EQ(WmRtspBandwidth(index), value) << index;
}

// What the server sent back (its Session and X-Playlist-Gen-Id values, the control of a medium
// in its description) goes into the requests with every control byte as "%XX", as an address's
// own do: no line ends early and none is added.
TEST(WmRtspRequests, TheServersValuesGoBackWithTheirControlBytesEscaped) {
  const std::string session = "7\x01" "4\n9\r\nX-Evil: 1\t\x7F";
  const std::string escapedSession = "7%014%0A9%0D%0AX-Evil: 1%09%7F";
  const std::string genId("7\n1\x00", 4);
  const std::string escapedGenId = "7%0A1%00";
  const std::string requests[] = {
      BuildWmRtspSetup(WmRtspSetupAddress("rtsp://h/a", std::string("audio\x01\n1", 8)), 3, session, genId),
      BuildWmRtspPlay("rtsp://h/a", 5, session, genId, -1, 0),
      BuildWmRtspGetParameter("rtsp://h/a", 9, true, session),
  };
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    EXPECT_NE(r.find("\r\nSession: " + escapedSession + "\r\n"), std::string::npos);
    EXPECT_TRUE(sqtest::OnlyLineEnds(r));
    EXPECT_EQ(r.find("\r\nX-Evil"), std::string::npos);
  }
  EXPECT_EQ(requests[0].rfind("SETUP rtsp://h/a/audio%01%0A1 RTSP/1.0\r\n", 0), 0u);
  EXPECT_NE(requests[0].find("\r\nX-Playlist-Gen-Id: " + escapedGenId + "\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("\r\nX-Playlist-Seek-Id: " + escapedGenId + "\r\n"), std::string::npos);
}

TEST(WmRtspRequests, Addresses) {
  EXPECT_EQ(WmRtspAddress("mms://host/path/clip"), "rtsp://host/path/clip");
  EXPECT_EQ(WmRtspAddress("rtsp://host/a b\xE4.wmv"), "rtsp://host/a%20b%E4.wmv");
  // The whole address is named: nothing of a path or a bare query is cut.
  EXPECT_EQ(WmRtspAddress("mms://host:1755?x=1"), "rtsp://host:1755?x=1");
  EXPECT_EQ(WmRtspAddress("mms://host:1755/clip.wmv?x=1"), "rtsp://host:1755/clip.wmv?x=1");
  // No fragment is sent; an escaped "#" is a character of the path, a "#" in a password a part
  // of the login.
  const std::pair<const char*, const char*> fragments[] = {
      {"mms://host/clip.wmv#x", "rtsp://host/clip.wmv"},
      {"MMS://host:1755?x=1#f", "rtsp://host:1755?x=1"},
      {"rtsp://host/a%23b.wmv#c/d", "rtsp://host/a%23b.wmv"},
      {"mmst://u:p#w@host/clip.wmv", "rtsp://host/clip.wmv"},
      {"mms://host#x", "rtsp://host"},
  };
  for (const auto& [url, named] : fragments) EXPECT_EQ(WmRtspAddress(url), named) << url;
  TWmRtspAddresses f;
  f.SourceURL = "mms://h/src.wmv#part2";
  EXPECT_EQ(WmRtspDescribeAddress(f), "rtsp://h/src.wmv");
  // Without a control address of the server's, GET_PARAMETER, PLAY and each SETUP go to the
  // address described.
  EXPECT_EQ(WmRtspControlAddress(f), "rtsp://h/src.wmv");
  EXPECT_EQ(WmRtspSetupAddress(WmRtspControlAddress(f), "audio1"), "rtsp://h/src.wmv/audio1");
  TWmRtspAddresses a;
  a.SourceURL = "mms://h/src";
  EXPECT_EQ(WmRtspDescribeAddress(a), "rtsp://h/src");
  a.SdpControlURL = "rtsp://h/ctl";
  EXPECT_EQ(WmRtspControlAddress(a), "rtsp://h/ctl");
  a.CategoryKey = "!3";
  a.StationURL = "mms://h/station";
  EXPECT_EQ(WmRtspDescribeAddress(a), "rtsp://h/station");
  EXPECT_EQ(WmRtspControlAddress(a), "rtsp://h/station");
  a.RedirectURL = "rtsp://other/r";
  EXPECT_EQ(WmRtspDescribeAddress(a), "rtsp://other/r");
  EXPECT_EQ(WmRtspControlAddress(a), "rtsp://h/ctl");
  EXPECT_EQ(WmRtspSetupAddress("rtsp://h/ctl", "audio1"), "rtsp://h/ctl/audio1");
  EXPECT_EQ(WmRtspSetupAddress("rtsp://h/ctl", "rTsP://x/v"), "rTsP://x/v");

  // A login in any address the requests go to stays out of them.
  TWmRtspAddresses l;
  l.SourceURL = "mms://u:pw@h/src";
  EXPECT_EQ(WmRtspDescribeAddress(l), "rtsp://h/src");
  EXPECT_EQ(WmRtspControlAddress(l), "rtsp://h/src");
  l.SdpControlURL = "rtsp://u:pw@h/ctl";
  EXPECT_EQ(WmRtspControlAddress(l), "rtsp://h/ctl");
  l.CategoryKey = "!3";
  l.StationURL = "mms://u@h/station";
  EXPECT_EQ(WmRtspDescribeAddress(l), "rtsp://h/station");
  l.RedirectURL = "rtsp://u:pw@other/r";
  EXPECT_EQ(WmRtspDescribeAddress(l), "rtsp://other/r");
}

TEST(WmRtspSetupChoice, AudioAndVideoMedia) {
  const std::vector<std::string> t = {"audio", "audio", "video", "video", "audio"};
  EXPECT_EQ(PickWmRtspAudio(t, {32, 64, 0, 0, 64}), 1);
  EXPECT_EQ(PickWmRtspAudio({"video"}, {64}), -1);
  EXPECT_EQ(PickWmRtspVideo(t, {0, 0, 300000, 80000, 0}, false), 3);
  EXPECT_EQ(PickWmRtspVideo(t, {0, 0, 300000, 80000, 0}, true), 2);
  EXPECT_EQ(PickWmRtspVideo({"video"}, {150000}, false), -1);
  EXPECT_EQ(PickWmRtspVideo({"video", "video"}, {5000, 5000}, false), 0);
}

// ---- The data phase on a task of its own ----

constexpr int32_t PacketSize = 100;

// A multiple-payload packet (flags 0x01) with payloads of replicated length 8, presented at
// pres[i]; bytes to the packet size.
std::string MultiPacket(uint32_t send, const std::vector<uint32_t>& pres) {
  std::string p = std::string("\x82\x00\x00\x01\x5D", 5);
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) p += static_cast<char>(v >> (8 * i));
  };
  le32(send);
  p += std::string("\x00\x00", 2);                          // duration
  p += static_cast<char>(0x80 | pres.size());               // payload flags
  for (uint32_t t : pres) {
    p += std::string("\x01\x01\x00\x00\x00\x00\x08", 7);    // stream, object, offset, r = 8
    le32(4);                                                // object size
    le32(t);                                                // presentation time
    p += std::string("\x04\x00", 2);                        // payload length
    p += std::string(4, '\x33');
  }
  return p;
}

std::string FrameOf(const std::string& packet, uint32_t rtpTime, uint8_t channel = 0) {
  std::string body = std::string("\x80\xE0\x00\x01", 4);
  for (int i = 3; i >= 0; --i) body += static_cast<char>(rtpTime >> (8 * i));
  body += std::string("\x54\xF3\x38\x38", 4);
  body += static_cast<char>(0x40);
  body += static_cast<char>(0);
  body += static_cast<char>((packet.size() + 4) >> 8);
  body += static_cast<char>((packet.size() + 4) & 0xFF);
  body += packet;
  std::string f = "$";
  f += static_cast<char>(channel);
  f += static_cast<char>(body.size() >> 8);
  f += static_cast<char>(body.size() & 0xFF);
  return f + body;
}

class WmRtspDataPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    DownTasks.Clear();
    InitDefaultOptions();
    dir_ = sqtest::MakeTempDir("wmrtspdata");
    task_ = DownTasks.Append();
    th_ = TVoskThread::Create();
    th_->TaskNo = task_;
    th_->ConnNo = 1;
  }
  void TearDown() override {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      if (DownTaskInfo* t = TaskAt(task_)) {
        t->LiveStream.reset();
        for (TDownSegmentInfo& s : t->Segments) s.SegStream.reset();
      }
    }
    DownTasks.Clear();
  }
  // A task in the data phase: live, or on demand with the segment start..end.
  void Prepare(bool live, int64_t start = 0, int64_t end = -1, int64_t duration = 0, int32_t mode = 1) {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(task_);
    t->LocalPath = dir_ + "/out.asf";
    t->Stream().IsLive = live ? 1 : 0;
    // Confirmed at the PLAY reply: the header counts in BytesReceived.
    t->ConfirmedProtocol = ProtocolValues::Rtsp;
    t->Asf().AsfPacketSize = PacketSize;
    t->Duration = duration;
    t->PimsQuan = 1;
    t->PimDownLogs.assign(1, SavePimDownLog{});
    t->PimDownLogs[0].ConnState = ConnStateValues::Running;
    t->PimDownLogs[0].SegmentNo = 1;
    TDownSegmentInfo seg;
    seg.SegStart = start;
    seg.SegEnd = end;
    seg.SegID = 1;
    t->Segments = {seg};
    t->PartFiles().PartRecs.assign(1, TDownPartInfo{});
    t->PartFiles().PartRecs[0].PartID = 1;
    auto f = TFileStream::Open(dir_ + "/out.bin", TFileStream::Mode::Create);
    if (live) t->LiveStream = f;
    else t->Segments[0].SegStream = f;
    th_->StartMode = mode;
  }
  // Hands the bytes to the phase handler in reads of the given size.
  void Feed(TWmRtspSession& s, const std::string& bytes, size_t piece) {
    if (WmRtspPhaseOf(s) == TWmRtspPhase::None) EnterWmRtspPhase(s, TWmRtspPhase::Data);
    s.Rtsp.LastKeepAlive = GetTickCount64();  // no keep-alive due
    size_t pos = 0;
    // As the data handler: nothing more once the connection left the running state.
    while (pos < bytes.size() && th_->GetConnState() == ConnStateValues::Running) {
      const size_t take = std::min(piece, bytes.size() - pos);
      s.LastCarried = s.Recv.Size();
      ASSERT_GT(s.Recv.PrepareRead(), take);
      std::memcpy(s.Recv.ReadPtr(), bytes.data() + pos, take);
      s.Recv.CommitRead(take);
      pos += take;
      const size_t used = OnWmRtspPhaseData(s, s.Recv.Data(), s.Recv.Size());
      s.Recv.KeepFrom(used);
    }
  }
  std::string Written() {
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(task_);
      if (t->LiveStream) t->LiveStream->Flush();
      if (t->Segments[0].SegStream) t->Segments[0].SegStream->Flush();
    }
    return sqtest::ReadFile(dir_ + "/out.bin");
  }
  DownTaskInfo Snap() {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    return *TaskAt(task_);
  }

  std::string dir_;
  int32_t task_ = 0;
  std::shared_ptr<TVoskThread> th_;
};

TEST_F(WmRtspDataPhase, LiveTimesStartAtTheFirstSendTimeInEveryPayload) {
  Prepare(true);
  std::string stream = FrameOf(MultiPacket(50000, {53000, 53100}), 50000) +
                       FrameOf(std::string(32, '\x07'), 1, 1) +  // an RTCP report between
                       // the reply to a keep-alive, whose body looks like frames
                       "\r\nRTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 5\r\n\r\n$$$$$" +
                       FrameOf(MultiPacket(52000, {55000, 54000, 56000}), 52000);
  for (size_t piece : {stream.size(), static_cast<size_t>(1), static_cast<size_t>(7)}) {
    SCOPED_TRACE(piece);
    SetUp();
    Prepare(true);
    TWmRtspSession s(*th_);
    Feed(s, stream, piece);
    const std::string out = Written();
    ASSERT_EQ(out.size(), 2u * PacketSize);
    const auto* p = Bytes(out);
    EXPECT_EQ(ReadLe32(p + 5), 0u);
    EXPECT_EQ(ReadLe32(p + 23), 3000u);
    EXPECT_EQ(ReadLe32(p + 23 + 21), 3100u);
    const auto* q = p + PacketSize;
    EXPECT_EQ(ReadLe32(q + 5), 2000u);
    EXPECT_EQ(ReadLe32(q + 23), 5000u);
    EXPECT_EQ(ReadLe32(q + 23 + 21), 4000u);
    EXPECT_EQ(ReadLe32(q + 23 + 42), 6000u);
    // Padded with zeros to the packet size.
    EXPECT_EQ(out[PacketSize - 1], '\0');
    const DownTaskInfo t = Snap();
    EXPECT_EQ(t.Duration, 6000);
    EXPECT_EQ(t.ReadStream().PacketsReceived, 2);
    EXPECT_EQ(t.Segments[0].SegCurPos, 6000);
    EXPECT_EQ(th_->GetConnState(), ConnStateValues::Running);
    TearDown();
  }
}

// A segment that ends before the stream's end holds every packet sent up to its end, those sent
// at its end too; the next packet completes it and is left to the next segment. Packets sent
// before the segment's start are the segment's before it: neither written nor counted.
TEST_F(WmRtspDataPhase, OnDemandSegmentHoldsThePacketsUpToItsEnd) {
  struct Case {
    const char* Name;
    int32_t Mode;
    int64_t Start;
    std::vector<int64_t> Times;
    size_t Written;
  };
  const Case cases[] = {
      {"first connection", 1, 0, {100, 5000, 120000, 120000, 121000}, 4},
      {"extra from 0", 3, 0, {100, 5000, 120000, 120000, 121000}, 4},
      {"extra from 60,000", 3, 60000, {59000, 59990, 60000, 65000, 120000, 120000, 121000}, 4},
      {"extra from 60,000, first packet inside", 3, 60000, {60100, 65000, 120000, 121000}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Prepare(false, c.Start, 120000, 600000, c.Mode);
    TWmRtspSession s(*th_);
    std::string stream;
    for (int64_t t : c.Times)
      stream += FrameOf(MultiPacket(static_cast<uint32_t>(t), {static_cast<uint32_t>(t)}), static_cast<uint32_t>(t));
    stream += FrameOf(MultiPacket(122000, {122000}), 122000);  // never read: the connection ended
    Feed(s, stream, 13);
    const std::string out = Written();
    ASSERT_EQ(out.size(), c.Written * PacketSize);
    // The packets written are those from the segment's start on.
    for (size_t k = 0; k < c.Written; ++k)
      EXPECT_GE(ReadLe32(Bytes(out) + k * PacketSize + 5), static_cast<uint32_t>(c.Start)) << k;
    const DownTaskInfo t = Snap();
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(c.Times.size() - 1));
    EXPECT_EQ(t.BytesReceived, static_cast<int64_t>(c.Written) * PacketSize);
    EXPECT_EQ(t.Segments[0].SegByteQuan, static_cast<int64_t>(c.Written) * PacketSize);
    EXPECT_EQ(t.Segments[0].SegState, 2);
    EXPECT_EQ(t.Segments[0].SegCurPos, 120000);
    EXPECT_EQ(t.PartFiles().PartRecs[0].PartPacketQuan, static_cast<int32_t>(c.Written));
    EXPECT_EQ(th_->GetConnState(), ConnStateValues::Finished);
    TearDown();
  }
}

// The server's end-of-stream notice on demand: on the segment that runs to the stream's end,
// complete when the recording holds the finish rate (97) of the packets the header announced, or,
// without a count, when its packets reach the finish rate of the stream's length (from 0);
// short of that the pass fails, unless another connection of the task still runs (the segment
// stays open, marked as ended by the server, and the completion judges). On a middle segment the
// notice is an early end unless every packet is held, or without a count the segment reached its
// end. A live stream ends there.
TEST_F(WmRtspDataPhase, EndOfStreamNoticeIsJudgedByThePacketsHeldOrTheLengthReached) {
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nX-Notice: 2101 \"End-of-stream Reached\"\r\n\r\n";
  struct Case {
    const char* Name;
    bool Live;
    int64_t Start, End;    // the segment (the stream's duration is 600,000)
    uint32_t Announced;    // the header's packet count
    uint32_t Sent;         // packets sent before the notice, 1,000 ms apart
    bool OtherRecording;   // connection 2 still records segment 0..Start - 1
    bool InReply;          // the notice comes in a reply
    int32_t State;
    bool Complete;         // the segment is complete (its end cut to the last packet)
  };
  const Case cases[] = {
      {"every packet held", false, 0, 599999, 3, 3, false, false, ConnStateValues::Finished, true},
      {"every packet held, notice in a reply", false, 0, 599999, 3, 3, false, true, ConnStateValues::Finished, true},
      {"one packet short", false, 0, 599999, 4, 3, false, false, ConnStateValues::Error, false},
      {"one packet short, notice in a reply", false, 0, 599999, 4, 3, false, true, ConnStateValues::Error, false},
      {"two in 100 short, at the finish rate", false, 0, 599999, 100, 98, false, false, ConnStateValues::Finished,
       true},
      {"four in 100 short, below the finish rate", false, 0, 599999, 100, 96, false, false, ConnStateValues::Error,
       false},
      {"two in 100 short on a middle segment", false, 0, 120000, 100, 98, false, false, ConnStateValues::Error, false},
      {"short on a middle segment", false, 0, 120000, 400, 3, false, false, ConnStateValues::Error, false},
      {"short on the last segment while another is recorded", false, 300000, 599999, 400, 3, true, false,
       ConnStateValues::Finished, false},
      {"short on a middle segment while another is recorded", false, 300000, 499999, 400, 3, true, false,
       ConnStateValues::Error, false},
      {"no count, short of the end", false, 0, 599999, 0, 3, false, false, ConnStateValues::Error, false},
      {"no count, at the segment's end", false, 0, 2000, 0, 3, false, false, ConnStateValues::Finished, true},
      // 582,001 of 600,000 ms is 97.0 %, 581,001 is 96.8 %.
      {"no count, at the finish rate of the length", false, 580000, 599999, 0, 3, false, false,
       ConnStateValues::Finished, true},
      {"no count, below the finish rate of the length", false, 579000, 599999, 0, 3, false, false,
       ConnStateValues::Error, false},
      {"no count, at the finish rate in a reply", false, 580000, 599999, 0, 3, false, true, ConnStateValues::Finished,
       true},
      {"no count, short on the last segment while another is recorded", false, 300000, 599999, 0, 3, true, false,
       ConnStateValues::Finished, false},
      // 118,001 of the segment's 120,001 ms: the rate is no matter there.
      {"no count, short on a middle segment", false, 0, 120000, 0, 119, false, false, ConnStateValues::Error, false},
      {"live", true, 0, -1, 0, 3, false, false, ConnStateValues::Finished, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Prepare(c.Live, c.Start, c.End, c.Live ? 0 : 600000, 1);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(task_);
      t->Asf().AsfPacketQuan = c.Announced;
      t->Asf().AsfHeaderSize = 500;
      t->BytesReceived = 500;
      t->RunningPimsQuan = 1;
      if (c.OtherRecording) {
        TDownSegmentInfo other;
        other.SegEnd = c.Start - 1;
        other.SegConnNo = 2;
        t->Segments.push_back(other);
        t->RunningPimsQuan = 2;
      }
    }
    TWmRtspSession s(*th_);
    std::string stream;
    const auto start = static_cast<uint32_t>(c.Start);
    for (uint32_t k = 0; k < c.Sent; ++k)
      stream += FrameOf(MultiPacket(start + 1000 * k, {start + 1000 * k}), start + 1000 * k);
    // Another packet behind the notice is never taken.
    stream += (c.InReply ? reply : Eos) + FrameOf(MultiPacket(start + 9000, {0}), start + 9000);
    Feed(s, stream, 9);
    const DownTaskInfo t = Snap();
    EXPECT_EQ(th_->GetConnState(), c.State);
    EXPECT_EQ(t.ReadStream().PacketsReceived, static_cast<int32_t>(c.Sent));
    EXPECT_EQ(t.Segments[0].SegState == 2, c.Complete);
    EXPECT_EQ(t.Segments[0].SegServerEnded == 1, c.OtherRecording && c.State == ConnStateValues::Finished);
    if (c.Live) {
      EXPECT_EQ(t.Segments[0].SegEnd, -1);
    } else if (c.Complete) {
      // The segment ends at the last packet; the last one takes the stream's duration with it.
      EXPECT_EQ(t.Segments[0].SegEnd, c.Start + 1000 * (c.Sent - 1));
      EXPECT_EQ(t.Duration, c.End == 599999 ? c.Start + 1000 * (c.Sent - 1) + 1 : 600000);
    } else {
      EXPECT_EQ(t.Duration, 600000);
      EXPECT_EQ(t.Segments[0].SegEnd, c.End);
    }
    TearDown();
  }
}

// Without a packet count, the server's end on a pass that brought nothing from its segment's
// start on (the segment goes on behind a kept piece that reached 582,000 ms with one packet of
// that time): judged by what the recording holds, the time before the segment's start. At the
// finish rate the segment is complete where the recording got and the stream's duration is that
// time; below it the pass fails and the segment stays as it was. Booked, such a pass leaves no
// part that ends before it starts: none without a new packet (the complete segment stays so),
// one of the kept piece's last time for more packets of that time.
TEST_F(WmRtspDataPhase, ANoticeOnAPassThatBroughtNothingFromItsStartIsJudgedByWhatIsHeld) {
  struct Case {
    const char* Name;
    int64_t Start;                // behind a piece that holds the packets sent before it
    std::vector<uint32_t> Times;  // send times of the packets before the notice
    int32_t State;
    size_t Written;
    int64_t Duration;  // the stream's after the notice (600,000 before)
    const char* Part;  // the part record after booking: "start..end", or "none"
  };
  const Case cases[] = {
      // 582,001 of 600,000 ms is 97.0 %, 579,001 is 96.5 %.
      {"the notice alone, at the finish rate", 582001, {}, ConnStateValues::Finished, 0, 582001, "none"},
      {"packets sent again, then the notice", 582001, {581000, 582000}, ConnStateValues::Finished, 0, 582001,
       "none"},
      {"more of the kept piece's last time, then the notice", 582001, {581000, 582000, 582000},
       ConnStateValues::Finished, 1, 582001, "582000..582000"},
      {"a packet from the start on, then the notice", 582001, {582000, 583000}, ConnStateValues::Finished, 1, 583001,
       "582001..583000"},
      {"the notice alone, below the finish rate", 579001, {}, ConnStateValues::Error, 0, 600000, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Prepare(false, c.Start, 599999, 600000, 1);
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo* t = TaskAt(task_);
      t->Asf().AsfHeaderSize = 500;
      t->BytesReceived = 500 + 900 * PacketSize;
      t->RunningPimsQuan = 1;
      t->Segments[0].SegTailQuan = 1;
    }
    TWmRtspSession s(*th_);
    std::string stream;
    for (uint32_t time : c.Times) stream += FrameOf(MultiPacket(time, {time}), time);
    Feed(s, stream + Eos, 11);
    EXPECT_EQ(th_->GetConnState(), c.State);
    EXPECT_EQ(Written().size(), c.Written * PacketSize);
    const bool finished = c.State == ConnStateValues::Finished;
    {
      std::lock_guard<TCriticalSection> lock(DownTaskLock);
      DownTaskInfo& t = *TaskAt(task_);
      TDownSegmentInfo& seg = t.Segments[0];
      EXPECT_EQ(t.Duration, c.Duration);
      EXPECT_EQ(seg.SegEnd, finished ? c.Duration - 1 : 599999);
      EXPECT_EQ(seg.SegState, finished ? 2 : 0);
      const TPieceOutcome o = BookPiece(t, seg, WmRtspPartRules(), &s.Rtsp.SendTimes);
      const TDownPartInfo& part = t.PartFiles().PartRecs[0];
      const std::string want = c.Part;
      EXPECT_EQ(o.Kept, want != "none");
      if (o.Kept) {
        EXPECT_EQ(std::to_string(part.PartStart) + ".." + std::to_string(part.PartEnd), want);
      } else {
        EXPECT_EQ(part.PartDone, 1);
      }
      // The segment never starts earlier; one with nothing new that was complete stays so.
      EXPECT_EQ(seg.SegStart, o.Kept ? std::max<int64_t>(c.Start, seg.SegEnd + 1) : c.Start);
      if (!o.Kept) {
        EXPECT_EQ(seg.SegState, finished ? 2 : 0);
      }
    }
    TearDown();
  }
}

// The segment that runs to the stream's end is complete at the packet that makes the recording
// hold every packet the header announced, without waiting for the server's end.
TEST_F(WmRtspDataPhase, TheLastSegmentEndsWithTheLastAnnouncedPacket) {
  Prepare(false, 0, 599999, 600000, 1);
  {
    std::lock_guard<TCriticalSection> lock(DownTaskLock);
    DownTaskInfo* t = TaskAt(task_);
    t->Asf().AsfPacketQuan = 3;
    t->Asf().AsfHeaderSize = 500;
    t->BytesReceived = 500;
  }
  TWmRtspSession s(*th_);
  std::string stream;
  for (uint32_t time : {0u, 1000u, 2000u, 3000u}) stream += FrameOf(MultiPacket(time, {time}), time);
  Feed(s, stream, 9);
  EXPECT_EQ(Written().size(), 3u * PacketSize);
  const DownTaskInfo t = Snap();
  EXPECT_EQ(th_->GetConnState(), ConnStateValues::Finished);
  EXPECT_EQ(t.Segments[0].SegState, 2);
  EXPECT_EQ(t.Segments[0].SegEnd, 2000);
  EXPECT_TRUE(WmRtspHoldsEveryPacket(t));
}

TEST_F(WmRtspDataPhase, GarbageIsFatalAndAFrameWithoutPacketFails) {
  struct Case {
    const char* Name;
    std::string Bytes;
    uint8_t Fatal;
  };
  const Case cases[] = {
      {"garbage", std::string(40, 'x'), 1},
      {"no packet in the frame", FrameOf(std::string(20, '\x01'), 5), 0},
      {"packet longer than the packet size", FrameOf(MultiPacket(1, std::vector<uint32_t>(6, 1)), 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Prepare(false, 0, 100000, 100001);
    TWmRtspSession s(*th_);
    Feed(s, c.Bytes, c.Bytes.size());
    EXPECT_EQ(th_->GetConnState(), ConnStateValues::Error);
    EXPECT_EQ(s.IsFatal(), c.Fatal != 0);
    EXPECT_EQ(Written(), "");
    TearDown();
  }
}

}  // namespace
