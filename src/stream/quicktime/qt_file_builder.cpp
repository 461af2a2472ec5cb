/*
 * Builds the media file by playing the capture back: a TQtReplayServer serves the frame files and
 * libav reads them as an RTSP client. BuildQuickTimeFile sets the order: read and plan the dump,
 * choose the rounds, create a temporary file beside the target, start the server, Remux, Finish
 * the server, rename. Within Remux, packets wait in a THeldStream per input stream until their
 * times are settled, and WriteSettled then passes them to the muxer. The target's name is taken
 * only after the checks on the temporary file have passed.
 */
#include "stream/quicktime/qt_file_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/file_util.h"
#include "platform/libav.h"
#include "platform/temp_names.h"
#include "stream/quicktime/qt_capture_reach.h"
#include "stream/quicktime/qt_frame_file.h"
#include "stream/quicktime/qt_hdr_dump.h"
#include "stream/quicktime/qt_packet_times.h"
#include "stream/quicktime/qt_replay_server.h"
#include "stream/wm/wm_completion.h"

namespace {

constexpr auto kStallLimit = std::chrono::seconds(60);  // no packet for this long ends the build
// In microseconds, as the RTSP "timeout" option takes it: 20 seconds, shorter than kStallLimit.
constexpr const char* kSocketTimeoutUs = "20000000";

// Deadline starts at the clock's epoch, so Touch must run before libav first asks, or the first
// call would be broken off at once.
struct TInterrupt {
  const std::atomic<bool>* Stop = nullptr;
  std::chrono::steady_clock::time_point Deadline;
  void Touch() { Deadline = std::chrono::steady_clock::now() + kStallLimit; }
};

// libav calls this while it waits on input; a nonzero result makes the blocked call give up.
int OnInterrupt(void* opaque) {
  const auto* i = static_cast<TInterrupt*>(opaque);
  return (i->Stop != nullptr && i->Stop->load()) || std::chrono::steady_clock::now() > i->Deadline ? 1 : 0;
}

// Uses Libav() without a test, so it may be called only once the libraries are known to be open,
// as Remux checks first.
std::string AvError(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Libav()->av_strerror(rc, text, sizeof text);
  return text;
}

bool ReadSmallFile(const std::string& path, size_t cap, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[64 * 1024];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    // A file of exactly cap bytes still passes. On failure out may hold the part read so far.
    if (n < 0 || out.size() + static_cast<size_t>(n) > cap) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The -1 for a missing path or something other than a regular file keeps it apart from an empty
// file, which gives 0.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// One stream's packets held until their times are settled (qt_packet_times.h).
struct THeldStream {
  explicit THeldStream(bool reorders) : Times(reorders) {}
  TQtPacketTimes Times;
  // Runs in step with Times: one Push goes with one packet added, one Pop with one taken from the
  // front. Breaking that pairing would give packets the times of their neighbours.
  std::deque<AVPacket*> Packets;
};

// Writes the held packets of stream si whose times are settled. Empty on success.
std::string WriteSettled(const TLibav* av, AVFormatContext* in, AVFormatContext* out, const std::vector<int>& map,
                         size_t si, THeldStream& held, TQtBuildResult& r) {
  int64_t pts = 0, dts = 0;
  while (held.Times.Pop(pts, dts)) {
    AVPacket* pkt = held.Packets.front();
    held.Packets.pop_front();
    pkt->pts = pts;
    pkt->dts = dts;
    // The output time base is read here and not earlier because writing the header may change it.
    // Going from 1/90000 to 1/600, a pts of 3000 becomes 20.
    av->av_packet_rescale_ts(pkt, in->streams[si]->time_base, out->streams[map[si]]->time_base);
    pkt->stream_index = map[si];
    pkt->pos = -1;
    const int rc = av->av_interleaved_write_frame(out, pkt);
    // The write takes over the packet's data but not the AVPacket itself. Freeing it before rc is
    // tested covers the failure path too.
    av->av_packet_free(&pkt);
    if (rc < 0) return "Writing the target file failed: " + AvError(rc);
    ++r.Packets;
  }
  return {};
}

// Copies every packet of the replay at url into the file at tmp, in the container the target's
// name asks for. Empty on success.
std::string Remux(const std::string& url, const std::string& tmp, const std::string& target,
                  const std::atomic<bool>* stop, TQtBuildResult& r) {
  const TLibav* av = Libav();
  if (av == nullptr) return "FFmpeg's libraries cannot be opened";
  TInterrupt irq{stop, {}};
  irq.Touch();
  AVFormatContext* in = av->avformat_alloc_context();
  if (in == nullptr) return "Out of memory";
  // Opening already blocks, so the callback has to be in place before it; that is why the context
  // is allocated by hand.
  in->interrupt_callback = {OnInterrupt, &irq};
  AVDictionary* opts = nullptr;
  av->av_dict_set(&opts, "rtsp_transport", "tcp", 0);
  av->av_dict_set(&opts, "protocol_whitelist", "rtsp,tcp", 0);
  av->av_dict_set(&opts, "timeout", kSocketTimeoutUs, 0);
  int rc = av->avformat_open_input(&in, url.c_str(), nullptr, &opts);  // frees in on failure
  av->av_dict_free(&opts);
  if (rc < 0) return "The replay did not open: " + AvError(rc);
  std::string error;
  AVFormatContext* out = nullptr;
  std::vector<int> map;
  std::vector<THeldStream> held;
  AVPacket* pkt = av->av_packet_alloc();
  bool headerWritten = false;
  do {
    if ((rc = av->avformat_find_stream_info(in, nullptr)) < 0) {
      error = "The replay's streams were not found: " + AvError(rc);
      break;
    }
    const AVOutputFormat* fmt = av->av_guess_format(nullptr, target.c_str(), nullptr);
    // An unknown extension, or a format that does not write to a file, falls back to mov.
    if (fmt == nullptr || (fmt->flags & AVFMT_NOFILE) != 0) fmt = av->av_guess_format("mov", nullptr, nullptr);
    if (pkt == nullptr || av->avformat_alloc_output_context2(&out, fmt, nullptr, nullptr) < 0 || out == nullptr) {
      error = "Out of memory";
      break;
    }
    // Streams that are not written keep -1, and the read loop drops their packets.
    map.assign(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      const AVStream* is = in->streams[i];
      if (is->codecpar->codec_id == AV_CODEC_ID_NONE) continue;
      AVStream* os = av->avformat_new_stream(out, nullptr);
      if (os == nullptr || av->avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
        error = "Out of memory";
        break;
      }
      // The tag belongs to the source; 0 lets the muxer choose one that its container knows.
      os->codecpar->codec_tag = 0;
      os->time_base = is->time_base;
      map[i] = os->index;
    }
    // The break inside the loop above leaves only that loop, so the error is tested again to reach
    // the cleanup.
    if (!error.empty()) break;
    if (out->nb_streams == 0) {
      error = "The capture holds no stream that can be written";
      break;
    }
    r.Streams = static_cast<int32_t>(out->nb_streams);
    AVDictionary* io = nullptr;
    av->av_dict_set(&io, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a colon in the path from being taken for a protocol name.
    rc = av->avio_open2(&out->pb, ("file:" + tmp).c_str(), AVIO_FLAG_WRITE, nullptr, &io);
    av->av_dict_free(&io);
    if (rc < 0) {
      error = "Cannot write " + tmp + ": " + AvError(rc);
      break;
    }
    if ((rc = av->avformat_write_header(out, nullptr)) < 0) {
      error = "The target file cannot hold the captured streams: " + AvError(rc);
      break;
    }
    headerWritten = true;
    for (unsigned i = 0; i < in->nb_streams; ++i)
      held.emplace_back(in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
    while ((rc = av->av_read_frame(in, pkt)) >= 0) {
      irq.Touch();
      const auto si = static_cast<size_t>(pkt->stream_index);
      // A stream that turns up after the header was written has an index past the map and cannot
      // be added any more.
      if (si >= map.size() || map[si] < 0) {
        av->av_packet_unref(pkt);
        continue;
      }
      const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      held[si].Times.Push(pts == AV_NOPTS_VALUE ? QtNoTime : pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0);
      held[si].Packets.push_back(pkt);
      // The deque now owns the packet just read, so the next read needs a new one.
      if ((pkt = av->av_packet_alloc()) == nullptr) {
        error = "Out of memory";
        break;
      }
      if (!(error = WriteSettled(av, in, out, map, si, held[si], r)).empty()) break;
    }
    // A stop or a stall also ends the read loop, so it has to be told apart from the normal end
    // here. For other read errors BuildQuickTimeFile relies on the replay's AllSent.
    if (error.empty() && ((stop != nullptr && stop->load()) || rc == AVERROR_EXIT))
      error = stop != nullptr && stop->load() ? "Stopped" : "The replay stalled";
    for (size_t si = 0; si < held.size() && error.empty(); ++si) {
      // No more packets will come, so the times still held back can be settled and the rest
      // written.
      held[si].Times.Finish();
      error = WriteSettled(av, in, out, map, si, held[si], r);
    }
  } while (false);
  // The trailer belongs to a written header, even after an error. An earlier error is kept, as it
  // is nearer to the cause.
  if (headerWritten && (rc = av->av_write_trailer(out)) < 0 && error.empty())
    error = "Finishing the target file failed: " + AvError(rc);
  if (out != nullptr) {
    // Closing flushes the last buffered bytes, so a failure here is a failed write.
    if (out->pb != nullptr && av->avio_closep(&out->pb) < 0 && error.empty()) error = "Cannot write " + tmp;
    av->avformat_free_context(out);
  }
  av->av_packet_free(&pkt);
  for (THeldStream& h : held)
    for (AVPacket*& p : h.Packets) av->av_packet_free(&p);
  av->avformat_close_input(&in);
  return error;
}

}  // namespace

TQtRoundChoice ChooseQtRounds(const TQtHdrPlan& plan, const std::vector<std::string>& files,
                              const std::atomic<bool>* stop) {
  TQtRoundChoice c;
  if (plan.Sdp.LengthMs <= 0) {
    c.Files = files;
    return c;
  }
  // Set before anything is judged, so each early return below counts as short.
  c.Short = true;
  if (files.empty()) return c;
  // The kept round, judged as the capture judged it when it ended.
  TQtCaptureReach reach(plan);
  TQtFrameFileReader reader;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Up to damage (the replay would stop there) or a stop.
  const bool opened = reader.Open(files.front());
  for (int64_t n = 1; opened && reader.Next(data, size) == TQtFrameFileReader::Result::Frame; ++n) {
    reach.Feed(data, size);
    if (n % 4096 == 0 && stop != nullptr && stop->load()) return c;
  }
  c.ReachMs = reach.ReachMs();
  c.Reach = reach.Text();
  if (JudgeQtRound(reach, plan.End, plan.FinishRate).Finished()) {
    c.Short = false;
    // With an announced length only the first file is replayed, since it alone was measured.
    c.Files = {files.front()};
  }
  return c;
}

TQtBuildResult BuildQuickTimeFile(const TQtBuildRequest& request) {
  TQtBuildResult r;
  std::string hdr;
  if (!ReadSmallFile(request.HdrPath, QtHdrSizeCap, hdr)) {
    r.Error = "Cannot read the capture dump " + request.HdrPath;
    return r;
  }
  const TQtHdrPlan plan = PlanQtBuild(ReadQtHdr(hdr));
  if (!plan.Error.empty()) {
    r.Error = plan.Error;
    return r;
  }
  std::vector<std::string> files = QtFrameFiles(request.KaploPath);
  int64_t bytes = 0;
  // A missing file gives -1 and must not be taken off the sum.
  for (const std::string& f : files) bytes += std::max<int64_t>(FileSize(f), 0);
  if (bytes == 0) {
    r.Error = "The capture holds no frames";
    return r;
  }
  const TQtRoundChoice choice = ChooseQtRounds(plan, files, request.Stop);
  // Tested before Short, because a stop in ChooseQtRounds also comes back as short and would be
  // reported as a capture that is too short.
  if (request.Stop != nullptr && request.Stop->load()) {
    r.Error = "Stopped";
    return r;
  }
  if (choice.Short) {
    r.Short = true;
    r.ReachMs = choice.ReachMs;
    r.LengthMs = plan.Sdp.LengthMs;
    r.Error = "The capture holds " + choice.Reach + " of the presentation";
    return r;
  }
  files = choice.Files;
  if (request.TargetPath.empty()) {
    r.Error = "No target file";
    return r;
  }
  MakeFolderOf(request.TargetPath);
  std::string tmp;
  // Being in the target's folder, the file can be renamed without a copy. Only its name is needed;
  // libav opens the path itself.
  const int tfd = CreateTempFileBeside(request.TargetPath, ".build-", tmp);
  if (tfd < 0) {
    r.Error = "Cannot create a file beside " + request.TargetPath;
    return r;
  }
  ::close(tfd);

  TQtReplayServer server;
  if (!server.Start(plan, files, request.Stop)) {
    ::unlink(tmp.c_str());
    r.Error = "Cannot start the replay of the capture";
    return r;
  }
  const std::string error = Remux(server.Url(), tmp, request.TargetPath, request.Stop, r);
  // Called after a failed Remux too, since its result holds the frame counts and the replay's own
  // error.
  const TQtReplayResult replay = server.Finish();
  r.FramesSent = replay.FramesSent;
  r.FramesDropped = replay.FramesDropped;
  if (!error.empty()) {
    // The replay's error goes first: when the replay fails, the error from Remux is only what
    // followed from it.
    r.Error = replay.Error.empty() ? error : replay.Error;
  } else if (!replay.AllSent || !replay.Error.empty()) {
    r.Error = replay.Error.empty() ? "The replay ended before its last frame" : replay.Error;
  } else if (r.Packets == 0) {
    r.Error = "The capture gave no media packets";
  } else if (FileSize(tmp) <= 0) {
    r.Error = "The built file is empty";
  } else if (std::string why; (r.TargetPath = RenameToFreeName(tmp, request.TargetPath, why)).empty()) {
    r.Error = "Cannot rename the built file to " + request.TargetPath;
  }
  // The rename is the last step of the chain above, so with an error set the data is still under
  // the temporary name and is removed there.
  if (!r.Error.empty()) {
    ::unlink(tmp.c_str());
    return r;
  }
  r.TargetSize = FileSize(r.TargetPath);
  r.Ok = r.TargetSize > 0;
  if (!r.Ok) r.Error = "The target file is missing or empty";
  return r;
}
