/*
 * Plays the client's side of one RealMedia RTSP connection and writes the stream it gets into a
 * .rm file. Record asks for OPTIONS, DESCRIBE, SETUP of each stream, SET_PARAMETER and PLAY in
 * that order, each step feeding the request state of the next. It then runs the frame loop over
 * the bytes held by Connection, with Recorder turning frames into data packets and index records.
 * The presentation in the result is shared: the SDP fills it, Recorder counts packets in it, and
 * the header writers read it. Errors travel up as texts, an empty one meaning success.
 */
#include "real_rtsp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/file_stream.h"
#include "scripted_peer.h"
#include "stream/real/rdt_frame_loop.h"
#include "stream/real/rdt_packet.h"
#include "stream/real/real_reply.h"
#include "stream/real/real_request.h"
#include "stream/real/real_sdp.h"
#include "stream/real/rm_file.h"
#include "stream/real/rm_header_fixup.h"

namespace sqtest {

namespace {

// Owns the unread bytes of the socket but not the socket itself, which RecordRealStream opens and
// closes. It keeps references to the result and the options, so both must outlive it.
class Connection {
 public:
  Connection(int fd, RealTestRecording& out, const RealTestOptions& o) : fd_(fd), out_(out), o_(o), reader_(RealRtspBodyCap) {}

  bool Send(const std::string& text) {
    out_.Sent.push_back(text);
    return SendAll(fd_, text);
  }

  // Receives more bytes behind held_; false when the server closed or nothing came in time.
  bool Receive() {
    pollfd p{fd_, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.TimeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      // With Quiet set the wait is cut into slices of at most 20 ms, so that Quiet is asked again
      // between them; without it one poll covers the whole time left.
      const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, o_.Quiet ? 20 : left)));
      if (ready < 0) return false;
      if (ready > 0) break;
      if (o_.Quiet && o_.Quiet()) return false;
    }
    std::string buf(o_.ReadSize, '\0');
    const ssize_t got = recv(fd_, buf.data(), buf.size(), 0);
    if (got <= 0) return false;
    held_.append(buf.data(), static_cast<size_t>(got));
    return true;
  }

  // The next message of the server; false on a closed connection or a message past the caps.
  bool NextMessage(TRtspMessage& m) {
    for (;;) {
      size_t used = 0;
      // Feed may take part of a message and keep it in the reader, so the used bytes go at once.
      // Bytes behind a complete message stay in held_ for the next call or for the data phase.
      const TRtspRead r = reader_.Feed(reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), used);
      held_.erase(0, used);
      if (r == TRtspRead::Invalid) return false;
      if (r == TRtspRead::Message) {
        m = reader_.Message();
        return true;
      }
      if (!Receive()) return false;
    }
  }

  // Sends a request and reads its reply; the server's own requests on the way are answered.
  bool Ask(const std::string& request, std::string_view phase, TRealReply& reply, TRtspMessage& m) {
    if (!request.empty() && !Send(request)) return false;
    for (;;) {
      if (!NextMessage(m)) return false;
      reply = ReadRealReply(m, phase);
      // A request of the server may come before the awaited reply; it is answered and reading goes
      // on, so the caller never gets it in place of its own reply.
      if (reply.End != TRealReplyEnd::ServerRequest) return true;
      ++out_.ServerRequests;
      if (!Send(BuildRealOkReply(reply.ServerCSeq, reply.ServerSession, ""))) return false;
    }
  }

  std::string& Held() { return held_; }
  int Fd() const { return fd_; }

 private:
  int fd_;
  RealTestRecording& out_;
  const RealTestOptions& o_;
  TRtspReader reader_;
  std::string held_;
};

// The recording side of the data phase: each frame becomes a data packet of the file.
class Recorder : public TRdtFrameSink {
 public:
  Recorder(Connection& c, TFileStream& file, TRealPresentation& p, RealTestRecording& out, int level)
      : c_(c), file_(file), p_(p), out_(out), level_(level), markers_(RdtMarkersOf(p, 0)) {}

  bool OnFrame(const uint8_t* f, size_t size) override {
    // Returning false stops the frame loop for an end as well as for a failure; ended_ and failed_
    // tell the caller which it was.
    if (IsRdtEndOfStream(f, size)) {
      ended_ = true;
      return false;
    }
    const TRdtPacket k = RecognizeRdtPacket(f, size, markers_, expected_);
    if (k.Kind == TRdtKind::None || !k.Fits() || k.Record >= p_.Streams.size()) {
      ++out_.Skipped;
      return true;
    }
    const bool live = p_.IsLive == 1;
    TRealStreamInfo& s = p_.Streams[k.Record];
    int64_t t = k.Timestamp;
    if (k.Kind == TRdtKind::FirstStream || k.Kind == TRdtKind::Application) {
      // The tracking call stands first so that loss_ is updated for live streams too. A gap ends
      // an on-demand recording, while a live one goes on with a time computed from the loss state.
      if (RdtTrackFirstStream(loss_, k.Seq, k.Timestamp) && !live) {
        failed_ = "a gap in the first stream's sequence numbers";
        return false;
      }
      if (live) t = RdtLiveFirstStreamTime({level_, p_.Streams[0].PacketQuan, p_.Streams[0].AvgPacketSize,
                                            p_.Streams[0].AvgBitRate}, loss_, k.Timestamp);
    } else if (live) {
      if (!loss_.HaveFirst) return true;  // nothing before the first stream's first packet
      t = RdtLiveSinceFirst(loss_, k.Timestamp);
    }
    // A live recording keeps the highest time seen. On demand each step adds its share to
    // LastTimestamp, and curPos_ moves just when the step says so.
    if (live) {
      out_.LastTimestamp = std::max(out_.LastTimestamp, t);
    } else {
      const TRdtSegmentStep step = RdtOnDemandStep(0, p_.Duration - 1, curPos_, t);
      out_.LastTimestamp += step.LastTimestampAdd;
      if (step.MoveCurPos) curPos_ = t;
    }
    s.PacketQuan += 1;
    const TRdtKeyIndex ki = RdtPacketMarks(k, f, s, p_.FirstIsVideo == 1);
    // Taken before the write, so that an index record made below points at the packet's head and
    // not behind its payload.
    const int64_t at = file_.Position();
    const std::string head =
        BuildRealPacketHead(static_cast<uint16_t>(k.RmLength()), k.RmStream, static_cast<uint32_t>(t), ki.Flags);
    if (!file_.Write(head.data(), head.size()) || !file_.Write(f + k.PayloadPos, k.PayloadLen)) {
      failed_ = "a write failed";
      return false;
    }
    if (ki.IndexDue) {
      s.IndexRecQuan += 1;
      index_[k.Record] +=
          BuildRealIndexRecord(static_cast<uint32_t>(t), static_cast<uint32_t>(at), RdtIndexPacketCount(p_));
    }
    ++out_.Packets;
    return true;
  }

  bool OnServerMessage(const TRtspMessage& m) override {
    if (m.IsReply) return true;
    const TRealReply r = ReadRealReply(m, RealPhaseData);
    const std::string method = m.StartLine.substr(0, m.StartLine.find(' '));
    // Replies to the client's own requests were let through above; of the server's requests these
    // two are answered, and another method ends the recording with an error.
    if (method != "SET_PARAMETER" && method != "OPTIONS") {
      failed_ = RealTextError;
      return false;
    }
    ++out_.ServerRequests;
    return c_.Send(BuildRealOkReply(r.ServerCSeq, r.ServerSession, ""));
  }

  bool Ended() const { return ended_; }
  const std::string& Failed() const { return failed_; }
  const std::string& Index(size_t i) const { return index_[i]; }

 private:
  Connection& c_;
  TFileStream& file_;
  TRealPresentation& p_;
  RealTestRecording& out_;
  int level_;
  TRdtMarkers markers_;
  TRdtExpected expected_;
  TRdtLoss loss_;
  int64_t curPos_ = 0;
  bool ended_ = false;
  std::string failed_;
  std::string index_[3];
};

// Runs the whole session and returns an empty string or the reason it stopped. What was gathered
// in out until then stays there, so a failed run can still be examined.
std::string Record(Connection& c, const std::string& url, const std::string& outPath, const RealTestOptions& o,
                   RealTestRecording& out) {
  TRealRequestState s;
  s.SourceURL = url;
  s.Target = RealRequestTarget({"", url, "", "", ""}, false);
  TRealReply r;
  TRtspMessage m;
  s.CSeq = 1;
  if (!c.Ask(BuildRealOptions(s), RealPhaseOptions, r, m) || r.End != TRealReplyEnd::Good) return "OPTIONS failed";
  out.ServerLevel = r.ServerLevel;
  s.RtspSession = r.Session;
  // DESCRIBE, once more with credentials when the server asks for them.
  s.CSeq = 2;
  s.Target = RealRequestTarget({"", url, "", "", ""}, true);
  if (!c.Ask(BuildRealDescribe(s), RealPhaseDescribe, r, m)) return "DESCRIBE got no reply";
  // The credentials are offered once: the second reply is judged by the common check below, with
  // no further try.
  if (r.AuthRequired) {
    s.AuthRequired = true;
    s.AuthScheme = static_cast<uint8_t>(r.AuthScheme);
    s.UseLogin = !o.User.empty();
    s.LoginUser = o.User;
    s.LoginPassword = o.Password;
    s.Rn5Nonce = r.Rn5Nonce;
    s.CSeq = 3;
    if (!c.Ask(BuildRealDescribe(s), RealPhaseDescribe, r, m)) return "DESCRIBE got no reply";
  }
  if (r.End != TRealReplyEnd::Good) return r.Text.empty() ? "DESCRIBE failed" : r.Text;
  out.ServerLevel = std::max(out.ServerLevel, r.ServerLevel);
  // ContentKind may be negative, and the cast to a byte would turn -1 into 255, so it is raised to
  // 0 first.
  const TRealSdp sdp = ReadRealSdp(m.Body, out.ServerLevel, static_cast<uint8_t>(std::max(r.ContentKind, 0)));
  ApplyRealSdp(sdp, 1, out.Presentation);
  TRealPresentation& p = out.Presentation;
  if (sdp.Broken || p.Streams.empty()) return RealTextNoInfo;
  s.RtspETag = r.ETag;
  // A session number from the OPTIONS reply takes precedence over the ETag of the DESCRIBE reply
  // in the requests that follow.
  if (!s.RtspSession.empty()) s.RtspETag = s.RtspSession;
  s.Target = RealRequestTarget({"", url, "", "", ""}, false);
  for (size_t i = 0; i < p.Streams.size(); ++i) {
    ++s.CSeq;
    if (!c.Ask(BuildRealSetup(s, static_cast<uint8_t>(i)), RealPhaseSetup, r, m) || r.End != TRealReplyEnd::Good)
      return "SETUP failed";
    // The reply can be good and still report a request of the server. The answer then goes through
    // Ask, since a reply to it must come before the next SETUP, and it is counted here because Ask
    // counts just the requests it answers itself.
    if (r.ServerRequestSeen) {
      if (!c.Ask(BuildRealOkReply(r.ServerCSeq, r.ServerSession, "12:00:00"), RealPhaseOkReply, r, m) ||
          r.End != TRealReplyEnd::Good)
        return "the answer to the server's request failed";
      ++out.ServerRequests;
    }
  }
  if (out.ServerLevel != 8 && out.ServerLevel != 9) return "no SET_PARAMETER and PLAY without a server level";
  s.RealStreamQuan = static_cast<int32_t>(p.Streams.size());
  s.RuleNo0 = p.Streams[0].RuleNo;
  s.RuleNo1 = p.Streams.size() > 1 ? p.Streams[1].RuleNo : 0;
  s.FirstIsVideo = p.FirstIsVideo;
  s.IsLive = p.IsLive == 1;
  ++s.CSeq;
  if (!c.Ask(BuildRealSubscribe(s), RealPhaseSubscribe, r, m) || r.End != TRealReplyEnd::Good) return "SET_PARAMETER failed";
  ++s.CSeq;
  if (!c.Ask(BuildRealPlay(s), RealPhasePlay, r, m) || !r.StartData) return "PLAY failed";
  // The stream that carries the index gets an interval when it has none.
  TRealStreamInfo& indexed = p.Streams[p.FirstIsVideo == 0 || p.Streams.size() < 2 ? 0 : 1];
  if (indexed.IndexInterval == 0) indexed.IndexInterval = 10;

  auto file = TFileStream::Open(outPath, TFileStream::Mode::Create);
  if (!file) return "the file cannot be made";
  const std::string header = BuildRealHeader(p);
  if (!file->Write(header.data(), header.size())) return "the header cannot be written";
  MarkRealHeaderWritten(p);
  Recorder rec(c, *file, p, out, out.ServerLevel);
  TRdtFrameLoop loop(o.FramesPerPass);
  std::string& held = c.Held();
  for (;;) {
    // The first pass runs before anything is received, because data that came right behind the
    // PLAY reply is already in held.
    const TRdtPass pass = loop.Run(reinterpret_cast<const uint8_t*>(held.data()), held.size(), rec);
    ++out.Passes;
    out.MostFramesInPass = std::max(out.MostFramesInPass, pass.Frames);
    // An unfinished frame at the end is not part of Used, so it stays and the next Receive appends
    // the rest of it.
    held.erase(0, pass.Used);
    if (!rec.Failed().empty()) return rec.Failed();
    if (rec.Ended()) break;
    if (pass.End == TRdtPassEnd::Invalid) return "bytes that are no frame and no message";
    // Whole frames may still be held after a full pass, so the loop goes round without waiting for
    // the server, which might send nothing more.
    if (pass.End == TRdtPassEnd::FrameLimit) continue;
    if (!c.Receive()) return "the connection ended before the end of the stream";
  }

  std::string error;
  if (!FixRealMediaHeader(*file, p, {out.LastTimestamp, out.Packets}, &error)) return error;
  if (p.IsLive == 1) return {};
  // The end of an on-demand recording: the final header values and the index chunks.
  const int64_t dataEnd = file->Size();
  const size_t chunks = o.WriteIndex ? std::min<size_t>(p.Streams.size(), 2) : 0;
  TRealFinish fin;
  fin.Packets = static_cast<uint32_t>(out.Packets);
  fin.DurationMs = static_cast<uint32_t>(p.Duration);
  fin.IndexOffset = chunks > 0 ? static_cast<uint32_t>(dataEnd) : 0;
  fin.SetPreroll = true;
  fin.Preroll = static_cast<uint32_t>(p.Streams[0].Preroll);
  for (size_t i = 0; i < 2 && i < p.Streams.size(); ++i) fin.StreamDurations[i] = static_cast<uint32_t>(p.Streams[i].Duration);
  fin.DataEnd = dataEnd;
  if (!FinishRealHeader(*file, fin, &error)) return error;
  // The index belongs right behind the last packet, wherever the header update left the file
  // position.
  file->Seek(dataEnd);
  int64_t at = dataEnd;
  for (size_t i = 0; i < chunks; ++i) {
    const std::string& records = rec.Index(i);
    const auto n = static_cast<uint32_t>(records.size() / RealIndexRecordSize);
    // Moved on before the head is built, so at is where the next chunk will start: with the data
    // ending at 5000, chunk 0 names 5000 plus its own head and records. The last chunk names 0,
    // which ends the chain.
    at += static_cast<int64_t>(RealIndexHeadSize + records.size());
    const std::string head = BuildRealIndexHead(n, static_cast<uint16_t>(i), i + 1 < chunks ? static_cast<uint32_t>(at) : 0);
    if (!file->Write(head.data(), head.size()) || !file->Write(records.data(), records.size()))
      return "the index cannot be written";
  }
  return {};
}

}  // namespace

RealTestRecording RecordRealStream(const std::string& url, int port, const std::string& outPath,
                                   const RealTestOptions& options) {
  RealTestRecording out;
  const int fd = ConnectTo(port);
  if (fd < 0) {
    out.Error = "cannot connect";
    return out;
  }
  Connection c(fd, out, options);
  // Record has several early returns, so the socket is closed here, once for all of them.
  out.Error = Record(c, url, outPath, options, out);
  close(fd);
  return out;
}

}  // namespace sqtest
