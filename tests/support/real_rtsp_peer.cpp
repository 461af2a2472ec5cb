/*
 * Makes RealMedia clips with ffmpeg, serves them over RTSP with scripted trouble, and checks the
 * files recorded from them. A RealClip holds the header and packets of a file; RealRtspServer
 * describes its streams in an SDP and sends its packets as RDT frames, audio streams first. Serve
 * handles one connection: it answers requests until an accepted PLAY, sends the data phase, and
 * closes. Counters of plays, drops and stalls and the live position are shared by the connections,
 * so a script can treat a reconnecting client differently. The check functions return an empty
 * string when the file matches, else what is wrong.
 */
#include "real_rtsp_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "mmsh_peers.h"
#include "platform/big_endian.h"
#include "tasks/base64.h"
#include "test_env.h"

namespace sqtest {

namespace {

constexpr const char* Challenge = "7d3c1a9e5b2f48c6a0e1d2c3b4a59687";

// A level other than 8 or 9 gives an empty line, so the replies then carry no Server header at
// all.
std::string ServerLine(int level) {
  if (level == 9) return "Server: Helix Server Version 11.1.3.1880 (linux-2.6-glibc23-i686) (RealServer compatible)\r\n";
  if (level == 8) return "Server: RealServer Version 8.0.2.466 (linux-2.0-libc6-i386)\r\n";
  return {};
}

std::string Quote(const std::string& base64) { return "\"" + base64 + "\""; }

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Multi-rate opaque data: two rules that both name substream 1; substream 0 is a decoy.
std::string MltiOf(const std::string& typeSpecific) {
  std::string m = "MLTI";
  PutBe16(m, 2);
  PutBe16(m, 1);
  PutBe16(m, 1);
  PutBe16(m, 2);
  // A reader that takes the first substream, instead of following the rule to number 1, gets these
  // 15 bytes and not the codec data.
  const std::string decoy = "decoy substream";
  PutBe32(m, static_cast<uint32_t>(decoy.size()));
  m += decoy;
  PutBe32(m, static_cast<uint32_t>(typeSpecific.size()));
  return m + typeSpecific;
}

}  // namespace

std::string RealClip::Make(int seconds, bool audioOnly, const std::string& audioCodec, const std::string& picture,
                           int rate) {
  const std::string path = MakeTempDir("realclip") + "/clip.rm";
  const bool ra144 = audioCodec == "real_144";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (!audioOnly) argv.insert(argv.end(), {"-f", "lavfi", "-i", picture + "=size=96x64:rate=" + std::to_string(rate)});
  // Both sources are endless, so the length comes from -t. It stands behind the last input and
  // thus limits the output, picture and sound alike.
  argv.insert(argv.end(), {"-f", "lavfi", "-i",
                           std::string("sine=frequency=330:sample_rate=") + (ra144 ? "8000" : "44100"), "-t",
                           std::to_string(seconds)});
  if (!audioOnly) argv.insert(argv.end(), {"-c:v", "rv20"});
  argv.insert(argv.end(), {"-c:a", audioCodec, "-ac", "1"});
  // The real_144 codec gets a source of 8000 Hz above and no bit rate here; other codecs get 44100
  // Hz and 64k.
  if (!ra144) argv.insert(argv.end(), {"-b:a", "64k"});
  argv.insert(argv.end(), {"-f", "rm", "file:" + path});
  if (RunProgram(argv) != 0) return "ffmpeg could not make the clip";
  return Load(path);
}

namespace {

// The header and the data packets (as many as the DATA chunk counts) of a RealMedia file; empty
// on success, else what is wrong.
std::string ReadRealPackets(const std::string& path, TRealFileHeader& header, std::vector<RealClipPacket>& packets) {
  const std::string b = ReadFile(path);
  if (ReadRealFileHeader(BytesOf(b), b.size(), header) != TRealRead::Ok) return path + " has no RealMedia header";
  size_t at = static_cast<size_t>(header.DataChunkAt) + RealDataHeadSize;
  packets.clear();
  for (uint32_t k = 0; k < header.DataPackets; ++k) {
    TRealPacketHead h;
    // The position is checked first, as b.size() - at would wrap round for a position past the
    // end. Length counts the packet's head too, so the next packet starts Length bytes on.
    if (at > b.size() || ReadRealPacketHead(BytesOf(b) + at, b.size() - at, h) != TRealRead::Ok ||
        h.Length > b.size() - at)
      return "packet " + std::to_string(k) + " of " + path + " is cut short";
    packets.push_back({h.Stream, h.Timestamp, h.Flags, b.substr(at + RealPacketHeadSize, h.Length - RealPacketHeadSize)});
    at += h.Length;
  }
  return {};
}

}  // namespace

// Keeps two views of the same file: the packets as the RealMedia reader finds them, which the
// server sends, and ffprobe's counts and duration, against which recordings are compared.
std::string RealClip::Load(const std::string& path) {
  Path = path;
  if (std::string error = ReadRealPackets(path, Header, Packets); !error.empty()) return error;
  if (Packets.empty()) return "the clip has no packets";
  const ProbeCounts c = ProbeFile(path);
  if (!c.Error.empty()) return c.Error;
  Counts = c.Counts;
  Duration = c.Duration;
  return {};
}

// Compares in two steps: the packet counts per codec must equal the clip's, then ffmpeg must
// decode the whole file. The duration is handed out before the first error return, so the caller
// has it even when the file differs.
std::string DiffersFromClip(const std::string& path, const RealClip& clip, double* duration) {
  const ProbeCounts c = ProbeFile(path);
  if (duration != nullptr) *duration = c.Duration;
  if (!c.Error.empty()) return c.Error;
  if (c.Counts != clip.Counts) {
    std::string counts = "packets by codec:";
    for (const auto& [codec, n] : c.Counts) counts += " " + codec + " " + std::to_string(n);
    return counts;
  }
  // With -xerror a decoding error gives a failing exit code instead of a message alone; the null
  // output throws the decoded frames away.
  if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", "file:" + path, "-f", "null", "-"}) != 0)
    return "ffmpeg cannot decode it";
  return {};
}

namespace {

// ffprobe's streams of a file by index: their codec type.
std::map<int, std::string> ProbeKinds(const std::string& path) {
  // The map stays empty when ffprobe fails, so callers then find no kind for any stream.
  std::map<int, std::string> kinds;
  const std::string out = MakeTempDir("probe") + "/streams.txt";
  if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type", "-of", "compact",
                  "file:" + path},
                 "", out) != 0)
    return kinds;
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("stream|", 0) == 0) kinds[std::atoi(ProbeField(line, "index").c_str())] = ProbeField(line, "codec_type");
  return kinds;
}

}  // namespace

// Matches packets by kind and time rather than by stream number, because the server offers the
// audio streams first and a recording may therefore number its streams otherwise than the clip.
std::string KeyMarksDiffer(const std::string& path, const RealClip& clip) {
  // Each packet's kind ("audio", "video") by its stream number, from a file's header.
  const auto kindOf = [](const TRealFileHeader& h, uint16_t stream) {
    for (const TRealMediaProps& m : h.Streams)
      if (m.StreamNumber == stream) return StartsWith(m.Mime, "video") ? "video" : "audio";
    return "";
  };
  // The clip's marks by kind and time (a time whose packets differ in their marks takes either).
  std::map<std::pair<std::string, int64_t>, std::set<bool>> marks;
  std::map<std::string, int> clipKeys, fileKeys;
  for (const RealClipPacket& p : clip.Packets) {
    const std::string kind = kindOf(clip.Header, p.Stream);
    const bool key = (p.Flags & 2) != 0;
    // A set holds both marks when packets of one kind share a time: with a key and a non-key
    // packet at 400 ms it is {false, true}, and either mark in the file is accepted there.
    marks[{kind, p.Timestamp}].insert(key);
    if (key) clipKeys[kind] += 1;
  }
  TRealFileHeader h;
  std::vector<RealClipPacket> packets;
  if (std::string error = ReadRealPackets(path, h, packets); !error.empty()) return error;
  std::string differs;
  int wrong = 0;
  for (const RealClipPacket& ph : packets) {
    const std::string kind = kindOf(h, ph.Stream);
    const bool key = (ph.Flags & 2) != 0;
    if (key) fileKeys[kind] += 1;
    const auto m = marks.find({kind, ph.Timestamp});
    if (m == marks.end()) return "a " + kind + " packet at " + std::to_string(ph.Timestamp) + " ms the clip lacks";
    if (m->second.count(key) != 0) continue;
    // The text names the first five packets, while wrong goes on counting for the total in the
    // message.
    if (++wrong <= 5)
      differs += " " + kind + " at " + std::to_string(ph.Timestamp) + " ms " + (key ? "key" : "not key") + ";";
  }
  // Catches what the comparison by time cannot: a file whose key packets of one kind are all
  // missing, or hidden by times that accept either mark.
  for (const auto& [kind, n] : clipKeys)
    if (fileKeys[kind] == 0) differs += " no " + kind + " key packet of the clip's " + std::to_string(n) + ";";
  if (wrong > 0 || !differs.empty())
    return "key marks differ from the clip's (" + std::to_string(wrong) + " packets):" + differs;
  return {};
}

// Follows the chain of index chunks from the header and tests each record against the packet it
// points at: that packet must be a key packet of the same stream with the same time.
std::string IndexFaults(const std::string& bytes) {
  const uint8_t* b = BytesOf(bytes);
  TRealFileHeader h;
  if (ReadRealFileHeader(b, bytes.size(), h) != TRealRead::Ok) return "no RealMedia header";
  std::string faults;
  std::set<uint16_t> indexed;
  uint32_t at = h.IndexOffset;
  // An offset of 0 ends the chain. The limit of 16 chunks ends the walk even if the chunks point
  // at each other in a circle.
  for (int chunks = 0; at != 0 && chunks < 16; ++chunks) {
    TRealIndexChunk c;
    if (at >= bytes.size() || ReadRealIndexChunk(b + at, bytes.size() - at, c) != TRealRead::Ok)
      return "no index chunk at " + std::to_string(at);
    if (c.Records > 0) indexed.insert(c.Stream);
    for (const TRealIndexRecord& r : c.Entries) {
      TRealPacketHead p;
      const bool read = r.Offset < bytes.size() && ReadRealPacketHead(b + r.Offset, bytes.size() - r.Offset, p) == TRealRead::Ok;
      if (!read || p.Stream != c.Stream || p.Timestamp != r.Timestamp || (p.Flags & 2) == 0)
        faults += " stream " + std::to_string(c.Stream) + " at " + std::to_string(r.Timestamp) + " ms;";
    }
    at = c.NextIndex;
  }
  // Having no index at all is a fault as well: the walk above then does nothing, and the first two
  // streams are reported here as having no record.
  for (uint16_t s = 0; s < 2 && s < h.Streams.size(); ++s)
    if (indexed.count(s) == 0) faults += " stream " + std::to_string(s) + " has no record;";
  return faults.empty() ? faults : "index records that point at no key packet of their stream:" + faults;
}

// Seeks with ffmpeg and counts the frames that come out per kind, so a stream that stays silent
// after the seek is reported even though ffmpeg itself succeeded.
std::string SeekMisses(const std::string& path, const RealClip& clip, double seconds) {
  std::map<std::string, int> frames;
  const std::map<int, std::string> kinds = ProbeKinds(path);
  const std::string out = MakeTempDir("seek") + "/frames.txt";
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  // As -ss stands before the input, ffmpeg seeks in the file instead of decoding up to the time.
  // Mapping all streams keeps their numbers, so the output's indexes fit those in kinds.
  if (RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-ss", at, "-i", "file:" + path, "-map", "0", "-f", "framecrc",
                  "-"},
                 "", out) != 0)
    return "ffmpeg cannot seek in the file";
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // A framecrc line starts with its stream index and a comma, where atoi stops; header lines
    // start with '#' and were passed over.
    const auto kind = kinds.find(std::atoi(line.c_str()));
    if (kind != kinds.end()) frames[kind->second] += 1;
  }
  std::string missed;
  for (size_t i = 0; i < clip.Header.Streams.size(); ++i) {
    const std::string kind = clip.IsVideo(i) ? "video" : "audio";
    // With several streams of one kind the kind is reported once, hence the look into missed.
    if (frames[kind] == 0 && missed.find(kind) == std::string::npos)
      missed += (missed.empty() ? "no " : ", no ") + kind + " frame after a seek to " + at + " s";
  }
  return missed;
}

bool RealClip::IsVideo(size_t stream) const { return StartsWith(Header.Streams.at(stream).Mime, "video"); }

// Gives the order in which the server offers the streams, as indexes into Header.Streams. The
// place in this list is the streamid of the SDP: with video at 0 and audio at 1 in the file it is
// {1, 0}, so streamid=0 is the audio.
std::vector<size_t> RealClip::Order() const {
  std::vector<size_t> order;
  for (size_t i = 0; i < Header.Streams.size(); ++i)
    if (!IsVideo(i)) order.push_back(i);
  for (size_t i = 0; i < Header.Streams.size(); ++i)
    if (IsVideo(i)) order.push_back(i);
  return order;
}

// Takes the place in Order, not the stream number of the file. The result is an index into
// Packets, or Packets.size() when no packet of the stream is that late.
size_t RealClip::PacketAt(size_t offered, uint32_t ms) const {
  const uint16_t stream = Header.Streams.at(Order().at(offered)).StreamNumber;
  size_t k = 0;
  while (k < Packets.size() && (Packets[k].Stream != stream || Packets[k].Timestamp < ms)) ++k;
  return k;
}

size_t RealClip::VideoKeyPacketAt(uint32_t ms) const {
  const std::vector<size_t> order = Order();
  // Without a video as the second offered stream there is nothing to look for, and the result is
  // the same as for a time past the end.
  if (order.size() < 2 || !IsVideo(order[1])) return Packets.size();
  const uint16_t video = Header.Streams[order[1]].StreamNumber;
  size_t k = 0;
  while (k < Packets.size() && (Packets[k].Stream != video || Packets[k].Timestamp < ms || (Packets[k].Flags & 2) == 0))
    ++k;
  return k;
}

// Gives the clip a recording should equal when these packets are lost: packets and counts shrink,
// while header and duration stay as they were.
RealClip RealClip::Without(const std::vector<size_t>& packets) const {
  RealClip c = *this;
  std::vector<size_t> out = packets;
  // Erasing from the highest index down leaves the lower ones valid: of {3, 7} packet 7 goes
  // first, and packet 3 is still at 3.
  std::sort(out.rbegin(), out.rend());
  for (size_t k : out) {
    size_t stream = 0;
    for (size_t i = 0; i < Header.Streams.size(); ++i)
      if (Header.Streams[i].StreamNumber == Packets.at(k).Stream) stream = i;
    // ffprobe names the video codec rv20 and the audio codec as made.
    for (auto& [codec, n] : c.Counts)
      if ((codec == "rv20") == IsVideo(stream)) --n;
    c.Packets.erase(c.Packets.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return c;
}

RealRtspServer::RealRtspServer(const RealClip& clip, RealRtspScript script) : clip_(clip), script_(std::move(script)) {
  // Made in the body, after the clip and the script are set, because Serve uses both from the
  // first connection on.
  conns_ = std::make_unique<ConnectionThreads>([this](int fd) { Serve(fd); }, script_.Port);
}

RealRtspServer::~RealRtspServer() {
  // Setting stop_ notifies nobody, so a connection held at HoldAt is woken by Release first; stop_
  // then ends the sending loops before the connections are stopped.
  Release();
  stop_ = true;
  conns_->Stop();
}

// Lasting, not a single wake-up: released_ stays true, so packets that reach HoldAt later pass
// without waiting. The condition variable also serves WaitForAnswers, hence notify_all.
void RealRtspServer::Release() {
  std::lock_guard<std::mutex> g(lock_);
  released_ = true;
  answered_.notify_all();
}

std::string RealRtspServer::Url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(Port()) + (script_.Smil.empty() ? "/clip.rm" : "/show.smil");
}

std::string RealRtspServer::SmilFrames() const {
  std::string out;
  uint16_t seq = 0;
  // At least 1, because a step of 0 would never move at. A text of 2500 bytes with a step of 1000
  // makes frames 0, 1 and 2 of 1000, 1000 and 500 bytes, followed by the end frame.
  const size_t step = std::max<size_t>(1, script_.SmilFrameBytes);
  for (size_t at = 0; at < script_.Smil.size(); at += step, ++seq)
    out += RdtDataFrame(0x40, seq, 0, 0, script_.Smil.substr(at, step));
  return out + EndFrame();
}

std::vector<std::string> RealRtspServer::Requests() const {
  // The connections add to the list while a test reads it, so a copy is made under the lock and
  // returned.
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::vector<std::string> RealRtspServer::Answers() const {
  std::lock_guard<std::mutex> g(lock_);
  return answers_;
}

bool RealRtspServer::WaitForAnswers(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // Counts all answers since the start, so it returns at once when n have already come; false
  // means that the time ran out first.
  return answered_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return answers_.size() >= n; });
}

// Describes the clip as the script wants it offered. Streams are added in the order of Order, so
// the index of each is its streamid, and a script value of 0 leaves the clip's own value in place.
TRealPresentation RealRtspServer::Offered(const RealClip& clip) const {
  TRealPresentation p;
  p.Title = "Test clip";
  p.Author = "Sonorquill tests";
  p.Copyright = "(c) nobody";
  p.IsLive = script_.Live ? 1 : 0;
  p.Duration = script_.LengthMs != 0 ? script_.LengthMs : clip.Header.Duration;
  for (size_t k : clip.Order()) {
    const TRealMediaProps& m = clip.Header.Streams[k];
    TRealStreamInfo s;
    s.MaxBitRate = static_cast<int32_t>(m.MaxBitRate);
    s.AvgBitRate = script_.BitRate != 0 ? script_.BitRate : static_cast<int32_t>(m.AvgBitRate);
    s.MaxPacketSize = static_cast<int32_t>(m.MaxPacketSize);
    s.AvgPacketSize = static_cast<int32_t>(m.AvgPacketSize);
    s.Preroll = static_cast<int32_t>(m.Preroll);
    const size_t id = p.Streams.size();
    // StreamLengthMs may be shorter than the list of streams; a stream without an entry, or with
    // 0, gets the length of the presentation.
    s.Duration = static_cast<int32_t>(
        id < script_.StreamLengthMs.size() && script_.StreamLengthMs[id] != 0 ? script_.StreamLengthMs[id] : p.Duration);
    s.StreamName = m.Name;
    s.MimeType = m.Mime;
    s.TypeSpecificData = m.TypeSpecific;
    p.Streams.push_back(s);
    (clip.IsVideo(k) ? p.HasVideo : p.HasAudio) = 1;
  }
  return p;
}

std::string RealRtspServer::Sdp(const RealClip& clip) const {
  const TRealPresentation p = Offered(clip);
  // Splits milliseconds into whole seconds and three padded digits: 2050 becomes "2.050", where an
  // unpadded remainder would read as half a second.
  auto seconds = [](int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%03u", static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000));
    return std::string(text);
  };
  const std::string length = seconds(p.Duration);
  std::string s = "v=0\r\no=- 1182413760 1182413760 IN IP4 127.0.0.1\r\ns=clip\r\ni=\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n";
  s += "a=SdpplinVersion:1610641560\r\na=StreamCount:integer;" + std::to_string(p.Streams.size()) + "\r\n";
  s += "a=control:*\r\na=Flags:integer;2\r\na=IsRealDataType:integer;1\r\n";
  s += "a=Title:buffer;" + Quote(Base64Encode(p.Title)) + "\r\n";
  s += "a=Author:buffer;" + Quote(Base64Encode(p.Author)) + "\r\n";
  s += "a=Copyright:buffer;" + Quote(Base64Encode(p.Copyright)) + "\r\n";
  // A live stream has an open range, and its streams get no range or length lines further down.
  if (script_.Live) s += "a=LiveStream:integer;1\r\na=range:npt=0-\r\n";
  else s += "a=range:npt=0-" + length + "\r\n";
  for (size_t id = 0; id < p.Streams.size(); ++id) {
    const TRealStreamInfo& m = p.Streams[id];
    const bool video = StartsWith(m.MimeType, "video");
    s += std::string("m=") + (video ? "video" : "audio") + " 0 RTP/AVP 101\r\n";
    // Whole kilobits, raised by one so that the value is not below the real rate: 64000 gives 65.
    s += "b=AS:" + std::to_string(m.AvgBitRate / 1000 + 1) + "\r\n";
    s += "a=control:streamid=" + std::to_string(id) + "\r\n";
    if (!script_.Live) s += "a=range:npt=0-" + seconds(m.Duration) + "\r\na=length:npt=" + seconds(m.Duration) + "\r\n";
    s += std::string("a=rtpmap:101 x-pn-") + (video ? "realvideo" : "realaudio") + "/1000\r\n";
    s += "a=mimetype:string;\"" + m.MimeType + "\"\r\n";
    s += "a=AvgBitRate:integer;" + std::to_string(m.AvgBitRate) + "\r\n";
    s += "a=MaxBitRate:integer;" + std::to_string(m.MaxBitRate) + "\r\n";
    s += "a=AvgPacketSize:integer;" + std::to_string(m.AvgPacketSize) + "\r\n";
    s += "a=MaxPacketSize:integer;" + std::to_string(m.MaxPacketSize) + "\r\n";
    s += "a=Preroll:integer;" + std::to_string(m.Preroll) + "\r\n";
    s += "a=ActualPreroll:integer;" + std::to_string(m.Preroll) + "\r\n";
    s += "a=StartTime:integer;0\r\n";
    s += "a=StreamName:string;\"" + m.StreamName + "\"\r\n";
    s += "a=ASMRuleBook:string;\"AverageBandwidth=" + std::to_string(m.AvgBitRate) +
         ",Priority=5;AverageBandwidth=0,Priority=5,OnDepend=\\\"0\\\";\"\r\n";
    // The length is passed because the bytes contain zeros; without it the string would end at the
    // first one.
    s += "a=RMFF 1.0 Flags:buffer;" + Quote(Base64Encode(std::string("\x00\x02\x00\x02\x00\x00", 6))) + "\r\n";
    s += "a=OpaqueData:buffer;" +
         Quote(Base64Encode(script_.Mlti ? MltiOf(m.TypeSpecificData) : m.TypeSpecificData)) + "\r\n";
  }
  return s;
}

// Wraps packet k of the clip into a frame. seq is the caller's, since it depends on what this
// connection has sent before, and timeBase shifts the times of a live stream.
std::string RealRtspServer::Frame(const RealClip& clip, size_t k, uint16_t seq, uint32_t timeBase) const {
  const RealClipPacket& p = clip.Packets.at(k);
  const std::vector<size_t> order = clip.Order();
  size_t id = 0;
  for (size_t i = 0; i < order.size(); ++i)
    if (clip.Header.Streams[order[i]].StreamNumber == p.Stream) id = i;
  // The stream goes into the marker from bit 1 up, so stream 1 gives 0x42. A key packet is sent
  // with rule 0 and another with rule 1.
  return RdtDataFrame(static_cast<uint8_t>(0x40 | (id << 1)), seq, (p.Flags & 2) != 0 ? 0 : 1, timeBase + p.Timestamp,
                      p.Payload, ChannelOf(id));
}

uint8_t RealRtspServer::ChannelOf(size_t id) const {
  // A negative Channel puts every stream on channel 0. With Channel 2 and a stride of 2, stream 0
  // gets 2 and stream 1 gets 4.
  return script_.Channel >= 0 ? static_cast<uint8_t>(script_.Channel + script_.ChannelStride * static_cast<int>(id)) : 0;
}

// The body is 10 bytes of marker, sequence number, rule, time and the number again, then the
// payload. The length behind '$' and the channel counts the body without the 4 bytes before it, so
// an empty payload gives 10.
std::string RdtDataFrame(uint8_t marker, uint16_t seq, uint8_t rule, uint32_t time, const std::string& payload,
                         uint8_t channel) {
  std::string body(1, static_cast<char>(marker));
  PutBe16(body, seq);
  body += static_cast<char>(rule);
  PutBe32(body, time);
  PutBe16(body, seq);
  body += payload;
  std::string f = "$";
  f += static_cast<char>(channel);
  PutBe16(f, static_cast<uint32_t>(body.size()));
  return f + body;
}

std::string RealRtspServer::EndFrame(uint16_t stream, uint8_t channel) {
  // Flag byte: reliable, the stream number in bits 2-6, packet sent; type 0xFF06; sequence
  // number, time and the count of reliable packets, all 0.
  std::string f = "$";
  f += static_cast<char>(channel);
  // The flag byte, the 2-byte type and 8 zero bytes make 11. For stream 1 the flag byte is 0x82 |
  // 4, that is 0x86.
  PutBe16(f, 11);
  f += static_cast<char>(0x82 | (stream & 0x1F) << 2);
  PutBe16(f, 0xFF06);
  return f + std::string(8, '\0');
}

std::string RealRtspServer::Session() const {
  return std::string(SessionId) + (script_.TimedSession ? ";timeout=80" : "");
}

bool RealRtspServer::Put(int fd, const std::string& bytes) {
  // A WriteSize of 0 sends everything in one piece. For empty bytes the step is then 0 too, but
  // the loop does not run and the call succeeds.
  const size_t step = script_.WriteSize == 0 ? bytes.size() : script_.WriteSize;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const std::string piece = bytes.substr(at, step);
    if (!SendAll(fd, piece)) return false;
    bytes_ += static_cast<int64_t>(piece.size());
  }
  return true;
}

bool RealRtspServer::Drops(size_t k) {
  if (std::find(script_.DropPackets.begin(), script_.DropPackets.end(), k) == script_.DropPackets.end()) return false;
  std::lock_guard<std::mutex> g(lock_);
  // DropTimes 0 loses the packet every time. Otherwise the count is kept per packet and over all
  // connections: with 1 the first try loses it and a client that comes back for it gets it.
  return script_.DropTimes == 0 || dropped_[k]++ < script_.DropTimes;
}

bool RealRtspServer::StallsAt(size_t k) {
  if (script_.Live || script_.StallAtPacket < 0 || k != static_cast<size_t>(script_.StallAtPacket)) return false;
  std::lock_guard<std::mutex> g(lock_);
  // One counter serves all connections, so with StallTimes 1 the first connection to reach the
  // packet stalls and later ones pass it; 0 stalls each of them.
  return script_.StallTimes == 0 || stalled_++ < script_.StallTimes;
}

void RealRtspServer::SendEndless(int fd) {
  // Lines of 64 bytes fill the block to exactly 65536, so a line is never split between blocks.
  const std::string line = std::string(62, 'a') + "\r\n";
  std::string block;
  while (block.size() < 65536) block += line;
  // endless_sent_ is shared, so EndlessDescribe bounds what all connections send together; it is
  // tested between blocks and may be passed by less than one block.
  while (!stop_ && endless_sent_.load() < static_cast<int64_t>(script_.EndlessDescribe)) {
    if (!SendAll(fd, block)) return;
    endless_sent_ += static_cast<int64_t>(block.size());
  }
}

// Builds the reply to one request without sending it. play becomes true just for an accepted PLAY,
// which is what makes Serve start the data phase.
std::string RealRtspServer::Answer(const RealClip& clip, const std::string& request, bool& play) {
  const std::string method = request.substr(0, request.find(' '));
  const std::string cseq = RtspHeaderValue(request, "CSeq");
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nDate: Mon, 14 Dec 2026 10:00:00 GMT\r\n" +
                           ServerLine(script_.ServerLevel);
  const std::string session = "Session: " + Session() + "\r\n";
  play = false;
  if (method == "OPTIONS" || method == "Options")
    return head + "Public: OPTIONS, DESCRIBE, ANNOUNCE, PLAY, SETUP, GET_PARAMETER, SET_PARAMETER, TEARDOWN\r\n" +
           "RealChallenge1: " + Challenge + "\r\nStatsMask: 3\r\n\r\n";
  if (method == "DESCRIBE") {
    // Credentials are asked for before a redirect is given, so with both in the script the client
    // learns the new address after it has logged in.
    if (!script_.User.empty() &&
        RtspHeaderValue(request, "Authorization") != "Basic " + Base64Encode(script_.User + ":" + script_.Password)) {
      const std::string ask = script_.Rn5 ? "WWW-Authenticate: RN5 realm=\"TestRealm\", nonce=\"0123456789abcdef\"\r\n"
                                          : "WWW-Authenticate: Basic realm=\"TestRealm\"\r\n";
      return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq + "\r\n" + ServerLine(script_.ServerLevel) + ask + "\r\n";
    }
    if (!script_.RedirectTo.empty())
      return "RTSP/1.0 302 Moved Temporarily\r\nCSeq: " + cseq + "\r\n" + ServerLine(script_.ServerLevel) +
             "Location: " + script_.RedirectTo + "\r\n\r\n";
    // The edit comes before the length is taken, so Content-length fits the text that is really
    // sent.
    const std::string body = script_.EditSdp ? script_.EditSdp(Sdp(clip)) : Sdp(clip);
    return head + (script_.AlertOnDescribe ? "Alert: ALERT 3 The presentation has moved\r\n" : "") +
           "Content-base: " + Url() + "/\r\nVary: Bandwidth, ClientID\r\nETag: " + Session() +
           "\r\nContent-type: application/sdp\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (method == "SETUP") {
    const size_t idAt = request.find("streamid=");
    const int id = idAt == std::string::npos ? 0 : std::atoi(request.c_str() + idAt + 9);
    const int c = ChannelOf(static_cast<size_t>(std::max(0, id)));
    // With Channel 4, stream 1 is told "6-7" for a stride of 2 and "5" for a stride of 1.
    const std::string channels = script_.Channel < 0        ? "0"
                                 : script_.ChannelStride < 2 ? std::to_string(c)
                                                             : std::to_string(c) + "-" + std::to_string(c + 1);
    std::string r = head + session + "RDTFeatureLevel: 0\r\nTransport: x-pn-tng/tcp;interleaved=" + channels + "\r\n\r\n";
    const bool last = request.find("streamid=" + std::to_string(clip.Order().size() - 1)) != std::string::npos;
    // The request goes in front of the reply to the last SETUP, so the client meets it while it
    // still waits for that reply.
    if (script_.RequestDuringSetup && last)
      r = "SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 41\r\n" + session + "Ping: Pong\r\n\r\n" + r;
    return r;
  }
  if (method == "PLAY") {
    bool alert = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      // One PLAY over all connections is refused, by an Alert in a 200 reply. play stays false for
      // it, so Serve keeps reading and the client may send PLAY again.
      alert = script_.AlertOnFirstPlay && !alerted_;
      alerted_ = alerted_ || alert;
    }
    play = !alert;
    return head + session + (alert ? "Alert: ALERT 5 The stream is not available\r\n" : "") + "RTP-Info: url=" +
           Url() + "/streamid=0;seq=0;rtptime=0\r\n\r\n";
  }
  return head + session + "\r\n";
}

// Runs one connection from its first request to the shutdown at the end. Each break out of the
// outer loop leads there, so the client sees the connection close whatever the reason.
void RealRtspServer::Serve(int fd) {
  int one = 1;
  // Without this small writes could be gathered into larger ones, and the pieces set by WriteSize
  // and BurstFrames would not leave as they were written.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Connections count from 1, and OtherOn lists those numbers.
  const int conn = ++connections_;
  const bool other = script_.OtherClip != nullptr &&
                     std::find(script_.OtherOn.begin(), script_.OtherOn.end(), conn) != script_.OtherOn.end();
  const RealClip& clip = other ? *script_.OtherClip : clip_;
  // Bytes read beyond one message wait here, so every read on this connection must be given the
  // same string.
  std::string held;
  // Keeps a message of the client; true for a request (to be answered).
  auto take = [&](const std::string& message) {
    // A message that starts with "RTSP/" is the client's answer to a request of the server; it is
    // kept apart, wakes WaitForAnswers and gets no reply.
    std::lock_guard<std::mutex> g(lock_);
    (StartsWith(message, "RTSP/") ? answers_ : requests_).push_back(message);
    answered_.notify_all();
    return !StartsWith(message, "RTSP/");
  };
  // Late messages of the client are answered until it closes (or stays silent).
  auto answerUntilClosed = [&] {
    std::string m;
    while (!stop_ && ReadRtspMessage(fd, held, m, 30000)) {
      bool again = false;
      // What Answer says about PLAY is ignored here: such a request still gets its reply but
      // starts no second data phase.
      if (take(m) && !Put(fd, Answer(clip, m, again))) break;
    }
  };
  for (;;) {
    std::string request;
    if (stop_ || !ReadRtspMessage(fd, held, request, 30000)) break;
    if (!take(request)) continue;
    if (script_.EndlessDescribe > 0 && StartsWith(request, "DESCRIBE")) {
      const std::string cseq = RtspHeaderValue(request, "CSeq");
      if (Put(fd, "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n" + ServerLine(script_.ServerLevel) +
                      "Content-type: application/sdp\r\nContent-length: 2147483647\r\n\r\n"))
        SendEndless(fd);
      break;
    }
    bool play = false;
    if (!Put(fd, Answer(clip, request, play))) break;
    if (!play) continue;
    // plays_ counts over all connections, so the first-play cuts hit a client once and not again
    // after it reconnects.
    const bool firstPlay = ++plays_ == 1;
    if (!script_.Smil.empty()) {
      if (!Put(fd, SmilFrames())) break;
      answerUntilClosed();
      break;
    }
    // The data phase: from the asked second on (live: where the stream has got to).
    size_t k = 0;
    if (script_.Live) {
      std::lock_guard<std::mutex> g(lock_);
      if (firstPlay)
        live_next_ = script_.LiveStartMs > 0 ? clip.VideoKeyPacketAt(script_.LiveStartMs) : script_.LiveFromPacket;
      k = live_next_;
    } else {
      const std::string range = RtspHeaderValue(request, "Range");
      // The number starts behind the four characters of "npt=": "npt=2.5-" gives 2500 ms, and
      // sending starts at the first packet with that time or a later one. A missing or short
      // header means the start.
      const double startSec = range.size() > 4 ? std::atof(range.c_str() + 4) : 0.0;
      const auto startMs = static_cast<uint32_t>(startSec * 1000);
      while (k < clip.Packets.size() && clip.Packets[k].Timestamp < startMs) ++k;
    }
    if (script_.JunkFrames > 0) {
      const std::string junk = RdtDataFrame(0x47, 0, 0, 0, "");
      std::string all;
      all.reserve(junk.size() * script_.JunkFrames);
      for (size_t j = 0; j < script_.JunkFrames; ++j) all += junk;
      // Sent directly and not through Put, so junk is neither split by WriteSize nor counted in
      // bytes_.
      if (!SendAll(fd, all)) break;
    }
    const uint32_t base = script_.Live ? script_.LiveBase : 0;
    std::vector<uint16_t> seq(clip.Header.Streams.size(), 0);
    std::vector<int> ofStream(clip.Header.Streams.size(), 0);
    const std::vector<size_t> order = clip.Order();
    // Each stream's last packet in the clip, and whether its end-of-stream packet went out.
    std::vector<size_t> lastOf(order.size(), 0);
    // Later packets overwrite earlier ones, which leaves the index of each stream's last packet.
    for (size_t j = 0; j < clip.Packets.size(); ++j)
      for (size_t i = 0; i < order.size(); ++i)
        if (clip.Header.Streams[order[i]].StreamNumber == clip.Packets[j].Stream) lastOf[i] = j;
    std::vector<bool> ended(order.size(), false);
    auto endOf = [&](size_t id) {
      ended[id] = true;
      return EndFrame(static_cast<uint16_t>(id), ChannelOf(id));
    };
    std::string piece;
    int inPiece = 0, sentHere = 0;
    bool alive = true;
    enum class Then { End, Cut, Stall } then = Then::End;
    for (; k < clip.Packets.size() && alive && !stop_; ++k) {
      // The other cut test comes after a frame has been added, so a cut before the very first one
      // needs this test.
      if (firstPlay && script_.CutAfter == 0) {
        then = Then::Cut;
        break;
      }
      if ((script_.StallEvery >= 0 && sentHere >= script_.StallEvery) || StallsAt(k)) {
        then = Then::Stall;
        break;
      }
      if (!script_.Live && script_.HoldAt > 0 && clip.Packets[k].Timestamp >= script_.HoldAt) {
        // Frames still gathered go out before the wait, so the client has everything up to HoldAt
        // while the connection is held.
        if (!piece.empty()) alive = Put(fd, piece);
        piece.clear();
        inPiece = 0;
        std::unique_lock<std::mutex> g(lock_);
        ++held_;
        answered_.wait(g, [&] { return released_ || stop_.load(); });
        --held_;
      }
      size_t id = 0;
      for (size_t i = 0; i < order.size(); ++i)
        if (clip.Header.Streams[order[i]].StreamNumber == clip.Packets[k].Stream) id = i;
      // Jumps over numbers without losing a packet: with SkipAt 3 and SkipBy 2 the stream's fourth
      // packet is sent as 5 instead of 3.
      if (id == script_.SkipStream && ofStream[id]++ == script_.SkipAt)
        for (uint16_t n = 0; n < script_.SkipBy; ++n) seq[id] = seq[id] == 0xFEFF ? 0 : static_cast<uint16_t>(seq[id] + 1);
      const bool streamEnds = script_.SendEnd && script_.EachEndAfterItsStream && k == lastOf[id];
      if (Drops(k)) {
        // A dropped packet still uses up its number, so the client sees a gap. After 0xFEFF comes
        // 0: values from 0xFF00 up are kept free, since an end packet has its type 0xFF06 in the
        // same place.
        seq[id] = seq[id] == 0xFEFF ? 0 : static_cast<uint16_t>(seq[id] + 1);
        // The end of the stream goes out even when its last packet is dropped, as no later packet
        // would bring it.
        if (streamEnds) piece += endOf(id);
        if (script_.Live) {
          std::lock_guard<std::mutex> g(lock_);
          live_next_ = k + 1;
        }
        continue;
      }
      piece += Frame(clip, k, seq[id], base);
      if (streamEnds) piece += endOf(id);
      seq[id] = seq[id] == 0xFEFF ? 0 : static_cast<uint16_t>(seq[id] + 1);
      ++sentHere;
      ++sent_;
      // Placed right behind a frame in the same piece, so the client has to tell it from the
      // frames around it. With a request after every 10 frames the CSeq values are 110, 120 and so
      // on.
      if (script_.ServerRequestEvery > 0 && sentHere % script_.ServerRequestEvery == 0)
        piece += "SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: " + std::to_string(100 + sentHere) +
                 "\r\nSession: " + Session() + "\r\nPing: Pong\r\n\r\n";
      if (++inPiece >= std::max(1, script_.BurstFrames)) {
        alive = Put(fd, piece);
        piece.clear();
        inPiece = 0;
      }
      // Moved on before the cut tests below, so the next connection starts with the following
      // packet and does not repeat this one.
      if (script_.Live) {
        std::lock_guard<std::mutex> g(lock_);
        live_next_ = k + 1;
      }
      // CutAfter ends just the first play, CutEvery each connection. The frames gathered so far
      // are still sent after the loop, so the client gets exactly that many.
      if ((firstPlay && script_.CutAfter >= 0 && sentHere >= script_.CutAfter) ||
          (script_.CutEvery >= 0 && sentHere >= script_.CutEvery)) {
        then = Then::Cut;
        break;
      }
      // Unlike a cut this leaves then at End, so the end packets follow and the client sees a
      // stream that finished early.
      if (script_.EndEvery >= 0 && sentHere >= script_.EndEvery) break;
      // What the client sends in between: keep-alives and answers to the server's requests (a
      // message begun is waited for as long as any other: a busy client may send it in parts).
      pollfd p{fd, POLLIN, 0};
      // Polling with no wait keeps the sending going when the client is silent; reading here also
      // keeps its messages from piling up during a long data phase.
      while (alive && poll(&p, 1, 0) > 0) {
        std::string m;
        if (!ReadRtspMessage(fd, held, m, 30000)) {
          alive = false;
          break;
        }
        bool again = false;
        if (take(m)) alive = Put(fd, Answer(clip, m, again));
      }
    }
    if (alive && !piece.empty()) alive = Put(fd, piece);
    if (then == Then::Cut) break;
    if (then == Then::Stall) {
      stalled_conn_ = conn;
      // Sends no more data but still answers the client, so to it the connection looks alive while
      // the stream stands still.
      answerUntilClosed();
      int stalled = conn;
      // Clears the mark only if it is still this connection's own; another one may have stalled
      // and set it in the meantime.
      stalled_conn_.compare_exchange_strong(stalled, 0);
      break;
    }
    if (alive && script_.EndProbe)
      alive = Put(fd, "SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 999\r\nSession: " + Session() + "\r\n\r\n");
    if (!alive || stop_) break;
    std::string ends;
    for (size_t i = 0; i < order.size() && script_.SendEnd; ++i)
      if (!ended[i]) ends += endOf(i);
    if (!Put(fd, ends)) break;
    answerUntilClosed();
    break;
  }
  shutdown(fd, SHUT_RDWR);
}

}  // namespace sqtest
