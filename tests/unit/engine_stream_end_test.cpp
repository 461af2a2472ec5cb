// The end of an on-demand stream as every family judges it: the kind of end, what is held and
// what was announced go in, the verdict and its log line come out.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/stream_end.h"
#include "engine/task_log.h"

namespace {

using K = TStreamEndKind;
using M = TStreamMeasure;
using V = TStreamEndVerdict;

struct Case {
  const char* name;
  K kind;
  M measure;
  int64_t held, announced;
  int32_t rate;
  V verdict;
  const char* logHas;  // a piece of the log line
};

class EngineStreamEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EngineStreamEnd, Judges) {
  const Case& c = GetParam();
  const TStreamEndJudgement j = JudgeStreamEnd({c.kind, c.measure, c.held, c.announced, c.rate});
  EXPECT_EQ(j.Verdict, c.verdict);
  EXPECT_EQ(j.Finished(), c.verdict == V::Finished);
  EXPECT_EQ(j.LogKind, c.verdict == V::Finished ? TaskLogKind::Success : TaskLogKind::Error);
  EXPECT_NE(j.Log.find(c.logHas), std::string::npos) << j.Log;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Ends, EngineStreamEnd,
    ::testing::Values(
        // A length rounded up: 20.00 s of a clip announced as 20.05, 20.5 and 21.5 s.
        Case{"RealLength2005", K::ServerEnd, M::Milliseconds, 20000, 20050, 97, V::Finished, "20.00 s of 20.05 s (99.7%)"},
        Case{"RealLength205", K::ServerEnd, M::Milliseconds, 20000, 20500, 97, V::Finished, "(97.5%)"},
        Case{"RealLength215Default", K::ServerEnd, M::Milliseconds, 20000, 21500, 97, V::EarlyEnd, "(93.0%)"},
        Case{"RealLength215At90", K::ServerEnd, M::Milliseconds, 20000, 21500, 90, V::Finished, "finish rate 90%"},
        Case{"RealLength2005At100", K::ServerEnd, M::Milliseconds, 20000, 20050, 100, V::EarlyEnd,
             "below the finish rate of 100%"},
        // One counted packet in 50 not sent (a stream the client did not select).
        Case{"OneIn50Default", K::ServerEnd, M::Packets, 1078, 1100, 97, V::Finished, "1078 of 1100 packets (98.0%)"},
        Case{"OneIn50At90", K::ServerEnd, M::Packets, 1078, 1100, 90, V::Finished, "finish rate 90%"},
        Case{"OneIn50At100", K::ServerEnd, M::Packets, 1078, 1100, 100, V::EarlyEnd, "early"},
        // Exactly at the rate, and one short of it.
        Case{"AtRate", K::ServerEnd, M::Packets, 97, 100, 97, V::Finished, "(97.0%)"},
        Case{"JustBelowRate", K::ServerEnd, M::Packets, 969, 1000, 97, V::EarlyEnd, "(96.9%)"},
        // A server that ends at 27 % on every connection.
        Case{"EndsAt27", K::ServerEnd, M::Milliseconds, 5400, 20000, 97, V::EarlyEnd, "5.40 s of 20.00 s (27.0%)"},
        // More than was announced (a length rounded down), and nothing announced at all.
        Case{"PastAnnounced", K::ServerEnd, M::Milliseconds, 20500, 20000, 100, V::Finished, "(100.0%)"},
        Case{"NothingAnnounced", K::ServerEnd, M::Milliseconds, 8700, 0, 97, V::Finished, "nothing announced"},
        Case{"NothingHeld", K::ServerEnd, M::Packets, 0, 1100, 0, V::EarlyEnd, "0 of 1100 packets (0.0%)"},
        Case{"NothingHeldNothingAnnounced", K::ServerEnd, M::Packets, 0, 0, 97, V::EarlyEnd, "nothing announced"},
        // Rate 0 takes any end of a recording that holds something; the option's range is 0-100.
        Case{"RateZero", K::ServerEnd, M::Packets, 1, 1100, 0, V::Finished, "finish rate 0%"},
        Case{"RateAbove100", K::ServerEnd, M::Packets, 1099, 1100, 250, V::EarlyEnd, "finish rate of 100%"},
        Case{"RateNegative", K::ServerEnd, M::Packets, 1, 1100, -5, V::Finished, "finish rate 0%"},
        // A network end never finishes by length, however near; a packet count held in full is
        // whole whatever ended it.
        Case{"CutNearTheEnd", K::NetworkEnd, M::Milliseconds, 19990, 20000, 0, V::NetworkEnd, "19.99 s of 20.00 s"},
        Case{"CutPastTheLength", K::NetworkEnd, M::Milliseconds, 20050, 20000, 97, V::NetworkEnd, "asked for again"},
        Case{"CutOnePacketShort", K::NetworkEnd, M::Packets, 1099, 1100, 0, V::NetworkEnd, "1099 of 1100 packets"},
        Case{"CutAfterEveryPacket", K::NetworkEnd, M::Packets, 1100, 1100, 97, V::Finished, "every announced packet"},
        Case{"CutNothingAnnounced", K::NetworkEnd, M::Packets, 500, 0, 97, V::NetworkEnd, "nothing announced"},
        // Counts too large to multiply by 100.
        Case{"HugeAnnounced", K::ServerEnd, M::Packets, kMax / 10 * 9, kMax, 97, V::EarlyEnd, "(89.9%)"},
        Case{"HugeAnnouncedAtRate", K::ServerEnd, M::Packets, kMax / 100 * 98, kMax, 97, V::Finished, "finish rate 97%"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(EngineStreamEndPermille, RoundsDownSoAShortfallNeverShowsAsAll) {
  EXPECT_EQ(HeldPermille(999999, 1000000), 999);
  EXPECT_EQ(HeldPermille(1000000, 1000000), 1000);
  EXPECT_EQ(HeldPermille(5, 0), -1);
  EXPECT_EQ(HeldPermille(-3, 10), 0);
}

}  // namespace
