#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/address_intake.h"
#include "capture_frames.h"
#include "makerlibs/tessquil/capture_watch.h"
#include "makerlibs/tessquil/http_heads.h"
#include "makerlibs/tessquil/packet_frames.h"
#include "makerlibs/tessquil/rtmp_commands.h"
#include "platform/capture_records.h"

namespace {

using namespace tessquil;
using namespace sqtest;

// ------------------------------------------------------------------ frames

TEST(TessquilFrames, EveryLinkTypeReachesTheTcpSegment) {
  const std::string tcp = TcpHeader(40000, 80, 1000, TcpFlag::Ack) + "GET / HTTP/1.1\r\n";
  const std::string v4 = Ipv4Packet(kClientIp, kServerIp, tcp);
  const std::string v6 = Ipv6Packet(1, 9, tcp);
  std::string sll(14, '\0');
  sll += std::string("\x08\x00", 2);
  std::string sll2("\x08\x00", 2);
  sll2 += std::string(18, '\0');
  struct Case {
    const char* what;
    int link;
    std::string frame;
    bool v6;
  } cases[] = {
      {"ethernet", LinkType::Ethernet, EthernetFrame(v4), false},
      {"ethernet with a VLAN tag", LinkType::Ethernet, EthernetFrame(v4, false, true), false},
      {"ethernet, IPv6", LinkType::Ethernet, EthernetFrame(v6, true), true},
      {"IPv6 behind a hop-by-hop header", LinkType::Raw, Ipv6Packet(1, 9, tcp, true), true},
      {"linux cooked", LinkType::LinuxSll, sll + v4, false},
      {"linux cooked v2", LinkType::LinuxSll2, sll2 + v4, false},
      {"BSD loopback, host order", LinkType::Null, std::string("\x02\x00\x00\x00", 4) + v4, false},
      {"BSD loopback, network order", LinkType::Loop, std::string("\x00\x00\x00\x02", 4) + v4, false},
      {"raw IPv4", LinkType::RawFile, v4, false},
      {"raw IPv6", LinkType::Ipv6, v6, true},
  };
  for (const Case& c : cases) {
    TcpSegment s;
    ASSERT_TRUE(DecodeFrame(c.link, c.frame, uint32_t(c.frame.size()), s)) << c.what;
    EXPECT_EQ(s.V6, c.v6) << c.what;
    EXPECT_EQ(s.SrcPort, 40000) << c.what;
    EXPECT_EQ(s.DstPort, 80) << c.what;
    EXPECT_EQ(s.Seq, 1000u) << c.what;
    EXPECT_EQ(s.Payload, "GET / HTTP/1.1\r\n") << c.what;
    EXPECT_FALSE(s.Truncated) << c.what;
  }
  TcpSegment s;
  const std::string frame = EthernetFrame(v4);
  ASSERT_TRUE(DecodeFrame(LinkType::Ethernet, frame, 0, s));
  EXPECT_EQ(AddressText(s, true), "10.0.0.1");
  EXPECT_EQ(AddressText(s, false), "10.0.0.9");
}

TEST(TessquilFrames, FragmentsShortHeadsAndOtherProtocolsAreRefusedAndCutsNoticed) {
  const std::string tcp = TcpHeader(1, 2, 3, 0) + "data";
  std::string udp = Ipv4Packet(kClientIp, kServerIp, tcp);
  udp[9] = 17;
  std::string badOffset = tcp;
  badOffset[12] = '\xF0';  // a TCP head of 60 bytes in a segment of 24
  const std::string v4 = Ipv4Packet(kClientIp, kServerIp, tcp);
  struct Case {
    const char* what;
    int link;
    std::string frame;
  } refused[] = {
      {"a later fragment", LinkType::Raw, Ipv4Packet(kClientIp, kServerIp, tcp, 0x0010)},
      {"a first fragment with more to come", LinkType::Raw, Ipv4Packet(kClientIp, kServerIp, tcp, 0x2000)},
      {"UDP", LinkType::Raw, udp},
      {"TCP head longer than the segment", LinkType::Raw, Ipv4Packet(kClientIp, kServerIp, badOffset)},
      {"ethernet head only", LinkType::Ethernet, std::string(13, '\0')},
      {"ARP", LinkType::Ethernet, std::string(12, '\0') + "\x08\x06" + v4},
      {"unknown link type", 999, v4},
      {"IPv4 head cut", LinkType::Raw, v4.substr(0, 19)},
      {"empty", LinkType::Raw, ""},
  };
  for (const Case& c : refused) {
    TcpSegment s;
    EXPECT_FALSE(DecodeFrame(c.link, c.frame, uint32_t(c.frame.size()), s)) << c.what;
  }
  // A capture cut short keeps what it has and says so; padding after the packet is dropped.
  TcpSegment s;
  const std::string cut = v4.substr(0, v4.size() - 2);
  ASSERT_TRUE(DecodeFrame(LinkType::Raw, cut, uint32_t(v4.size()), s));
  EXPECT_EQ(s.Payload, "da");
  EXPECT_TRUE(s.Truncated);
  const std::string padded = v4 + "PAD";
  ASSERT_TRUE(DecodeFrame(LinkType::Raw, padded, uint32_t(v4.size() + 3), s));
  EXPECT_EQ(s.Payload, "data");
  EXPECT_FALSE(s.Truncated);
}

// ------------------------------------------------------------------ HTTP heads

TEST(TessquilHttpHeads, RequestLinesAndTheirHeaders) {
  struct Case {
    const char* what;
    std::string segment;
    bool ok;
    const char* method;
    const char* host;
    const char* path;
    const char* referer;
  } cases[] = {
      {"origin form", "GET /a/b.mp4?x=1 HTTP/1.1\r\nHost: h.test:8080\r\nReferer: http://r.test/\r\n\r\n", true,
       "GET", "h.test:8080", "/a/b.mp4?x=1", "http://r.test/"},
      {"HEAD, header names in any case, LF only", "HEAD /x HTTP/1.0\nhOsT:  h.test \nREFERER:r\n\n", true, "HEAD",
       "h.test", "/x", "r"},
      {"absolute form names the host", "GET http://abs.test:81/p.flv HTTP/1.1\r\nHost: other\r\n\r\n", true, "GET",
       "abs.test:81", "/p.flv", ""},
      {"absolute form without a path", "GET http://abs.test HTTP/1.1\r\n\r\n", true, "GET", "abs.test", "/", ""},
      {"head cut by the segment: the cut line is not read",
       "GET /v.flv HTTP/1.1\r\nHost: h.test\r\nReferer: http://cut", true, "GET", "h.test", "/v.flv", ""},
      {"the first Host wins", "GET / HTTP/1.1\r\nHost: one\r\nHost: two\r\n\r\n", true, "GET", "one", "/", ""},
      {"a header with a control byte is dropped", std::string("GET / HTTP/1.1\r\nReferer: a\x01b\r\n\r\n"), true,
       "GET", "", "/", ""},
      {"POST", "POST /form HTTP/1.1\r\n\r\n", false, "", "", "", ""},
      {"CONNECT", "CONNECT h.test:443 HTTP/1.1\r\n\r\n", false, "", "", "", ""},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", false, "", "", "", ""},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", false, "", "", "", ""},
      {"no version", "GET /x\r\n\r\n", false, "", "", "", ""},
      {"a blank inside the target", "GET /a b HTTP/1.1\r\n\r\n", false, "", "", "", ""},
      {"request line not ended", "GET /x HTTP/1.1", false, "", "", "", ""},
      {"a body segment", "\x89PNG\r\n\x1a\n", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    HttpRequestHead h;
    ASSERT_EQ(ReadHttpRequestHead(c.segment, h), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(h.Method, c.method) << c.what;
    EXPECT_EQ(h.Host, c.host) << c.what;
    EXPECT_EQ(h.Path, c.path) << c.what;
    EXPECT_EQ(h.Referer, c.referer) << c.what;
  }
  // A head longer than the bound keeps only the lines inside it.
  std::string big = "GET /big HTTP/1.1\r\n";
  while (big.size() < MaxHeadBytes) big += "X-Pad: " + std::string(100, 'p') + "\r\n";
  big += "Host: late\r\n\r\n";
  HttpRequestHead h;
  ASSERT_TRUE(ReadHttpRequestHead(big, h));
  EXPECT_EQ(h.Host, "");
}

TEST(TessquilHttpHeads, ReplyHeadsGiveTypeLocationAndASafeName) {
  struct Case {
    const char* what;
    std::string segment;
    bool ok;
    int status;
    bool icy;
    const char* type;
    const char* location;
    const char* name;
  } cases[] = {
      {"media reply", "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\nbody", true, 200, false, "video/mp4", "", ""},
      {"redirect", "HTTP/1.0 302 Found\r\nLocation: http://h.test/new.flv\r\ncontent-type: text/html\r\n\r\n", true,
       302, false, "text/html", "http://h.test/new.flv", ""},
      {"ICY", "ICY 200 OK\r\nicy-name: R\r\ncontent-type: audio/mpeg\r\n\r\n", true, 200, true, "audio/mpeg", "", ""},
      {"quoted name", "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a b;c.mp3\"\r\n\r\n", true,
       200, false, "", "", "a b;c.mp3"},
      {"a name with folders keeps its last part",
       "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\r\n\r\n", true, 200,
       false, "", "", "passwd"},
      {"\"..\" is no name", "HTTP/1.1 200 OK\r\nContent-Disposition: inline; filename=..\r\n\r\n", true, 200, false,
       "", "", ""},
      {"filename* before filename",
       "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"plain.mp3\"; "
       "filename*=UTF-8''%C3%A9t%C3%A9%2Fx.mp3\r\n\r\n",
       true, 200, false, "", "", "x.mp3"},
      {"ISO-8859-1 filename*", "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=iso-8859-1''%E9.ogg\r\n\r\n",
       true, 200, false, "", "", "\xC3\xA9.ogg"},
      {"status with more digits", "HTTP/1.1 2000 OK\r\n\r\n", false, 0, false, "", "", ""},
      {"status not a number", "HTTP/1.1 OK\r\n\r\n", false, 0, false, "", "", ""},
      {"not a reply", "GET / HTTP/1.1\r\n\r\n", false, 0, false, "", "", ""},
  };
  for (const Case& c : cases) {
    HttpReplyHead r;
    ASSERT_EQ(ReadHttpReplyHead(c.segment, r), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(r.Status, c.status) << c.what;
    EXPECT_EQ(r.Icy, c.icy) << c.what;
    EXPECT_EQ(r.ContentType, c.type) << c.what;
    EXPECT_EQ(r.Location, c.location) << c.what;
    EXPECT_EQ(r.FileName, c.name) << c.what;
  }
  EXPECT_EQ(SafeFileName(std::string("a\x01:b*?\"<>|c.mp3")), "abc.mp3");
  EXPECT_EQ(SafeFileName("dir\\sub\\n.mp3"), "n.mp3");
  // Cut before a UTF-8 sequence, never inside one.
  EXPECT_EQ(SafeFileName("ab\xC3\xA9", 3), "ab");
}

// ------------------------------------------------------------------ AMF0 and RTMP

TEST(TessquilAmf0, ValuesObjectsAndTheirBounds) {
  const std::string connect = ConnectBody("vod", "rtmp://h.test/vod", "http://s.test/p.swf", "", 3);
  std::vector<Amf0Value> v = ReadAmf0Values(connect);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].Text, "connect");
  EXPECT_EQ(v[1].Number, 1);
  ASSERT_EQ(v[2].Kind, Amf0Value::Type::Object);
  ASSERT_NE(v[2].Property("tcUrl"), nullptr);
  EXPECT_EQ(v[2].Property("tcUrl")->Text, "rtmp://h.test/vod");
  EXPECT_EQ(v[2].Property("pageUrl"), nullptr);
  EXPECT_EQ(v[2].Property("fpad")->Kind, Amf0Value::Type::Boolean);

  // A value cut anywhere is not read, and the data stays where it was.
  for (size_t cut = 1; cut < connect.size(); ++cut) {
    std::string_view d(connect.data() + 10, cut > 10 ? cut - 10 : 0);  // inside the number and the object
    const std::string_view before = d;
    Amf0Value out;
    size_t budget = MaxAmf0Values;
    if (!ReadAmf0Value(d, out, budget)) {
      EXPECT_EQ(d.data(), before.data());
      EXPECT_EQ(d.size(), before.size());
    }
  }

  // Nesting deeper than the bound fails; so does a strict array counting more items than bytes.
  std::string deep;
  for (int i = 0; i < MaxAmf0Depth + 2; ++i) deep += std::string("\x03\x00\x01k", 4);
  deep += '\x05';
  for (int i = 0; i < MaxAmf0Depth + 2; ++i) deep += std::string("\x00\x00\x09", 3);
  std::string_view dv = deep;
  Amf0Value out;
  size_t budget = MaxAmf0Values;
  EXPECT_FALSE(ReadAmf0Value(dv, out, budget));
  std::string_view arr("\x0A\xFF\xFF\xFF\xFF\x05", 6);
  budget = MaxAmf0Values;
  EXPECT_FALSE(ReadAmf0Value(arr, out, budget));
  // Markers it does not read: AMF3 switch and the reserved ones end the values.
  EXPECT_EQ(ReadAmf0Values(Amf().Str("a").b + "\x11" + Amf().Str("b").b).size(), 1u);
  // Long strings, ECMA arrays, dates.
  std::string ecma = std::string("\x08\x00\x00\x00\x63", 5) + Amf().Key("k").Str("v").End().b;
  std::string longText = std::string("\x0C\x00\x00\x00\x03", 5) + "abc";
  std::string date = std::string("\x0B", 1) + std::string(10, '\0');
  v = ReadAmf0Values(ecma + longText + date);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].Property("k")->Text, "v");
  EXPECT_EQ(v[1].Text, "abc");
  EXPECT_EQ(v[2].Kind, Amf0Value::Type::Date);
  EXPECT_EQ(Amf0NumberText(3), "3");
  EXPECT_EQ(Amf0NumberText(-1000), "-1000");
  EXPECT_EQ(Amf0NumberText(0.5), "0.5");
}

// The client side of a session: handshake, a larger chunk size, connect over several chunks,
// a control message on another chunk stream, then play.
std::string ClientSession(uint32_t chunkSize, bool extendedTime, uint32_t playCsid, double start = 0,
                          const std::string& tcUrl = "rtmp://h.test:1935/live") {
  std::string s = RtmpHandshake();
  if (chunkSize != 128) s += SetChunkSize(chunkSize);
  s += RtmpMessage(3, 20, 0, ConnectBody("live", tcUrl, "http://s.test/p.swf", "http://p.test/show", 0), chunkSize,
                   extendedTime);
  s += RtmpMessage(2, 5, 0, std::string("\x00\x26\x25\xA0", 4), chunkSize);  // window size
  s += RtmpMessage(playCsid, 20, 1, PlayBody("mp4:clips/a b.mp4", start), chunkSize);
  return s;
}

TEST(TessquilRtmpReader, ConnectAndPlayWhateverTheCutting) {
  struct Case {
    const char* what;
    uint32_t chunkSize;
    bool extendedTime;
    uint32_t playCsid;
  } cases[] = {
      {"default chunk size", 128, false, 8},
      {"chunk size raised", 4096, false, 8},
      {"small chunks", 16, false, 8},
      {"extended timestamps", 128, true, 8},
      {"two-byte chunk stream id", 128, false, 200},
      {"three-byte chunk stream id", 128, false, 1000},
  };
  for (const Case& c : cases) {
    const std::string bytes = ClientSession(c.chunkSize, c.extendedTime, c.playCsid);
    for (size_t piece : {bytes.size(), size_t(1), size_t(7), size_t(1448)}) {
      RtmpClientReader r;
      std::vector<RtmpPlayInfo> plays;
      for (size_t pos = 0; pos < bytes.size(); pos += piece) r.Feed(std::string_view(bytes).substr(pos, piece), plays);
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(r.Status(), RtmpClientReader::State::Chunks);
      EXPECT_EQ(r.ChunkSize(), c.chunkSize);
      EXPECT_TRUE(r.Connect().Seen);
      EXPECT_EQ(r.Connect().App, "live");
      EXPECT_EQ(r.Connect().TcUrl, "rtmp://h.test:1935/live");
      EXPECT_EQ(r.Connect().SwfUrl, "http://s.test/p.swf");
      EXPECT_EQ(r.Connect().PageUrl, "http://p.test/show");
      EXPECT_EQ(r.Connect().ObjectEncoding, "0");
      ASSERT_EQ(plays.size(), 1u);
      EXPECT_EQ(plays[0].PlayPath, "mp4:clips/a b.mp4");
      EXPECT_FALSE(plays[0].Live);
    }
  }
  // Live asks: -1 and -1000; -2 (live or recorded) and 0 are not live.
  for (double start : {-1.0, -1000.0, -2.0, 0.0}) {
    RtmpClientReader r;
    std::vector<RtmpPlayInfo> plays;
    r.Feed(ClientSession(128, false, 8, start), plays);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].Live, start == -1 || start == -1000) << start;
  }
}

TEST(TessquilRtmpReader, StreamsItCannotFollowFail) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not an RTMP handshake", std::string(1, '\x06') + std::string(4000, '\0')},
      {"a continuation on a chunk stream never opened", RtmpHandshake() + std::string(1, '\xC5') + "xx"},
      {"a timestamp delta on a chunk stream never opened", RtmpHandshake() + std::string("\x85\x00\x00\x01", 4)},
      {"chunk size 0", RtmpHandshake() + SetChunkSize(0) + RtmpMessage(3, 20, 0, PlayBody("p", 0), 128)},
  };
  for (const Case& c : cases) {
    RtmpClientReader r;
    std::vector<RtmpPlayInfo> plays;
    r.Feed(c.bytes, plays);
    EXPECT_EQ(r.Status(), RtmpClientReader::State::Failed) << c.what;
    EXPECT_TRUE(plays.empty()) << c.what;
  }
  // Too many chunk streams.
  std::string many = RtmpHandshake();
  for (uint32_t csid = 3; csid < 3 + RtmpClientReader::MaxChunkStreams + 1; ++csid)
    many += RtmpMessage(csid, 4, 0, "abcdef", 128);
  RtmpClientReader r;
  std::vector<RtmpPlayInfo> plays;
  r.Feed(many, plays);
  EXPECT_EQ(r.Status(), RtmpClientReader::State::Failed);
  // A large message (video a client publishes) is passed over, and what follows still read.
  RtmpClientReader big;
  big.Feed(RtmpHandshake() + RtmpMessage(4, 9, 1, std::string(200000, 'v'), 128) +
               RtmpMessage(8, 20, 1, PlayBody("after", 0), 128),
           plays);
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].PlayPath, "after");
  // Reading stops at the byte bound.
  RtmpClientReader bounded;
  plays.clear();
  bounded.Feed(RtmpHandshake() + SetChunkSize(60000) +
                   RtmpMessage(4, 9, 1, std::string(RtmpClientReader::MaxClientBytes, 'v'), 60000),
               plays);
  EXPECT_EQ(bounded.Status(), RtmpClientReader::State::Done);
}

// ------------------------------------------------------------------ the watch and its records

TEST(TessquilWatch, IgnoredHostsMatchThemselvesAndTheirSubdomains) {
  CaptureWatch w(nullptr);
  w.SetIgnoredHosts("ads.test\r\n  Tracker.Example \n\nba\x01" "d\n");
  struct Case {
    const char* host;
    bool ignored;
  } cases[] = {
      {"ads.test", true},          {"ADS.test:8080", true},     {"cdn.ads.test", true},
      {"badads.test", false},      {"tracker.example", true},   {"ads.test.other", false},
      {"[::1]:80", false},         {"", false},                 {"bad", false},
  };
  for (const Case& c : cases) EXPECT_EQ(w.IsIgnoredHost(c.host), c.ignored) << c.host;
  w.SetIgnoredHosts("::1\n");
  EXPECT_TRUE(w.IsIgnoredHost("[::1]:8080"));
  EXPECT_TRUE(w.IsIgnoredHost("::1"));
}

TEST(TessquilWatch, RecordsKeepTheIntakeLayoutWithEveryFieldEnded) {
  HttpRequestHead req{"GET", "h.test:8080", "/v/a.flv?x=1", "http://r.test/"};
  HttpReplyHead reply;
  reply.Status = 302;
  reply.ContentType = "video/x-flv";
  reply.Location = "http://h.test/b.flv";
  reply.FileName = "a.flv";
  std::string rec = MakeHttpRecord(8080, req, reply);
  ASSERT_EQ(rec.size(), CapturedHttpRecordSize);
  TCapturedHttpRequest h;
  ASSERT_TRUE(ParseCapturedHttpRequest(rec, h));
  EXPECT_EQ(h.Port, 8080);
  EXPECT_EQ(h.Host, "h.test:8080");
  EXPECT_EQ(h.Path, "/v/a.flv?x=1");
  EXPECT_EQ(h.ContentType, "video/x-flv");
  EXPECT_EQ(h.Referer, "http://r.test/");
  EXPECT_EQ(h.Name, "a.flv");
  EXPECT_EQ(ReadRecordText(rec, CapturedHttpField::Text.Offset, CapturedHttpField::Text.Width), "http://h.test/b.flv");
  // Every text field ends inside its width.
  for (RecordField f : {CapturedHttpField::Host, CapturedHttpField::Path, CapturedHttpField::ContentType,
                        CapturedHttpField::Referer, CapturedHttpField::Name, CapturedHttpField::Text}) {
    EXPECT_LT(rec.find('\0', f.Offset), f.Offset + f.Width) << f.Offset;
  }

  // An ICY reply reports the type "ICY"; a referer too long is cut; a Location too long is left
  // out; a path too long, or a host with a control byte, makes no record.
  reply = HttpReplyHead{};
  reply.Icy = true;
  reply.Location = std::string(200, 'l');
  req.Referer = std::string(600, 'r');
  rec = MakeHttpRecord(80, req, reply);
  ASSERT_TRUE(ParseCapturedHttpRequest(rec, h));
  EXPECT_EQ(h.ContentType, "ICY");
  EXPECT_EQ(h.Referer, std::string(CapturedHttpField::Referer.Width - 1, 'r'));
  EXPECT_EQ(ReadRecordText(rec, CapturedHttpField::Text.Offset, CapturedHttpField::Text.Width), "");
  req.Path = "/" + std::string(CapturedHttpField::Path.Width - 1, 'p');
  EXPECT_TRUE(MakeHttpRecord(80, req, reply).empty());
  req.Path = "/";
  req.Host = "h\r\nX: y";
  EXPECT_TRUE(MakeHttpRecord(80, req, reply).empty());

  RtmpConnectInfo c;
  c.TcUrl = "rtmp://h.test/vod";
  c.SwfUrl = "http://s.test/p.swf";
  c.ObjectEncoding = "3";
  RtmpPlayInfo p{"mp4:folder/clip.mp4?token=1", true};
  rec = MakeRtmpRecord(c, p, "rtmp://10.0.0.9:1935/vod");
  TCapturedRtmpStream r;
  ASSERT_TRUE(ParseCapturedRtmpStream(rec, r));
  EXPECT_EQ(r.Live, 1);
  EXPECT_EQ(r.RecordFlag, 0);
  EXPECT_EQ(CapturedRtmpAddress(r),
            "rtmp://h.test/vod<playpath>mp4:folder/clip.mp4?token=1 <swfUrl>http://s.test/p.swf <pageUrl> "
            "<objectEncoding>3");
  EXPECT_EQ(r.FileName, "clip.flv");
  c.TcUrl.clear();
  ASSERT_TRUE(ParseCapturedRtmpStream(MakeRtmpRecord(c, p, "rtmp://10.0.0.9:1935/vod"), r));
  EXPECT_EQ(r.StreamUrl, "rtmp://10.0.0.9:1935/vod");
  c.SwfUrl = std::string(CapturedRtmpField::SwfUrl.Width, 's');
  EXPECT_TRUE(MakeRtmpRecord(c, p, "x").empty());
}

TEST(TessquilWatch, RtmpFileNames) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"clip", "clip.flv"},
      {"mp4:clips/show.mp4", "show.flv"},
      {"flv:a/b/c.flv?auth=1&x=2", "c.flv"},
      {"../..", "stream.flv"},
      {"", "stream.flv"},
      {"a\\b\\name", "name.flv"},
  };
  for (const Case& c : cases) EXPECT_EQ(RtmpFileName(c.path), c.name) << c.path;
  EXPECT_LT(RtmpFileName(std::string(300, 'n')).size(), CapturedRtmpField::FileName.Width);
}

// A reply's Content-Disposition name in Windows-1252 and a play path in it reach the program as
// the HTTP driver names such a reply: "café – crème.flv".
TEST(TessquilWatch, Windows1252NamesReachTheProgramAsUtf8) {
  const std::string want = "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.flv";
  HttpReplyHead reply;
  ASSERT_TRUE(ReadHttpReplyHead(
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
      "Content-Disposition: attachment; filename=\"caf\xE9 \x96 cr\xE8me.flv\"\r\n\r\n",
      reply));
  TCapturedHttpRequest h;
  ASSERT_TRUE(ParseCapturedHttpRequest(MakeHttpRecord(80, {"GET", "h.test", "/get?id=1", ""}, reply), h));
  EXPECT_EQ(h.Name, want);

  RtmpConnectInfo c;
  c.TcUrl = "rtmp://h.test/vod";
  TCapturedRtmpStream r;
  ASSERT_TRUE(ParseCapturedRtmpStream(MakeRtmpRecord(c, {"mp4:caf\xE9 \x96 cr\xE8me.mp4", false}, "x"), r));
  EXPECT_EQ(r.FileName, want);
}

// Frames of one client (10.0.0.1:port) and server (10.0.0.9:serverPort).
struct Conversation {
  uint16_t port, serverPort;
  uint32_t clientSeq = 1000, serverSeq = 5000;
  std::string Client(const std::string& payload, uint8_t flags = TcpFlag::Ack | 0x08) {
    const std::string f = EthernetFrame(Ipv4Packet(kClientIp, kServerIp, TcpHeader(port, serverPort, clientSeq, flags) + payload));
    clientSeq += uint32_t(payload.size()) + ((flags & TcpFlag::Syn) ? 1 : 0);
    return f;
  }
  std::string Server(const std::string& payload, uint8_t flags = TcpFlag::Ack) {
    const std::string f =
        EthernetFrame(Ipv4Packet(kServerIp, kClientIp, TcpHeader(serverPort, port, serverSeq, flags) + payload));
    serverSeq += uint32_t(payload.size());
    return f;
  }
};

struct Collected {
  std::vector<TCapturedHttpRequest> http;
  std::vector<TCapturedRtmpStream> rtmp;
  CaptureWatch watch{[this](int32_t code, const std::string& rec) {
    if (code == CopyDataCode::CapturedHttp) {
      TCapturedHttpRequest h;
      ASSERT_TRUE(ParseCapturedHttpRequest(rec, h));
      http.push_back(h);
    } else {
      ASSERT_EQ(code, CopyDataCode::CapturedRtmp);
      TCapturedRtmpStream r;
      ASSERT_TRUE(ParseCapturedRtmpStream(rec, r));
      rtmp.push_back(r);
    }
  }};
  void Feed(const std::string& frame, double time = 1) {
    watch.Feed(LinkType::Ethernet, time, frame, uint32_t(frame.size()));
  }
};

TEST(TessquilWatch, RequestsMeetTheirRepliesOnTheReverseFlow) {
  Collected c;
  Conversation a{40001, 80}, b{40002, 8080};
  c.Feed(a.Client("GET /one.mp3 HTTP/1.1\r\nHost: a.test\r\n\r\n"));
  c.Feed(b.Client("GET /two.flv HTTP/1.1\r\nHost: b.test:8080\r\nReferer: http://r/\r\n\r\n"));
  c.Feed(b.Server("HTTP/1.1 100 Continue\r\n\r\n"));  // an interim reply: still waiting
  c.Feed(b.Server("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n"));
  c.Feed(a.Server("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"));  // failures are not reported
  c.Feed(a.Server("HTTP/1.1 200 OK\r\n\r\n"));  // no request waits any more
  ASSERT_EQ(c.http.size(), 1u);
  EXPECT_EQ(c.http[0].Host, "b.test:8080");
  EXPECT_EQ(c.http[0].Port, 8080);
  EXPECT_EQ(c.http[0].ContentType, "video/x-flv");
  EXPECT_EQ(c.http[0].Referer, "http://r/");
  EXPECT_EQ(c.watch.PendingRequests(), 0u);

  // Keep-alive: each request on the connection meets the next reply; a request without Host is
  // named by the server's address; a reply too late is not matched.
  c.http.clear();
  c.Feed(a.Client("GET /k1.mp4 HTTP/1.1\r\n\r\n"), 10);
  c.Feed(a.Server("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n"), 10);
  c.Feed(a.Client("GET /k2.mp4 HTTP/1.1\r\n\r\n"), 11);
  c.Feed(a.Server("HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\n\r\n"), 11 + CaptureWatch::RequestWaitSeconds + 1);
  ASSERT_EQ(c.http.size(), 1u);
  EXPECT_EQ(c.http[0].Host, "10.0.0.9");
  EXPECT_EQ(c.http[0].Path, "/k1.mp4");

  // Ignored hosts are not reported.
  c.http.clear();
  c.watch.SetIgnoredHosts("b.test");
  c.Feed(b.Client("GET /three.flv HTTP/1.1\r\nHost: cdn.b.test:8080\r\n\r\n"), 20);
  c.Feed(b.Server("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n"), 20);
  EXPECT_TRUE(c.http.empty());
  EXPECT_EQ(c.watch.Counts().Ignored, 1u);
}

TEST(TessquilWatch, PendingRequestsStayBounded) {
  Collected c;
  for (uint16_t i = 0; i < CaptureWatch::MaxPendingRequests + 50; ++i) {
    Conversation conv{static_cast<uint16_t>(20000 + i), 80};
    c.Feed(conv.Client("GET /x HTTP/1.1\r\n\r\n"), 1 + i * 0.001);
  }
  EXPECT_EQ(c.watch.PendingRequests(), CaptureWatch::MaxPendingRequests);
  // The newest still meets its reply; the oldest made room.
  Conversation newest{static_cast<uint16_t>(20000 + CaptureWatch::MaxPendingRequests + 49), 80};
  newest.serverSeq = 1;
  c.Feed(newest.Server("HTTP/1.1 200 OK\r\n\r\n"), 3);
  Conversation oldest{20000, 80};
  c.Feed(oldest.Server("HTTP/1.1 200 OK\r\n\r\n"), 3);
  EXPECT_EQ(c.http.size(), 1u);
}

// Connections that say nothing of their own (refused ones, silent clients) cannot crowd a play
// out: the server's close or refusal ends the flow, and a full table gives up its quietest one.
TEST(TessquilWatch, RtmpFlowsStayBoundedAndAPlayIsFollowedWhateverCameBefore) {
  const std::string session = ClientSession(128, false, 8);
  auto play = [&](Collected& c, uint16_t port, double time) {
    Conversation conv{port, 1935};
    c.Feed(conv.Client("", TcpFlag::Syn), time);
    for (size_t pos = 0; pos < session.size(); pos += 1448) c.Feed(conv.Client(session.substr(pos, 1448)), time);
  };
  {
    Collected c;
    for (uint16_t i = 0; i < CaptureWatch::MaxRtmpFlows + 50; ++i) {
      Conversation refused{static_cast<uint16_t>(30000 + i), 1935};
      c.Feed(refused.Client("", TcpFlag::Syn), 1);
      c.Feed(refused.Server("", TcpFlag::Rst | TcpFlag::Ack), 1);
    }
    Conversation closed{29999, 1935};  // the server closes before the client says anything
    c.Feed(closed.Client("", TcpFlag::Syn), 1);
    c.Feed(closed.Server("", TcpFlag::Fin | TcpFlag::Ack), 1);
    EXPECT_EQ(c.watch.RtmpFlows(), 0u);
    play(c, 40020, 2);
    EXPECT_EQ(c.rtmp.size(), 1u);
  }
  {
    Collected c;
    for (uint16_t i = 0; i < CaptureWatch::MaxRtmpFlows + 50; ++i) {
      Conversation silent{static_cast<uint16_t>(30000 + i), 1935};
      c.Feed(silent.Client("", TcpFlag::Syn), 1 + i * 0.001);
    }
    EXPECT_EQ(c.watch.RtmpFlows(), CaptureWatch::MaxRtmpFlows);
    play(c, 40021, 2);
    EXPECT_EQ(c.rtmp.size(), 1u);
    EXPECT_LE(c.watch.RtmpFlows(), CaptureWatch::MaxRtmpFlows);
  }
}

TEST(TessquilWatch, RtmpPlaysAreFollowedFromTheConnectionsStart) {
  const std::string session = ClientSession(128, false, 8);
  auto feedSession = [&](Collected& c, Conversation& conv, size_t piece, bool withSyn = true) {
    if (withSyn) c.Feed(conv.Client("", TcpFlag::Syn));
    for (size_t pos = 0; pos < session.size(); pos += piece) c.Feed(conv.Client(session.substr(pos, piece)));
  };
  {
    Collected c;
    Conversation conv{40010, 1935};
    feedSession(c, conv, 1448);
    ASSERT_EQ(c.rtmp.size(), 1u);
    EXPECT_EQ(CapturedRtmpAddress(c.rtmp[0]),
              "rtmp://h.test:1935/live<playpath>mp4:clips/a b.mp4 <swfUrl>http://s.test/p.swf <pageUrl>"
              "http://p.test/show <objectEncoding>0");
    EXPECT_EQ(c.rtmp[0].FileName, "a b.flv");
  }
  {
    // A repeated segment is read once; a gap ends the following.
    Collected c;
    Conversation conv{40011, 1935};
    c.Feed(conv.Client("", TcpFlag::Syn));
    const std::string first = conv.Client(session.substr(0, 3100));
    c.Feed(first);
    c.Feed(first);
    c.Feed(conv.Client(session.substr(3100)));
    EXPECT_EQ(c.rtmp.size(), 1u);
    Collected gap;
    Conversation g{40012, 1935};
    gap.Feed(g.Client("", TcpFlag::Syn));
    gap.Feed(g.Client(session.substr(0, 3100)));
    g.clientSeq += 10;
    gap.Feed(g.Client(session.substr(3110)));
    EXPECT_TRUE(gap.rtmp.empty());
    EXPECT_EQ(gap.watch.RtmpFlows(), 0u);
  }
  {
    // Without the connection's start nothing is read as RTMP.
    Collected c;
    Conversation conv{40013, 1935};
    feedSession(c, conv, 1448, false);
    EXPECT_TRUE(c.rtmp.empty());
  }
  {
    // An ignored host's stream is not reported.
    Collected c;
    c.watch.SetIgnoredHosts("h.test");
    Conversation conv{40014, 1935};
    feedSession(c, conv, 1448);
    EXPECT_TRUE(c.rtmp.empty());
    EXPECT_EQ(c.watch.Counts().Ignored, 1u);
  }
  {
    // The host follows the login's last "@", a "#" in the password and all.
    const std::string withLogin = ClientSession(128, false, 8, 0, "rtmp://me:pa#ss@h.test:1935/live");
    Collected c;
    c.watch.SetIgnoredHosts("h.test");
    Conversation conv{40016, 1935};
    c.Feed(conv.Client("", TcpFlag::Syn));
    for (size_t pos = 0; pos < withLogin.size(); pos += 1448) c.Feed(conv.Client(withLogin.substr(pos, 1448)));
    EXPECT_TRUE(c.rtmp.empty());
    EXPECT_EQ(c.watch.Counts().Ignored, 1u);
  }
  {
    // A connection that speaks HTTP after its start is read as HTTP.
    Collected c;
    Conversation conv{40015, 80};
    c.Feed(conv.Client("", TcpFlag::Syn));
    c.Feed(conv.Client("GET /s.mp3 HTTP/1.1\r\nHost: h\r\n\r\n"));
    c.Feed(conv.Server("ICY 200 OK\r\n\r\n"));
    ASSERT_EQ(c.http.size(), 1u);
    EXPECT_EQ(c.http[0].ContentType, "ICY");
    EXPECT_EQ(c.watch.RtmpFlows(), 0u);
  }
}

}  // namespace
