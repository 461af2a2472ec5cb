// The ASF header walk: fixtures made by ffmpeg and hand-made headers with the edge cases.
#include <gtest/gtest.h>

#include "stream/wm/asf_header.h"
#include "wm_asf_fixture.h"

namespace {

using sqtest::Bytes;

// Hands the whole vector to the parser. The stop callback is left as the request sets it up, so a
// test of stopping has to build its own request.
TAsfHeaderInfo Parse(const Bytes& b, int setNo = 1, bool readFields = true) {
  TAsfHeaderRequest req;
  req.SetNo = setNo;
  req.ReadFields = readFields;
  return ParseAsfHeaderBytes(b.data(), b.size(), req);
}

// One recording with the values expected of it; Audio and Video are numbers of streams of that
// kind.
struct FixtureCase {
  const char* File;
  uint32_t PacketQuan;
  uint32_t PacketSize;
  int64_t DurationMs;
  int32_t MaxBitrate;
  int32_t Audio;
  int32_t Video;
};

// Values as read by ffprobe (stream types, packet size, play duration - preroll).
TEST(WmAsfHeader, FfmpegFixturesParseToTheirValues) {
  const FixtureCase cases[] = {
      {"av.asf", 5, 3200, 5146, 72000, 1, 1},
      {"av_p512.asf", 33, 512, 5146, 72000, 1, 1},
      {"audio_p100.asf", 99, 100, 4632, 32000, 1, 0},
      {"video.asf", 2, 3200, 4100, 30000, 0, 1},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.File);
    const Bytes file = sqtest::ReadFixture(c.File);
    // A fixture that is not found reads as empty. The ASSERT ends the test here, before the field
    // checks can fail one by one for that reason.
    ASSERT_GT(file.size(), 1000u);
    const TAsfHeaderInfo h = Parse(file);
    EXPECT_EQ(h.Error, TAsfHeaderError::None);
    EXPECT_EQ(h.HeaderPos, 0);
    // The File Properties Object is the first one in these files, so it starts right behind the 30
    // bytes that open the Header Object. File size and packet count lie 40 and 56 bytes into it,
    // hence 70 and 86.
    EXPECT_EQ(h.FilePropsPos, 30);
    EXPECT_EQ(h.FileSizePos, 70);
    EXPECT_EQ(h.PacketQuanPos, 86);
    EXPECT_TRUE(h.HaveFileFields);
    EXPECT_FALSE(h.IsLive);
    EXPECT_EQ(h.PacketQuan, c.PacketQuan);
    EXPECT_EQ(h.PacketSize, c.PacketSize);
    EXPECT_EQ(h.DurationMs, c.DurationMs);
    EXPECT_EQ(h.Preroll, 3100);
    EXPECT_EQ(h.MaxBitrate, c.MaxBitrate);
    EXPECT_EQ(h.AudioQuan, c.Audio);
    EXPECT_EQ(h.VideoQuan, c.Video);
    EXPECT_EQ(h.FileID, std::string(32, '0'));
    // The whole file as set 2 walks the header only and finds the same.
    const TAsfHeaderInfo h2 = Parse(file, 2);
    EXPECT_EQ(h2.PacketSize, c.PacketSize);
    EXPECT_EQ(h2.AudioQuan + h2.VideoQuan, c.Audio + c.Video);
  }
}

// With five stray bytes in front, set 1 must find the header at 5 and report positions from the
// start of the buffer, not of the header: 5 + 30 = 35. Set 2 must have the header at byte 0, so
// the same bytes give NoHeader and the position stays at -1.
TEST(WmAsfHeader, LeadingBytesAreSearchedOnlyForSetOne) {
  Bytes b = {1, 2, 3, 4, 5};
  const Bytes h = sqtest::HeaderObject({sqtest::FilePropsObject({}), sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  b.insert(b.end(), h.begin(), h.end());
  const TAsfHeaderInfo one = Parse(b, 1);
  EXPECT_EQ(one.HeaderPos, 5);
  EXPECT_EQ(one.FilePropsPos, 35);
  EXPECT_EQ(one.PacketQuanPos, 35 + 56);
  EXPECT_EQ(one.AudioQuan, 1);
  const TAsfHeaderInfo two = Parse(b, 2);
  EXPECT_EQ(two.Error, TAsfHeaderError::NoHeader);
  EXPECT_EQ(two.FilePropsPos, -1);
}

// Each row changes one field of an otherwise sound File Properties Object. The rows also pin the
// order of the checks: a packet count that is too large is refused before the fields count as
// read, while a bad packet size is refused after it, with HaveFileFields already true. In both
// cases the position of the packet count stays unset.
TEST(WmAsfHeader, FilePropertiesFieldsTable) {
  struct Case {
    const char* Name;
    sqtest::FileProps Props;
    TAsfHeaderError Error;
    bool Live;
    uint32_t PacketQuan;
    bool PacketQuanPosSet;
    bool FieldsRead;
  };
  sqtest::FileProps live;
  // The largest 32-bit value marks a live stream, and the count is then reported as 0.
  live.PacketCount = 0xFFFFFFFFull;
  sqtest::FileProps tooMany;
  // One more than fits in 32 bits; cut down to uint32_t it would read as 0 packets, so it has to
  // be refused and not narrowed.
  tooMany.PacketCount = 0x100000000ull;
  sqtest::FileProps big;
  // The limit is inclusive: 512000 passes and 512001 is refused.
  big.MinPacket = 512001;
  sqtest::FileProps maxOk;
  maxOk.MinPacket = 512000;
  sqtest::FileProps zero;
  zero.MinPacket = 0;
  sqtest::FileProps tiny;
  // One byte below the smallest size accepted; the smallest itself is tried as well, so both sides
  // of the limit are covered.
  tiny.MinPacket = AsfMinPacketSize - 1;
  sqtest::FileProps smallest;
  smallest.MinPacket = AsfMinPacketSize;
  const Case cases[] = {
      {"live", live, TAsfHeaderError::None, true, 0, true, true},
      {"count above 32 bits", tooMany, TAsfHeaderError::PacketCountTooLarge, false, 0, false, false},
      {"packet 512001", big, TAsfHeaderError::PacketSizeTooLarge, false, 100, false, true},
      {"packet 512000", maxOk, TAsfHeaderError::None, false, 100, true, true},
      {"packet 0", zero, TAsfHeaderError::PacketSizeInvalid, false, 100, false, true},
      {"packet below a head", tiny, TAsfHeaderError::PacketSizeInvalid, false, 100, false, true},
      {"smallest packet", smallest, TAsfHeaderError::None, false, 100, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject(c.Props), sqtest::StreamPropsObject(AsfVideoMediaGuid)});
    const TAsfHeaderInfo h = Parse(b);
    EXPECT_EQ(h.Error, c.Error);
    EXPECT_EQ(h.FilePropsPos, 30);  // found in every case
    EXPECT_EQ(h.IsLive, c.Live);
    EXPECT_EQ(h.HaveFileFields, c.FieldsRead);
    // With the fields unread the packet count has no defined expectation, so it is compared only
    // when they were read.
    if (c.FieldsRead) {
      EXPECT_EQ(h.PacketQuan, c.PacketQuan);
    }
    EXPECT_EQ(h.PacketQuanPos >= 0, c.PacketQuanPosSet);
    // The walk stops at a refused File Properties Object: the stream after it is not counted.
    EXPECT_EQ(h.VideoQuan, c.Error == TAsfHeaderError::None ? 1 : 0);
  }
}

// 123456789 units of 100 ns are 12345.6789 ms, and the fraction is cut off, not rounded. The
// preroll of 3000 ms is reported beside the duration and not taken off it, which would give 9345.
TEST(WmAsfHeader, DurationIsPlayDurationInMilliseconds) {
  const TAsfHeaderInfo h = Parse(sqtest::HeaderObject({sqtest::FilePropsObject({})}));
  EXPECT_EQ(h.DurationMs, 12345);
  EXPECT_EQ(h.Preroll, 3000);
  EXPECT_EQ(h.FileID, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
}

// A Header Extension Object with garbage before an Extended Stream Properties Object that
// embeds a video Stream Properties Object.
Bytes HeaderExtensionWithEmbeddedVideo() {
  // The embedded object can only be found by searching past these 64 fixed bytes and the three
  // filler bytes, since nothing here points to it.
  Bytes esp(64, 0);  // fixed fields after the 24-byte head: offsets 24..87
  const Bytes embedded = sqtest::StreamPropsObject(AsfVideoMediaGuid);
  esp.insert(esp.end(), {9, 9, 9});  // names and extension systems, not objects
  esp.insert(esp.end(), embedded.begin(), embedded.end());
  const Bytes espObj = sqtest::AsfObject(AsfExtendedStreamPropertiesGuid, esp);
  Bytes body(18, 0);  // reserved 16 + 2 bytes, then the 32-bit data size below
  Bytes inner = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};  // garbage, stepped over byte by byte
  inner.insert(inner.end(), espObj.begin(), espObj.end());
  // The data size counts the garbage too: 5 + 169 = 174 bytes.
  sqtest::Put32(body, static_cast<uint32_t>(inner.size()));
  body.insert(body.end(), inner.begin(), inner.end());
  return sqtest::AsfObject(AsfHeaderExtensionGuid, body);
}

// The video count is 2 because the stream at the top level and the one embedded in the extension
// are added up; the parser does not match them against each other.
TEST(WmAsfHeader, StreamsAreCountedAlsoInsideExtendedStreamProperties) {
  const Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject({}), sqtest::StreamPropsObject(AsfAudioMediaGuid),
                                        sqtest::StreamPropsObject(AsfVideoMediaGuid), HeaderExtensionWithEmbeddedVideo()});
  const TAsfHeaderInfo h = Parse(b);
  EXPECT_EQ(h.Error, TAsfHeaderError::None);
  EXPECT_EQ(h.AudioQuan, 1);
  EXPECT_EQ(h.VideoQuan, 2);
}

// Without ReadFields the walk still finds where the packet count is stored, but leaves the values
// at their defaults and counts no streams, although an audio stream is there.
TEST(WmAsfHeader, LaterRoundsReadOnlyThePositions) {
  const Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject({}), sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  const TAsfHeaderInfo h = Parse(b, 1, false);
  EXPECT_EQ(h.FilePropsPos, 30);
  EXPECT_EQ(h.PacketQuanPos, 86);
  EXPECT_FALSE(h.HaveFileFields);
  EXPECT_EQ(h.PacketSize, 0u);
  EXPECT_EQ(h.AudioQuan, 0);
}

// The callback asks for a stop from its first call on. File Properties stand before the extension
// and are still read, while the audio stream behind it must not be counted, which shows that the
// stop ends the outer walk too and not just the search in the extension.
TEST(WmAsfHeader, StopDuringHeaderExtensionEndsTheParse) {
  const Bytes b = sqtest::HeaderObject({sqtest::FilePropsObject({}), HeaderExtensionWithEmbeddedVideo(),
                                        sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  TAsfHeaderRequest req;
  req.Stopped = [] { return true; };
  const TAsfHeaderInfo h = ParseAsfHeaderBytes(b.data(), b.size(), req);
  EXPECT_EQ(h.Error, TAsfHeaderError::Stopped);
  EXPECT_EQ(h.PacketSize, 3200u);  // what was read before stays
  EXPECT_EQ(h.AudioQuan, 0);
}

// A record is 6 bytes: 16 bits of flags, then a 32-bit bitrate. The value 0x8002 checks that the
// flags come back with their top bit and are not reduced to a stream number. This header has no
// File Properties Object, so the test asserts nothing about Error for the sound records.
TEST(WmAsfHeader, BitrateRecords) {
  Bytes body;
  sqtest::Put16(body, 2);
  sqtest::Put16(body, 1);
  sqtest::Put32(body, 32000);
  sqtest::Put16(body, 0x8002);
  sqtest::Put32(body, 48000);
  const Bytes b = sqtest::HeaderObject({sqtest::AsfObject(AsfStreamBitratePropertiesGuid, body)});
  const TAsfHeaderInfo h = Parse(b);
  ASSERT_TRUE(h.HaveBitrates);
  ASSERT_EQ(h.Bitrates.size(), 2u);
  EXPECT_EQ(h.Bitrates[1].StreamFlags, 0x8002);
  EXPECT_EQ(h.Bitrates[1].AvgBitrate, 48000);
  // A record count beyond the object fails as truncated.
  Bytes lying = body;
  // Lowers nothing but the truth of the count: 200 records would need 1200 bytes, and 12 are
  // there.
  lying[0] = 200;
  EXPECT_EQ(Parse(sqtest::HeaderObject({sqtest::AsfObject(AsfStreamBitratePropertiesGuid, lying)})).Error,
            TAsfHeaderError::Truncated);
}

// Broken sizes fail the parse cleanly: no read outside the bytes, no endless loop.
TEST(WmAsfHeader, BrokenSizesFailCleanly) {
  const Bytes good = sqtest::HeaderObject({sqtest::FilePropsObject({})});
  struct Case {
    const char* Name;
    Bytes Data;
    TAsfHeaderError Error;
    int64_t FilePropsPos;
  };
  // The Header Object still announces 134 bytes and only 90 are left, so the parse fails on the
  // header itself and never reports a File Properties position.
  Bytes truncated(good.begin(), good.begin() + 30 + 60);  // File Properties cut in the middle
  Bytes sizeZero = sqtest::HeaderObject({sqtest::AsfObject(AsfStreamPropertiesGuid, Bytes(40, 0), 0),
                                         sqtest::FilePropsObject({})});
  // A size of 23 is one less than an object's own head. Like size 0, it would let a walk that
  // trusted it go on from inside the object or from the same place.
  Bytes sizeSmall = sqtest::HeaderObject({sqtest::AsfObject(AsfStreamPropertiesGuid, Bytes(40, 0), 23),
                                          sqtest::FilePropsObject({})});
  // The Header Object's own size is right here, only the object inside lies, so the result is
  // BadObjectSize and not Truncated.
  Bytes pastEnd = sqtest::HeaderObject({sqtest::AsfObject(AsfFilePropertiesGuid, Bytes(80, 0), 1000000)}, false);
  Bytes hugeObj = sqtest::AsfObject(AsfHeaderExtensionGuid, Bytes(30, 0));
  // Writes the size 2^64 - 2, which AsfObject cannot take because it would arrive as a negative
  // number. Added to the object's position 30 in 64 bits it wraps round to 28, so a check of
  // position + size against the end would pass and the walk would go backwards.
  for (size_t i = 16; i < 24; ++i) hugeObj[i] = 0xFF;
  hugeObj[16] = 0xFE;
  Bytes hugeSize = sqtest::HeaderObject({hugeObj, sqtest::FilePropsObject({})}, false);
  // 20 bytes hold the identifier but not the 30 bytes that a Header Object needs before its first
  // object.
  Bytes shortHeader(good.begin(), good.begin() + 20);
  const Case cases[] = {
      {"truncated object", truncated, TAsfHeaderError::Truncated, -1},
      {"object size 0", sizeZero, TAsfHeaderError::BadObjectSize, -1},
      {"object size 23", sizeSmall, TAsfHeaderError::BadObjectSize, -1},
      {"size past the end", pastEnd, TAsfHeaderError::BadObjectSize, -1},
      {"size near 2^64", hugeSize, TAsfHeaderError::BadObjectSize, -1},
      {"header cut short", shortHeader, TAsfHeaderError::NoHeader, -1},
      {"empty", Bytes{}, TAsfHeaderError::NoHeader, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAsfHeaderInfo h = Parse(c.Data);
    EXPECT_EQ(h.Error, c.Error);
    EXPECT_EQ(h.FilePropsPos, c.FilePropsPos);
    EXPECT_FALSE(h.HaveFileFields);
  }
}

// The Header Object must be there whole with a sound size, and so must every object inside it;
// behind it (set 1 walks on over the Data Object's head) a broken size only ends the walk.
TEST(WmAsfHeader, ObjectsMustStayInsideTheHeader) {
  const Bytes fp = sqtest::FilePropsObject({});
  const Bytes good = sqtest::HeaderObject({fp, sqtest::StreamPropsObject(AsfAudioMediaGuid)});
  // Takes the bytes by value and returns the changed copy, so good stays sound for the other rows.
  // The offset is that of the size field, 16 bytes behind the object's start.
  auto withSize = [](Bytes b, size_t at, uint64_t size) {
    for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(size >> (8 * i));
    return b;
  };
  const size_t dataAt = good.size() - 50;  // the Data Object's head
  const size_t audioAt = 30 + fp.size();
  // A Header Extension whose one inner object is 40 bytes longer than the extension holds.
  Bytes ext(18, 0);
  const Bytes inner = sqtest::AsfObject(AsfExtendedStreamPropertiesGuid, Bytes(64, 0));
  sqtest::Put32(ext, static_cast<uint32_t>(inner.size()));
  ext.insert(ext.end(), inner.begin(), inner.end());
  Bytes badExt = sqtest::HeaderObject({fp, sqtest::AsfObject(AsfHeaderExtensionGuid, ext)});
  // The inner object starts 46 bytes into the extension: 24 for the head, 18 reserved and 4 for
  // the data size. Its claimed end still lies within the buffer, because the 50-byte Data Object
  // head follows, so a check against the buffer's end alone would miss it.
  badExt = withSize(badExt, 30 + fp.size() + 46 + 16, inner.size() + 40);
  struct Case {
    const char* Name;
    Bytes Data;
    int SetNo;
    TAsfHeaderError Error;
  };
  // The sound header is 262 bytes long, with the Header Object ending at 212. An audio object at
  // 134 with size 80 ends at 214: the bytes exist, but it leaves the header, which is
  // BadObjectSize. A Header Object that claims 263 bytes is Truncated instead, for either set
  // number.
  const Case cases[] = {
      {"a sound header", good, 1, TAsfHeaderError::None},
      {"a Data Object of size 0 behind it", withSize(good, dataAt + 16, 0), 1, TAsfHeaderError::None},
      {"a Header Object of size 0", withSize(good, 16, 0), 1, TAsfHeaderError::BadObjectSize},
      {"a Header Object of size 29", withSize(good, 16, 29), 2, TAsfHeaderError::BadObjectSize},
      {"a Header Object of size 2^63", withSize(good, 16, 1ull << 63), 1, TAsfHeaderError::BadObjectSize},
      {"a Header Object longer than the bytes", withSize(good, 16, good.size() + 1), 1, TAsfHeaderError::Truncated},
      {"the same as set 2", withSize(good, 16, good.size() + 1), 2, TAsfHeaderError::Truncated},
      {"an object of size 0 inside", withSize(good, audioAt + 16, 0), 1, TAsfHeaderError::BadObjectSize},
      {"an object that leaves the header", withSize(good, audioAt + 16, 40 + 40), 1, TAsfHeaderError::BadObjectSize},
      {"an object that leaves its Header Extension", badExt, 1, TAsfHeaderError::BadObjectSize},
      {"no File Properties Object", sqtest::HeaderObject({sqtest::StreamPropsObject(AsfAudioMediaGuid)}), 1,
       TAsfHeaderError::NoFileProperties},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Parse(c.Data, c.SetNo).Error, c.Error);
  }
}

}  // namespace
