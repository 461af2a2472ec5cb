// The RealMedia file: header bytes as a recording writes them, the readers' bounds, the header
// fix-up on an open file, the final header values, index chunks and the packet-size list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/big_endian.h"
#include "platform/file_stream.h"
#include "stream/real/rm_file.h"
#include "stream/real/rm_header_fixup.h"
#include "test_env.h"

namespace {

// Turns pairs of hex digits into raw bytes, so expected file bytes can be written in readable
// groups. At a space, --i and the loop's i += 2 together move on by one character: in "0001 02"
// the pairs are read at 0, 2 and, after the space at 4, at 5. Spaces may stand only between pairs;
// a single digit left at the end is dropped.
std::string Hex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Builds a stream whose numbers are fixed, so the tests can compare exact header bytes.
// TypeSpecificLen is set from the data and has to agree with it. No stream number is given here,
// so the number 1 read back for a second stream comes from its place in the list.
TRealStreamInfo Stream(const std::string& name, const std::string& mime, const std::string& ts) {
  TRealStreamInfo s;
  s.StreamName = name;
  s.MimeType = mime;
  s.TypeSpecificData = ts;
  s.TypeSpecificLen = static_cast<int32_t>(ts.size());
  s.MaxBitRate = 64100;
  s.AvgBitRate = 64000;
  s.MaxPacketSize = 600;
  s.AvgPacketSize = 278;
  s.Preroll = 1000;
  s.Duration = 4005;
  return s;
}

TEST(RealFile, HeaderBytes) {
  TRealPresentation p;
  p.Title = "T";
  p.Copyright = "C";
  p.Streams.push_back(Stream("a", "audio/x", std::string("\x01\x02", 2)));
  // The sizes count each chunk's own id and size field. CONT is 18 bytes plus "T" and "C", so
  // 0x14; MDPR is 46 + 1 + 7 + 2 = 56, so 0x38. The 42 zero bytes of PROP are room for values that
  // are known only later and are filled in by FixRealMediaHeader.
  const std::string expected = std::string(".RMF") + Hex("00000012 0000 00000000 00000000") + "CONT" +
                               Hex("00000014 0000 0001") + "T" + Hex("0000 0001") + "C" + Hex("0000") + "PROP" +
                               Hex("00000032") + std::string(42, '\0') + "MDPR" +
                               Hex("00000038 0000 0000 0000FA64 0000FA00 00000258 00000116 00000000 000003E8 00000FA5 01") +
                               "a" + Hex("07") + "audio/x" + Hex("00000002 0102") + "DATA" +
                               Hex("00000012 0000 00000000 00000000");
  EXPECT_EQ(BuildRealHeader(p), expected);
  EXPECT_EQ(RealHeaderLength(p), static_cast<int64_t>(expected.size()));
  // The data offset points at the DATA chunk itself, not at the first packet, so it lies 18 bytes
  // (that chunk's head) before the end of the header.
  EXPECT_EQ(RealDataOffset(p), static_cast<int64_t>(expected.size()) - 18);

  // Empty texts: CONT of 18 bytes, MDPR of 46 + type-specific bytes.
  TRealPresentation bare;
  bare.Streams.push_back(Stream("", "", "xyz"));
  EXPECT_EQ(RealContSize(bare), 18);
  EXPECT_EQ(RealMdprSize(bare.Streams[0]), 49);
  // Texts are cut to what their length fields hold.
  TRealPresentation longText;
  longText.Title = std::string(70000, 't');
  longText.Streams.push_back(Stream(std::string(300, 'n'), "m", ""));
  // The title's length field has 16 bits, so 70000 characters are cut to 65535.
  EXPECT_EQ(RealContSize(longText), 18 + 65535);
  // The stream name has a one-byte length, so 300 characters become 255; the last 1 is the MIME
  // type "m".
  EXPECT_EQ(RealMdprSize(longText.Streams[0]), 46 + 255 + 1);
  // The computed length has to follow the same cuts as the written bytes, because offsets into the
  // file are taken from it.
  EXPECT_EQ(static_cast<int64_t>(BuildRealHeader(longText).size()), RealHeaderLength(longText));
  // The same presentation gives the same header every time (a retry writes what the first did).
  EXPECT_EQ(BuildRealHeader(p), BuildRealHeader(p));
  // Once the header is marked as written, OpaqueLen holds the count of type-specific bytes, here
  // the two bytes of "\x01\x02".
  MarkRealHeaderWritten(p);
  EXPECT_EQ(p.Streams[0].OpaqueLen, 2);
}

TEST(RealFile, ReadersStayInsideTheBytes) {
  TRealPresentation p;
  p.Title = "Title";
  p.Author = "Au";
  p.Streams.push_back(Stream("Audio", "audio/x-pn-realaudio", std::string(73, 'a')));
  p.Streams.push_back(Stream("Video", "video/x-pn-realvideo", std::string(34, 'v')));
  const std::string h = BuildRealHeader(p);
  TRealFileHeader r;
  ASSERT_EQ(ReadRealFileHeader(BytesOf(h), h.size(), r), TRealRead::Ok);
  EXPECT_EQ(r.Title, "Title");
  EXPECT_EQ(r.Author, "Au");
  ASSERT_EQ(r.Streams.size(), 2u);
  EXPECT_EQ(r.Streams[1].StreamNumber, 1);
  EXPECT_EQ(r.Streams[1].Mime, "video/x-pn-realvideo");
  EXPECT_EQ(r.Streams[0].TypeSpecific, std::string(73, 'a'));
  EXPECT_EQ(r.Streams[0].Duration, 4005u);
  EXPECT_EQ(r.DataChunkAt, RealDataOffset(p));
  // Every shorter prefix, even an empty one, must ask for more and not be called invalid, so a
  // caller can try again as bytes arrive.
  for (size_t n = 0; n < h.size(); ++n) EXPECT_EQ(ReadRealFileHeader(BytesOf(h), n, r), TRealRead::NeedMore) << n;

  // Start of the first MDPR chunk: the 18 bytes of .RMF, then CONT, then the 50 bytes of PROP.
  // Within it the name's length byte is at 40, after id, size, version, stream number and seven
  // 32-bit values.
  const size_t mdpr = 18 + RealContSize(p) + 50;
  struct Case {
    const char* Name;
    size_t At;
    std::string Bytes;
  };
  // Each case overwrites one field in place. The longest offset steps over the name length,
  // "Audio", the MIME length and the 20 characters of the MIME type to reach the 32-bit length of
  // the type-specific data.
  const Case cases[] = {
      {"not a RealMedia file", 0, "RIFF"},
      {"a chunk below 8 bytes", 18 + 4, Hex("00000007")},
      {"a name longer than its chunk", mdpr + 40, Hex("FF")},
      {"type-specific data longer than the chunk", mdpr + 40 + 1 + 5 + 1 + 20, Hex("7FFFFFFF")},
      {"a title longer than CONT", 18 + 10, Hex("FFFF")},
  };
  for (const Case& c : cases) {
    std::string bad = h;
    // The replaced range is as long as the new bytes, so the text keeps its full size and a wrong
    // field can't pass for a header that is still incomplete.
    bad.replace(c.At, c.Bytes.size(), c.Bytes);
    EXPECT_EQ(ReadRealFileHeader(BytesOf(bad), bad.size(), r), TRealRead::Invalid) << c.Name;
  }
  // A huge chunk size is refused, not waited for.
  std::string huge = h;
  huge.replace(18 + 4, 4, Hex("7FFFFFFF"));
  EXPECT_EQ(ReadRealFileHeader(BytesOf(huge), huge.size(), r), TRealRead::Invalid);

  TRealPacketHead ph;
  // A packet head has 12 bytes: version, length, stream, timestamp and two last bytes, of which
  // the second is the flags. The length counts the head too, so 290 means 278 bytes of payload.
  // The reader accepts the head without the payload being there.
  const std::string head = BuildRealPacketHead(290, 1, 34, 2);
  EXPECT_EQ(head, Hex("0000 0122 0001 00000022 00 02"));
  ASSERT_EQ(ReadRealPacketHead(BytesOf(head), head.size(), ph), TRealRead::Ok);
  EXPECT_EQ(ph.Length, 290);
  EXPECT_EQ(ph.Timestamp, 34u);
  EXPECT_EQ(ph.Flags, 2);
  EXPECT_EQ(ReadRealPacketHead(BytesOf(head), 11, ph), TRealRead::NeedMore);
  // All 12 bytes are present, but a length of 11 can't even cover the head, so the answer is
  // Invalid and not NeedMore.
  const std::string tiny = BuildRealPacketHead(11, 0, 0, 0);
  EXPECT_EQ(ReadRealPacketHead(BytesOf(tiny), tiny.size(), ph), TRealRead::Invalid);
}

TEST(RealFile, IndexChunksAndSideFiles) {
  // The arguments of a record are time, file offset and packet number, stored in 14 bytes behind a
  // two-byte version.
  const std::string records = BuildRealIndexRecord(0, 392, 1) + BuildRealIndexRecord(1000, 4000, 11);
  EXPECT_EQ(BuildRealIndexRecord(1000, 4000, 11), Hex("0000 000003E8 00000FA0 0000000B"));
  // The head takes 20 bytes, so two records give a size of 20 + 2 * 14 = 48, or 0x30. The last
  // argument is the offset of the next index chunk, 9000 or 0x2328.
  const std::string chunk = BuildRealIndexHead(2, 0, 9000) + records;
  EXPECT_EQ(chunk.substr(0, 20), std::string("INDX") + Hex("00000030 0000 00000002 0000 00002328"));
  TRealIndexChunk c;
  ASSERT_EQ(ReadRealIndexChunk(BytesOf(chunk), chunk.size(), c), TRealRead::Ok);
  ASSERT_EQ(c.Entries.size(), 2u);
  EXPECT_EQ(c.Entries[1].Offset, 4000u);
  EXPECT_EQ(c.NextIndex, 9000u);
  EXPECT_EQ(ReadRealIndexChunk(BytesOf(chunk), chunk.size() - 1, c), TRealRead::NeedMore);
  // A record count the chunk cannot hold is refused; the head-only size is taken.
  std::string lying = chunk;
  // The record count sits at 10, after id, size and version. 0x100000 records would need far more
  // than the 48 bytes of the chunk.
  lying.replace(10, 4, Hex("00100000"));
  EXPECT_EQ(ReadRealIndexChunk(BytesOf(lying), lying.size(), c), TRealRead::Invalid);
  std::string shortForm = chunk;
  // A size of 20 covers the head alone while the count still says two records.
  shortForm.replace(4, 4, Hex("00000014"));
  EXPECT_EQ(ReadRealIndexChunk(BytesOf(shortForm), shortForm.size(), c), TRealRead::Ok);
  // 27 bytes hold one whole record of 14; the incomplete second one is left out without an error.
  EXPECT_EQ(ReadRealIndexRecords(BytesOf(records), records.size() - 1).size(), 1u);

  // The list is a 32-bit count followed by one 32-bit size per packet, all big-endian.
  const std::string list = BuildRealPacketSizeList({290, 2569, 292});
  EXPECT_EQ(list, Hex("00000003 00000122 00000A09 00000124"));
  std::vector<uint32_t> sizes;
  ASSERT_TRUE(ReadRealPacketSizeList(BytesOf(list), list.size(), sizes));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{290, 2569, 292}));
  // Entries appended behind the count are left to the reader of the file; a count past the
  // entries is refused.
  EXPECT_TRUE(ReadRealPacketSizeList(BytesOf(list + Hex("00000001")), list.size() + 4, sizes));
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_FALSE(ReadRealPacketSizeList(BytesOf(list), list.size() - 1, sizes));
}

// A recording of two streams: header and three packets in a file.
struct Recording {
  TRealPresentation P;
  std::string Path;
  // Stays open for the whole test, as the header functions patch the file through this stream
  // while Read opens it again by its path.
  std::shared_ptr<TFileStream> File;
  Recording() {
    P.Title = "Title";
    P.Streams.push_back(Stream("Audio", "audio/x-pn-realaudio", std::string(20, 'a')));
    P.Streams.push_back(Stream("Video", "video/x-pn-realvideo", std::string(30, 'v')));
    // 1000 and 501 add up to an odd number, so the test shows that the mean packet size is rounded
    // down.
    P.Streams[0].MaxPacketSize = 1000;
    P.Streams[1].MaxPacketSize = 501;
    P.Streams[1].AvgPacketSize = 2000;
    P.Streams[1].MaxBitRate = 300000;
    P.Streams[1].AvgBitRate = 200000;
    // The counts must match the loop below, which writes packets 0 and 1 to stream 0 and packet 2
    // to stream 1.
    P.Streams[0].PacketQuan = 2;
    P.Streams[1].PacketQuan = 1;
    Path = sqtest::MakeTempDir("rmfile") + "/out.rm";
    File = TFileStream::Open(Path, TFileStream::Mode::Create);
    std::string bytes = BuildRealHeader(P);
    // Each packet is 12 bytes of head and 8 of payload, hence the length 20. The times are 0, 100
    // and 200.
    for (int i = 0; i < 3; ++i) bytes += BuildRealPacketHead(20, i == 2 ? 1 : 0, 100 * i, 2) + std::string(8, 'x');
    File->Write(bytes.data(), bytes.size());
  }
  TRealFileHeader Read() const {
    TRealFileHeader h;
    const std::string b = sqtest::ReadFile(Path);
    // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(ReadRealFileHeader(BytesOf(b), b.size(), h), TRealRead::Ok);
    return h;
  }
};

TEST(RealFile, FixUpOnTheOpenFile) {
  Recording r;
  std::string error;
  ASSERT_TRUE(FixRealMediaHeader(*r.File, r.P, {3970, 3}, &error)) << error;
  const TRealFileHeader h = r.Read();
  // .RMF, CONT, PROP, two MDPR and DATA make six.
  EXPECT_EQ(h.HeaderCount, 6u);
  // Bit rates are summed over the streams (64100 + 300000), while packet sizes are averaged: (278
  // + 2000) / 2 = 1139.
  EXPECT_EQ(h.MaxBitRate, 364100u);
  EXPECT_EQ(h.AvgBitRate, 264000u);
  EXPECT_EQ(h.MaxPacketSize, 750u);  // (1000 + 501) / 2
  EXPECT_EQ(h.AvgPacketSize, 1139u);
  EXPECT_EQ(h.NumPackets, 3u);
  EXPECT_EQ(h.Duration, 3970u);
  EXPECT_EQ(h.Preroll, 1000u);
  EXPECT_EQ(h.IndexOffset, 0u);
  EXPECT_EQ(h.DataOffset, static_cast<uint32_t>(RealDataOffset(r.P)));
  EXPECT_EQ(h.NumStreams, 2);
  // The duration passed in replaces the 4005 that each stream was built with.
  EXPECT_EQ(h.Streams[0].Duration, 3970u);
  EXPECT_EQ(h.Streams[1].Duration, 3970u);
  // The size includes the DATA chunk's own head: 18 + 3 * 20 = 78 bytes.
  EXPECT_EQ(h.DataSize, static_cast<uint32_t>(r.File->Size() - RealDataOffset(r.P)));
  EXPECT_EQ(h.DataPackets, 3u);
  // Again without new packets: the same file.
  const std::string once = sqtest::ReadFile(r.Path);
  ASSERT_TRUE(FixRealMediaHeader(*r.File, r.P, {3970, 3}, &error));
  EXPECT_EQ(sqtest::ReadFile(r.Path), once);

  // A presentation that is not the file's header leaves the file alone.
  TRealPresentation other = r.P;
  // The longer title changes the header's length, so writing by this presentation's offsets would
  // hit the wrong bytes.
  other.Title = "Another title";
  EXPECT_FALSE(FixRealMediaHeader(*r.File, other, {1, 1}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(sqtest::ReadFile(r.Path), once);
  TRealPresentation none;
  EXPECT_FALSE(FixRealMediaHeader(*r.File, none, {1, 1}, &error));
  EXPECT_EQ(sqtest::ReadFile(r.Path), once);
}

TEST(RealFile, FinalValuesOfAnOnDemandRecording) {
  Recording r;
  std::string error;
  ASSERT_TRUE(FixRealMediaHeader(*r.File, r.P, {3970, 3}, &error));
  TRealFinish f;
  f.Packets = 3;
  f.DurationMs = 4005;
  // No index is written in this test; the offset is simply the end of the packets, where one would
  // begin.
  f.IndexOffset = static_cast<uint32_t>(r.File->Size());
  f.SetPreroll = true;
  f.Preroll = 1500;
  f.StreamDurations[0] = 4005;
  f.StreamDurations[1] = 4000;
  f.DataEnd = r.File->Size();
  ASSERT_TRUE(FinishRealHeader(*r.File, f, &error)) << error;
  const TRealFileHeader h = r.Read();
  EXPECT_EQ(h.NumPackets, 3u);
  EXPECT_EQ(h.Duration, 4005u);
  EXPECT_EQ(h.Preroll, 1500u);
  EXPECT_EQ(h.IndexOffset, f.IndexOffset);
  EXPECT_EQ(h.Streams[0].Duration, 4005u);
  EXPECT_EQ(h.Streams[1].Duration, 4000u);
  EXPECT_EQ(h.DataSize, static_cast<uint32_t>(f.DataEnd - h.DataChunkAt));
  EXPECT_EQ(h.MaxPacketSize, 750u);  // left as the fix-up wrote it
  auto empty = TFileStream::Open(sqtest::MakeTempDir("rmfile") + "/empty.rm", TFileStream::Mode::Create);
  // An empty file has no header to patch, so the call must report failure.
  EXPECT_FALSE(FinishRealHeader(*empty, f, &error));

  // Durations from the packets the file holds, whatever the description said: each stream's
  // last time plus the step to it, PROP the longest; a head that does not fit ends the walk.
  f.DurationsFromPackets = true;
  // An absurd duration, to show that the value given is ignored once durations come from the
  // packets.
  f.DurationMs = 2147483647;
  ASSERT_TRUE(FinishRealHeader(*r.File, f, &error)) << error;
  const TRealFileHeader d = r.Read();
  EXPECT_EQ(d.Streams[0].Duration, 100u + 100u);  // packets at 0 and 100
  EXPECT_EQ(d.Streams[1].Duration, 200u);         // one packet at 200
  EXPECT_EQ(d.Duration, 200u);
  const int64_t end = r.File->Size();
  const std::string junk = BuildRealPacketHead(5, 0, 99999, 0);  // a length below 12
  ASSERT_TRUE(r.File->WriteAt(end, junk.data(), junk.size()));
  // DataEnd is moved past the junk so that the walk reaches it. If its time of 99999 were counted,
  // the duration would not stay at 200.
  f.DataEnd = end + static_cast<int64_t>(junk.size());
  ASSERT_TRUE(FinishRealHeader(*r.File, f, &error)) << error;
  EXPECT_EQ(r.Read().Duration, 200u);
}

}  // namespace
