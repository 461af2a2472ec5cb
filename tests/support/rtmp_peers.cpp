/*
 * Starts nginx or ffmpeg as child processes on free loopback ports, with configuration and logs in
 * temporary folders, and holds the caller until the port is up. The Start methods return a message
 * on failure and an empty string on success; the URLs, logs and live sources then depend on the
 * folder and port that Start has set. The remaining code judges results: FLV files are split into
 * tags, from which end offsets, stamps and key frames follow, and rtmpdump recordings are counted
 * to find junk bytes that end a dump early.
 */
#include "rtmp_peers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "test_env.h"

namespace sqtest {

namespace {

// The ffmpeg inputs of a test picture and a tone.
std::vector<std::string> TestSignalInputs() {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100"};
}

// With 25 pictures a second from the test source, "-g 25" gives a key frame at least once a
// second, so seeks and resumes in short clips have places to land.
std::vector<std::string> TestSignalCodecs() {
  return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac"};
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Reads a big-endian number: the bytes 00 01 2C give 300. There is no bounds check, so callers
// must first know that at + bytes lies within s. The uint8_t cast keeps bytes above 0x7F from
// being sign-extended into the higher bits.
uint32_t Be(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}

}  // namespace

std::string MakeRtmpClip(const std::string& path, int seconds) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  Append(argv, TestSignalInputs());
  // The generated inputs are endless. Placed after them, -t is an output option, and it alone ends
  // the clip.
  Append(argv, {"-t", std::to_string(seconds)});
  Append(argv, TestSignalCodecs());
  // The size test comes first because size() - 4 would wrap around on a shorter path. The match is
  // case-sensitive.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp4") == 0) Append(argv, {"-movflags", "+faststart"});
  argv.push_back(path);
  const int rc = RunProgram(argv);
  return rc == 0 ? std::string() : "ffmpeg could not make " + path + ": " + std::to_string(rc);
}

std::string NginxRtmpModule() {
  const std::string path = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

bool WaitForListen(int port, int timeout_ms, PeerProcess* proc) {
  char wanted[16];
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", unsigned(port));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew in each round, since the table has to be read again to show a socket that has
    // appeared meanwhile.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == "0A") return true;  // LISTEN
    }
    if (proc != nullptr && proc->Exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

NginxRtmpPeer::NginxRtmpPeer(std::string vodRoot) : root_(std::move(vodRoot)) {}

NginxRtmpPeer::~NginxRtmpPeer() {
  // The sources stop first, while the server they publish to is still running.
  for (auto& s : sources_) s->Stop();
  server_.Stop();
}

std::string NginxRtmpPeer::Start() {
  const std::string nginx = FindProgram("nginx");
  if (nginx.empty()) return "nginx not found";
  const std::string module = NginxRtmpModule();
  if (module.empty()) return "nginx's RTMP module is not installed";
  dir_ = MakeTempDir("nginx-rtmp");
  port_ = FreePort();
  const std::string conf = dir_ + "/nginx.conf";
  // "daemon off" and "master_process off" keep nginx in the very process that server_ started, so
  // that stopping server_ ends all of it and its exit is nginx's own.
  WriteFile(conf, "load_module " + module + ";\n"
                  "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                  "pid " + dir_ + "/nginx.pid;\nerror_log " + dir_ + "/error.log info;\n"
                  "events { worker_connections 64; }\n"
                  "rtmp {\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n" +
                  (ipv6_ ? "    listen [::1]:" + std::to_string(port_) + ";\n" : std::string()) +
                  "    application live { live on; }\n"
                  "    application vod { play " + root_ + "; }\n  }\n}\n");
  // -e names the error log on the command line too, so that complaints made before the
  // configuration is read also reach the file that Log() returns.
  if (!server_.Start({nginx, "-e", dir_ + "/error.log", "-p", dir_, "-c", conf}, dir_ + "/out.log"))
    return "cannot start nginx";
  if (!WaitForPort(port_, kPeerStartMs, &server_)) {
    server_.Stop();
    return "nginx did not answer: " + Log();
  }
  return {};
}

std::string NginxRtmpPeer::AppUrl(const std::string& app) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app;
}

std::string NginxRtmpPeer::AppUrl6(const std::string& app) const {
  return "rtmp://[::1]:" + std::to_string(port_) + "/" + app;
}

// Start must have succeeded before, as the port and the log folder come from it. Nothing here
// waits for the stream to be published: an empty result says only that ffmpeg was started.
std::string NginxRtmpPeer::StartLiveSource(const std::string& name, int seconds, bool announceLength) {
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found";
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-v", "warning", "-re"};
  if (announceLength) {
    Append(argv, TestSignalInputs());
    Append(argv, {"-t", std::to_string(seconds)});
  } else {
    // Here the generators end by themselves instead of the output being limited. Only the filter
    // descriptions contain '=', so for 10 seconds the tone becomes
    // "sine=frequency=440:sample_rate=44100:duration=10", while "-f", "lavfi" and "-i" stay as
    // they are.
    std::vector<std::string> inputs = TestSignalInputs();
    for (std::string& i : inputs)
      if (i.find('=') != std::string::npos) i += ":duration=" + std::to_string(seconds);
    Append(argv, inputs);
  }
  Append(argv, TestSignalCodecs());
  Append(argv, {"-f", "flv", AppUrl("live") + "/" + name});
  sources_.push_back(std::make_unique<PeerProcess>());
  if (!sources_.back()->Start(argv, dir_ + "/source-" + name + ".log")) return "cannot start ffmpeg";
  return {};
}

// Needs the folder made by Start, because directory_iterator throws when it cannot open one. The
// sources' logs follow the server's in no particular order.
std::string NginxRtmpPeer::Log() const {
  std::string log = ReadFile(dir_ + "/error.log") + ReadFile(dir_ + "/out.log");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename().string().rfind("source-", 0) == 0) log += ReadFile(entry.path().string());
  return log;
}

std::vector<long long> NginxRtmpPeer::PlayStarts(const std::string& name) const {
  std::vector<long long> starts;
  std::istringstream in(ReadFile(dir_ + "/error.log"));
  // The closing quote and space keep a play of "clip2" from counting as one of "clip".
  const std::string play = "play: name='" + name + "' ";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(play);
    // The search begins at the matched name, so an earlier " start=" in the line is not taken. The
    // 7 below skips the length of " start=", and atoll stops at the first character after the
    // number.
    const size_t start = at == std::string::npos ? at : line.find(" start=", at);
    if (start != std::string::npos) starts.push_back(std::atoll(line.c_str() + start + 7));
  }
  return starts;
}

FfmpegRtmpListener::FfmpegRtmpListener(std::string file, bool realTime)
    : file_(std::move(file)), real_time_(realTime) {}

std::string FfmpegRtmpListener::Start() {
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found";
  dir_ = MakeTempDir("ffmpeg-listen");
  port_ = FreePort();
  std::vector<std::string> argv = {ffmpeg, "-nostdin", "-v", "warning"};
  if (real_time_) argv.push_back("-re");
  // "-c copy" passes the file's packets on without encoding them again, and "-listen 1" makes
  // ffmpeg the server for its own output URL.
  Append(argv, {"-i", file_, "-c", "copy", "-f", "flv", "-listen", "1", Url()});
  if (!proc_.Start(argv, dir_ + "/out.log")) return "cannot start ffmpeg";
  if (!WaitForListen(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return "ffmpeg did not listen: " + Log();
  }
  return {};
}

std::string FfmpegRtmpListener::Url() const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/app/x";
}

std::string FfmpegRtmpListener::Log() const { return ReadFile(dir_ + "/out.log"); }

// The null output throws the decoded data away, leaving the log with errors alone. The "file:"
// prefix keeps a colon in the path from reading as a protocol. The wait for ffmpeg has no time
// limit, and the log is read only after the exit, when it is complete.
std::string DecodeErrors(const std::string& path) {
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found";
  const std::string log = MakeTempDir("decode") + "/errors.log";
  PeerProcess run;
  // Video keeps the file's own time base: by default ffmpeg stamps the decoded pictures in
  // frames of the rate it guesses, and a live recording's gaps make that guess a little slow, so
  // that two pictures 40 ms apart can fall in one frame and read as a repeated stamp.
  if (!run.Start({ffmpeg, "-nostdin", "-v", "error", "-i", "file:" + path, "-enc_time_base:v", "-1", "-f", "null", "-"},
                 log))
    return "cannot start ffmpeg";
  while (!run.Exited()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadFile(log);
}

std::vector<FlvFileTag> ReadFlvTags(const std::string& path, std::string* error) {
  const std::string f = ReadFile(path);
  std::vector<FlvFileTag> tags;
  std::string why;
  // 13 bytes are the 9-byte header and the 4-byte size field that precedes the first tag.
  if (f.size() < 13 || f.compare(0, 3, "FLV") != 0) {
    why = "no FLV header";
  } else {
    // The header gives its own length at offset 5; the usual 9 puts the first tag at 13.
    size_t at = Be(f, 5, 4) + 4;
    while (at < f.size()) {
      if (f.size() - at < 11) {
        why = "cut in a tag head at " + std::to_string(at);
        break;
      }
      const uint32_t size = Be(f, at + 1, 3);
      if (f.size() - at < 11 + size + 4) {
        why = "cut in a tag at " + std::to_string(at);
        break;
      }
      // The trailer repeats the tag's length without itself: a body of 100 bytes needs 111 here,
      // and the next tag begins 115 bytes after this one.
      if (Be(f, at + 11 + size, 4) != 11 + size) {
        why = "bad tag size trailer at " + std::to_string(at);
        break;
      }
      // The stamp's low 24 bits come first and its top 8 bits in the byte after them: 12 34 56 01
      // is 0x01123456. The mask keeps the five type bits.
      tags.push_back({uint8_t(f[at] & 0x1F), Be(f, at + 4, 3) | (uint32_t(uint8_t(f[at + 7])) << 24),
                      f.substr(at + 11, size)});
      at += 11 + size + 4;
    }
  }
  if (error != nullptr) *error = why;
  return tags;
}

// Ends runs parallel to Tags and ascends, which StampWithin relies on. Bodies of 100 and 50 bytes
// end at 13 + 115 = 128 and 128 + 65 = 193.
FlvLayout::FlvLayout(std::vector<FlvFileTag> tags) : Tags(std::move(tags)) {
  long long at = 9 + 4;
  for (const FlvFileTag& t : Tags) Ends.push_back(at += 11 + static_cast<long long>(t.Body.size()) + 4);
}

int32_t FlvLayout::StampWithin(long long bytes) const {
  int32_t stamp = 0;
  for (size_t i = 0; i < Tags.size() && Ends[i] <= bytes; ++i) stamp = int32_t(Tags[i].Stamp);
  return stamp;
}

// The largest body is sought among all tags, also those after at, so the loop does not stop early.
// With bodies of 100 and 50 and at = 128, the result is 16399 + 15 + 100 = 16514.
long long FlvLayout::Slack(long long at) const {
  long long slack = 16384 + 15;
  size_t largest = 0;
  for (size_t i = 0; i < Tags.size(); ++i) {
    if (Ends[i] <= at) slack += 15;
    largest = std::max(largest, Tags[i].Body.size());
  }
  return slack + static_cast<long long>(largest);
}

bool IsVideoKeyFrame(const FlvFileTag& tag) {
  // The high four bits of the first byte are the frame type, 1 for a key frame, and the low four
  // the codec, 7 for AVC. So 17 01 is a key frame, 17 00 a configuration and 27 01 neither.
  if (tag.Type != 9 || tag.Body.size() < 2 || uint8_t(tag.Body[0]) >> 4 != 1) return false;
  return !((uint8_t(tag.Body[0]) & 0x0F) == 7 && tag.Body[1] == 0);  // an AVC decoder configuration
}

long long LastKeyFrameStamp(const std::vector<FlvFileTag>& tags) {
  // The wider signed type keeps -1 apart from every 32-bit stamp.
  long long key = -1;
  for (const FlvFileTag& t : tags)
    if (IsVideoKeyFrame(t)) key = t.Stamp;
  return key;
}

ProbeCounts RtmpdumpOnDemand(int port, const std::string& playpath, int& rc) {
  const std::string out = MakeTempDir("rtmpdump") + "/dump.flv";
  // The playpath goes in by -y rather than in the URL, so that a form such as "mp4:name" arrives
  // unaltered. The dump is probed whatever rc is, as a broken-off recording counts too.
  rc = RunProgram({"rtmpdump", "-q", "-m", "5", "-r", "rtmp://127.0.0.1:" + std::to_string(port) + "/vod/", "-y",
                   playpath, "-o", out});
  return ProbeFile(out);
}

int PacketCount(const ProbeCounts& counts) {
  int n = 0;
  for (const auto& [codec, count] : counts.Counts) n += count;
  return n;
}

std::optional<ProxyFault> JunkThatClaimsTheEnd(int serverPort, const std::string& playpath, long long at,
                                               int sourcePackets) {
  // Each seed costs a new proxy and a whole rtmpdump run, so the search stops at the first that
  // works. A proxy that fails to start also ends it with no result.
  for (int seed = 2; seed < 18; ++seed) {
    const ProxyFault junk = ProxyFault::Insert("1", at, 4096, seed);
    FaultProxy proxy(serverPort, {junk});
    if (!proxy.Start().empty()) return std::nullopt;
    int rc = -1;
    // The dump runs in the left operand of &&, so rc already holds this run's exit code when it is
    // tested. With 200 source packets, at most 99 may have arrived.
    if (PacketCount(RtmpdumpOnDemand(proxy.Port(), playpath, rc)) < sourcePackets / 2 && rc == 0) return junk;
  }
  return std::nullopt;
}

}  // namespace sqtest
