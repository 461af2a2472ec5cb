#include "stream/quicktime/qt_replay_reports.h"

#include <algorithm>
#include <cmath>

#include "platform/ascii_text.h"
#include "platform/big_endian.h"
#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_replay_plan.h"

namespace {

constexpr uint8_t SenderReport = 200;
constexpr size_t ReportSize = 28;        // header, source, wall clock, time stamp, two counts
constexpr size_t ReportTimesEnd = 20;    // a report is read when it holds its time stamp
constexpr double MaxOffsetTicks = 1e12;  // beyond any start of one track apart from another

uint64_t Read64(const uint8_t* p) { return static_cast<uint64_t>(ReadBe32(p)) << 32 | ReadBe32(p + 4); }

void Write64(uint8_t* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

// Calls f(packet) for every sender report of a compound RTCP packet that holds its time stamp,
// walking the packets by their lengths as the reader does (the last one cut to what is left).
template <typename Byte, typename F>
void ForEachReport(Byte* rtcp, size_t size, F f) {
  size_t pos = 0;
  while (size - pos >= 4) {
    const size_t length = std::min(size - pos, 4 * ((static_cast<size_t>(rtcp[pos + 2]) << 8 | rtcp[pos + 3]) + 1));
    if (rtcp[pos + 1] == SenderReport && length >= ReportTimesEnd) {
      if (!f(rtcp + pos)) return;
    }
    pos += length;
  }
}

}  // namespace

uint64_t QtNtpOfTicks(int64_t ticks, uint32_t rate) {
  if (rate == 0) return 0;
  const bool negative = ticks < 0;
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  const uint64_t whole = a / rate, part = a % rate;
  const uint64_t ntp = (whole << 32) + ((part << 32) + rate / 2) / rate;
  return negative ? 0 - ntp : ntp;
}

TQtReplayReports::TQtReplayReports(const TQtHdrPlan& plan) : plan_(plan), tracks_(plan.Tracks.size()) {
  for (size_t k = 0; k < tracks_.size(); ++k) {
    tracks_[k].Clock = QtTrackClockRate(plan, k);
    const size_t media = plan.Tracks[k].MediaIndex;
    if (media < plan.Sdp.Media.size() && plan.Sdp.Media[media].FirstLine < plan.SdpLines.size())
      tracks_[k].Video =
          sqtext::StartsWithNoCase(sqtext::Trim(plan.SdpLines[plan.Sdp.Media[media].FirstLine]), "m=video");
  }
}

void TQtReplayReports::Learn(const uint8_t* frame, size_t size) {
  if (size < 4) return;
  bool rtcp = false;
  const int k = QtTrackOfChannel(plan_, frame[1], rtcp);
  if (k < 0) return;
  Track& t = tracks_[static_cast<size_t>(k)];
  if (!rtcp) {
    if (!t.HasFirst && size >= 4 + 12) {
      t.First = ReadBe32(frame + 8);
      t.Ssrc = ReadBe32(frame + 12);
      t.HasFirst = true;
    }
    return;
  }
  if (t.HasReport) return;
  ForEachReport(frame + 4, size - 4, [&t](const uint8_t* report) {
    t.ReportNtp = Read64(report + 8);
    t.ReportTime = ReadBe32(report + 16);
    t.HasReport = true;
    return false;
  });
}

bool TQtReplayReports::Learned() const {
  return std::all_of(tracks_.begin(), tracks_.end(),
                     [](const Track& t) { return t.Clock == 0 || (t.HasFirst && t.HasReport); });
}

std::vector<TQtReplayReports::TReport> TQtReplayReports::Open(const std::vector<bool>& setUp) {
  std::vector<size_t> counted;
  for (size_t k = 0; k < tracks_.size() && k < setUp.size(); ++k)
    if (setUp[k] && tracks_[k].Clock != 0 && tracks_[k].HasFirst && tracks_[k].HasReport) counted.push_back(k);
  if (counted.empty()) return {};
  // Each track's first packet on the recorded wall clock (seconds from the first report counted).
  // The count starts at the first picture track's first packet, else at the earliest: the
  // QuickTime muxer's edits are whole milliseconds, and a track of reordered pictures that
  // starts a fraction of one after 0 gets an edit that misses its first picture.
  const uint64_t ref = tracks_[counted.front()].ReportNtp;
  std::vector<double> start(tracks_.size());
  size_t first = counted.front();
  bool picture = false;
  for (size_t k : counted) {
    const Track& t = tracks_[k];
    start[k] = static_cast<double>(static_cast<int64_t>(t.ReportNtp - ref)) / 4294967296.0 -
               static_cast<double>(static_cast<int32_t>(t.ReportTime - t.First)) / t.Clock;
    if (picture) continue;
    if (t.Video) {
      first = k;
      picture = true;
    } else if (start[k] < start[first]) {
      first = k;
    }
  }
  const Track& o = tracks_[first];
  origin_ = o.ReportNtp - QtNtpOfTicks(static_cast<int32_t>(o.ReportTime - o.First), o.Clock);
  std::vector<TReport> reports;
  for (size_t k : counted) {
    Track& t = tracks_[k];
    t.Offset = std::llround(std::clamp((start[k] - start[first]) * t.Clock, -MaxOffsetTicks, MaxOffsetTicks));
    t.Counted = true;
    t.Last = t.First;
    t.Distance = 0;
    std::string p(ReportSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(p.data());
    b[0] = 0x80;  // version 2, no reception blocks
    b[1] = SenderReport;
    b[3] = ReportSize / 4 - 1;
    StoreBe32(b + 4, t.Ssrc);
    Write64(b + 8, origin_ + QtNtpOfTicks(t.Offset, t.Clock));
    StoreBe32(b + 16, t.First);
    TReport r{k, std::move(p)};
    if (k == first) {
      reports.insert(reports.begin(), std::move(r));
    } else {
      reports.push_back(std::move(r));
    }
  }
  return reports;
}

void TQtReplayReports::Sent(size_t track, const uint8_t* rtp, size_t size) {
  if (track >= tracks_.size() || !tracks_[track].Counted || size < 12) return;
  Track& t = tracks_[track];
  const uint32_t time = ReadBe32(rtp + 4);
  t.Distance += static_cast<int32_t>(time - t.Last);
  t.Last = time;
}

void TQtReplayReports::Rewrite(size_t track, uint8_t* rtcp, size_t size) const {
  if (track >= tracks_.size() || !tracks_[track].Counted) return;
  const Track& t = tracks_[track];
  ForEachReport(rtcp, size, [this, &t](uint8_t* report) {
    const int64_t distance = t.Distance + static_cast<int32_t>(ReadBe32(report + 16) - t.Last);
    Write64(report + 8, origin_ + QtNtpOfTicks(t.Offset + distance, t.Clock));
    return true;
  });
}
