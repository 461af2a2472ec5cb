/*
 * Turns a finished capture into per-track facts about what the server sent, and a media file into
 * per-stream packet times. QtSentTracks sets up its tracks from the dump first, because the
 * channel, encoding and AU header sizes found there decide how ReadRtp counts; it then walks the
 * frame file once and hands each frame to the track on its channel. ReadPacketTimes works on its
 * own through FFmpeg's libraries and reports trouble in Error.
 */
#include "qt_media_check.h"

#include <cstdlib>

#include "platform/ascii_text.h"
#include "platform/libav.h"
#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "test_env.h"

namespace sqtest {

namespace {

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The value of name in an "a=fmtp:" parameter list ("...;sizelength=13;..."); 0 when absent.
int FmtpValue(const std::string& fmtp, const std::string& name) {
  const std::string lower = sqtext::LowerCase(fmtp);
  for (size_t at = lower.find(name + "="); at != std::string::npos; at = lower.find(name + "=", at + 1)) {
    // The name must start a parameter, so a longer name that merely ends in it is passed over;
    // atoi stops at the next ';', so "sizelength=13;" gives 13.
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ') return std::atoi(lower.c_str() + at + name.size() + 1);
  }
  return 0;
}

struct TrackReading {
  QtSentTrack Sent;
  int RtpChannel = 0;
  int SizeBits = 0, IndexBits = 0, DeltaBits = 0;
  bool Seen = false;
  uint32_t Last = 0;
  int64_t At = 0;
};

void ReadRtp(TrackReading& t, const uint8_t* p, size_t size) {
  if (size < 12 || p[0] >> 6 != 2) return;
  // The payload starts behind 12 fixed bytes, 4 for each contributing source and, when the
  // extension bit is set, a 4-byte head plus its length in 32-bit words.
  size_t head = 12 + 4 * static_cast<size_t>(p[0] & 15);
  if ((p[0] & 0x10) != 0) {
    if (size < head + 4) return;
    head += 4 + 4 * (static_cast<size_t>(p[head + 2]) << 8 | p[head + 3]);
  }
  if (size < head) return;
  const uint32_t time = Be32(p + 4);
  if (!t.Seen || time != t.Last) {
    // Time stamps are 32 bits and wrap, so the signed difference is added: from 0xFFFFFF00 to
    // 0x00000100 At grows by 512, and a stamp earlier than the last lowers At instead of leaping
    // ahead.
    t.At = t.Seen ? t.At + static_cast<int32_t>(time - t.Last) : time;
    t.Sent.UnitTimes.push_back(t.At);
  }
  t.Seen = true;
  t.Last = time;
  if (t.Sent.Encoding != "MPEG4-GENERIC" || t.SizeBits == 0 || size < head + 2) return;
  // The payload opens with the length of its AU headers in bits. With 13 size bits and 3 each for
  // index and delta, 32 bits hold a first header of 16 and one more of 16, so 2 frames are
  // counted.
  const int bits = p[head] << 8 | p[head + 1];
  const int first = t.SizeBits + t.IndexBits, next = t.SizeBits + t.DeltaBits;
  if (bits >= first && next > 0) t.Sent.AacFrames += 1 + (bits - first) / next;
}

}  // namespace

std::vector<QtSentTrack> QtSentTracks(const std::string& hdrPath, const std::string& kaploPath) {
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(ReadFile(hdrPath)));
  if (!plan.Error.empty()) return {};
  std::vector<TrackReading> tracks(plan.Tracks.size());
  for (size_t k = 0; k < plan.Tracks.size(); ++k) {
    TrackReading& t = tracks[k];
    t.RtpChannel = plan.Tracks[k].RtpChannel;
    t.Sent.Clock = QtTrackClockRate(plan, k);
    const TQtSdpMedia& m = plan.Sdp.Media.at(plan.Tracks[k].MediaIndex);
    for (size_t i = m.FirstLine; i < m.FirstLine + m.LineCount && i < plan.SdpLines.size(); ++i) {
      const std::string line = sqtext::Trim(plan.SdpLines[i]);
      if (sqtext::StartsWithNoCase(line, "a=rtpmap:") && t.Sent.Encoding.empty()) {
        const size_t from = line.find(' '), to = line.find('/');
        if (from != std::string::npos && to != std::string::npos && to > from)
          t.Sent.Encoding = sqtext::UpperCase(line.substr(from + 1, to - from - 1));
      }
      if (sqtext::StartsWithNoCase(line, "a=fmtp:")) {
        t.SizeBits = FmtpValue(line, "sizelength");
        t.IndexBits = FmtpValue(line, "indexlength");
        t.DeltaBits = FmtpValue(line, "indexdeltalength");
      }
    }
  }
  TQtFrameFileReader reader;
  if (!reader.Open(kaploPath)) return {};
  const uint8_t* data = nullptr;
  size_t size = 0;
  while (reader.Next(data, size) == TQtFrameFileReader::Result::Frame) {
    // Byte 1 of a frame is its channel and the RTP packet starts behind the 4-byte head; frames on
    // a channel of no track are passed over.
    for (TrackReading& t : tracks)
      if (data[1] == t.RtpChannel) ReadRtp(t, data + 4, size - 4);
  }
  std::vector<QtSentTrack> sent;
  for (TrackReading& t : tracks) sent.push_back(std::move(t.Sent));
  return sent;
}

FileTimes ReadPacketTimes(const std::string& path) {
  FileTimes f;
  const TLibav* av = Libav();
  if (av == nullptr) {
    f.Error = "FFmpeg's libraries cannot be opened";
    return f;
  }
  AVFormatContext* in = nullptr;
  if (av->avformat_open_input(&in, ("file:" + path).c_str(), nullptr, nullptr) < 0) {
    f.Error = "cannot open " + path;
    return f;
  }
  // A failure here is noted but does not end the reading: the streams known so far are still
  // listed, their packets read and the context closed below.
  if (av->avformat_find_stream_info(in, nullptr) < 0) f.Error = "no stream information in " + path;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVStream* st = in->streams[i];
    f.Streams.push_back(
        {av->avcodec_get_name(st->codecpar->codec_id), {}, {}, {}, st->time_base.num, st->time_base.den});
  }
  AVPacket* pkt = av->av_packet_alloc();
  while (pkt != nullptr && av->av_read_frame(in, pkt) >= 0) {
    const auto si = static_cast<size_t>(pkt->stream_index);
    if (si < f.Streams.size()) {
      const AVRational tb = in->streams[si]->time_base;
      const double unit = static_cast<double>(tb.num) / tb.den;
      f.Streams[si].Pts.push_back(pkt->pts == AV_NOPTS_VALUE ? -1e9 : static_cast<double>(pkt->pts) * unit);
      f.Streams[si].Dts.push_back(pkt->dts == AV_NOPTS_VALUE ? -1e9 : static_cast<double>(pkt->dts) * unit);
      f.Streams[si].PtsTicks.push_back(pkt->pts == AV_NOPTS_VALUE ? INT64_MIN : pkt->pts);
    }
    av->av_packet_unref(pkt);
  }
  av->av_packet_free(&pkt);
  av->avformat_close_input(&in);
  return f;
}

}  // namespace sqtest
