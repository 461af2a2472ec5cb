#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flv_bytes.h"
#include "makerlibs/brenthaze/buffer_pacing.h"
#include "makerlibs/brenthaze/flv_splice.h"
#include "makerlibs/brenthaze/flv_tags.h"
#include "makerlibs/brenthaze/stream_intake.h"

using brenthaze::FlvFileTail;
using brenthaze::FlvItem;
using brenthaze::FlvSplicer;
using brenthaze::FlvTagReader;
using brenthaze::FlvTailScanner;
using brenthaze::StreamIntake;
using brenthaze::kDamageReachChunks;

namespace {

using sqtest::BigEndian;
const std::string& kHeader = sqtest::kFlvHeaderBytes;

struct Tag {
  uint8_t Type;
  uint32_t Stamp;
  std::string Body;
  bool operator==(const Tag&) const = default;
};

void PrintTo(const Tag& t, std::ostream* os) { *os << "type " << int(t.Type) << " at " << t.Stamp; }

std::string Bytes(const Tag& t) { return sqtest::FlvTagBytes(t.Type, t.Stamp, t.Body); }

std::string Stream(const std::vector<Tag>& tags) {
  std::string s = kHeader;
  for (const Tag& t : tags) s += Bytes(t);
  return s;
}

// Every tag of a whole FLV stream; fails the test on anything else.
std::vector<Tag> TagsOf(const std::string& flv) {
  if (flv.empty()) return {};
  FlvTagReader r;
  r.Feed(flv);
  std::vector<Tag> tags;
  FlvItem item;
  EXPECT_EQ(r.Next(item), FlvTagReader::Event::Header);
  for (FlvTagReader::Event e; (e = r.Next(item)) != FlvTagReader::Event::NeedMore;) {
    EXPECT_EQ(e, FlvTagReader::Event::Tag) << r.Error();
    if (e != FlvTagReader::Event::Tag) break;
    tags.push_back({item.Type, item.Stamp, std::string(item.Body)});
  }
  EXPECT_EQ(r.Pending(), 0u);
  return tags;
}

const Tag kScript{18, 0, "\x02\x00\x0AonMetaData"};
const Tag kVideoConfig{9, 0, std::string("\x17\x00\x00\x00\x00" "cfg", 8)};
const Tag kAudioConfig{8, 0, std::string("\xAF\x00\x12\x10", 4)};

// An on-demand source: metadata, decoder configurations, then video every 40 ms (a key frame
// every tenth) and audio every 23 ms, each frame's body its own.
std::vector<Tag> Source(int ms) {
  std::vector<Tag> tags = {kScript, kVideoConfig, kAudioConfig};
  int v = 0, a = 0;
  while (v * 40 < ms || a * 23 < ms) {
    if (v * 40 <= a * 23) {
      tags.push_back({9, uint32_t(v * 40), std::string(v % 10 == 0 ? "\x17\x01" : "\x27\x01", 2) + "v" + std::to_string(v)});
      ++v;
    } else {
      tags.push_back({8, uint32_t(a * 23), std::string("\xAF\x01", 2) + "a" + std::to_string(a)});
      ++a;
    }
  }
  return tags;
}

bool IsKey(const Tag& t) { return t.Type == 9 && uint8_t(t.Body[0]) == 0x17 && t.Body[1] == 1; }

FlvFileTail Scan(const std::string& file) {
  FlvTailScanner scan;
  scan.Feed(file);
  return scan.Tail();
}

// Runs a server stream through a splicer fed in pieces of the given size.
std::string Splice(bool live, const FlvFileTail& tail, int64_t seek, const std::string& server, size_t piece,
                   bool durationKnown = true) {
  FlvSplicer splicer(live, tail, seek);
  splicer.SetDurationKnown(durationKnown);
  FlvTagReader reader;
  std::string out;
  for (size_t at = 0; at < server.size(); at += piece) {
    reader.Feed(std::string_view(server).substr(at, piece));
    FlvItem item;
    for (FlvTagReader::Event e; (e = reader.Next(item)) != FlvTagReader::Event::NeedMore;) {
      EXPECT_NE(e, FlvTagReader::Event::Error);
      if (e == FlvTagReader::Event::Error) return out;
      splicer.Take(e, item, out);
    }
  }
  splicer.Finish(out);
  return out;
}

TEST(BrenthazeFlv, ReaderGivesTheSameItemsForAnySplit) {
  std::vector<Tag> tags = Source(400);
  tags.push_back({9, 0x12345678, std::string("\x27\x01late", 6)});  // stamp past 24 bits
  tags.push_back({8, 500, ""});                                      // empty body
  const std::string flv = Stream(tags);
  for (size_t piece : {size_t(1), size_t(7), size_t(11), size_t(4096)}) {
    SCOPED_TRACE(piece);
    FlvTagReader r;
    std::vector<Tag> got;
    int headers = 0;
    for (size_t at = 0; at < flv.size(); at += piece) {
      r.Feed(std::string_view(flv).substr(at, piece));
      FlvItem item;
      for (FlvTagReader::Event e; (e = r.Next(item)) != FlvTagReader::Event::NeedMore;) {
        ASSERT_NE(e, FlvTagReader::Event::Error) << r.Error();
        if (e == FlvTagReader::Event::Header) {
          ++headers;
          EXPECT_EQ(item.Bytes, kHeader);
        } else {
          got.push_back({item.Type, item.Stamp, std::string(item.Body)});
          EXPECT_EQ(item.Bytes, Bytes(got.back()));
        }
      }
    }
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(got, tags);
    EXPECT_EQ(r.Consumed(), flv.size());
  }
}

TEST(BrenthazeFlv, ReaderStopsAtBrokenStreams) {
  const std::string good = Bytes({9, 40, "\x27\x01x"});
  std::string badTrailer = Bytes({8, 0, "\xAF\x01y"});
  badTrailer.back() ^= 1;
  const struct {
    const char* name;
    std::string stream;
    uint64_t consumed;  // up to the last good item
  } cases[] = {
      {"not FLV", "FLX\x01\x05" + BigEndian(9, 4) + BigEndian(0, 4), 0},
      {"not FLV, short", "AB", 0},
      {"header length below 9", std::string("FLV\x01\x05", 5) + BigEndian(8, 4) + BigEndian(0, 4), 0},
      {"header length too large", std::string("FLV\x01\x05", 5) + BigEndian(1u << 30, 4), 0},
      {"trailer not the tag's size", kHeader + good + badTrailer + good, kHeader.size() + good.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlvTagReader r;
    r.Feed(c.stream);
    FlvItem item;
    FlvTagReader::Event e;
    while ((e = r.Next(item)) == FlvTagReader::Event::Header || e == FlvTagReader::Event::Tag) {
    }
    EXPECT_EQ(e, FlvTagReader::Event::Error);
    EXPECT_FALSE(r.Error().empty());
    EXPECT_EQ(r.Consumed(), c.consumed);
    r.Feed(kHeader);
    EXPECT_EQ(r.Next(item), FlvTagReader::Event::Error);  // stays failed
  }
}

TEST(BrenthazeFlv, TagHelpers) {
  const std::string tag = Bytes({9, 1, "\x27\x01z"});
  const std::vector<Tag> rewritten = TagsOf(kHeader + brenthaze::WithStamp(tag, 0x0A0B0C0D));
  ASSERT_EQ(rewritten.size(), 1u);
  EXPECT_EQ(rewritten[0].Stamp, 0x0A0B0C0Du);
  EXPECT_EQ(rewritten[0].Body, "\x27\x01z");

  const struct {
    Tag tag;
    bool config, frame;
  } kinds[] = {
      {kVideoConfig, true, false},
      {kAudioConfig, true, false},
      {{9, 0, "\x17\x01"}, false, true},
      {{8, 0, "\xAF\x01"}, false, true},
      {{8, 0, std::string("\x2F\x00", 2)}, false, true},  // MP3 has no configuration
      {{9, 0, std::string("\x12\x00", 2)}, false, true},  // nor does Sorenson
      {{8, 0, "\xAF"}, false, true},
      {kScript, false, false},
  };
  for (const auto& k : kinds) {
    FlvItem item;
    item.Type = k.tag.Type;
    item.Body = k.tag.Body;
    EXPECT_EQ(brenthaze::IsCodecConfig(item), k.config) << k.tag.Body;
    EXPECT_EQ(brenthaze::IsMediaFrame(item), k.frame) << k.tag.Body;
  }
}

TEST(BrenthazeFlv, TailScanKeepsCompleteTagsOnly) {
  const std::vector<Tag> tags = Source(300);
  const std::string flv = Stream(tags);
  const std::string last = Bytes(tags.back());
  const uint64_t beforeLast = flv.size() - last.size();
  const uint32_t lastStamp = tags.back().Stamp;
  const uint32_t stampBefore = tags[tags.size() - 2].Stamp;
  const struct {
    const char* name;
    std::string file;
    bool header;
    uint64_t keep;
    uint64_t tags;
    int64_t lastStamp;
  } cases[] = {
      {"whole", flv, true, flv.size(), tags.size(), lastStamp},
      {"cut in the last tag's head", flv.substr(0, beforeLast + 5), true, beforeLast, tags.size() - 1, stampBefore},
      {"cut in the last tag's body", flv.substr(0, flv.size() - 6), true, beforeLast, tags.size() - 1, stampBefore},
      {"junk after the tags", flv + "garbage-garbage-garbage", true, flv.size(), tags.size(), lastStamp},
      {"header only", kHeader, true, kHeader.size(), 0, 0},
      {"part of a header", kHeader.substr(0, 6), false, 0, 0, 0},
      {"another format", "ID3\x04 some audio file", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FlvFileTail t = Scan(c.file);
    EXPECT_EQ(t.HasHeader, c.header);
    EXPECT_EQ(t.KeepBytes, c.keep);
    EXPECT_EQ(t.Tags, c.tags);
    EXPECT_EQ(t.LastStamp, c.lastStamp);
  }

  // Only media frames are remembered, the last ones, oldest first.
  FlvTailScanner small(4);
  small.Feed(flv);
  std::vector<int64_t> stamps;
  for (const auto& f : small.Tail().Recent) stamps.push_back(f.Stamp);
  std::vector<int64_t> want;
  for (size_t i = tags.size() - 4; i < tags.size(); ++i) want.push_back(tags[i].Stamp);
  EXPECT_EQ(stamps, want);
  EXPECT_EQ(Scan(Stream({kScript, kVideoConfig, kAudioConfig})).Recent.size(), 0u);
}

TEST(BrenthazeFlv, NewRecordingKeepsOnDemandStampsAndStartsLiveAtZero) {
  const std::vector<Tag> tags = Source(500);
  const std::string server = Stream(tags);
  EXPECT_EQ(Splice(false, FlvFileTail{}, 0, server, 100), server);

  // A live server's stamps run from wherever the stream stood.
  std::vector<Tag> live = {kScript};
  for (const Tag& t : tags)
    if (t.Type != 18) live.push_back({t.Type, t.Stamp + 90000, t.Body});
  const std::vector<Tag> got = TagsOf(Splice(true, FlvFileTail{}, 0, Stream(live), 100));
  ASSERT_EQ(got.size(), tags.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Body, tags[i].Body);
    EXPECT_EQ(got[i].Stamp, tags[i].Stamp) << i;
  }
}

TEST(BrenthazeFlv, ResumeStartsAtTheFilesLastKeyFrame) {
  const std::vector<Tag> source = Source(1000);  // key frames at 0, 400 and 800 ms
  const FlvFileTail tail = Scan(Stream(source));
  ASSERT_EQ(tail.LastStamp, 989);
  const struct {
    uint32_t resume;
    int64_t seek;
  } cases[] = {{0, 0}, {399, 0}, {400, 400}, {799, 400}, {800, 800}, {989, 800}, {5000, 800}};
  for (const auto& c : cases) EXPECT_EQ(brenthaze::ResumeSeekPoint(tail, c.resume), c.seek) << c.resume;
  // Without video, the resume stamp as far as the file goes.
  std::vector<Tag> audio;
  for (const Tag& t : source)
    if (t.Type == 8) audio.push_back(t);
  const FlvFileTail audioTail = Scan(Stream(audio));
  EXPECT_EQ(brenthaze::ResumeSeekPoint(audioTail, 500), 500);
  EXPECT_EQ(brenthaze::ResumeSeekPoint(audioTail, 5000), audioTail.LastStamp);
}

// The file holds the source up to a tag; the server restarts at the seek point (the file's last
// key frame) or a group earlier, its stamps as they were or shifted by the seek point (a server
// that counts the seek twice), perhaps with audio from shortly before the key frame first. The
// file and what the splicer adds make the whole source again.
TEST(BrenthazeFlv, ResumedOnDemandStreamContinuesTheFile) {
  const std::vector<Tag> source = Source(3000);
  const struct {
    size_t fileTags;   // tags the file holds
    int64_t resumeBack;  // the resume stamp: the file's latest stamp less this
    bool shift;        // stamps shifted by the seek point
    bool groupEarlier; // the server starts at the key frame before the seek point
    int audioFirst;    // audio of this many ms before the key frame comes first
  } cases[] = {
      {40, 0, false, false, 0}, {40, 0, true, false, 0},  {41, 100, false, true, 0},
      {41, 100, true, false, 30}, {120, 300, true, true, 30}, {121, 0, false, false, 30},
      {4, 0, false, false, 0},  // still in the first key frame's group
      {source.size(), 0, false, false, 0},  // nothing left to fetch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fileTags) + " tags, back " + std::to_string(c.resumeBack) + (c.shift ? ", shifted" : "") +
                 (c.groupEarlier ? ", a group earlier" : "") + ", audio first " + std::to_string(c.audioFirst));
    const std::vector<Tag> held(source.begin(), source.begin() + long(c.fileTags));
    const std::string file = Stream(held);
    const FlvFileTail tail = Scan(file);
    const int64_t seek = brenthaze::ResumeSeekPoint(tail, uint32_t(tail.LastStamp - c.resumeBack));
    int64_t key = seek;
    if (c.groupEarlier)
      for (const Tag& t : source)
        if (IsKey(t) && t.Stamp < seek) key = t.Stamp;
    const uint32_t shift = c.shift ? uint32_t(seek) : 0;
    auto served = [&](const Tag& t) { return Tag{t.Type, t.Stamp + shift, t.Body}; };
    std::vector<Tag> server = {{18, uint32_t(seek), kScript.Body}, served(kAudioConfig)};
    for (const Tag& t : source)
      if (t.Type == 8 && t.Body[1] == 1 && t.Stamp < key && int64_t(t.Stamp) >= key - c.audioFirst)
        server.push_back(served(t));
    server.push_back(served(kVideoConfig));
    for (const Tag& t : source)
      if (t.Type != 18 && t.Body[1] == 1 && int64_t(t.Stamp) >= key) server.push_back(served(t));

    EXPECT_EQ(TagsOf(file + Splice(false, tail, seek, Stream(server), 333)), source);
  }
}

TEST(BrenthazeFlv, ResumedOnDemandStreamWithoutCommonFrameTrustsItsStamps) {
  const std::vector<Tag> source = Source(2000);
  const std::vector<Tag> held(source.begin(), source.begin() + 30);
  const FlvFileTail tail = Scan(Stream(held));
  // The server's frames differ from the file's (another encoding of the same stream).
  std::vector<Tag> server = {kVideoConfig};
  for (const Tag& t : source)
    if (t.Type != 18 && t.Body[1] == 1) server.push_back({t.Type, t.Stamp, t.Body + "'"});
  const std::vector<Tag> added = TagsOf(kHeader + Splice(false, tail, tail.LastStamp, Stream(server), 50));
  ASSERT_FALSE(added.empty());
  EXPECT_GT(added.front().Stamp, uint32_t(tail.LastStamp));
  size_t later = 0;
  for (const Tag& t : server) later += t.Body[1] == 1 && int64_t(t.Stamp) > tail.LastStamp;
  EXPECT_EQ(added.size(), later);
}

TEST(BrenthazeFlv, EqualFramesMatchTheOneNearestBeforeTheSeekPoint) {
  // Silence: every audio frame alike; the video key frames tell the groups apart.
  std::vector<Tag> source;
  for (uint32_t ms = 0; ms < 2000; ms += 100) {
    if (ms % 500 == 0) source.push_back({9, ms, "\x17\x01k" + std::to_string(ms)});
    source.push_back({8, ms + 1, "\xAF\x01silence"});
  }
  const std::vector<Tag> held(source.begin(), source.begin() + 18);  // up to 1401 ms
  const FlvFileTail tail = Scan(Stream(held));
  ASSERT_EQ(tail.LastStamp, 1401);
  // The server restarts with the audio frame at 1001 (a silence frame like all the others).
  std::vector<Tag> server;
  for (const Tag& t : source)
    if (t.Stamp >= 1001) server.push_back(t);
  EXPECT_EQ(TagsOf(Stream(held) + Splice(false, tail, 1001, Stream(server), 64)), source);
}

// A steady tone gives equal audio frames all through the file. The server restarts past the
// file's end (at the next key frame) with such a frame first: the frames after it do not agree
// with the place the equal frame has in the file, so the stream keeps its own stamps.
TEST(BrenthazeFlv, EqualFramesElsewhereDoNotMoveTheStream) {
  std::vector<Tag> source;
  for (uint32_t ms = 0; ms < 3000; ms += 20) {
    if (ms % 40 == 0) source.push_back({9, ms, std::string(ms % 1000 == 0 ? "\x17\x01" : "\x27\x01", 2) + std::to_string(ms)});
    source.push_back({8, ms + 1, "\xAF\x01tone" + std::to_string(ms % 640)});
  }
  std::vector<Tag> held;
  for (const Tag& t : source)
    if (t.Stamp <= 1500) held.push_back(t);
  const FlvFileTail tail = Scan(Stream(held));
  // From the key frame at 2000, with the audio frame at 1981 (like those at 61, 701 and 1341).
  std::vector<Tag> server;
  for (const Tag& t : source)
    if (t.Stamp >= 1981) server.push_back(t);
  ASSERT_EQ(server.front().Stamp, 1981u);
  const std::vector<Tag> added = TagsOf(kHeader + Splice(false, tail, 1000, Stream(server), 90));
  ASSERT_FALSE(added.empty());
  for (const Tag& t : added) EXPECT_GT(t.Stamp, uint32_t(tail.LastStamp));
  std::vector<Tag> later;
  for (const Tag& t : server)
    if (int64_t(t.Stamp) > tail.LastStamp) later.push_back(t);
  EXPECT_EQ(added, later);
}

// A resumed live stream follows the file, and so does a stream without a duration that brings
// nothing the file holds (a live stream nothing marked live): decoder configurations first.
TEST(BrenthazeFlv, ResumedLiveStreamFollowsTheFile) {
  const std::vector<Tag> source = Source(1000);
  const std::string file = Stream(source);
  const FlvFileTail tail = Scan(file);
  // The server starts over with metadata and configurations, on a clock of its own.
  std::vector<Tag> server = {kScript, {9, 70000, kVideoConfig.Body}, {8, 70000, kAudioConfig.Body}};
  for (const Tag& t : Source(600))
    if (t.Type != 18 && t.Body[1] == 1) server.push_back({t.Type, t.Stamp + 70010, t.Body + "+"});
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "without a duration");
    const std::vector<Tag> all = TagsOf(file + Splice(live, tail, live ? 0 : 800, Stream(server), 100, false));
    ASSERT_EQ(all.size(), source.size() + server.size() - 1);  // the metadata is not repeated
    EXPECT_EQ(all[source.size()].Body, kVideoConfig.Body);
    EXPECT_EQ(all[source.size()].Stamp, uint32_t(tail.LastStamp + 1));
    for (size_t i = source.size() + 2; i < all.size(); ++i) {
      const Tag& from = server[i - source.size() + 1];
      EXPECT_EQ(all[i].Body, from.Body);
      EXPECT_EQ(int64_t(all[i].Stamp) - int64_t(from.Stamp), tail.LastStamp + 1 - 70000) << i;
    }
  }
  // With a duration, the same stream on demand keeps its stamps (nothing in it is in the file).
  EXPECT_EQ(TagsOf(file + Splice(false, tail, 800, Stream(server), 100, true)).size(), source.size() + server.size() - 3);
}

// A resumed live stream that the server goes on with between key frames (as a live server does
// for a new client) starts its video at the next key frame: the frames before it refer to
// pictures the file does not hold. Its audio is kept, and so it is for a stream without a
// duration that brings nothing of the file.
TEST(BrenthazeFlv, ResumedLiveVideoStartsAtAKeyFrame) {
  const std::vector<Tag> source = Source(1000);
  const std::string file = Stream(source);
  const FlvFileTail tail = Scan(file);
  std::vector<Tag> server = {kScript, {9, 70000, kVideoConfig.Body}, {8, 70000, kAudioConfig.Body}};
  std::vector<Tag> frames;
  for (const Tag& t : Source(1000))
    if (t.Type != 18 && t.Body[1] == 1 && t.Stamp >= 160) frames.push_back({t.Type, t.Stamp + 70000, t.Body + "+"});
  server.insert(server.end(), frames.begin(), frames.end());
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "without a duration");
    const std::vector<Tag> all = TagsOf(file + Splice(live, tail, live ? 0 : 800, Stream(server), 100, false));
    ASSERT_GE(all.size(), source.size());
    std::vector<std::string> want = {kVideoConfig.Body, kAudioConfig.Body};
    for (const Tag& t : frames)
      if (t.Type == 8 || t.Stamp >= 70400) want.push_back(t.Body);  // video from the key frame at 400 ms
    std::vector<std::string> got;
    for (size_t i = source.size(); i < all.size(); ++i) got.push_back(all[i].Body);
    EXPECT_EQ(got, want);
  }
}

// A live stream whose first frames lag its first stamp (here its video, 100 ms behind the audio
// that comes first): they all stand before the file's end, yet each kind's stamps keep rising,
// and the frames after the first stamp keep their distance from it.
TEST(BrenthazeFlv, ResumedLiveFramesBeforeTheFirstStampKeepEachKindRising) {
  const std::string file = Stream(Source(1000));
  const FlvFileTail tail = Scan(file);
  std::vector<Tag> server = {kScript, {8, 70100, kAudioConfig.Body}, {9, 70100, kVideoConfig.Body}};
  for (const Tag& t : Source(600))
    if (t.Type != 18 && t.Body[1] == 1)
      server.push_back({t.Type, t.Stamp + (t.Type == 8 ? 70100u : 70000u), t.Body + "+"});
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "resumed" : "new file");
    const std::vector<Tag> all =
        TagsOf((resumed ? file : "") + Splice(true, resumed ? tail : FlvFileTail{}, 0, Stream(server), 100));
    const int64_t offset = (resumed ? tail.LastStamp + 1 : 0) - 70100;
    int64_t last[2] = {-1, -1};
    size_t added = 0;
    for (const Tag& t : all) {
      if (t.Type == 18 || t.Body[1] != 1) continue;
      int64_t& lastOfKind = last[t.Type == 9 ? 1 : 0];
      EXPECT_GT(int64_t(t.Stamp), lastOfKind) << t.Body;
      lastOfKind = t.Stamp;
      if (t.Body.back() != '+') continue;
      ++added;
      for (const Tag& from : server) {
        if (from.Body == t.Body && from.Stamp >= 70100) {
          EXPECT_EQ(int64_t(t.Stamp), int64_t(from.Stamp) + offset) << t.Body;
        }
      }
    }
    EXPECT_EQ(added, server.size() - 3);  // every frame, the lagging ones too
  }
}

// A new recording of a server stream through the transfer's intake, fed in pieces of a size, or
// (piece 0) a tag a piece with the header in the first, as the transfer feeds it; Out holds what
// stands of what it gave out.
struct Intake {
  std::string Out;
  bool Damaged = false;
  uint64_t Dropped = 0;
  uint32_t FirstDropped = 0;
  int64_t LastStamp = 0;
};
std::vector<std::string> Pieces(const std::string& server, size_t piece) {
  std::vector<std::string> pieces;
  if (piece > 0) {
    for (size_t at = 0; at < server.size(); at += piece) pieces.push_back(server.substr(at, piece));
    return pieces;
  }
  size_t at = kHeader.size();
  while (at + 11 <= server.size()) {
    const size_t size = 11 + ((uint8_t(server[at + 1]) << 16) | (uint8_t(server[at + 2]) << 8) | uint8_t(server[at + 3])) + 4;
    pieces.push_back(server.substr(pieces.empty() ? 0 : at, pieces.empty() ? at + size : size));
    at += size;
  }
  return pieces;
}
Intake TakeIn(const std::string& server, int64_t duration, size_t piece) {
  const FlvFileTail none;
  StreamIntake intake(false, none, 0);
  Intake r;
  for (const std::string& p : Pieces(server, piece))
    if (!intake.Feed(p, duration, r.Out)) break;
  intake.Finish(r.Out);
  r.Out.resize(intake.OutputKept());
  r.Damaged = intake.Damaged();
  r.Dropped = intake.Gate().Dropped();
  r.FirstDropped = intake.Gate().FirstDroppedStamp();
  r.LastStamp = intake.LastStamp();
  return r;
}

std::vector<Tag> Inserted(std::vector<Tag> tags, size_t at, const std::vector<Tag>& more) {
  tags.insert(tags.begin() + std::ptrdiff_t(at), more.begin(), more.end());
  return tags;
}

std::vector<Tag> Head(const std::vector<Tag>& tags, size_t n) {
  return {tags.begin(), tags.begin() + std::ptrdiff_t(n)};
}

// Damaged bytes on a connection become tags with stamps far from the stream's, before them, or of
// another codec: they are dropped and counted, and the stream is taken no further, without the
// tags from the pieces the damage may have reached (it began in the piece before, or in a header
// that looked whole). A stream that really jumps, or whose audio and video interleave, keeps
// every tag.
TEST(BrenthazeIntake, TagsThatCannotBeTheStreamsEndIt) {
  const std::vector<Tag> source = Source(3000);
  const Tag junkA{8, 3499213, "\xAFjunk"}, junkB{8, 11857236, "\xAFjunk"};
  std::vector<Tag> jumped;  // a second on, then two minutes later
  for (const Tag& t : Source(3000)) jumped.push_back({t.Type, t.Stamp < 1000 ? t.Stamp : t.Stamp + 120000, t.Body});
  std::vector<Tag> interleaved = source;  // each video frame sent 900 ms late
  for (Tag& t : interleaved)
    if (t.Type == 9 && t.Body[1] == 1) t.Stamp = t.Stamp >= 900 ? t.Stamp - 900 : 0;
  const struct {
    const char* name;
    std::vector<Tag> server;
    int64_t duration;
    size_t at;  // where the junk stands (the tags before it are the source's)
    uint64_t dropped;
    uint32_t firstDropped;
  } cases[] = {
      {"junk past the duration", Inserted(source, 40, {{9, 9648549, "\x27\x01junk"}}), 3000, 40, 1, 9648549},
      {"two junk tags in a row", Inserted(source, 40, {junkA, junkB}), 3000, 40, 2, 3499213},
      {"junk a minute past the stream, no duration", Inserted(source, 40, {junkA}), 0, 40, 1, 3499213},
      {"junk at the end", Inserted(source, source.size(), {junkB}), 3000, source.size(), 1, 11857236},
      {"a short run of junk that follows on", Inserted(source, 40, {junkA, junkA, junkA}), 3000, 40, 3, 3499213},
      {"junk stamped back", Inserted(source, 100, {{9, 40, "\x27\x01junk"}}), 3000, 100, 1, 40},
      {"junk of another codec", Inserted(source, 100, {{8, 1500, "\x2F\x01junk"}}), 3000, 100, 1, 1500},
      {"a jump the stream goes on from", jumped, 0, jumped.size(), 0, 0},
      {"a duration shorter than the stream", source, 1000, source.size(), 0, 0},
      {"audio and video interleaved within a second", interleaved, 3000, interleaved.size(), 0, 0},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(0), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Intake in = TakeIn(Stream(c.server), c.duration, piece);
      const std::vector<Tag> kept = TagsOf(in.Out);
      EXPECT_EQ(in.Damaged, c.dropped > 0);
      EXPECT_EQ(in.Dropped, c.dropped);
      EXPECT_EQ(in.FirstDropped, c.firstDropped);
      EXPECT_EQ(in.LastStamp, kept.empty() ? 0 : int64_t(kept.back().Stamp));
      if (c.dropped == 0) {
        EXPECT_EQ(kept, c.server);
      } else if (piece == 0) {
        // A tag a piece: the two pieces before the junk's go with it.
        EXPECT_EQ(kept, Head(c.server, c.at - kDamageReachChunks));
      } else {
        ASSERT_LT(kept.size(), c.at);
        EXPECT_EQ(kept, Head(c.server, kept.size()));
      }
    }
  }
}

// Damage found below the tags, in the connection's chunks: every tag from the chunks it may have
// reached goes (a tag spans the chunks of its message), and so does a run held past a jump.
TEST(BrenthazeIntake, DamageInTheChunksTakesBackWhatTheyMayHaveReached) {
  const std::vector<Tag> source = Source(2000);
  // Each tag's message spans three chunks, and the next one's begins in the last of them.
  auto fed = [&](uint64_t junkChunk, const std::vector<Tag>& tags, size_t upTo) {
    const FlvFileTail none;
    StreamIntake intake(false, none, 0);
    std::string out;
    const std::vector<std::string> pieces = Pieces(Stream(tags), 0);
    for (size_t i = 0; i < upTo; ++i) EXPECT_TRUE(intake.Feed(pieces[i], 2000, out, {2 * i + 1, 2 * i + 3}));
    intake.JunkAt(junkChunk);
    EXPECT_TRUE(intake.Damaged());
    EXPECT_FALSE(intake.Feed(pieces[upTo], 2000, out, {2 * upTo + 1, 2 * upTo + 3}));
    intake.Finish(out);
    out.resize(intake.OutputKept());
    return out;
  };
  // Damage in chunk 61: the tags whose messages end in chunk 59 or later go (tag 28 ends in 59).
  EXPECT_EQ(TagsOf(fed(61, source, 40)), Head(source, 28));
  EXPECT_EQ(fed(1, source, 40), "");
  // A run held past a jump (it began in chunk 61) goes with the tags its damage may have reached.
  std::vector<Tag> jumping = Head(source, 30);
  for (uint32_t i = 0; i < 3; ++i) jumping.push_back({8, 900000 + 23 * i, "\xAFrun" + std::to_string(i)});
  jumping.push_back(source[30]);
  EXPECT_EQ(TagsOf(fed(90, jumping, 33)), Head(source, 28));
}

// Against a server that paces by the buffer the announcement moves on with what arrived; a server
// that sends past it, stands still or sends slower is sent nothing.
TEST(BrenthazeBufferPacing, AnnouncesOnlyToAServerThatPacesByTheBuffer) {
  struct Step {
    int64_t arrived, elapsed;
    int64_t announce;  // 0: nothing
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"paced: a burst to the buffer and a second, then real time",
       {{3000, 5, 0},
        {3040, 40, 5000},
        {3100, 100, 0},
        {3150, 150, 0},
        {3160, 160, 0},
        {5300, 170, 7130},
        {8300, 180, 10120},
        {8300, 181, 0}}},
      {"sends past the buffer", {{1000, 1, 0}, {2500, 2, 0}, {6000, 3, 0}, {6000, 300, 0}, {6100, 400, 0}}},
      {"stands still at the horizon", {{2500, 10, 0}, {2500, 150, 0}, {2500, 400, 0}, {2500, 1000, 0}}},
      {"slower than real time", {{10, 20, 0}, {60, 120, 0}, {110, 220, 0}, {600, 1200, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brenthaze::BufferPacing pacing;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.elapsed);
      const std::optional<uint32_t> next = pacing.Next(s.arrived, s.elapsed);
      EXPECT_EQ(next.value_or(0), uint32_t(s.announce));
    }
  }
}

}  // namespace
