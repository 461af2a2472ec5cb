/*
 * Makes ASF clips with ffmpeg, serves them in a scripted MMS-over-HTTP exchange, and counts
 * packets with ffprobe. Make cuts an encoded file into Header and Packets, Serve wraps those
 * pieces in chunks again, and PlainFile joins them so that ffprobe can supply the counts a test
 * expects. One connection carries one request, and the script decides where its reply is
 * shortened, repeated or altered. The clip and the script's Other must outlive the server, which
 * holds them by reference and pointer. VlcMmshPeer stands apart: it encodes its own clip and runs
 * VLC as a child process.
 */
#include "mmsh_peers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "test_env.h"

namespace sqtest {

namespace {

// Low byte first: 0x1234 is appended as 0x34, 0x12.
void PutLe16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

}  // namespace

// Both length fields count the payload plus the 8 bytes from location to the second length (4 + 1
// + 1 + 2), so an empty "$E" carries 8 and takes 12 bytes in all. The fields have 16 bits, which
// limits a payload to 65527 bytes.
std::string MmshChunk(char type, const std::string& payload, uint8_t afFlags, uint32_t location) {
  std::string c = "$";
  c += type;
  PutLe16(c, static_cast<uint16_t>(payload.size() + 8));
  for (int i = 0; i < 4; ++i) c += static_cast<char>(location >> (8 * i));
  c += '\0';  // incarnation
  c += static_cast<char>(afFlags);
  PutLe16(c, static_cast<uint16_t>(payload.size() + 8));
  return c + payload;
}

namespace {

// input: the arguments that name what ffprobe reads.
ProbeCounts Probe(const std::vector<std::string>& input) {
  ProbeCounts r;
  const std::string out = MakeTempDir("probe") + "/out.txt";
  // With -count_packets ffprobe reads the input to its end, and nb_read_packets is what it really
  // found, not what a header claims.
  std::vector<std::string> argv = {"ffprobe",       "-v",
                                   "error",         "-count_packets",
                                   "-show_entries", "stream=codec_name,nb_read_packets:format=duration",
                                   "-of",           "compact"};
  argv.insert(argv.end(), input.begin(), input.end());
  const int rc = RunProgram(argv, "", out);
  if (rc != 0) {
    // Counts stays empty and Duration stays -1 here, so callers have to look at Error first.
    r.Error = "ffprobe failed: " + std::to_string(rc);
    return r;
  }
  std::istringstream in(ReadFile(out));
  for (std::string line; std::getline(in, line);) {
    // A line looks like "stream|codec_name=wmv2|nb_read_packets=50". The map is keyed by codec
    // name, so of two streams with the same codec the later one's count remains.
    if (line.rfind("stream|", 0) == 0) {
      const std::string n = ProbeField(line, "nb_read_packets");
      // N/A: none counted.
      r.Counts[ProbeField(line, "codec_name")] = n.empty() || n == "N/A" ? 0 : std::stoi(n);
    } else if (line.rfind("format|", 0) == 0) {
      const std::string d = ProbeField(line, "duration");
      if (!d.empty() && d != "N/A") r.Duration = std::stod(d);
    }
  }
  return r;
}

}  // namespace

std::string ProbeField(const std::string& line, const std::string& key) {
  // The bar and the equals sign keep a key from matching the tail of a longer one. In
  // "stream|codec_name=wmv2|nb_read_packets=50" the key codec_name is found at 6, its value starts
  // at 18 and the next bar is at 22, which gives "wmv2".
  const std::string k = "|" + key + "=";
  const size_t at = line.find(k);
  if (at == std::string::npos) return {};
  const size_t from = at + k.size();
  // For the last field find returns npos; npos - from is still larger than the rest of the line,
  // so substr runs to its end.
  return line.substr(from, line.find('|', from) - from);
}

// The "file:" prefix stops ffprobe from taking a colon in the path for a protocol name.
ProbeCounts ProbeFile(const std::string& path) { return Probe({"file:" + path}); }

ProbeCounts ProbeRtsp(const std::string& url, int timeoutSeconds) {
  // ffprobe takes this timeout in microseconds, so six zeros are appended to the seconds: 5
  // becomes "5000000".
  return Probe({"-rtsp_transport", "tcp", "-timeout", std::to_string(timeoutSeconds) + "000000", url});
}

// Packets is appended to and not cleared first, so call this once on a fresh clip. After an error
// the clip may be partly filled.
std::string MmshClip::Make(int seconds, int packetSize, bool video) {
  const std::string dir = MakeTempDir("clip");
  const std::string path = dir + "/clip.asf";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10"});
  // The test sources have no end of their own. Placed after the inputs, -t limits the output and
  // thereby ends the encoding.
  argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050", "-t", std::to_string(seconds)});
  if (video) argv.insert(argv.end(), {"-c:v", "wmv2"});
  // The fixed packet size is what allows the file to be cut at a constant stride below.
  argv.insert(argv.end(), {"-c:a", "wmav2", "-ac", "1", "-packet_size", std::to_string(packetSize), "-f", "asf",
                           "file:" + path});
  if (RunProgram(argv) != 0) return "ffmpeg could not make the clip";
  // Header Object, the Data Object's head, then the packets the Data Object counts.
  const std::string b = ReadFile(path);
  if (b.size() < 30) return "clip too short";
  uint64_t hs = 0;
  // The Header Object's size is a little-endian 64-bit number after the 16-byte GUID; reading from
  // the highest byte down builds it without regard to the machine's byte order.
  for (int i = 7; i >= 0; --i) hs = hs << 8 | static_cast<uint8_t>(b[16 + static_cast<size_t>(i)]);
  // The Data Object's head takes 50 bytes: GUID 16, size 8, file id 16, packet count 8, reserved
  // 2. The count therefore starts at hs + 40.
  if (hs + 50 > b.size()) return "clip header cut short";
  uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = count << 8 | static_cast<uint8_t>(b[hs + 40 + static_cast<size_t>(i)]);
  Header = b.substr(0, hs + 50);
  for (uint64_t k = 0; k < count; ++k) {
    // With a 500-byte header and 1000-byte packets, packet 2 starts at 500 + 50 + 2000 = 2550.
    // Whatever follows the counted packets, such as an index, is left behind.
    const size_t at = hs + 50 + k * static_cast<uint64_t>(packetSize);
    if (at + static_cast<size_t>(packetSize) > b.size()) return "clip packets cut short";
    Packets.push_back(b.substr(at, static_cast<size_t>(packetSize)));
  }
  PacketSize = packetSize;
  if (Packets.empty()) return "clip without packets";
  const std::string plain = dir + "/source.asf";
  // The counts come from the rejoined pieces and not from ffmpeg's file, so they describe exactly
  // what the server can send.
  WriteFile(plain, PlainFile());
  const ProbeCounts c = ProbeFile(plain);
  if (!c.Error.empty()) return c.Error;
  Counts = c.Counts;
  return {};
}

// Throws std::out_of_range when k is not a packet of the clip.
int64_t MmshClip::SendTime(size_t k) const {
  const std::string& p = Packets.at(k);
  // Error correction data (0x82 and two bytes), then the length type and property flags.
  const auto lt = static_cast<uint8_t>(p[3]);
  // The 2-bit codes 0, 1, 2, 3 stand for fields of 0, 1, 2 and 4 bytes.
  auto len = [](int code) { return code == 3 ? 4 : code; };
  // Packet length, sequence and padding length come before the send time and vary in size. Flags
  // of 0x10 mean a 2-byte padding length alone, so the send time is at 5 + 2 = 7.
  const size_t at = 5 + static_cast<size_t>(len(lt >> 5 & 3) + len(lt >> 1 & 3) + len(lt >> 3 & 3));
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p.at(at + static_cast<size_t>(i)));
  return v;
}

std::string MmshClip::PlainFile() const {
  std::string f = Header;
  for (const std::string& p : Packets) f += p;
  return f;
}

MmshClip MmshClip::LeavingOut(int every) const {
  // The copy keeps the header, whose packet count still includes the packets left out below.
  MmshClip sent = *this;
  sent.Packets.clear();
  for (size_t k = 0; k < Packets.size(); ++k)
    if (!LeftOut(every, k)) sent.Packets.push_back(Packets[k]);
  const std::string path = MakeTempDir("sent") + "/sent.asf";
  WriteFile(path, sent.PlainFile());
  // A failed probe shows up here as empty Counts; its Error is not passed on.
  sent.Counts = ProbeFile(path).Counts;
  return sent;
}

ScriptedMmshServer::ScriptedMmshServer(const MmshClip& clip, MmshScript script)
    : clip_(clip), script_(std::move(script)) {
  // Created last because Serve uses the other members. It is also declared last in the class, so
  // it is destroyed before the lock and the lists that Serve writes.
  peer_ = std::make_unique<ScriptedPeer>([this](int fd) { Serve(fd); });
}

std::string ScriptedMmshServer::LastRequest() const {
  // Serve writes these records under the same lock; the readers return copies, so nothing refers
  // to them after the lock is released.
  std::lock_guard<std::mutex> g(lock_);
  return last_request_;
}

std::vector<std::string> ScriptedMmshServer::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::vector<int64_t> ScriptedMmshServer::StreamTimes() const {
  std::lock_guard<std::mutex> g(lock_);
  return stream_times_;
}

void ScriptedMmshServer::Serve(int fd) {
  const std::string req = ReadUntil(fd, "\r\n\r\n");
  {
    std::lock_guard<std::mutex> g(lock_);
    last_request_ = req;
    requests_.push_back(req);
  }
  // A request that broke off before its blank line stays in the records but gets no answer.
  if (req.find("\r\n\r\n") == std::string::npos) return;
  const bool streaming = req.find("xPlayStrm=1") != std::string::npos;
  // Streaming requests are numbered from 1. A header request gets 0, so the rules for the first
  // streaming connection do not touch it.
  const int n = streaming ? ++stream_requests_ : 0;
  const MmshClip& clip = script_.Other != nullptr && n == script_.OtherOnRequest ? *script_.Other : clip_;
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\nServer: Cougar/9.01.01.3814\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
  head += script_.Broadcast ? "Pragma: features=\"broadcast\"\r\n" : "Pragma: features=\"seekable,stridable\"\r\n";
  // The header in as many "$H" chunks as asked: AFFlags 0x0C alone, else 0x04, 0x00 ..., 0x08.
  std::string header;
  const int pieces = script_.HeaderPieces < 1 ? 1 : script_.HeaderPieces;
  // Rounded up so that the pieces cover the whole header: 1000 bytes in 3 pieces gives a step of
  // 334 and chunks of 334, 334 and 332.
  const size_t step = (clip.Header.size() + static_cast<size_t>(pieces) - 1) / static_cast<size_t>(pieces);
  for (int i = 0; i < pieces; ++i) {
    const size_t at = static_cast<size_t>(i) * step;
    if (at >= clip.Header.size()) break;
    const uint8_t flags = pieces == 1 ? 0x0C : (i == 0 ? 0x04 : (i == pieces - 1 ? 0x08 : 0x00));
    header += MmshChunk('H', clip.Header.substr(at, step), flags);
  }
  std::string out;
  if (!streaming) {
    header_requests_ += 1;
    if (script_.ContentLength) head += "Content-Length: " + std::to_string(header.size()) + "\r\n";
    out = head + "\r\n" + header;
  } else {
    // stream-time=t: from the first packet whose send time is at least t.
    int64_t from = 0;
    const size_t at = req.find("stream-time=");
    // 12 is the length of "stream-time="; atoll stops at the first character that is not a digit.
    if (at != std::string::npos) from = std::atoll(req.c_str() + at + 12);
    {
      std::lock_guard<std::mutex> g(lock_);
      stream_times_.push_back(from);
    }
    // If no packet is late enough, first ends up at the packet count: a single round then sends no
    // data, while further rounds start with the second.
    size_t first = 0;
    while (first < clip.Packets.size() && clip.SendTime(first) < from) ++first;
    out = head + "\r\n" + header;
    // DropAfter takes precedence over CutAfter, and -1 means no limit. Both apply to the first
    // streaming connection, so a client that reconnects gets the rest.
    const int drop = n == 1 ? (script_.DropAfter >= 0 ? script_.DropAfter : script_.CutAfter) : -1;
    const int end = n == 1 || script_.EndEvery ? script_.EndAfter : -1;
    const size_t total = clip.Packets.size() * static_cast<size_t>(std::max(script_.Rounds, 1));
    // i is a position counted from the clip's start over all rounds, not the number of packets
    // sent here. A connection that starts at packet 10 with an end of 12 sends packets 10 and 11.
    for (size_t i = first; i < total; ++i) {
      if (drop >= 0 && static_cast<int>(i) >= drop) break;
      if (end >= 0 && static_cast<int>(i) >= end) break;
      // Checked before LeftOut, so Extra goes out even when the packet at this position is
      // skipped.
      if (static_cast<int>(i) == script_.ExtraAfter) out += script_.Extra;
      // Judged by the position within the clip, so each round omits the same packets that
      // LeavingOut omits.
      if (LeftOut(script_.LeaveOutEvery, i % clip.Packets.size())) continue;
      const std::string& packet = clip.Packets[i % clip.Packets.size()];
      // The location is the running position, so a skipped packet leaves a gap in the numbers the
      // client sees.
      out += script_.RawPackets ? packet : MmshChunk('D', packet, 0, static_cast<uint32_t>(i));
    }
    if (script_.SendEnd && drop < 0) out += MmshChunk('E', "", 0);
  }
  if (script_.ByteByByte) {
    // Sending single bytes makes the client cope with headers and chunks that arrive in fragments.
    for (char c : out)
      if (!SendAll(fd, std::string(1, c))) return;
  } else {
    SendAll(fd, out);
  }
  // A drop: the server goes silent until the client gives the connection up.
  if (streaming && stream_requests_.load() == 1 && script_.DropAfter >= 0) ReadToClose(fd, 60000);
}

VlcMmshPeer::~VlcMmshPeer() {
  // VLC loops over the clip, so it has to end before the folder goes. The error_code overload of
  // remove_all reports a failure without throwing from the destructor.
  vlc_.Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string VlcMmshPeer::Log() const { return ReadFile(log_); }

std::string VlcMmshPeer::Start(int clipSeconds) {
  const std::string cvlc = FindProgram("cvlc");
  if (cvlc.empty()) return "cvlc not found";
  char tmpl[] = "/tmp/sq-vlc-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "cannot make the clip folder";
  dir_ = tmpl;
  // mkdtemp creates the folder with mode 0700. When the tests run as root, VLC runs as nobody and
  // could not enter it.
  chmod(dir_.c_str(), 0755);
  const std::string clip = dir_ + "/clip.wmv";
  if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f",
                  "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", std::to_string(clipSeconds), "-c:v",
                  "wmv2", "-c:a", "wmav2", "-ac", "1", "-f", "asf", "file:" + clip}) != 0)
    return "ffmpeg could not make the clip";
  chmod(clip.c_str(), 0644);
  port_ = FreePort();
  // The log lies outside dir_, so it is still there after the destructor removes the folder.
  log_ = TestHome() + "/vlc-" + std::to_string(port_) + ".out";
  // --loop starts the clip over and --sout-keep holds the output open between passes, so clients
  // are not cut off at the clip's end.
  std::vector<std::string> argv = {cvlc, "-I", "dummy", "--no-video-title-show", "--loop", clip, "--sout",
                                   "#std{access=mmsh,mux=asfh,dst=127.0.0.1:" + std::to_string(port_) + "}",
                                   "--sout-keep"};
  if (geteuid() == 0) {
    const std::string runuser = FindProgram("runuser");
    if (runuser.empty()) return "runuser not found";
    argv.insert(argv.begin(), {runuser, "-u", "nobody", "--"});
  }
  if (!vlc_.Start(argv, log_)) return "cannot start cvlc";
  // Passing vlc_ ends the wait early if VLC exits before it listens.
  if (!WaitForPort(port_, kPeerStartMs, &vlc_)) {
    vlc_.Stop();
    return "VLC did not answer: " + Log();
  }
  return {};
}

}  // namespace sqtest
