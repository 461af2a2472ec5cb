// The MMS-over-HTTP requests and the readers of what the server sends: the reply head, the ASF
// header in its chunk forms (whole and cut at every byte), and the data-phase chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/wm/asf_bytes.h"
#include "stream/wm/mmsh_raw_source.h"
#include "stream/wm/mmsh_reply.h"
#include "stream/wm/mmsh_request.h"

namespace {

// A view of the string's bytes with no copy: the pointer holds only while the string lives
// unchanged, so the tests keep their buffers in a named variable or a table row.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Low byte first: 108 gives 6C 00. The braces list two characters, so a zero byte stays in the
// string instead of ending it.
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Builds a 12-byte chunk head and the payload: frame byte, type, length, five zero bytes, the
// flags at offset 9, the length again. The length counts what follows its own first copy, that is
// the last 8 bytes of the head and the payload, so a 100-byte payload gives 108 and a chunk of 112
// bytes. It is cut to 16 bits, so a payload must stay at or below 65527 bytes to be described
// truly.
std::string Chunk(char type, const std::string& payload, uint8_t flags = 0x0C, char frame = '$') {
  std::string c(1, frame);
  c += type;
  c += Le16(static_cast<uint16_t>(payload.size() + 8));
  c += std::string(5, '\0');
  c += static_cast<char>(flags);
  c += Le16(static_cast<uint16_t>(payload.size() + 8));
  return c + payload;
}

// A Header Object of the given total size (with one filler object) and the 50-byte Data
// Object head behind it.
std::string AsfHeader(size_t objectSize) {
  // The filler covers the whole object first, then the GUID and the size are written over its
  // first 24 bytes, so objectSize must be at least 24. The result is 50 bytes longer than
  // objectSize: 700 gives 750 bytes.
  std::string h(objectSize, '\x11');
  for (size_t i = 0; i < 16; ++i) h[i] = static_cast<char>(AsfHeaderObjectGuid[i]);
  // The size is a 64-bit little-endian number at offset 16: 700 is 0x2BC, stored as BC 02 and six
  // zero bytes. Tests that spoil the size write to these same offsets.
  for (int i = 0; i < 8; ++i) h[16 + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(objectSize) >> (8 * i));
  std::string data(50, '\0');
  for (size_t i = 0; i < 16; ++i) data[i] = static_cast<char>(AsfDataObjectGuid[i]);
  // The last two bytes of the 50 are the reserved field of the Data Object, which ASF sets to 01
  // 01. The size and the packet count before it stay zero.
  data[48] = 1;
  data[49] = 1;
  return h + data;
}

// One parameter object is changed step by step, so a later check also depends on the fields set
// before it. HeaderOnlyDone chooses the form: off gives the HTTP/1.1 request for the header, on
// gives the HTTP/1.0 request that starts the play and names the streams.
TEST(WmMmshRequest, FirstAndSecondRequestLines) {
  TMmshRequestParams p;
  p.SourceURL = "mms://host/a b.wmv";
  p.UrlHost = "host";
  p.UrlPath = "/a b.wmv";
  const std::string first = JoinRequestLines(BuildMmshRequestLines(p));
  EXPECT_EQ(first,
            "GET /a%20b.wmv HTTP/1.1\r\nAccept: */*\r\nUser-Agent: NSPlayer/9.0.0.2980\r\nHost: host\r\n"
            "X-Accept-Authentication: NTLM, Digest, Basic\r\n"
            "Pragma: xClientGUID={8F388341-8799-4998-A806-B791097C9337}\r\n"
            "Pragma: version11-enabled=1\r\nPragma: no-cache,rate=1.000000,stream-time=0\r\n"
            "Pragma: packet-pair-experiment=1\r\nPragma: pipeline-experiment=1\r\n"
            "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm\r\n"
            "Accept-Language: zh-CN, *;q=0.1\r\n\r\n");

  p.HeaderOnlyDone = true;
  p.HaveSegment = true;
  // The start position reaches the request only because HaveSegment is set as well; it then stands
  // in stream-time.
  p.SegStart = 123456;
  p.AudioQuan = 1;
  p.VideoQuan = 1;
  p.Referer = "http://page/";
  const std::vector<std::string> second = BuildMmshRequestLines(p);
  // One audio and one video stream make a switch count of 2 and the entries for streams 1 and 2. A
  // space follows each entry, the last one too, so the line ends in a space. The referrer goes
  // right behind Host and moves the lines after it down by one.
  const std::vector<std::string> want = {"GET /a%20b.wmv HTTP/1.0",
                                         "Accept: */*",
                                         "User-Agent: NSPlayer/9.0.0.2980",
                                         "Host: host",
                                         "Referer: http://page/",
                                         "X-Accept-Authentication: NTLM, Digest, Basic",
                                         "Pragma: xClientGUID={8F388341-8799-4998-A806-B791097C9337}",
                                         "Pragma: no-cache,rate=1.000000,stream-time=123456",
                                         "Pragma: xPlayStrm=1",
                                         "Pragma: stream-switch-count=2",
                                         "Pragma: stream-switch-entry=ffff:1:0 ffff:2:0 ",
                                         "Accept-Language: zh-CN, *;q=0.1"};
  EXPECT_EQ(second, want);

  // Through the proxy the request line carries the whole address, with the mms scheme turned into
  // http and the space of the path still escaped.
  p.UseProxy = true;
  p.HeaderOnlyDone = false;
  EXPECT_EQ(BuildMmshRequestLines(p)[0], "GET http://host/a%20b.wmv HTTP/1.1");
  p.SourceURL = "mms://u:pw@host/a b.wmv";  // the proxy never gets the login
  EXPECT_EQ(BuildMmshRequestLines(p)[0], "GET http://host/a%20b.wmv HTTP/1.1");
  // SegStart still holds 123456 here, yet without HaveSegment the time goes back to 0. With no
  // streams the entry line stays in the request, with nothing behind its equals sign. The referrer
  // is still set, which is why these lines are found at 7 and 10.
  p.HaveSegment = false;
  p.HeaderOnlyDone = true;
  p.AudioQuan = p.VideoQuan = 0;
  const std::vector<std::string> none = BuildMmshRequestLines(p);
  EXPECT_EQ(none[7], "Pragma: no-cache,rate=1.000000,stream-time=0");
  EXPECT_EQ(none[10], "Pragma: stream-switch-entry=");
}

// Both request forms ask for "/" before a bare query and never send the fragment; Host names the
// port unless it is 80, also through the proxy, whose request names the whole address.
TEST(WmMmshRequest, TargetAndHostAsServersExpectThem) {
  // The port is compared by value, not as text: "0080" counts as 80 and is left out of Host. The
  // fragment is cut before the escaping, so "/a b.asf?x=1#f" asks for "/a%20b.asf?x=1".
  const struct {
    const char* source;
    const char* port;
    const char* path;
    bool proxy;
    const char* target;
    const char* host;
  } cases[] = {
      {"mms://h:8000?x=1", "8000", "?x=1", false, "/?x=1", "h:8000"},
      {"mms://h", "80", "", false, "/", "h"},
      {"mms://h:80/a#b", "80", "/a#b", false, "/a", "h"},
      {"mms://h:0080/a", "0080", "/a", false, "/a", "h"},
      {"mms://h:8080/a b.asf?x=1#f", "8080", "/a b.asf?x=1#f", false, "/a%20b.asf?x=1", "h:8080"},
      {"mms://me:p%40w@h:8000?x=1#f", "8000", "?x=1#f", true, "http://h:8000/?x=1", "h:8000"},
      {"mmsh://h", "80", "", true, "http://h/", "h"},
      {"http://h:81/a#f", "81", "/a#f", true, "http://h:81/a", "h:81"},
      // A "#" in a password is a part of the login, which the proxy never gets.
      {"mms://me:se#cret@h:8000/a#f", "8000", "/a#f", true, "http://h:8000/a", "h:8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TMmshRequestParams p;
    p.SourceURL = c.source;
    p.UrlHost = "h";
    p.UrlPort = c.port;
    p.UrlPath = c.path;
    p.UseProxy = c.proxy;
    // The target and the host must not depend on the form; only the HTTP version does. No referrer
    // is set, but Host stands before it anyway, so index 3 holds in both forms.
    for (const bool second : {false, true}) {
      p.HeaderOnlyDone = second;
      const std::vector<std::string> l = BuildMmshRequestLines(p);
      EXPECT_EQ(l[0], std::string("GET ") + c.target + (second ? " HTTP/1.0" : " HTTP/1.1"));
      EXPECT_EQ(l[3], std::string("Host: ") + c.host);
    }
    // The plain request takes its version from HeaderOnlyDone too. The loop above leaves that set,
    // hence HTTP/1.0 here, while a request from fresh parameters says HTTP/1.1.
    const std::vector<std::string> plain = BuildPlainStreamRequestLines(p);
    EXPECT_EQ(plain[0], std::string("GET ") + c.target + " HTTP/1.0");
    EXPECT_EQ(plain[5], std::string("Host: ") + c.host);
  }
}

// Control bytes of the address (path, host, the proxy's whole address) and of the referrer go as
// "%XX": each request is its lines and one blank line, whatever the task holds.
TEST(WmMmshRequest, ControlBytesOfTheAddressAndReferrerGoAsEscapes) {
  TMmshRequestParams p;
  // The line breaks would end the request line and start a second request if they went out as they
  // are. The tab in the host and the 0x7F at the end test the other control bytes, outside the CR
  // and LF pair.
  p.SourceURL = "mms://h\t:8000/a\r\n\r\nGET /x HTTP/1.0\x7F";
  p.UrlHost = "h\t";
  p.UrlPort = "8000";
  p.UrlPath = "/a\r\n\r\nGET /x HTTP/1.0\x7F";
  p.Referer = "http://page/\nX-Evil: 1";
  for (const bool proxy : {false, true}) {
    p.UseProxy = proxy;
    SCOPED_TRACE(proxy ? "through the proxy" : "direct");
    for (const bool plain : {false, true}) {
      const std::vector<std::string> l = plain ? BuildPlainStreamRequestLines(p) : BuildMmshRequestLines(p);
      const std::string target = std::string(proxy ? "http://h%09:8000" : "") + "/a%0D%0A%0D%0AGET%20/x%20HTTP/1.0%7F";
      EXPECT_EQ(l[0], "GET " + target + " HTTP/1.1");
      EXPECT_EQ(l[plain ? 5 : 3], "Host: h%09:8000");
      if (!plain) {
        // In the referrer only the control byte is escaped: the space behind the colon stays,
        // while a space in the path becomes "%20".
        EXPECT_EQ(l[4], "Referer: http://page/%0AX-Evil: 1");
      }
      const std::string joined = JoinRequestLines(l);
      size_t breaks = 0;
      for (size_t at = joined.find('\n'); at != std::string::npos; at = joined.find('\n', at + 1)) ++breaks;
      // Joining ends each line with one break and adds one for the blank line, so a request of 12
      // lines has 13. One more would mean that a break came through from the address or the
      // referrer.
      EXPECT_EQ(breaks, l.size() + 1);
      for (const std::string& line : l) {
        // The lines are checked before joining, when they carry no line ends of their own, so no
        // control byte is allowed at all. The cast matters where char is signed: a byte of 0x80 or
        // above would be negative and count as below 0x20.
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
      }
    }
  }
}

// The address decides by scheme, host and port together: the scheme is read in any case, but mms
// on an accepted port is refused, and so is http on a port outside the accepted ones. The path
// plays no part and may be absent.
TEST(WmMmshRequest, LoopbackPlayersGetThePlainRequest) {
  struct Case {
    const char* Url;
    bool Plain;
  };
  const Case cases[] = {{"http://127.0.0.1:18988/x", true}, {"http://127.0.0.1:8902", true},
                        {"http://127.0.0.1:8901/a", true},  {"HTTP://127.0.0.1:8902/", true},
                        {"http://127.0.0.1:8903/", false},  {"mms://127.0.0.1:8902/", false}};
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackPlayerUrl(c.Url), c.Plain) << c.Url;
  TMmshRequestParams p;
  // UrlPort is left at its default, and Host then names the address without a port.
  p.UrlHost = "127.0.0.1";
  p.UrlPath = "/";
  const std::vector<std::string> l = BuildPlainStreamRequestLines(p);
  EXPECT_EQ(l, (std::vector<std::string>{"GET / HTTP/1.1", "Accept: */*",
                                         "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)",
                                         "Connection: Keep-Alive", "Pragma: no-cache", "Host: 127.0.0.1",
                                         "Accept-Language: zh-CN, *;q=0.1"}));
}

// Each row is a complete head and the full set of flags expected from it, so a header line that
// sets a flag it should not is caught as well.
TEST(WmMmshReply, HeadLines) {
  struct Case {
    const char* Name;
    std::string Head;
    bool Ok, Broadcast, AcceptRanges, Icy, HaveLength, BadLength;
    int64_t Length;
  };
  // Some rows show flags that are independent of each other. The "icy 404" line sets its own flag
  // while the 200 status stays good, and a 404 status is still a complete head. A length may have
  // spaces around it, but "5k" gives BadContentLength and no length, not 5.
  const Case cases[] = {
      {"plain 200", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", true, false, false, false, false, false, 0},
      {"broadcast", "HTTP/1.0 200 OK\r\nPragma: features=\"broadcast\"\r\n\r\n", true, true, false, false, false,
       false, 0},
      {"broadcast with playlist is not live", "HTTP/1.0 200 OK\r\nPragma: features=\"broadcast,playlist\"\r\n\r\n",
       true, false, false, false, false, false, 0},
      {"accept-ranges any case", "HTTP/1.1 200 OK\r\nACCEPT-Ranges: bytes\r\n\r\n", true, false, true, false, false,
       false, 0},
      {"icy 404", "HTTP/1.0 200 OK\r\n  icy 404 Resource Not Found\r\n\r\n", true, false, false, true, false, false,
       0},
      {"content length", "HTTP/1.0 200 OK\r\nContent-Length:  5000 \r\n\r\n", true, false, false, false, true, false,
       5000},
      {"content length not a number", "HTTP/1.0 200 OK\r\ncontent-length: 5k\r\n\r\n", true, false, false, false,
       false, true, 0},
      {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", false, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The bytes behind the head make sure that BodyOffset marks the end of the blank line and not
    // simply the end of the buffer.
    const std::string bytes = c.Head + "BODY";
    const TMmshReplyHead h = ReadMmshReplyHead(U(bytes), bytes.size());
    ASSERT_TRUE(h.Complete);
    EXPECT_EQ(h.BodyOffset, c.Head.size());
    EXPECT_EQ(h.StatusOk, c.Ok);
    EXPECT_EQ(h.Broadcast, c.Broadcast);
    EXPECT_EQ(h.AcceptRanges, c.AcceptRanges);
    EXPECT_EQ(h.Icy404, c.Icy);
    EXPECT_EQ(h.HaveContentLength, c.HaveLength);
    EXPECT_EQ(h.BadContentLength, c.BadLength);
    EXPECT_EQ(h.ContentLength, c.Length);
    // Any cut before the empty line's end asks for more.
    for (size_t cut = 0; cut < c.Head.size(); ++cut) EXPECT_FALSE(ReadMmshReplyHead(U(bytes), cut).Complete) << cut;
  }
  // With no blank line in sight a reader would wait for more without end. Past the cap the head is
  // reported as too long instead, and still as not complete, so a caller has to look at both
  // flags.
  const std::string endless(MmshReplyHeadCap + 10, 'a');
  const TMmshReplyHead h = ReadMmshReplyHead(U(endless), endless.size());
  EXPECT_FALSE(h.Complete);
  EXPECT_TRUE(h.TooLong);
}

// The same 750 bytes of header must come out whatever the wrapping. Consumed counts the wrapping
// too: 762 bytes for one chunk, 786 for three, 775 with the 13-byte metadata chunk in front, and
// 750 for a plain stream.
TEST(WmMmshHeader, ChunkFormsAndEveryCut) {
  const std::string hdr = AsfHeader(700);
  const std::string data = Chunk('D', std::string(100, '\x82'), 0);
  struct Case {
    const char* Name;
    std::string Bytes;
    size_t Consumed;
    bool Plain;
  };
  const std::string one = Chunk('H', hdr, 0x0C);
  // The flags mark the place of a piece: 0x04 the first, 0x08 the last, 0x00 one between them, and
  // 0x0C both first and last. The cuts at 300 and 600 fall inside the Header Object, so a piece
  // alone does not hold it, and the last piece has 150 bytes.
  const std::string three = Chunk('H', hdr.substr(0, 300), 0x04) + Chunk('H', hdr.substr(300, 300), 0x00) +
                            Chunk('H', hdr.substr(600), 0x08);
  const std::string withMeta = Chunk('M', "x") + one;
  const Case cases[] = {
      {"one chunk", one + data, one.size(), false},
      {"three chunks", three + data, three.size(), false},
      {"a chunk before the header", withMeta + data, withMeta.size(), false},
      {"high-bit frame byte", Chunk('H', hdr, 0x0C, '\xA4') + data, one.size(), false},
      {"plain stream", hdr + std::string(30, '\x82'), hdr.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMmshHeader x = ExtractMmshHeader(U(c.Bytes), c.Bytes.size());
    ASSERT_EQ(x.Status, TMmshHeaderStatus::Complete);
    EXPECT_EQ(x.Bytes, hdr);
    EXPECT_EQ(x.Consumed, c.Consumed);
    EXPECT_EQ(x.Plain, c.Plain);
    // Consumed is therefore the smallest count that completes the header. The cuts include the
    // empty buffer and the borders between chunks, where what has come so far looks whole.
    for (size_t cut = 0; cut < c.Consumed; ++cut)
      ASSERT_EQ(ExtractMmshHeader(U(c.Bytes), cut).Status, TMmshHeaderStatus::NeedMore) << cut;
  }
  struct Bad {
    const char* Name;
    std::string Bytes;
  };
  std::string tiny = AsfHeader(700);
  // Both low bytes are needed: 700 has 2 in its second byte, and leaving that would make the size
  // 522, which is large enough for the object's own head.
  tiny[16] = 10;  // object size below its own head
  tiny[17] = 0;
  std::string huge = AsfHeader(700);
  huge[22] = 1;   // 2^48 bytes
  // These must fail at once and not ask for more: a size of 2^48 would keep the reader waiting for
  // bytes that do not come, and six bytes of text are already enough to refuse.
  const Bad bad[] = {
      {"text", "<html>"},
      {"header chunk without the header object", Chunk('H', std::string(700, 'x'))},
      {"object size too small", Chunk('H', tiny)},
      {"object size past the cap", Chunk('H', huge)},
      {"plain object size past the cap", huge},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.Name);
    EXPECT_EQ(ExtractMmshHeader(U(b.Bytes), b.Bytes.size()).Status, TMmshHeaderStatus::Invalid);
  }
}

// The packet size of 100 is given to the reader because a bare packet has no length of its own.
// BodyLen is filled for Data and Raw; the other kinds report 0 even when their chunk has a
// payload.
TEST(WmMmshChunks, KindsAndCuts) {
  const std::string pkt = "\x82" + std::string(2, '\0') + std::string(97, '\x05');
  struct Case {
    const char* Name;
    std::string Bytes;
    TMmshNext Next;
    TMmshChunkKind Kind;
    size_t BodyLen;
  };
  // A chunk of type C is reported as Header, like type H, and a type the reader does not know is
  // skipped rather than refused. A data chunk with no payload is skipped too, so an empty packet
  // does not reach the writer of data.
  const Case cases[] = {
      {"data", Chunk('D', pkt, 0), TMmshNext::Chunk, TMmshChunkKind::Data, 100},
      {"data with high-bit frame", Chunk('D', pkt, 0, '\xA4'), TMmshNext::Chunk, TMmshChunkKind::Data, 100},
      {"data without body", Chunk('D', "", 0), TMmshNext::Chunk, TMmshChunkKind::Skip, 0},
      {"end", Chunk('E', "", 0) + "junk", TMmshNext::Chunk, TMmshChunkKind::End, 0},
      {"header", Chunk('H', "abc"), TMmshNext::Chunk, TMmshChunkKind::Header, 0},
      {"change", Chunk('C', ""), TMmshNext::Chunk, TMmshChunkKind::Header, 0},
      {"metadata", Chunk('M', "title"), TMmshNext::Chunk, TMmshChunkKind::Skip, 0},
      {"pair", Chunk('P', "pp"), TMmshNext::Chunk, TMmshChunkKind::Skip, 0},
      {"unknown", Chunk('Q', "?"), TMmshNext::Chunk, TMmshChunkKind::Skip, 0},
      {"bare packet", pkt + "rest", TMmshNext::Chunk, TMmshChunkKind::Raw, 100},
      {"bare packet cut", pkt.substr(0, 50), TMmshNext::NeedMore, TMmshChunkKind::Skip, 0},
      {"garbage", "GET /", TMmshNext::Invalid, TMmshChunkKind::Skip, 0},
      {"wrong packet start", "\x82\x01\x00" + std::string(97, 'x'), TMmshNext::Invalid, TMmshChunkKind::Skip, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMmshChunk chunk;
    const TMmshNext next = NextMmshChunk(U(c.Bytes), c.Bytes.size(), 100, chunk);
    ASSERT_EQ(next, c.Next);
    // Without a chunk there is nothing to compare, so the Kind in the NeedMore and Invalid rows is
    // only a placeholder.
    if (next != TMmshNext::Chunk) continue;
    EXPECT_EQ(chunk.Kind, c.Kind);
    EXPECT_EQ(chunk.BodyLen, c.BodyLen);
    if (c.Kind == TMmshChunkKind::Data) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.Body), chunk.BodyLen), pkt);
    }
    if (c.Kind != TMmshChunkKind::End) {
      // The cuts below tie Size to what the reader needs: if it were larger than that, the cut
      // just under it would already be taken as a chunk and the check would fail.
      EXPECT_LE(chunk.Size, c.Bytes.size());
      // A chunk cut anywhere is not taken yet.
      for (size_t cut = 1; cut < chunk.Size; ++cut) {
        TMmshChunk part;
        ASSERT_EQ(NextMmshChunk(U(c.Bytes), cut, 100, part), TMmshNext::NeedMore) << cut;
      }
    }
  }
  TMmshChunk c;
  const std::string raw = "\x82" + std::string(10, '\0');
  // With a packet size of 0 the end of a bare packet cannot be known, so even a good packet start
  // is refused instead of waiting.
  EXPECT_EQ(NextMmshChunk(U(raw), raw.size(), 0, c), TMmshNext::Invalid);
}

// The start of a raw ASF source: reply head skipped, header taken in full, every cut asks for
// more.
TEST(WmMmshRawSource, StartFormsAndEveryCut) {
  const std::string hdr = AsfHeader(700);
  // 70000 is 0x11170, whose low 16 bits are 4464, so a reader that used only those would end the
  // header far too early.
  const std::string big = AsfHeader(70000);  // read whole, not by its low 16 bits
  // The length is given because the literal has zero bytes in it, and the string would otherwise
  // end at the first of them.
  const std::string packet = std::string("\x82\x00\x00", 3) + std::string(97, '\0');
  const std::string head = "HTTP/1.0 200 OK\r\nServer: player\r\n\r\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    size_t Consumed;
    const std::string* Header;
  };
  // The rows point to the expected header instead of holding a copy, so hdr and big have to
  // outlive the table. The 19 is the length of the short status line with its blank line, and the
  // 12 is the chunk head.
  const Case cases[] = {
      {"plain", hdr + packet, hdr.size(), &hdr},
      {"reply head first", head + hdr + packet, head.size() + hdr.size(), &hdr},
      {"lower-case status line", "http/1.1 200 OK\r\n\r\n" + hdr, 19 + hdr.size(), &hdr},
      {"behind a data chunk head", Chunk('D', hdr), 12 + hdr.size(), &hdr},
      {"in a header chunk", Chunk('H', hdr) + packet, 12 + hdr.size(), &hdr},
      {"70,000-byte header object", big + packet, big.size(), &big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawAsfStart r = ReadRawAsfStart(U(c.Bytes), c.Bytes.size());
    ASSERT_EQ(r.Status, TRawAsfStatus::Header);
    EXPECT_EQ(r.Consumed, c.Consumed);
    EXPECT_EQ(r.Header, *c.Header);
    // The short inputs are cut at every byte. The large one would be read again some 70,000 times,
    // so it is cut every 997 bytes, which makes 71 cuts.
    for (size_t cut = 0; cut < c.Consumed; cut += (c.Consumed > 2000 ? 997 : 1))
      ASSERT_EQ(ReadRawAsfStart(U(c.Bytes), cut).Status, TRawAsfStatus::NeedMore) << cut;
  }
  std::string huge = AsfHeader(700);
  huge[22] = 1;  // 2^48 bytes
  struct Other {
    const char* Name;
    std::string Bytes;
    TRawAsfStatus Status;
  };
  // The status tells why a start is refused. Invalid is for a known beginning that cannot be used,
  // NotAsf for bytes of no known form. A packet in front decides at once, even though a whole
  // header follows it, and RealMedia is also found behind a reply head.
  const Other others[] = {
      {"a packet before any header", packet + hdr, TRawAsfStatus::PacketFirst},
      {"RealMedia", ".RMF" + std::string(20, '\0'), TRawAsfStatus::RealMedia},
      {"RealMedia behind a reply head", head + ".RMF" + std::string(20, '\0'), TRawAsfStatus::RealMedia},
      {"text", "<html><body>not a stream</body></html>", TRawAsfStatus::NotAsf},
      {"reply head without its end past the cap", "HTTP/1.0 200 OK\r\n" + std::string(70000, 'x'),
       TRawAsfStatus::Invalid},
      {"header object size past the cap", huge, TRawAsfStatus::Invalid},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.Name);
    EXPECT_EQ(ReadRawAsfStart(U(o.Bytes), o.Bytes.size()).Status, o.Status);
  }
  EXPECT_TRUE(BeginsWithAsfHeader(U(hdr), hdr.size()));
  // The object's GUID takes 16 bytes, so 15 of them are not yet a match.
  EXPECT_FALSE(BeginsWithAsfHeader(U(hdr), 15));
  EXPECT_FALSE(BeginsWithAsfHeader(U(packet), packet.size()));
}

}  // namespace
