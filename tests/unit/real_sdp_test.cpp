// The description of a RealMedia presentation: stream records from a real-looking SDP, the
// bounds on counts, indexes and the MLTI form, the values by start mode, the expected size,
// and the references of a SMIL presentation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/big_endian.h"
#include "real_rtsp_peer.h"
#include "stream/real/real_sdp.h"
#include "stream/real/real_smil.h"
#include "tasks/base64.h"

namespace {

// Builds RealMedia session descriptions and SMIL texts in memory and checks what the readers make
// of them. ReadRealSdp turns a description into a TRealSdp; from there KeepWritableRealStreams
// drops streams in place, or ApplyRealSdp copies values into a TRealPresentation according to a
// start mode. The cases vary one base text with an audio and a video stream, mostly by one value
// at a time, so a failure points at that value. On the SMIL side a collector joins packet payloads
// fed in pieces, and RealSmilReferences turns the joined text into addresses. The tests share no
// state, only the text builders.
std::string B64(const std::string& bytes) { return "\"" + Base64Encode(bytes) + "\""; }

// 46 bytes of audio type-specific data whose byte 41 is 7.
std::string AudioData() {
  // The filler is 0x11, so an index interval read from a neighbouring byte would come out as 17
  // instead of 7.
  std::string d(46, '\x11');
  d[41] = 7;
  return d;
}

// The count line stands before the first m= line and must bring its own CRLF; an empty argument
// leaves it out. Text appended to the result lands in the video section, the last one. The flags
// strings are built with an explicit length because they begin with a zero byte, which would
// otherwise end them at once.
std::string Sdp(const std::string& streamCount = "a=StreamCount:integer;2\r\n") {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\n" + streamCount +
         "a=Title:buffer;" + B64("Evening news") + "\r\n"
         "a=Author:buffer;" + B64("Desk") + "\r\n"
         "a=Copyright:buffer;" + B64("(c)") + "\r\n"
         "a=range:npt=0-123.456\r\n"
         "m=audio 0 RTP/AVP 101\r\n"
         "a=control:streamid=0\r\n"
         "a=length:npt=123.456\r\n"
         "a=rtpmap:101 x-pn-realaudio/1000\r\n"
         "a=mimetype:string;\"audio/x-pn-realaudio\"\r\n"
         "a=AvgBitRate:integer;64000\r\na=MaxBitRate:integer;64100\r\n"
         "a=AvgPacketSize:integer;278\r\na=MaxPacketSize:integer;600\r\n"
         "a=Preroll:integer;900\r\na=ActualPreroll:integer;1000\r\n"
         "a=StreamName:string;\" Audio Stream \"\r\n"
         "a=ASMRuleBook:string;\"AverageBandwidth=64000,Priority=5;OnDepend=\\\"0\\\";\"\r\n"
         "a=RMFF 1.0 Flags:buffer;" + B64(std::string("\x00\x04\x00\x02", 4)) + "\r\n"
         "a=OpaqueData:buffer;" + B64(AudioData()) + "\r\n"
         "m=video 0 RTP/AVP 101\r\n"
         "a=control:streamid=1\r\n"
         "a=length:npt=120.5\r\n"
         "a=rtpmap:101 x-pn-realvideo/1000\r\n"
         "a=mimetype:string;\"video/x-pn-realvideo\"\r\n"
         "a=AvgBitRate:integer;200000\r\n"
         "a=RMFF 1.0 Flags:buffer;" + B64(std::string("\x00\x01", 2)) + "\r\n"
         "a=OpaqueData:buffer;" + B64(std::string(60, '\x22')) + "\r\n";
}

TEST(RealSdp, StreamsOfAPresentation) {
  const TRealSdp sdp = ReadRealSdp(Sdp(), 9, 0);
  const TRealPresentation& p = sdp.Fresh;
  ASSERT_FALSE(sdp.Broken);
  // An assertion that stops the test, since the lines below index both records.
  ASSERT_EQ(p.Streams.size(), 2u);
  EXPECT_EQ(p.Title, "Evening news");
  EXPECT_EQ(p.Author, "Desk");
  EXPECT_EQ(p.Copyright, "(c)");
  EXPECT_EQ(p.HasAudio, 1);
  EXPECT_EQ(p.HasVideo, 1);
  EXPECT_EQ(p.FirstIsVideo, 0);
  // Lengths are kept in milliseconds: npt=123.456 becomes 123456. The longest length is the same
  // number here because the video lasts only 120.5 seconds.
  EXPECT_EQ(sdp.FirstLengthMs, 123456);
  EXPECT_EQ(sdp.MaxLengthMs, 123456);
  const TRealStreamInfo& a = p.Streams[0];
  EXPECT_EQ(a.Duration, 123456);
  EXPECT_EQ(a.AvgBitRate, 64000);
  EXPECT_EQ(a.MaxBitRate, 64100);
  EXPECT_EQ(a.AvgPacketSize, 278);
  EXPECT_EQ(a.MaxPacketSize, 600);
  EXPECT_EQ(a.Preroll, 1000);  // "a=Preroll" is not taken, "a=ActualPreroll" is
  // The description has a space on either side of the name inside the quotes; both are trimmed.
  EXPECT_EQ(a.StreamName, "Audio Stream");
  EXPECT_EQ(a.MimeType, "audio/x-pn-realaudio");
  EXPECT_EQ(a.RuleNo, 2);  // first flags word 4, minus 2
  // The value runs on to the closing quote of the line: the escaped quotes around 0 do not end it,
  // and their backslashes stay in the stored text.
  EXPECT_EQ(a.RuleBook, "AverageBandwidth=64000,Priority=5;OnDepend=\\\"0\\\";");
  EXPECT_EQ(a.TypeSpecificData, AudioData());
  EXPECT_EQ(a.OpaqueLen, 46);
  EXPECT_EQ(a.IndexInterval, 7);  // byte 41 of an audio stream's data
  const TRealStreamInfo& v = p.Streams[1];
  EXPECT_EQ(v.Duration, 120500);
  EXPECT_EQ(v.RuleNo, 0);          // a flags word below 2 gives rule 0, never a negative one
  EXPECT_EQ(v.IndexInterval, 0);   // not taken for video
  EXPECT_EQ(v.TypeSpecificLen, 60);

  // Lines ending in LF alone read the same; a server without level yields nothing.
  std::string lf = Sdp();
  // Each pass erases only the CR of the first CRLF left, so the LF stays as the line end and the
  // loop stops when no pair remains.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  const TRealSdp same = ReadRealSdp(lf, 8, 0);
  ASSERT_EQ(same.Fresh.Streams.size(), 2u);
  EXPECT_EQ(same.Fresh.Streams[0].TypeSpecificData, AudioData());
  EXPECT_EQ(same.Fresh.Title, "Evening news");
  EXPECT_TRUE(ReadRealSdp(Sdp(), 0, 0).Fresh.Streams.empty());
  // Any rtpmap of content that is not RealMedia marks the stream as not video, so the video
  // stream's data give an index interval too.
  EXPECT_EQ(ReadRealSdp(Sdp(), 9, 4).Fresh.Streams.at(1).IndexInterval, 0x22);
}

TEST(RealSdp, CountsAndIndexesStayInsideTheRecords) {
  struct Case {
    const char* Name;
    std::string Text;
    size_t Streams;
  };
  // The stated count can only lower the number of records: 9 with two control lines still gives 2,
  // while 1 gives 1. A count of zero is taken at its word and gives none, unlike a missing or
  // unreadable one, which leaves the two declared streams.
  const Case cases[] = {
      {"count and two controls", Sdp(), 2},
      {"no count: one record per control", Sdp(""), 2},
      {"count unreadable: 2", Sdp("a=StreamCount:integer;many\r\n"), 2},
      {"count above the controls", Sdp("a=StreamCount:integer;9\r\n"), 2},
      {"count below the controls", Sdp("a=StreamCount:integer;1\r\n"), 1},
      {"count past a byte", Sdp("a=StreamCount:integer;70000\r\n"), 2},
      {"count zero", Sdp("a=StreamCount:integer;0\r\n"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRealSdp s = ReadRealSdp(c.Text, 9, 0);
    EXPECT_EQ(s.Fresh.Streams.size(), c.Streams);
  }
  // A control line beyond the records leaves every record as it was.
  std::string beyond = Sdp("a=StreamCount:integer;1\r\n");
  const TRealSdp one = ReadRealSdp(beyond, 9, 0);
  ASSERT_EQ(one.Fresh.Streams.size(), 1u);
  // The video section follows with 200000 and 120.5 seconds. Had its values gone to the last valid
  // record, these two checks would see 200000 and 120500.
  EXPECT_EQ(one.Fresh.Streams[0].AvgBitRate, 64000);
  EXPECT_EQ(one.Fresh.Streams[0].Duration, 123456);
  // An index far past the stream cap names no record, and a record no control line declared
  // is dropped.
  const TRealSdp far = ReadRealSdp("a=StreamCount:integer;1\r\na=control:streamid=99999\r\na=AvgBitRate:integer;5\r\n", 9, 0);
  EXPECT_TRUE(far.Fresh.Streams.empty());
  // Numbers that are no numbers leave the field alone.
  const TRealSdp odd = ReadRealSdp("a=control:streamid=0\r\na=AvgBitRate:integer;12x\r\na=length:npt=abc\r\n", 9, 0);
  ASSERT_EQ(odd.Fresh.Streams.size(), 1u);
  // A number with trailing characters is refused whole: 12x leaves 0 rather than 12. The
  // unreadable length likewise does not count as a length seen.
  EXPECT_EQ(odd.Fresh.Streams[0].AvgBitRate, 0);
  EXPECT_FALSE(odd.LengthSeen);
}

// RealAudio type-specific data of version 4 ("dnet") and RealVideo data ("RV20"), whole.
std::string RealAudioV4() {
  std::string d = std::string(".ra\xFD", 4);
  PutBe16(d, 4);
  // The fixed part is padded to 56 bytes, so the two length-prefixed strings start at byte 56: the
  // first takes bytes 56 to 60, the second has its length at 61 and its name at 62 to 65.
  d.resize(56, '\0');
  // The literal is split before dnet because d is a hex digit: written in one piece, the escape
  // would swallow it and become a single byte 0x4D.
  d += std::string("\x04Int0\x04" "dnet", 10) + std::string(7, '\0');
  return d;
}
std::string RealVideoData() {
  std::string d;
  // The leading size counts the whole block, its own four bytes included, and so must match the
  // resize to 34 below.
  PutBe32(d, 34);
  d += "VIDORV20";
  d.resize(34, '\x01');
  return d;
}

// The description with its streams' opaque data and control lines as given.
std::string TwoStreams(const std::string& audio, const std::string& video, const std::string& videoId = "1") {
  std::string sdp = Sdp();
  // A lambda returning void, because ASSERT_NE leaves the enclosing function with a plain return,
  // which one returning a string cannot do. On a failed search only the lambda is left, with the
  // text unchanged and the test marked as failed.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = sdp.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    sdp.replace(at, from.size(), to);
  };
  // B64 includes the quotes, so the search matches a complete value. The searched text has to stay
  // equal to what Sdp writes; changing the data there means changing it here.
  replace(B64(AudioData()), B64(audio));
  replace(B64(std::string(60, '\x22')), B64(video));
  replace("a=control:streamid=1", "a=control:streamid=" + videoId);
  return sdp;
}

TEST(RealSdp, StreamsThatCannotBeWrittenWholeAreLeftOut) {
  const std::string a = RealAudioV4();
  const std::string v = RealVideoData();
  struct Case {
    const char* Name;
    std::string Sdp;
    size_t Kept;
    bool HasVideo;
  };
  // Dropping the video leaves the audio in place, but damaged audio takes the intact video with
  // it, since the audio comes first. The audio cut at 60 bytes ends inside its first
  // length-prefixed string.
  const Case cases[] = {
      {"both whole", TwoStreams(a, v), 2, true},
      {"video names stream 5", TwoStreams(a, v, "5"), 1, false},
      {"video names stream 254", TwoStreams(a, v, "254"), 1, false},
      {"video names stream 255", TwoStreams(a, v, "255"), 1, false},
      {"video names stream 65536", TwoStreams(a, v, "65536"), 1, false},
      {"video names stream -1", TwoStreams(a, v, "-1"), 1, false},
      {"empty video data", TwoStreams(a, ""), 1, false},
      {"video data of other bytes", TwoStreams(a, std::string(34, '\x5A')), 1, false},
      {"video data cut in half", TwoStreams(a, v.substr(0, 17)), 1, false},
      {"video size past its bytes", TwoStreams(a, v.substr(0, 30)), 1, false},
      {"audio data cut: nothing after it is kept", TwoStreams(a.substr(0, 60), v), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRealSdp sdp = ReadRealSdp(c.Sdp, 9, 0);
    // Taken before the call, which changes sdp. Streams already dropped while reading are added
    // through Undeclared, because they too must get a reason: two described and one kept means one
    // message.
    const size_t before = sdp.Fresh.Streams.size() + sdp.Undeclared;
    const std::vector<std::string> refused = KeepWritableRealStreams(sdp);
    EXPECT_EQ(sdp.Fresh.Streams.size(), c.Kept);
    EXPECT_EQ(refused.size(), before - c.Kept);
    EXPECT_EQ(sdp.Fresh.HasVideo != 0, c.HasVideo);
    // The audio is the first stream and nothing is kept after a refused one, so whenever a stream
    // is left the audio is among them.
    EXPECT_EQ(sdp.Fresh.HasAudio != 0, c.Kept > 0);
    for (const std::string& why : refused) EXPECT_NE(why.find("cannot be recorded"), std::string::npos) << why;
  }

  struct Data {
    const char* Name;
    const char* Mime;
    std::string Bytes;
    bool Whole;
  };
  // The word after the version is 4 and counts the bytes behind it, here abcd. That makes 12 bytes
  // in all, so the 11-byte cut further down is one short.
  std::string v3 = std::string(".ra\xFD\x00\x03\x00\x04", 8) + "abcd";
  std::string v5 = std::string(".ra\xFD\x00\x05", 6);
  // 70 bytes is the least that passes for this version; the case with 69 checks the other side of
  // the limit.
  v5.resize(70, '\0');
  std::string v6 = v5;
  // Byte 5 is the low half of the big-endian version word, so only the version changes from 5 to
  // 6.
  v6[5] = 6;
  // For video the stated size is a lower bound on the bytes: 34 with 36 present passes, 34 with 30
  // present does not. A size of 16 fails although 34 bytes are there. The last entry contains a
  // RealAudio type name behind a logical- prefix and must pass unchecked, so the type cannot be
  // matched by searching inside the string.
  const Data data[] = {
      {"RealAudio 4", "audio/x-pn-realaudio", a, true},
      {"RealAudio 4 without its codec name", "audio/x-pn-realaudio", a.substr(0, 62), false},
      {"RealAudio 3", "audio/x-pn-realaudio", v3, true},
      {"RealAudio 3 header past the bytes", "audio/x-pn-realaudio", v3.substr(0, 11), false},
      {"RealAudio 5", "audio/x-pn-multirate-realaudio", v5, true},
      {"RealAudio 5 cut", "audio/x-pn-realaudio", v5.substr(0, 69), false},
      {"RealAudio of another version", "audio/x-pn-realaudio", v6, false},
      {"RealVideo", "video/x-pn-realvideo", v, true},
      {"RealVideo with more bytes than its size", "video/x-pn-realvideo", v + "xx", true},
      {"RealVideo size below its fields", "video/x-pn-realvideo", std::string("\x00\x00\x00\x10VIDO", 8) + std::string(26, 'x'), false},
      {"another type passes as it is", "logical-fileinfo", "", true},
      {"a logical stream of RealAudio", "logical-audio/x-pn-multirate-realaudio", "LogicalStream table", true},
  };
  for (const Data& d : data) EXPECT_EQ(RealTypeSpecificWhole(d.Mime, d.Bytes), d.Whole) << d.Name;
}

// Another clip is known by any value its description gives the file (or its rule book); what
// the recording counted and the values of the session are not compared.
TEST(RealSdp, TheSameDescriptionAsTheRecordings) {
  TRealPresentation recorded;
  ApplyRealSdp(ReadRealSdp(TwoStreams(RealAudioV4(), RealVideoData()), 9, 0), 1, recorded);
  ASSERT_EQ(recorded.Streams.size(), 2u);
  TRealPresentation same = recorded;
  // These four fields are set apart from the recorded ones, and the comparison must still call the
  // descriptions equal; otherwise a recording in progress would stop matching its own clip.
  same.Streams[0].PacketQuan = 99;
  same.Streams[0].IndexRecQuan = 3;
  same.Streams[1].IndexInterval = 10;
  same.Streams[0].OpaqueLen = 0;
  EXPECT_TRUE(RealSameDescription(recorded, same));
  struct Case {
    const char* Name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*Change)(TRealPresentation&);
  };
  const Case cases[] = {
      {"a stream fewer", [](TRealPresentation& p) { p.Streams.pop_back(); }},
      {"another length", [](TRealPresentation& p) { p.Duration += 1; }},
      {"another length of a stream", [](TRealPresentation& p) { p.Streams[1].Duration += 1; }},
      {"other codec data", [](TRealPresentation& p) { p.Streams[1].TypeSpecificData[20] ^= 1; }},
      {"another MIME type", [](TRealPresentation& p) { p.Streams[0].MimeType = "audio/x-pn-multirate-realaudio"; }},
      {"another average bit rate", [](TRealPresentation& p) { p.Streams[1].AvgBitRate += 1; }},
      {"another top bit rate", [](TRealPresentation& p) { p.Streams[0].MaxBitRate += 1; }},
      {"another average packet size", [](TRealPresentation& p) { p.Streams[0].AvgPacketSize += 1; }},
      {"another largest packet", [](TRealPresentation& p) { p.Streams[1].MaxPacketSize += 1; }},
      {"another preroll", [](TRealPresentation& p) { p.Streams[0].Preroll += 1; }},
      {"another stream name", [](TRealPresentation& p) { p.Streams[0].StreamName = "Other"; }},
      {"another rule book", [](TRealPresentation& p) { p.Streams[0].RuleBook += ";"; }},
      {"another title", [](TRealPresentation& p) { p.Title = "Other title"; }},
      {"another author", [](TRealPresentation& p) { p.Author = "Other desk"; }},
      {"another copyright", [](TRealPresentation& p) { p.Copyright = "(c) other"; }},
  };
  for (const Case& c : cases) {
    // A new copy for every case, so changes do not add up and a failure names the one field that
    // was ignored.
    TRealPresentation other = recorded;
    c.Change(other);
    EXPECT_FALSE(RealSameDescription(recorded, other)) << c.Name;
  }
  // The session's own lines (ETag, session, dates, addresses, control) are not read into it.
  std::string again = TwoStreams(RealAudioV4(), RealVideoData());
  // The added control line carries an address instead of a streamid, so it must not open a record;
  // an extra stream would make the comparison fail.
  again = "a=etag:other\r\no=- 2 2 IN IP4 10.0.0.9\r\nc=IN IP4 10.0.0.9\r\na=control:rtsp://elsewhere/x\r\n" + again;
  TRealPresentation offered;
  ApplyRealSdp(ReadRealSdp(again, 9, 0), 1, offered);
  EXPECT_TRUE(RealSameDescription(recorded, offered));
}

// Writes the mark, a 16-bit rule count, one 16-bit substream index per rule, a 16-bit substream
// count, then each substream behind its 32-bit length, big-endian throughout. Both counts are
// passed apart from the lists, so a test can state more entries than it writes.
std::string Mlti(uint16_t rules, const std::vector<uint16_t>& table, uint16_t count, const std::vector<std::string>& subs) {
  std::string m = "MLTI";
  PutBe16(m, rules);
  for (uint16_t t : table) PutBe16(m, t);
  PutBe16(m, count);
  for (const std::string& s : subs) {
    PutBe32(m, static_cast<uint32_t>(s.size()));
    m += s;
  }
  return m;
}

TEST(RealSdp, MultiRateOpaqueData) {
  // The last rule names substream 2: its data is the stream's.
  std::string ts;
  ASSERT_TRUE(RealTypeSpecificOf(Mlti(3, {0, 1, 2}, 3, {"zero", "one", "substream two"}), ts));
  EXPECT_EQ(ts, "substream two");
  // Without rules there is no last rule to choose by, and the first substream is used.
  ASSERT_TRUE(RealTypeSpecificOf(Mlti(0, {}, 1, {"only"}), ts));
  EXPECT_EQ(ts, "only");
  // Data that does not start with the MLTI mark is handed back unchanged.
  ASSERT_TRUE(RealTypeSpecificOf("plain data", ts));
  EXPECT_EQ(ts, "plain data");

  struct Case {
    const char* Name;
    std::string Data;
  };
  std::string longLength = Mlti(1, {0}, 1, {"abc"});
  // Offset 10 is the length of the first substream: 4 bytes of mark, 2 of rule count, 2 for the
  // single rule and 2 of substream count. The value would be -16 if read as signed and could then
  // slip under a simple upper limit.
  StoreBe32(reinterpret_cast<uint8_t*>(longLength.data()) + 10, 0xFFFFFFF0u);
  // The first entry claims 200 rules, 400 bytes of table, in a block of 12 bytes. The second
  // chooses substream 1 of a stated two with only one written, and the third chooses 3 where only
  // 0 and 1 exist.
  const Case broken[] = {
      {"rule table past the end", Mlti(200, {0, 1}, 2, {})},
      {"substream past the end", Mlti(1, {1}, 2, {"abc"})},
      {"chosen substream not counted", Mlti(1, {3}, 2, {"a", "b"})},
      {"length past the bytes", longLength},
      {"cut in the count", std::string("MLTI\x00\x01\x00", 7)},
  };
  for (const Case& c : broken) EXPECT_FALSE(RealTypeSpecificOf(c.Data, ts)) << c.Name;

  const std::string sdp = "a=StreamCount:integer;1\r\nm=audio 0 RTP/AVP 101\r\na=control:streamid=0\r\n"
                          "a=rtpmap:101 x-pn-realaudio/1000\r\na=OpaqueData:buffer;" +
                          B64(Mlti(2, {0, 1}, 2, {"first", AudioData()})) + "\r\n";
  const TRealSdp s = ReadRealSdp(sdp, 9, 0);
  ASSERT_EQ(s.Fresh.Streams.size(), 1u);
  EXPECT_EQ(s.Fresh.Streams[0].IsMultiRate, 1);
  EXPECT_EQ(s.Fresh.Streams[0].TypeSpecificData, AudioData());
  // The length is that of the chosen substream, not of the 71-byte MLTI block around it. The index
  // interval below likewise comes from byte 41 of the substream.
  EXPECT_EQ(s.Fresh.Streams[0].OpaqueLen, 46);
  EXPECT_EQ(s.Fresh.Streams[0].IndexInterval, 7);
  // A choice of substream 5 out of two marks the whole description as broken, not just the stream.
  EXPECT_TRUE(ReadRealSdp("a=control:streamid=0\r\na=OpaqueData:buffer;" + B64(Mlti(1, {5}, 2, {"a", "b"})) + "\r\n", 9, 0)
                  .Broken);
  // Opaque data beyond 2048 bytes is not taken.
  const TRealSdp big = ReadRealSdp("a=control:streamid=0\r\na=OpaqueData:buffer;" + B64(std::string(2049, 'x')) + "\r\n", 9, 0);
  // One byte over the limit costs only the data: the record itself is still there, or at() would
  // throw.
  EXPECT_TRUE(big.Fresh.Streams.at(0).OpaqueData.empty());
  EXPECT_EQ(big.Fresh.Streams.at(0).OpaqueLen, 0);
}

TEST(RealSdp, ValuesByStartMode) {
  // The live mark is appended after the video section and still counts for the whole presentation.
  const TRealSdp sdp = ReadRealSdp(Sdp() + "a=LiveStream:integer;1\r\n", 9, 0);
  TRealPresentation fresh;
  fresh.Duration = 0;
  ApplyRealSdp(sdp, 1, fresh);
  EXPECT_EQ(fresh.IsLive, 1);
  // Zero stands for a duration not yet known, so even a live presentation takes the longest length
  // here.
  EXPECT_EQ(fresh.Duration, 123456);
  ASSERT_EQ(fresh.Streams.size(), 2u);

  // A resumed connection renews the stream values but keeps counts, rules and lengths.
  TRealPresentation resumed = fresh;
  // The values set here differ from the description, so the checks below can tell a kept value
  // from a renewed one: the rule would return to 2, the bit rate to 64000.
  resumed.Streams[0].PacketQuan = 40;
  resumed.Streams[0].RuleNo = 9;
  resumed.Streams[0].Duration = 1;
  resumed.Streams[0].AvgBitRate = 1;
  // One stream fewer than the description has; mode 2 must not add the second one back.
  resumed.Streams.resize(1);
  ApplyRealSdp(sdp, 2, resumed);
  ASSERT_EQ(resumed.Streams.size(), 1u);
  EXPECT_EQ(resumed.Streams[0].PacketQuan, 40);
  EXPECT_EQ(resumed.Streams[0].RuleNo, 9);
  EXPECT_EQ(resumed.Streams[0].Duration, 1);
  EXPECT_EQ(resumed.Streams[0].AvgBitRate, 64000);

  // An extra connection takes only the live mark and the first stream's kind.
  TRealPresentation extra;
  // Set to the opposite of what the description says, so that the 0 checked below proves the field
  // was written.
  extra.FirstIsVideo = 1;
  ApplyRealSdp(sdp, 3, extra);
  EXPECT_EQ(extra.IsLive, 1);
  EXPECT_EQ(extra.FirstIsVideo, 0);
  EXPECT_TRUE(extra.Streams.empty());
  EXPECT_TRUE(extra.Title.empty());

  // An on-demand duration already known grows to the longest length, a live one does not.
  TRealPresentation known;
  known.Duration = 200000;
  ApplyRealSdp(ReadRealSdp(Sdp(), 9, 0), 1, known);
  EXPECT_EQ(known.Duration, 200000);
  known.Duration = 100000;
  ApplyRealSdp(ReadRealSdp(Sdp(), 9, 0), 1, known);
  EXPECT_EQ(known.Duration, 123456);
}

TEST(RealSdp, ExpectedSize) {
  TRealPresentation p;
  p.Streams.resize(2);
  p.Streams[0].AvgBitRate = 64000;
  p.Streams[0].Duration = 10000;
  p.Streams[1].AvgBitRate = 200000;
  p.Streams[1].Duration = 9999;
  // Bits per second times milliseconds, divided by 8000, gives bytes: 64000 * 10000 / 8000 = 80000
  // and 200000 * 9999 / 8000 = 249975.
  EXPECT_EQ(RealExpectedSize(p, {}, 0), 80000 + 249975);
  EXPECT_EQ(RealExpectedSize(p, {}, 50), (80000 + 249975) / 2);
  // A clip range: from the start to the range's end, or to the stream's end when shorter.
  EXPECT_EQ(RealExpectedSize(p, {true, 1000, 5000}, 0), 32008 + 100025);
  p.IsLive = 1;
  EXPECT_EQ(RealExpectedSize(p, {}, 0), 0);
}

TEST(RealSmil, ReferencesBecomeAddresses) {
  const std::string smil = "<smil><body><par>\n"
                           "<audio src=\"rtsp://other/a.ra\"/>\n"
                           "<video SRC=\"clips/Show.RM?start=5\"/>\n"
                           "<img src='pic.jpg'/>\n"
                           "<ref src=\\\"news.rp\\\"/>\n"
                           "<audio src='http://web/b.rm'/>\n"
                           "<audio src=\"cut.rm\n"
                           "</par></body></smil>\n";
  // Relative references are joined to the directory of the presentation's address and keep their
  // query; full addresses pass unchanged. The attribute name matches in either case, and double,
  // single or backslash-escaped quotes will do. The picture is left out, as is cut.rm, whose quote
  // never closes.
  EXPECT_EQ(RealSmilReferences(smil, "rtsp://h/show/p.smil"),
            (std::vector<std::string>{"rtsp://other/a.ra", "rtsp://h/show/clips/Show.RM?start=5", "rtsp://h/show/news.rp",
                                      "http://web/b.rm"}));
  // A presentation past the cap is read only up to it.
  std::string big(RealSmilCap, ' ');
  big += "<audio src=\"late.rm\"/>\n";
  EXPECT_TRUE(RealSmilReferences(big, "rtsp://h/p.smil").empty());
  std::string many;
  for (size_t i = 0; i < RealSmilRefCap + 5; ++i) many += "<a src=\"x.rm\"/>\n";
  // The references are identical and still counted one by one up to the cap, so repeats are not
  // merged.
  EXPECT_EQ(RealSmilReferences(many, "rtsp://h/p.smil").size(), RealSmilRefCap);
}

// The presentation's text is the payloads of its packets in order, whatever the reads and the
// requests of the server between them; the end-of-stream packet ends it, and so does the cap.
TEST(RealSmil, CollectorJoinsThePayloadsOfThePackets) {
  auto frame = [](uint16_t seq, const std::string& payload) { return sqtest::RdtDataFrame(0x40, seq, 0, 0, payload); };
  const std::string end = sqtest::RealRtspServer::EndFrame();
  const std::string text = "<smil><body>\n<video src=\"clips/a.rm\"/>\n<audio src='b.ra'/>\n</body></smil>\n";
  std::string wire;
  uint16_t seq = 0;
  // Five-byte payloads split tags and addresses across packets, so the references can only be
  // found in the joined text.
  for (size_t at = 0; at < text.size(); at += 5, ++seq) {
    wire += frame(seq, text.substr(at, 5));
    // A request from the server sits between the fourth and fifth packets; its bytes must be
    // skipped without reaching the text.
    if (seq == 3) wire += "SET_PARAMETER rtsp://h/p.smil RTSP/1.0\r\nCSeq: 7\r\n\r\n";
  }
  wire += end + frame(seq, "after the end");
  TRealPresentation p;
  p.HasAudio = 1;
  p.Streams.resize(1);
  // The same bytes arrive in one read, byte by byte, and in sixes, which puts the read boundaries
  // inside packet headers, payloads and the request.
  for (size_t piece : {wire.size(), size_t{1}, size_t{6}}) {
    SCOPED_TRACE(piece);
    TRealSmilCollector smil(RdtMarkersOf(p, 1));
    std::string kept;
    for (size_t at = 0; at < wire.size() && !smil.Complete(); at += piece) {
      kept += wire.substr(at, piece);
      // Feed returns how many bytes it used up. The unfinished rest has to stay at the front of
      // the buffer for the next read, or a packet split between two reads would be lost.
      kept.erase(0, smil.Feed(reinterpret_cast<const uint8_t*>(kept.data()), kept.size()));
    }
    EXPECT_TRUE(smil.Complete());
    EXPECT_EQ(smil.Text(), text);
    EXPECT_EQ(RealSmilReferences(smil.Text(), "rtsp://h/show/p.smil"),
              (std::vector<std::string>{"rtsp://h/show/clips/a.rm", "rtsp://h/show/b.ra"}));
  }
  // Without the end-of-stream packet the text waits for more; past the cap it is complete.
  TRealSmilCollector open(RdtMarkersOf(p, 1));
  const std::string one = frame(0, "<smil>");
  // The packet is used up completely, yet that alone does not complete the text.
  EXPECT_EQ(open.Feed(reinterpret_cast<const uint8_t*>(one.data()), one.size()), one.size());
  EXPECT_FALSE(open.Complete());
  TRealSmilCollector capped(RdtMarkersOf(p, 1));
  const std::string chunk(60000, 'x');
  std::string big;
  // The frames run two chunks beyond the cap, and one Feed call gets them all without an end
  // packet, so only the cap can complete the text. It must then be cut at exactly that size.
  for (uint16_t k = 0; big.size() < RealSmilCap + 2 * chunk.size(); ++k) big += frame(k, chunk);
  capped.Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_TRUE(capped.Complete());
  EXPECT_EQ(capped.Text().size(), RealSmilCap);
}

}  // namespace
