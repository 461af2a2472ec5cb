/*
 * Decides whether a stream that stopped counts as a complete recording, and words the log line for
 * it. JudgeStreamEnd compares the amount held with the amount announced, in packets or
 * milliseconds, and treats a lost connection more strictly than an end sent by the server. The
 * code keeps no state; the result depends only on the facts passed in.
 */
#include "engine/stream_end.h"

#include <algorithm>
#include <limits>

#include "engine/task_log.h"

namespace {

// held * 100 >= announced * rate, without overflow (held < announced here).
bool ReachesRate(int64_t held, int64_t announced, int32_t rate) {
  // With rate at most 100, this bound keeps both products within 64 bits. Holding 1102 of 1125
  // reaches a rate of 97 (110200 against 109125) but not 98 (110250).
  if (announced <= std::numeric_limits<int64_t>::max() / 100) return held * 100 >= announced * rate;
  return static_cast<long double>(held) * 100 >= static_cast<long double>(announced) * rate;
}

std::string Amount(int64_t v, TStreamMeasure m) {
  if (m == TStreamMeasure::Packets) return std::to_string(v);
  // Milliseconds as seconds with two decimals.
  const bool negative = v < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive value would not fit.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Hundredths are cut off, not rounded: 19,965 ms becomes 19.96. The padding below turns 5,050 ms
  // into 5.05 instead of 5.5.
  const uint64_t cs = a / 10;
  std::string frac = std::to_string(cs % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(cs / 100) + "." + frac;
}

std::string PermilleText(int32_t pm) { return std::to_string(pm / 10) + "." + std::to_string(pm % 10) + "%"; }

// "1102 of 1125 packets (97.9%)", "19.96 s of 20.05 s (99.5%)".
std::string HeldText(const TStreamEndFacts& f) {
  const bool packets = f.Measure == TStreamMeasure::Packets;
  std::string s = Amount(std::max<int64_t>(f.Held, 0), f.Measure) + (packets ? "" : " s");
  // Returns before the percentage, since HeldPermille would give -1 here.
  if (f.Announced <= 0) return s + (packets ? " packets" : "") + ", nothing announced";
  s += " of " + Amount(f.Announced, f.Measure) + (packets ? " packets" : " s");
  return s + " (" + PermilleText(HeldPermille(f.Held, f.Announced)) + ")";
}

}  // namespace

int32_t HeldPermille(int64_t held, int64_t announced) {
  if (announced <= 0) return -1;
  if (held <= 0) return 0;
  if (held >= announced) return 1000;
  const long double pm = static_cast<long double>(held) * 1000 / static_cast<long double>(announced);
  // Truncates and stops at 999, so 100.0% appears only when everything announced is held; 1102 of
  // 1125 gives 979.
  return std::min<int32_t>(999, static_cast<int32_t>(pm));
}

TStreamEndJudgement JudgeStreamEnd(const TStreamEndFacts& f) {
  TStreamEndJudgement j;
  // Clamped because ReachesRate relies on a rate of at most 100 to avoid overflow.
  const int32_t rate = std::clamp<int32_t>(f.FinishRate, 0, 100);
  const bool announced = f.Announced > 0;
  const bool whole = announced && f.Held >= f.Announced;
  const std::string held = HeldText(f);

  if (f.Kind == TStreamEndKind::NetworkEnd) {
    // Only a full packet count proves completeness after a lost connection. A recording measured
    // in time is continued even when it has reached the announced length, and the finish rate
    // plays no part.
    if (whole && f.Measure == TStreamMeasure::Packets) {
      j.Verdict = TStreamEndVerdict::Finished;
      j.LogKind = TaskLogKind::Success;
      j.Log = "The connection ended after every announced packet: " + held + ", the recording is complete";
      return j;
    }
    j.Verdict = TStreamEndVerdict::NetworkEnd;
    j.LogKind = TaskLogKind::Error;
    j.Log = "The connection ended before the server's end of the stream: " + held + ", the rest is asked for again";
    return j;
  }

  // The server's own end. Nothing held is never a recording; nothing announced leaves the
  // server's word alone to go by.
  const bool finished = f.Held > 0 && (!announced || whole || ReachesRate(f.Held, f.Announced, rate));
  if (finished) {
    j.Verdict = TStreamEndVerdict::Finished;
    j.LogKind = TaskLogKind::Success;
    j.Log = "The server ended the stream: " + held + ", finish rate " + std::to_string(rate) +
            "%, the recording is complete";
    return j;
  }
  // Also reached when nothing is held, even at a finish rate of 0.
  j.Verdict = TStreamEndVerdict::EarlyEnd;
  j.LogKind = TaskLogKind::Error;
  j.Log = "The server ended the stream early: " + held + ", below the finish rate of " + std::to_string(rate) +
          "%, the rest is asked for again";
  return j;
}
