// QuickTime capture pieces without a network: request texts, the DESCRIBE reply and its
// description, the ".hdr" dump written and read back, and the data phase's splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/quicktime/qt_data_split.h"
#include "stream/quicktime/qt_describe.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_requests.h"
#include "stream/rtsp/rtsp_reply.h"

namespace {

// Kept with its CR LF so that the expected texts can splice it in between other header lines,
// wherever a request carries it.
const std::string UA = "User-Agent: QuickTime/7.0.3 (qtver=7.0.3;os=Windows NT 5.0Service Pack 4)\r\n";

// Gives a view of the string's own memory and copies nothing, so the string must outlive the
// pointer and stay unchanged while it is in use.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Feeds the text in one call, so it must hold at least one complete message. A failed expectation
// does not stop the test: the caller then works on whatever message the reader holds. Bytes behind
// the first message are ignored, since the used count is not looked at.
TRtspMessage Whole(const std::string& text) {
  TRtspReader r;
  size_t used = 0;
  EXPECT_EQ(r.Feed(Bytes(text), text.size(), used), TRtspRead::Message) << text;
  return r.Message();
}

// Content-Length is computed from the body, so each reply made here is consistent. A test that
// wants a mismatch has to change the parsed message afterwards.
std::string DescribeReply(const std::string& sdp, const std::string& status = "200 OK") {
  return "RTSP/1.0 " + status + "\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: " +
         std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

TEST(QtRequests, GoldenTexts) {
  // The last argument is not the bandwidth itself but selects it: 8 goes out as 786432, and in the
  // next two checks 12 goes out as 10485800 and 0 as 28800.
  EXPECT_EQ(BuildQtDescribe("rtsp://h/clip.mov", 1, 8).Text(),
            "DESCRIBE rtsp://h/clip.mov RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nBandwidth: 786432\r\n"
            "Accept-Language: en-US\r\n" + UA + "\r\n");
  EXPECT_NE(BuildQtDescribe("rtsp://h/c", 1, 12).Text().find("\r\nBandwidth: 10485800\r\n"), std::string::npos);
  EXPECT_NE(BuildQtDescribe("rtsp://h/c", 1, 0).Text().find("\r\nBandwidth: 28800\r\n"), std::string::npos);

  // This SETUP is built with an empty session and therefore carries no Session line.
  EXPECT_EQ(BuildQtSetup("rtsp://h/clip.mov", "trackID=3", 1, 2, "").Text(),
            "SETUP rtsp://h/clip.mov/trackID=3 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast\r\n" + UA +
                "Accept-Language: en-US\r\n\r\n");
  // SETUP sends the session only up to its first semicolon, so "8a1f;timeout=60" becomes "8a1f".
  // PLAY below sends the same value back whole.
  EXPECT_EQ(BuildQtSetup("rtsp://h/clip.mov", "trackID=4", 2, 3, "8a1f;timeout=60").Text(),
            "SETUP rtsp://h/clip.mov/trackID=4 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast\r\n"
            "Session: 8a1f\r\n" + UA + "Accept-Language: en-US\r\n\r\n");
  // An absolute control goes out as it stands.
  EXPECT_EQ(BuildQtSetup("rtsp://h/clip.mov", "rtsp://media.h/x.mov/trackID=1", 3, 4, "s").Lines[0],
            "SETUP rtsp://media.h/x.mov/trackID=1 RTSP/1.0");

  // The length is in milliseconds and the range in whole seconds, rounded down: 125500 gives 125,
  // not 125.5.
  EXPECT_EQ(BuildQtPlay("rtsp://h/clip.mov", 5, "8a1f;timeout=60", false, 125500).Text(),
            "PLAY rtsp://h/clip.mov RTSP/1.0\r\nCSeq: 5\r\nSession: 8a1f;timeout=60\r\nRange: npt=0.0-125\r\n"
            "x-prebuffer: maxtime=2.000000\r\n" + UA + "\r\n");
  // The range stays open when the flag is set, even though a length is given, and also when the
  // length is 0. Index 3 is the Range line, after the request line, CSeq and Session.
  EXPECT_EQ(BuildQtPlay("rtsp://h/c", 5, "s", true, 125500).Lines[3], "Range: npt=0.0-");
  EXPECT_EQ(BuildQtPlay("rtsp://h/c", 5, "s", false, 0).Lines[3], "Range: npt=0.0-");
}

TEST(QtRequests, AddressesAndAnswers) {
  // Bytes that may not stand in an address are percent-encoded one by one: the blank becomes %20
  // and the single byte E4 becomes %E4.
  EXPECT_EQ(QtRequestAddress("rtsp://h/a b\xE4.mov"), "rtsp://h/a%20b%E4.mov");
  // Nothing from outside can end a request line.
  EXPECT_EQ(QtRequestAddress("rtsp://h/a\r\nX-Evil: 1"), "rtsp://h/a%0D%0AX-Evil:%201");
  // A login stays out of the requests (and so out of the ".hdr" dump).
  EXPECT_EQ(QtRequestAddress("rtsp://u:pw@h:8554/a.mov"), "rtsp://h:8554/a.mov");
  // No fragment is sent, nor is it put before a SETUP's control; "%23" is a character of the path.
  EXPECT_EQ(QtRequestAddress("rtsp://h/a.mov#t=5"), "rtsp://h/a.mov");
  // The login has to go before the fragment is looked for. Cutting at the first "#" would split
  // the password "p#w" and lose the host. The "%23" already in the path is not encoded a second
  // time.
  EXPECT_EQ(QtRequestAddress("rtsp://u:p#w@h/a%23b.mov#c"), "rtsp://h/a%23b.mov");
  EXPECT_EQ(BuildQtSetup(QtRequestAddress("rtsp://h/a.mov#x"), "trackID=1", 1, 2, "").Lines[0],
            "SETUP rtsp://h/a.mov/trackID=1 RTSP/1.0");
  // In a control only the line ends are encoded here and the blank before the 1 stays, unlike in
  // QtRequestAddress, which turns blanks into %20.
  EXPECT_EQ(BuildQtSetup("rtsp://h/a", "t\r\nX: 1", 2, 3, "s\r\nY;z").Lines[0], "SETUP rtsp://h/a/t%0D%0AX: 1 RTSP/1.0");
  // The session is cut at the semicolon and its line feed encoded, so the value still fills
  // exactly one header line.
  EXPECT_EQ(BuildQtSetup("rtsp://h/a", "t", 2, 3, "s\nY;z").Lines[3], "Session: s%0AY");

  EXPECT_EQ(BuildQtServerRequestAnswer("5", "8a1f"), "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 8a1f\r\n\r\n");
  // Blanks around the number are trimmed, and an empty session leaves the Session line out.
  EXPECT_EQ(BuildQtServerRequestAnswer(" 12 ", ""), "RTSP/1.0 200 OK\r\nCSeq: 12\r\n\r\n");
  // A CSeq that is not purely digits is answered with 0 rather than echoed, so text sent by the
  // server cannot add header lines to the answer.
  EXPECT_EQ(BuildQtServerRequestAnswer("5\r\nX: 1", ""), "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n");
  // Ten digits are also answered with 0, although this value would fit a 32-bit integer: the
  // length of the number counts, not only its characters.
  EXPECT_EQ(BuildQtServerRequestAnswer("1234567890", ""), "RTSP/1.0 200 OK\r\nCSeq: 0\r\n\r\n");
}

TEST(QtDescribe, Descriptions) {
  struct Case {
    const char* Name;
    std::string Sdp;
    std::vector<std::string> Controls;  // QtSetupControls
    bool Live;
    int64_t DurationMs;
    // True in the rows that have a fixed length and either trackID= controls or no controls at
    // all. A streamid= control with a length of 10000 gives false, and so do trackID= controls
    // without a length.
    bool OnDemand;
  };
  // The session-level "a=control:*" stands before the first m= line and names no track, so it must
  // not turn up in any row's Controls.
  const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n";
  // Lengths come from the end of the npt range: "0-125.5" gives 125500 ms. A range starting at
  // "now" is live and reports 0 even when it has an end, and an open or unreadable end also gives
  // 0 instead of an error. Attribute names match in any case. At most three controls are returned,
  // in the order of the description.
  const Case cases[] = {
      {"track controls, a length", head + "a=range:npt=0-125.5\r\nm=audio 0 RTP/AVP 96\r\na=control:trackID=3\r\n"
                                          "m=video 0 RTP/AVP 97\r\na=control:trackID=4\r\n",
       {"trackID=3", "trackID=4"}, false, 125500, true},
      {"live", head + "a=range:npt=now-\r\nm=audio 0 RTP/AVP 96\r\na=control:trackID=1\r\n", {"trackID=1"}, true, 0,
       false},
      {"live with an end", head + "a=RANGE:NPT=now-4\r\nm=video 0 RTP/AVP 96\r\na=control:stream=0\r\n",
       {"stream=0"}, true, 0, false},
      {"streamid controls", head + "a=range:npt=0-10\r\nm=audio 0 RTP/AVP 96\r\na=control:streamid=0\r\n",
       {"streamid=0"}, false, 10000, false},
      {"no control attributes", "v=0\r\ns=x\r\na=range:npt=0-10\r\nm=audio 0 RTP/AVP 96\r\nm=video 0 RTP/AVP 97\r\n",
       {}, false, 10000, true},
      {"absolute controls", head + "m=audio 0 RTP/AVP 96\r\na=control:rtsp://media.h/x.mov/trackID=1\r\n",
       {"rtsp://media.h/x.mov/trackID=1"}, false, 0, false},
      {"four tracks, three set up", head + "m=audio 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=video 0 RTP/AVP 97\r\n"
                                           "a=control:trackID=2\r\nm=audio 0 RTP/AVP 98\r\na=control:trackID=3\r\n"
                                           "m=text 0 RTP/AVP 99\r\na=control:trackID=4\r\n",
       {"trackID=1", "trackID=2", "trackID=3"}, false, 0, false},
      {"a medium without control is passed over",
       head + "m=audio 0 RTP/AVP 96\r\nm=video 0 RTP/AVP 97\r\na=control:trackID=2\r\n", {"trackID=2"}, false, 0, false},
      {"range without an end, LF line ends", "v=0\na=range:npt=0-\nm=audio 0 RTP/AVP 96\na=control:t1\n", {"t1"},
       false, 0, false},
      {"range end that is no number", "v=0\r\na=range:npt=0-abc\r\n", {}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQtDescription d = ReadQtDescribe(Whole(DescribeReply(c.Sdp)));
    // Acceptance does not depend on the tracks: the rows without a single control, and even the
    // one without an m= line, are accepted too.
    EXPECT_TRUE(d.Accepted);
    EXPECT_EQ(QtSetupControls(d.Sdp), c.Controls);
    EXPECT_EQ(d.Sdp.Live, c.Live);
    EXPECT_EQ(d.Sdp.DurationMs, c.DurationMs);
    EXPECT_EQ(QtOnDemandTracks(d.Sdp), c.OnDemand);
  }
}

// What two sessions of one presentation share, and what tells another presentation.
TEST(QtDescribe, FileLinesLeaveOutTheSessionsOwnValues) {
  const std::string sdp =
      "v=0\r\no=- 1188340656180883 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\nt=0 0\r\n"
      "a=range:npt=now-4\r\na=control:rtsp://127.0.0.1:5001/clip\r\n"
      "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
      "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z2QADaw=,aO+Pyw==\r\n"
      "a=control:rtsp://127.0.0.1:5001/clip/stream=0\r\na=ssrc:2199245920 cname:user1@host-1\r\n"
      "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\n"
      "a=fmtp:97 streamtype=5;config=120856e500\r\na=control:rtsp://127.0.0.1:5001/clip/stream=1\r\n";
  // The length comes first, then for each track its m= line without the port and its rtpmap and
  // fmtp lines. The o=, s=, c=, control and ssrc lines are dropped. The range "now-4" counts as
  // 4000 ms here, although DurationMs is 0 for such a live range.
  const std::vector<std::string> lines = ReadQtDescribe(Whole(DescribeReply(sdp))).FileLines;
  EXPECT_EQ(lines, (std::vector<std::string>{"length 4000", "m=video RTP/AVP 96", "a=rtpmap:96 H264/90000",
                                             "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z2QADaw=,aO+Pyw==",
                                             "m=audio RTP/AVP 97", "a=rtpmap:97 MPEG4-GENERIC/44100/1",
                                             "a=fmtp:97 streamtype=5;config=120856e500"}));
  // Works on a fresh copy for each row and replaces only the first occurrence. If the text to
  // replace is not found, the expectation names it and replace() then throws, so a mistyped row
  // cannot pass as "unchanged".
  auto edited = [&sdp](const std::string& from, const std::string& to) {
    std::string e = sdp;
    const size_t at = e.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return ReadQtDescribe(Whole(DescribeReply(e.replace(at, from.size(), to)))).FileLines;
  };
  struct Case {
    const char* Name;
    std::string From, To;
    bool Same;
  };
  // Lengths are compared as milliseconds, not as text: "now-4" and "0-4.000" both give 4000, while
  // "now-4.5" gives 4500. In the last row the audio track loses its control, is therefore not set
  // up, and takes its lines out of the list.
  const Case cases[] = {
      {"another session id and version", "1188340656180883 1", "99 7", true},
      {"another address and port", "127.0.0.1:5001", "10.1.1.1:554", true},
      {"another source id", "2199245920 cname:user1@host-1", "17 cname:u@h", true},
      {"another port on the m= line", "m=video 0 ", "m=video 5004 ", true},
      {"the range from 0", "npt=now-4", "npt=0-4.000", true},
      {"another picture (its parameter sets)", "Z2QADaw=", "Z2QAFqw=", false},
      {"another audio clock rate", "MPEG4-GENERIC/44100/1", "MPEG4-GENERIC/48000/1", false},
      {"another length", "npt=now-4", "npt=now-4.5", false},
      {"another payload type", "RTP/AVP 97\r\n", "RTP/AVP 98\r\n", false},
      {"a track less", "a=control:rtsp://127.0.0.1:5001/clip/stream=1", "a=x-none", false},
  };
  for (const Case& c : cases) EXPECT_EQ(edited(c.From, c.To) == lines, c.Same) << c.Name;
  // A fourth track is not set up, so it is no part of the file.
  const std::string fourth = "m=text 0 RTP/AVP 99\r\na=rtpmap:99 t140/1000\r\na=control:t4\r\n";
  const std::string three = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=control:t1\r\nm=audio 0 RTP/AVP 97\r\n"
                            "a=control:t2\r\nm=audio 0 RTP/AVP 98\r\na=control:t3\r\n";
  EXPECT_EQ(ReadQtDescribe(Whole(DescribeReply(three + fourth))).FileLines,
            ReadQtDescribe(Whole(DescribeReply(three))).FileLines);
}

TEST(QtDescribe, AcceptsOnlyAWholeGoodReply) {
  const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=control:trackID=1\r\n";
  EXPECT_FALSE(ReadQtDescribe(Whole(DescribeReply(sdp, "404 Not Found"))).Accepted);
  EXPECT_FALSE(ReadQtDescribe(Whole(DescribeReply(sdp, "401 Unauthorized"))).Accepted);
  // Removing one byte leaves the body shorter than its Content-Length. ReadQtDescribe must refuse
  // that itself, even though the message came out of the reader as complete.
  TRtspMessage cut = Whole(DescribeReply(sdp));
  cut.Body.pop_back();
  EXPECT_FALSE(ReadQtDescribe(cut).Accepted);

  // The reader gives the reply only once its body is complete, whatever the reads.
  const std::string text = DescribeReply(sdp) + "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  TRtspReader r;
  size_t pos = 0, messages = 0;
  // Each turn makes one more byte available and offers everything from the first unused byte on.
  // The loop ends at the first message, so the second reply is never offered; a reader that
  // finished late would be caught by the size check.
  for (size_t i = 0; i < text.size() && messages == 0; ++i) {
    size_t used = 0;
    if (r.Feed(Bytes(text) + pos, i + 1 - pos, used) == TRtspRead::Message) {
      ++messages;
      EXPECT_EQ(i + 1, DescribeReply(sdp).size()) << "complete only at its last body byte";
    }
    // Feed may take fewer bytes than offered. Those it leaves must be offered again together with
    // the next byte, so the position moves by the used count and not by the amount offered.
    pos += used;
  }
  ASSERT_EQ(messages, 1u);
  EXPECT_EQ(QtSetupControls(ReadQtDescribe(r.Message()).Sdp), std::vector<std::string>{"trackID=1"});
}

TEST(QtHdrDump, BlocksWrittenAndReadBack) {
  const TQtRequest describe = BuildQtDescribe("rtsp://h/c.mov", 1, 8);
  // Text() ends with the empty line that closes a request. The block holds the header lines only,
  // hence two bytes less both in the count and in the content.
  EXPECT_EQ(QtHdrBlock("DESCRIBE", describe.Lines), "[DESCRIBE:" + std::to_string(describe.Text().size() - 2) +
                                                        "]\r\n" + describe.Text().substr(0, describe.Text().size() - 2));
  // SDP lines keep their CR, so they end with CR CR LF; N counts every byte.
  const TQtDescription d = ReadQtDescribe(Whole(DescribeReply("v=0\r\nm=audio 0 RTP/AVP 96\r\na=control:t1\r\n")));
  const std::string reply = QtHdrBlock("DESCRIBE_R", d.DumpLines);
  EXPECT_NE(reply.find("\r\nv=0\r\r\nm=audio 0 RTP/AVP 96\r\r\na=control:t1\r\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.rfind("[DESCRIBE_R:", 0), 0u);
  // "[DESCRIBE_R:" is 12 characters long, so the number starts at index 12, and stoul stops at the
  // closing bracket.
  const size_t n = std::stoul(reply.substr(12));
  // The 3 is the length of "]" with CR LF. What follows the marker line must be exactly N bytes.
  EXPECT_EQ(reply.size() - reply.find("]\r\n") - 3, n);

  // A line that looks like a marker inside a block stays a line.
  const std::string dump = QtHdrBlock("DESCRIBE", describe.Lines) + reply +
                           QtHdrBlock("SETUP", {"SETUP x RTSP/1.0", "[PLAY:10]"}) + QtHdrBlock("PLAY_R", {});
  // Blocks are stepped over by their byte count and not by searching for the next marker, which is
  // why "[PLAY:10]" inside SETUP starts no block. PLAY_R has no lines and still counts as a block.
  const std::vector<TQtHdrBlock> blocks = ReadQtHdr(dump);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].Lines, describe.Lines);
  // Only the CR LF added by the dump is taken off each line, so the CR that belongs to an SDP line
  // survives the round trip.
  EXPECT_EQ(blocks[1].Lines, d.DumpLines);
  EXPECT_EQ(blocks[2].Lines, (std::vector<std::string>{"SETUP x RTSP/1.0", "[PLAY:10]"}));
  EXPECT_EQ(blocks[3].Name, "PLAY_R");

  // A dump cut short keeps the blocks before the cut; something that is no block ends reading.
  struct Cut {
    std::string Text;
    size_t Blocks;
  };
  // The PLAY_R block is 12 bytes, so cutting 20 also takes 8 from the SETUP block and leaves two
  // whole ones. An unknown name ends reading even with a good block behind it. A count must fit
  // the data and end at a line end: "abc" with CR LF is 5 bytes, so 5 is read and 4 is not.
  const Cut cuts[] = {{dump.substr(0, dump.size() - 20), 2},
                      {dump.substr(0, QtHdrBlock("DESCRIBE", describe.Lines).size() + 5), 1},
                      {QtHdrBlock("DESCRIBE", describe.Lines) + "[OTHER:0]\r\n" + reply, 1},
                      {"[SETUP:5]\r\nabc\r\n", 1},
                      {"[SETUP:4]\r\nabc\r\n", 0},
                      {"[SETUP:99999999999]\r\n", 0},
                      {"junk", 0}};
  for (const Cut& c : cuts) EXPECT_EQ(ReadQtHdr(c.Text).size(), c.Blocks) << c.Text;
}

// How the kept round ended goes with the dump; the build reads it back into its plan.
TEST(QtHdrDump, TheEndBlock) {
  const std::string sdp = "v=0\r\na=range:npt=0-4\r\nm=audio 0 RTP/AVP 96\r\na=control:t1\r\n";
  const TQtDescription d = ReadQtDescribe(Whole(DescribeReply(sdp)));
  // A plan without an error needs a description and at least one SETUP, so these blocks stay in
  // each row and only the END block varies.
  const std::string head = QtHdrBlock("DESCRIBE_R", d.DumpLines) + QtHdrBlock("SETUP", {"SETUP x RTSP/1.0"}) +
                           QtHdrBlock("PLAY_R", {"RTSP/1.0 200 OK"});
  EXPECT_EQ(QtEndLines(TQtRoundEnd::Server, 97), (std::vector<std::string>{"End: server", "Finish-Rate: 97"}));
  // The writer limits the rate to 100, so 250 is stored as 100.
  EXPECT_EQ(QtEndLines(TQtRoundEnd::Stop, 250), (std::vector<std::string>{"End: stop", "Finish-Rate: 100"}));
  struct Case {
    const char* Name;
    std::string Dump;
    TQtRoundEnd End;
    int32_t Rate;
  };
  // Without a usable END block the plan falls back to Unknown and 100. The reader passes over
  // rates outside 0 to 100 instead of limiting them: -1 leaves 100 and does not become 0. A rate
  // of 0 is a real value, as the network row shows. END counts only after the description it
  // belongs to.
  const Case cases[] = {
      {"none", head, TQtRoundEnd::Unknown, 100},
      {"the server's end", head + QtHdrBlock("END", QtEndLines(TQtRoundEnd::Server, 90)), TQtRoundEnd::Server, 90},
      {"a network end", head + QtHdrBlock("END", QtEndLines(TQtRoundEnd::Network, 0)), TQtRoundEnd::Network, 0},
      {"a stop", head + QtHdrBlock("END", QtEndLines(TQtRoundEnd::Stop, 97)), TQtRoundEnd::Stop, 97},
      {"any case, blanks", head + QtHdrBlock("END", {"end : SERVER ", "finish-rate:  95"}), TQtRoundEnd::Server, 95},
      {"values it does not know", head + QtHdrBlock("END", {"End: done", "Finish-Rate: 101", "Finish-Rate: -1"}),
       TQtRoundEnd::Unknown, 100},
      {"an END before the description is another round's",
       QtHdrBlock("END", QtEndLines(TQtRoundEnd::Server, 97)) + head, TQtRoundEnd::Unknown, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(c.Dump));
    EXPECT_EQ(plan.Error, "");
    EXPECT_EQ(plan.End, c.End);
    EXPECT_EQ(plan.FinishRate, c.Rate);
  }
}

TEST(QtHdrDump, InterleavedChannels) {
  struct Case {
    const char* Transport;
    bool Ok;
    int Rtp, Rtcp;
  };
  // A single number means the RTP channel, with RTCP on the next one: 6 gives 6 and 7. A channel
  // must fit one byte, so 255 alone fails because its partner would be 256. The parameter name
  // matches in any case, and blanks around the numbers are allowed.
  const Case cases[] = {{"RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=8C34AB7A;mode=\"PLAY\"", true, 0, 1},
                        {"RTP/AVP/TCP;INTERLEAVED=2-3", true, 2, 3},
                        {"RTP/AVP/TCP;interleaved=6", true, 6, 7},
                        {"RTP/AVP/TCP;interleaved= 4 - 5 ;x", true, 4, 5},
                        {"RTP/AVP/TCP;interleaved=300-301", false, 0, 0},
                        {"RTP/AVP/TCP;interleaved=255", false, 0, 0},
                        {"RTP/AVP/TCP;interleaved=a-b", false, 0, 0},
                        {"RTP/AVP;unicast;client_port=5000-5001", false, 0, 0}};
  for (const Case& c : cases) {
    // Starting from -1 shows that the call really wrote the channels, since 0 is a valid one.
    int rtp = -1, rtcp = -1;
    EXPECT_EQ(QtInterleavedChannels(c.Transport, rtp, rtcp), c.Ok) << c.Transport;
    if (c.Ok) {
      EXPECT_EQ(std::make_pair(rtp, rtcp), std::make_pair(c.Rtp, c.Rtcp)) << c.Transport;
    }
  }
}

// A dump as the capture writes it: the description, then per track SETUP and (when given) its reply.
std::string Dump(const std::string& sdp, const std::vector<std::string>& replyTransports) {
  const TQtDescription d = ReadQtDescribe(Whole(DescribeReply(sdp)));
  std::string dump = QtHdrBlock("DESCRIBE", {"DESCRIBE rtsp://h/c RTSP/1.0"}) + QtHdrBlock("DESCRIBE_R", d.DumpLines);
  for (const std::string& t : replyTransports) {
    dump += QtHdrBlock("SETUP", {"SETUP rtsp://h/c/x RTSP/1.0"});
    // An empty transport stands for a SETUP whose reply is missing from the dump. Each SETUP names
    // the same address, so the plan can match tracks to the description only by their order.
    if (!t.empty()) dump += QtHdrBlock("SETUP_R", {"RTSP/1.0 200 OK", "Session: 1", "Transport: " + t});
  }
  return dump + QtHdrBlock("PLAY", {"PLAY rtsp://h/c RTSP/1.0"});
}

TEST(QtHdrDump, BuildPlans) {
  const std::string four = "v=0\r\na=control:*\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n"
                           "m=audio 0 RTP/AVP 97\r\na=control:rtsp://h/c/trackID=2\r\nm=audio 0 RTP/AVP 98\r\n"
                           "a=control:trackID=3\r\nm=audio 0 RTP/AVP 99\r\na=control:trackID=4\r\n";
  struct Case {
    const char* Name;
    std::string Dump;
    std::string Error;
    std::vector<std::pair<int, int>> Channels;
  };
  // A track without a reply gets an assumed pair: 0-1 for the first, 2-3 for the second, 4-5 for
  // the third. Pairs known from replies have priority over assumed ones: when the second track's
  // reply says 0-1, the first track moves to 2-3. The plan therefore has to know the replies of
  // later tracks before it assumes anything.
  const Case cases[] = {
      {"first reply left out (on demand)", Dump(four, {"", "RTP/AVP/TCP;interleaved=2-3"}), "", {{0, 1}, {2, 3}}},
      {"every reply", Dump(four, {"RTP/AVP/TCP;interleaved=4-5", "RTP/AVP/TCP;interleaved=0-1",
                                  "RTP/AVP/TCP;interleaved=2-3", "RTP/AVP/TCP;interleaved=6-7"}),
       "", {{4, 5}, {0, 1}, {2, 3}}},
      {"an assumed pair another track has", Dump(four, {"", "RTP/AVP/TCP;interleaved=0-1"}), "", {{2, 3}, {0, 1}}},
      {"no replies at all", Dump(four, {"", "", ""}), "", {{0, 1}, {2, 3}, {4, 5}}},
      {"no control attributes", Dump("v=0\r\nm=audio 0 RTP/AVP 96\r\n", {""}), "The session description names no track",
       {}},
      {"no SETUP", Dump(four, {}), "The capture dump holds no SETUP", {}},
      {"no description", QtHdrBlock("DESCRIBE", {"DESCRIBE x RTSP/1.0"}), "The capture dump holds no session description",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(c.Dump));
    EXPECT_EQ(plan.Error, c.Error);
    std::vector<std::pair<int, int>> channels;
    for (const TQtTrackPlan& t : plan.Tracks) channels.emplace_back(t.RtpChannel, t.RtcpChannel);
    // After an error only the message is checked; which tracks such a plan holds is left open.
    if (c.Error.empty()) {
      EXPECT_EQ(channels, c.Channels);
    }
  }
  // Four SETUPs still give three tracks, the same limit that QtSetupControls keeps.
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(Dump(four, {"", "", "", ""})));
  ASSERT_EQ(plan.Tracks.size(), 3u);
  EXPECT_EQ(plan.Tracks[1].Control, "rtsp://h/c/trackID=2");
  EXPECT_EQ(plan.Tracks[2].MediaIndex, 2u);
  // The plan's lines start at the description itself, behind the reply's header lines, and have
  // lost the CR that they carry in the dump.
  EXPECT_EQ(plan.SdpLines.front(), "v=0");
}

// A stream as a server sends it in the data phase.
struct DataStream {
  // Everything on the wire in order, including the request, the reply and the stray line end.
  // Frames holds only the interleaved frames, each with its 4-byte header.
  std::string Bytes;
  std::vector<std::string> Frames;
};

DataStream MakeDataStream() {
  DataStream s;
  // The header is "$", the channel and a 16-bit length, high byte first: 1400 goes out as 5 and
  // 120. The payload pattern runs through all 256 byte values in each 256 bytes, so the long
  // frames contain "$", CR and LF, and a splitter that searched for "$" instead of using the
  // length would lose its place.
  auto frame = [&s](uint8_t channel, size_t len) {
    std::string f = {'$', static_cast<char>(channel), static_cast<char>(len >> 8), static_cast<char>(len & 255)};
    for (size_t i = 0; i < len; ++i) f += static_cast<char>((i * 7 + channel) & 255);
    s.Frames.push_back(f);
    s.Bytes += f;
  };
  frame(0, 12);
  // A frame without payload is still a frame and must be delivered as its bare header.
  frame(1, 0);
  frame(2, 1400);
  // The body starts with "$" on purpose: unless it is taken by its Content-Length, "$abc" would be
  // read as the header of a frame.
  s.Bytes += "SET_PARAMETER rtsp://h/c RTSP/1.0\r\nCSeq: 5\r\nSession: 8a1f\r\nContent-Length: 4\r\n\r\n$abc";
  // The largest length that the 16-bit field can hold.
  frame(0, 65535);
  s.Bytes += "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
  frame(3, 64);
  // An empty line between messages must be skipped without yielding an item or ending the walk.
  s.Bytes += "\r\n";
  frame(0, 1);
  return s;
}

struct SplitOut {
  std::vector<std::string> Frames;
  std::vector<std::string> RequestCSeqs;
  int Replies = 0;
  int BudgetPasses = 0;
  TQtWalkEnd LastEnd = TQtWalkEnd::NeedMore;
};

// Delivers the stream in reads of the given sizes (in turn), holding what a walk leaves.
SplitOut Split(const std::string& bytes, const std::vector<size_t>& reads, size_t budget) {
  SplitOut out;
  TQtDataSplitter splitter;
  std::string held;
  size_t pos = 0, turn = 0;
  while (true) {
    // Frames are copied inside the callback, because the held buffer is cut right after the walk.
    const TQtWalk w = splitter.Walk(Bytes(held), held.size(), budget, [&out](const TQtItem& it) {
      if (it.Kind == TQtItemKind::Frame) out.Frames.emplace_back(reinterpret_cast<const char*>(it.Bytes), it.Size);
      if (it.Kind == TQtItemKind::ServerRequest) out.RequestCSeqs.push_back(it.Message->Header("CSeq"));
      if (it.Kind == TQtItemKind::Reply) ++out.Replies;
    });
    EXPECT_LE(w.Used, held.size());
    held.erase(0, w.Used);
    out.LastEnd = w.End;
    // After a spent budget the next items may already be in the buffer, so it is walked again
    // before anything is read. Reading first would, at the end of the stream, break out of the
    // loop with items still unwalked.
    if (w.End == TQtWalkEnd::Budget) {
      ++out.BudgetPasses;
      continue;
    }
    if (w.End != TQtWalkEnd::NeedMore || pos == bytes.size()) break;
    // The sizes are used in rotation. The list must not be empty, and a size of 0 in every place
    // would keep the loop from ever ending.
    const size_t n = std::min(reads[turn++ % reads.size()], bytes.size() - pos);
    held.append(bytes, pos, n);
    pos += n;
  }
  // When the input runs out with the splitter asking for more, nothing may be left over, because
  // the test streams end on a whole item. After any other end, leftovers are expected.
  EXPECT_TRUE(held.empty() || out.LastEnd != TQtWalkEnd::NeedMore);
  return out;
}

TEST(QtDataSplit, FramesAndRequestsWhateverTheReads) {
  const DataStream s = MakeDataStream();
  struct Case {
    const char* Name;
    std::vector<size_t> Reads;
    size_t Budget;
  };
  const Case cases[] = {{"one read", {s.Bytes.size()}, QtItemsPerPass},
                        {"byte by byte", {1}, QtItemsPerPass},
                        {"odd pieces", {2, 3, 5, 7, 11, 13, 1000}, QtItemsPerPass},
                        {"one item per pass", {s.Bytes.size()}, 1},
                        {"two items per pass, small reads", {3, 17}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const SplitOut out = Split(s.Bytes, c.Reads, c.Budget);
    EXPECT_EQ(out.Frames.size(), s.Frames.size());
    // Compared as a bool, so a failure does not print payloads of up to 65535 bytes.
    EXPECT_TRUE(out.Frames == s.Frames);
    EXPECT_EQ(out.RequestCSeqs, std::vector<std::string>{"5"});
    EXPECT_EQ(out.Replies, 1);
    EXPECT_EQ(out.LastEnd, TQtWalkEnd::NeedMore);
    if (c.Budget == 1) {
      // The stream holds 8 items: six frames, one request and one reply. With one item per pass at
      // least the first 7 passes end on the budget; how the pass with the last item ends is left
      // open.
      EXPECT_GE(out.BudgetPasses, 7);
    }
  }
}

TEST(QtDataSplit, FramesBehindThePlayReplyAreKept) {
  const DataStream s = MakeDataStream();
  const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 8a1f\r\nRange: npt=0-\r\n\r\n";
  // The first two frames take 16 and 4 bytes, so 40 bytes end inside the third frame, 20 bytes
  // into it.
  const std::string read = play + s.Bytes.substr(0, 40);  // the reply and the first frames in one read
  TRtspReader reader;
  size_t used = 0;
  ASSERT_EQ(reader.Feed(Bytes(read), read.size(), used), TRtspRead::Message);
  // The reader must stop exactly at the end of the reply. Had it taken any of the bytes behind it,
  // the splitter would start in the middle of a frame.
  EXPECT_EQ(used, play.size());
  const SplitOut out = Split(read.substr(used) + s.Bytes.substr(40), {4096}, QtItemsPerPass);
  EXPECT_TRUE(out.Frames == s.Frames);
}

TEST(QtDataSplit, EndsAtWhatIsNoRtsp) {
  const DataStream s = MakeDataStream();
  SplitOut out = Split(s.Bytes + "<html>garbage", {4096}, QtItemsPerPass);
  EXPECT_EQ(out.LastEnd, TQtWalkEnd::Unrecognised);
  // Frames ahead of the unreadable bytes are still delivered.
  EXPECT_TRUE(out.Frames == s.Frames);

  // A server request whose head never ends is refused at the reader's cap.
  out = Split("SET_PARAMETER x RTSP/1.0\r\n" + std::string(RtspHeadCap, 'a'), {8192}, QtItemsPerPass);
  // The text starts like a request, so it ends as Invalid and not as Unrecognised. The filler
  // alone is as long as the cap, and with the request line before it the head exceeds it.
  EXPECT_EQ(out.LastEnd, TQtWalkEnd::Invalid);
}

}  // namespace
