// The times the QuickTime builder writes: packets in decoding order with the presentation times
// the stream gave, B-frames among them; every presentation time kept, decoding times rising and
// never after the presentation, the start moved back as a whole by the reordering.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stream/quicktime/qt_packet_times.h"

namespace {

constexpr int64_t kPictureTicks = 3600;  // one picture at 25 per second, in 90 kHz
constexpr int64_t kNone = QtNoTime;

struct SettledTimes {
  std::vector<int64_t> Pts, Dts;
  int64_t Mended = 0;
};

// Every packet pushed, then the rest settled at the end; the first one a key picture or not.
SettledTimes SettleAll(bool reorders, const std::vector<int64_t>& pts, bool firstKey = true) {
  TQtPacketTimes t(reorders);
  SettledTimes out;
  auto drain = [&] {
    int64_t p = 0, d = 0;
    while (t.Pop(p, d)) {
      out.Pts.push_back(p);
      out.Dts.push_back(d);
    }
  };
  for (size_t i = 0; i < pts.size(); ++i) {
    t.Push(pts[i], i == 0 && firstKey);
    drain();
  }
  t.Finish();
  drain();
  out.Mended = t.Mended();
  return out;
}

// Frame numbers to times: in steps of kPictureTicks from base; kNone stays missing.
std::vector<int64_t> PictureTimes(const std::vector<int64_t>& n, int64_t base = 0) {
  std::vector<int64_t> v;
  for (int64_t k : n) v.push_back(k == kNone ? kNone : base + k * kPictureTicks);
  return v;
}

TEST(QtPacketTimes, PresentationTimesKeptDecodingTimesRising) {
  struct Case {
    const char* Name;
    bool Reorders;
    std::vector<int64_t> Pts;     // in decoding order, as the stream gave them
    std::vector<int64_t> WantPts;
    std::vector<int64_t> WantDts;
    int64_t Mended;
    bool FirstKey = true;
  };
  const Case cases[] = {
      // x264's default: three B-frames, the middle one a reference; offsets of two pictures.
      {"B-frames with a pyramid", true, PictureTimes({0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}),
       PictureTimes({0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}), PictureTimes({-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0},
      {"one B-frame at a time", true, PictureTimes({0, 2, 1, 4, 3, 6, 5}), PictureTimes({0, 2, 1, 4, 3, 6, 5}),
       PictureTimes({-1, 0, 1, 2, 3, 4, 5}), 0},
      {"no B-frames", true, PictureTimes({0, 1, 2, 3}), PictureTimes({0, 1, 2, 3}), PictureTimes({0, 1, 2, 3}), 0},
      // The demuxer's parser drops the first picture's time: it comes before every picture of
      // its group.
      {"the first time missing", true, PictureTimes({kNone, 4, 2, 1, 3, 8, 6, 5, 7}), PictureTimes({0, 4, 2, 1, 3, 8, 6, 5, 7}),
       PictureTimes({-2, -1, 0, 1, 2, 3, 4, 5, 6}), 1},
      // An open group: pictures shown before the first one follow it; its time is the gap.
      {"the first time missing in an open group", true, PictureTimes({kNone, 1, 2, 6, 4, 5, 9, 7, 8}),
       PictureTimes({3, 1, 2, 6, 4, 5, 9, 7, 8}), PictureTimes({0, 1, 2, 3, 4, 5, 6, 7, 8}), 1, false},
      // A live recording starts anywhere on the clock; the offsets stay.
      {"a late start", true, PictureTimes({0, 4, 2, 1, 3}, 900000), PictureTimes({0, 4, 2, 1, 3}, 900000),
       PictureTimes({-2, -1, 0, 1, 2}, 900000), 0},
      // Sound: decoded when presented; a time not after the one before cannot be kept.
      {"audio", false, {0, 1024, 2047, 3072}, {0, 1024, 2047, 3072}, {0, 1024, 2047, 3072}, 0},
      {"audio with a time repeated", false, {0, 1024, 1024, 2048}, {0, 1024, 1025, 2048}, {0, 1024, 1025, 2048}, 1},
      {"audio with the first time missing", false, {kNone, 1024, 2048, 3072}, {0, 1024, 2048, 3072},
       {0, 1024, 2048, 3072}, 1},
      {"no times at all", true, {kNone, kNone, kNone}, {0, 1, 2}, {0, 1, 2}, 3},
      // A picture with the time of the one before: decoding times still rise.
      {"a video time repeated", true, PictureTimes({0, 2, 1, 1, 3}), PictureTimes({0, 2, 1, 1, 3}), {-3600, 0, 1, 3600, 7200},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const SettledTimes t = SettleAll(c.Reorders, c.Pts, c.FirstKey);
    EXPECT_EQ(t.Pts, c.WantPts);
    EXPECT_EQ(t.Dts, c.WantDts);
    EXPECT_EQ(t.Mended, c.Mended);
  }
}

// The first picture came without a time. A key picture, the first of a closed group, and the
// first packet of a stream that does not reorder come before every picture around them, however
// many of those were lost; only a picture that is none of these, of a stream that reorders, may
// be shown after pictures sent behind it (an open group) and takes the first gap among them.
TEST(QtPacketTimes, TheUntimedFirstPictureBeforeItsGroupOrInItsGap) {
  struct Case {
    const char* Name;
    bool Reorders, FirstKey;
    std::vector<int64_t> Pts;  // picture numbers in decoding order, the first one missing
    int64_t WantFirst;
  };
  const Case cases[] = {
      {"a key picture, its group whole", true, true, {kNone, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}, 0},
      {"a closed group, a B-picture lost", true, true, {kNone, 4, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}, 0},
      {"a closed group, a picture lost late in the window",
       true,
       true,
       {kNone, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 11, 16, 14, 13, 15, 20, 18, 17, 19},
       0},
      {"no reordering, a picture lost", true, false, {kNone, 1, 2, 3, 5, 6, 7, 8, 9}, 0},
      {"sound, a frame lost", false, false, {kNone, 1, 3, 4, 5}, 0},
      {"an open group, a picture lost behind the gap", true, false, {kNone, 1, 2, 6, 4, 9, 7, 8}, 3},
      {"an open group, no gap among the first times", true, false, {kNone, 2, 1, 4, 3, 6, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const SettledTimes t = SettleAll(c.Reorders, PictureTimes(c.Pts), c.FirstKey);
    std::vector<int64_t> want = PictureTimes(c.Pts);
    want[0] = c.WantFirst * kPictureTicks;
    EXPECT_EQ(t.Pts, want);
    EXPECT_EQ(t.Mended, 1);
    for (size_t k = 1; k < t.Dts.size(); ++k) EXPECT_GT(t.Dts[k], t.Dts[k - 1]) << k;
  }
}

// A long stream settles while it comes, at most two windows behind at the start and one after.
TEST(QtPacketTimes, SettlesWithinTheWindowWhileTheStreamGoesOn) {
  const std::vector<int64_t> group = {0, 4, 2, 1, 3, 8, 6, 5, 7};
  TQtPacketTimes t(true);
  std::vector<int64_t> pushed;
  size_t popped = 0;
  int64_t lastDts = QtNoTime;
  for (int g = 0; g < 40; ++g) {
    for (int64_t k : group) {
      const int64_t pts = (g * 9 + k) * kPictureTicks;
      t.Push(pts, g == 0 && k == 0);
      pushed.push_back(pts);
      int64_t p = 0, d = 0;
      while (t.Pop(p, d)) {
        ASSERT_EQ(p, pushed[popped]);
        EXPECT_EQ(d, (static_cast<int64_t>(popped) - 2) * kPictureTicks);
        EXPECT_LE(d, p);
        EXPECT_TRUE(lastDts == QtNoTime || d > lastDts);
        lastDts = d;
        ++popped;
      }
      EXPECT_LE(pushed.size() - popped, 2 * QtReorderWindow);
      if (pushed.size() >= 2 * QtReorderWindow) {
        EXPECT_LE(pushed.size() - popped, QtReorderWindow);
      }
    }
  }
  t.Finish();
  int64_t p = 0, d = 0;
  while (t.Pop(p, d)) ++popped;
  EXPECT_EQ(popped, pushed.size());
  EXPECT_EQ(t.Mended(), 0);
}

}  // namespace
