// The RTMP library's view of a connection's messages: the FLV they make, and the chunks that
// cannot come from a server in step with the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "makerlibs/brenthaze/chunk_check.h"
#include "makerlibs/brenthaze/flv_messages.h"
#include "makerlibs/brenthaze/flv_tags.h"
#include "flv_bytes.h"
#include "makerlibs/brenthaze/message_reader.h"
#include "test_env.h"

namespace {

using brenthaze::ChunkFacts;
using brenthaze::FlvFromMessages;
using brenthaze::MessageReader;

using sqtest::kFlvHeaderBytes;
std::string Tag(uint8_t type, uint32_t stamp, const std::string& body, bool trailer = true) {
  return sqtest::FlvTagBytes(type, stamp, body, trailer);
}

TEST(BrenthazeMessages, MessagesMakeTheFlvStream) {
  FlvFromMessages flv;
  std::string out;
  const std::string meta = std::string("\x02\x00\x0AonMetaData", 13);
  ASSERT_TRUE(flv.Take(18, 0, meta, 5, out));
  EXPECT_EQ(out, kFlvHeaderBytes + Tag(18, 0, meta));
  out.clear();
  // Audio without a frame, and video of five bytes or less (an end of sequence), make nothing.
  ASSERT_TRUE(flv.Take(8, 10, "\xAF", 5, out));
  ASSERT_TRUE(flv.Take(9, 10, std::string("\x17\x02\x00\x00\x00", 5), 5, out));
  ASSERT_TRUE(flv.Take(20, 10, "command", 5, out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(flv.Take(9, 0x01020304, "\x27\x01" "frame", 5, out));
  EXPECT_EQ(out, Tag(9, 0x01020304, "\x27\x01" "frame"));
}

TEST(BrenthazeMessages, HeaderNamesTheKindsOfTheFirstMessageAndTheMetadata) {
  for (const auto& [kinds, type, flags] : {std::tuple{0, 8, 4}, {0, 9, 1}, {1, 8, 5}, {4, 18, 4}, {0, 18, 0}}) {
    FlvFromMessages flv;
    std::string out;
    ASSERT_TRUE(flv.Take(uint8_t(type), 0, "\xAF\x01" "frame", uint8_t(kinds), out));
    EXPECT_EQ(int(out[4]), flags) << kinds << " " << type;
  }
}

// An aggregate message carries whole tags; they move to the message's stamp, keep their gaps,
// and get their size trailers as their heads make them (a missing last one added).
TEST(BrenthazeMessages, AggregateTagsMoveToTheMessagesStamp) {
  FlvFromMessages flv;
  std::string out;
  const std::string body = Tag(8, 500, "\xAF\x01" "a") + Tag(9, 520, "\x27\x01" "vv").substr(0, 11 + 4) + sqtest::BigEndian(7, 4) +
                           Tag(8, 540, "\xAF\x01" "c", false);
  ASSERT_TRUE(flv.Take(22, 2000, body, 0, out));
  EXPECT_EQ(out, kFlvHeaderBytes + Tag(8, 2000, "\xAF\x01" "a") + Tag(9, 2020, "\x27\x01" "vv") + Tag(8, 2040, "\xAF\x01" "c"));
  EXPECT_EQ(int(out[4]), 5);
  // Tags that run past the message: nothing of it is taken.
  out.clear();
  const std::string cut = Tag(8, 500, "\xAF\x01" "a") + Tag(9, 520, "\x27\x01" "vvvv").substr(0, 16);
  EXPECT_FALSE(flv.Take(22, 2000, cut, 0, out));
  EXPECT_EQ(out, "");
  // Fewer bytes than a tag head: nothing, and nothing wrong.
  EXPECT_TRUE(flv.Take(22, 2000, "tiny", 0, out));
  EXPECT_EQ(out, "");
}

TEST(BrenthazeMessages, ChunksOutOfStep) {
  const struct {
    const char* name;
    ChunkFacts c;
    bool inStep;
  } cases[] = {
      {"a full header opens a chunk stream", {0, false, false, 9, 1, 1}, true},
      {"a header with type and size opens one", {1, false, false, 20, 0, 1}, true},
      {"a continuation", {3, true, true, 9, 1, 1}, true},
      {"a new message with the last header's type", {3, true, false, 9, 1, 1}, true},
      {"a stamp-only header on an opened stream", {2, true, false, 8, 1, 1}, true},
      {"a command on stream 0", {0, false, false, 20, 0, 1}, true},
      {"a stamp-only header on a stream nothing opened", {2, false, false, 0, 0, 1}, false},
      {"no header on a stream nothing opened", {3, false, false, 0, 0, 1}, false},
      {"a full header over an open message", {0, true, true, 9, 1, 1}, false},
      {"a type header over an open message", {1, true, true, 9, 1, 1}, false},
      {"a stamp-only header over an open message", {2, true, true, 9, 1, 1}, false},
      {"an unknown type", {0, false, false, 7, 1, 1}, false},
      {"an unknown type, type header", {1, true, false, 23, 1, 1}, false},
      {"media on another stream", {0, false, false, 9, 5, 1}, false},
      {"an aggregate on another stream", {0, false, false, 22, 7, 1}, false},
      {"media on stream 0 (ffmpeg's server)", {0, false, false, 8, 0, 1}, true},
  };
  for (const auto& k : cases) EXPECT_EQ(brenthaze::ChunkOutOfStep(k.c) == nullptr, k.inStep) << k.name;

  EXPECT_TRUE(brenthaze::ChunkSizeInStep(4096, 128, false));
  EXPECT_TRUE(brenthaze::ChunkSizeInStep(4096, 4096, true));
  EXPECT_FALSE(brenthaze::ChunkSizeInStep(65536, 4096, true));  // an open message's buffer is no larger
  EXPECT_FALSE(brenthaze::ChunkSizeInStep(0, 128, false));
  EXPECT_FALSE(brenthaze::ChunkSizeInStep(-5, 128, false));
}

// AMF0 as commands and data carry it: a string, a number, null, an object.
std::string AmfString(const std::string& s) { return "\x02" + sqtest::BigEndian(uint32_t(s.size()), 2) + s; }
std::string AmfName(const std::string& s) { return sqtest::BigEndian(uint32_t(s.size()), 2) + s; }
const std::string kAmfNumber = std::string("\x00\x3f\xf0\x00\x00\x00\x00\x00\x00", 9);
const std::string kAmfEnd = std::string("\x00\x00\x09", 3);

// Only whole AMF0 reaches the library's decoder: it loses what it decoded of a broken value, reads
// past a message in AMF3 and nests without a bound.
TEST(BrenthazeMessages, CommandsAndDataMustBeWholeAmf0) {
  const std::string object = "\x03" + AmfName("level") + AmfString("status") + AmfName("n") + kAmfNumber + kAmfEnd;
  const std::string command = AmfString("onStatus") + kAmfNumber + std::string("\x05", 1) + object;
  std::string deep = AmfString("x");
  for (int i = 0; i < brenthaze::kMaxAmfDepth + 2; ++i) deep += i == 0 ? "\x03" : AmfName("o") + "\x03";
  const std::string meta = AmfString("onMetaData") + "\x08" + sqtest::BigEndian(1, 4) + AmfName("duration") + kAmfNumber + kAmfEnd;
  const struct {
    const char* name;
    uint8_t type;
    std::string body;
    bool inStep;
  } cases[] = {
      {"a command", 20, command, true},
      {"a command cut in its object", 20, command.substr(0, command.size() - 5), false},
      {"a command without a name (the library takes it for nothing)", 20, kAmfNumber + "\x03", true},
      {"objects nested past the bound", 20, deep, false},
      {"an AMF3 value", 20, AmfString("_result") + kAmfNumber + "\x11\x0a\x0b\x01", false},
      {"a reference", 20, AmfString("_result") + std::string("\x07\x00\x01", 3), false},
      {"a strict array longer than the message", 20, AmfString("a") + "\x0a" + sqtest::BigEndian(5, 4) + kAmfNumber, false},
      {"a strict array", 20, AmfString("a") + "\x0a" + sqtest::BigEndian(2, 4) + kAmfNumber + kAmfNumber, true},
      {"a long string past the end", 20, AmfString("a") + "\x0c" + sqtest::BigEndian(0xFFFFFFF0u, 4) + "x", false},
      {"metadata", 18, meta, true},
      {"metadata cut in a number", 18, meta.substr(0, meta.size() - 6), false},
      {"a command in AMF3 framing", 17, std::string(1, '\0') + command, true},
      {"AMF3 framing without a command", 17, std::string(1, '\0'), false},
      {"an aggregate with whole data", 22, Tag(18, 0, meta) + Tag(9, 0, "\x17\x01" "frame"), true},
      {"an aggregate with broken data", 22, Tag(18, 0, meta.substr(0, 20)) + Tag(9, 0, "\x17\x01" "frame"), false},
      {"video", 9, "\x03\x03\x03", true},
  };
  for (const auto& c : cases) EXPECT_EQ(brenthaze::MessageBodyInStep(c.type, c.body), c.inStep) << c.name;
}

// What the reader made of a server's bytes after the play started (written to a socket before the
// reads): the FLV tags of its messages and how it stopped.
struct Read {
  std::vector<brenthaze::FlvItem> Tags;
  std::string Flv;
  MessageReader::Outcome End = MessageReader::Outcome::Ended;
  uint64_t Chunks = 0;
};
Read ReadServer(const std::string& server) {
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  Read got;
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int size = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  EXPECT_EQ(write(fds[1], server.data(), server.size()), ssize_t(server.size()));
  shutdown(fds[1], SHUT_WR);
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  r->m_sb.sb_socket = fds[0];
  r->m_stream_id = 1;
  r->m_bPlaying = 1;
  {
    MessageReader reader(r);
    FlvFromMessages flv;
    while ((got.End = reader.Next()) == MessageReader::Outcome::Message) {
      const RTMPPacket& m = reader.Message();
      EXPECT_TRUE(flv.Take(m.m_packetType, m.m_nTimeStamp, std::string_view(m.m_body, m.m_nBodySize), 0, got.Flv));
    }
    got.Chunks = got.End == MessageReader::Outcome::OutOfStep ? reader.OutOfStepChunk() : reader.LastChunk();
  }
  RTMP_Close(r);
  RTMP_Free(r);
  close(fds[1]);
  return got;
}

const std::string& NginxPlay() {
  static const std::string bytes = sqtest::ReadFile(std::string(SQ_FIXTURE_DIR) + "/rtmp/nginx_vod_play.bin");
  return bytes;
}

// nginx's play of a clip, cut short in a message: its metadata and frames make an FLV stream, and
// the message the cut left open is freed with the session (the leak check sees to it).
TEST(BrenthazeMessages, ReaderTakesAServersPlay) {
  ASSERT_GT(NginxPlay().size(), 30000u);
  const Read got = ReadServer(NginxPlay());
  EXPECT_EQ(got.End, MessageReader::Outcome::Ended);
  brenthaze::FlvTagReader tags;
  tags.Feed(got.Flv);
  brenthaze::FlvItem item;
  int script = 0, video = 0, audio = 0;
  EXPECT_EQ(tags.Next(item), brenthaze::FlvTagReader::Event::Header);
  for (brenthaze::FlvTagReader::Event e; (e = tags.Next(item)) == brenthaze::FlvTagReader::Event::Tag;) {
    script += item.Type == 18;
    video += item.Type == 9;
    audio += item.Type == 8;
  }
  EXPECT_EQ(tags.Pending(), 0u);
  EXPECT_EQ(script, 1);
  EXPECT_GT(video, 10);
  EXPECT_GT(audio, 10);
}

// Bytes of junk in the play put the chunk reader out of step: it stops there, with no message
// taken from the junk's chunks but the few before it was found, and everything it held freed.
TEST(BrenthazeMessages, ReaderStopsWhereJunkPutsTheChunksOutOfStep) {
  const std::string clean = NginxPlay().substr(0, 30000);
  const Read whole = ReadServer(clean);
  int outOfStep = 0;
  for (size_t at = 3000; at < clean.size(); at += 997) {
    SCOPED_TRACE(at);
    std::string junk;
    for (size_t i = 0; i < 4096; ++i) junk += char((at * 7919 + i * 104729 + (i >> 3) * 31) & 0xFF);
    const Read got = ReadServer(clean.substr(0, at) + junk + clean.substr(at));
    outOfStep += got.End == MessageReader::Outcome::OutOfStep;
    // The tags before the junk's are the clean play's.
    const size_t common = std::min(got.Flv.size(), whole.Flv.size());
    size_t same = 0;
    while (same < common && got.Flv[same] == whole.Flv[same]) ++same;
    EXPECT_GT(same, 0u);
  }
  EXPECT_GT(outOfStep, 20);
}

}  // namespace
