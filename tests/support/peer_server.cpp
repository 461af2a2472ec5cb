/*
 * Runs real servers as child processes on loopback ports, so that tests can talk to genuine HTTP,
 * SOCKS, Icecast and FTP peers. A Start method finds its program, takes a port from FreePort,
 * prepares a folder with whatever configuration the server needs, launches it through PeerProcess
 * and polls until it answers. It returns an empty string on success and otherwise a message, often
 * with the server's log. Ports and URLs mean something after Start has chosen the port.
 * PeerProcess holds the one record of the child's pid and ends its whole process group.
 */
#include "peer_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

#include "scripted_peer.h"
#include "test_env.h"

// Handed to posix_spawn so that peers inherit the test's environment.
extern char** environ;

namespace sqtest {

namespace {

// Binds 127.0.0.1:port (0: a port of the system's choice) and lets it go; the port, 0 when taken.
int TryBind(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  int bound = 0;
  socklen_t len = sizeof(addr);
  // With port 0 the system picks one during bind, and getsockname tells which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    bound = ntohs(addr.sin_port);
  }
  // The socket never had a connection, so closing it leaves no TIME_WAIT that would hinder the
  // server's own bind.
  close(fd);
  return bound;
}

}  // namespace

int FreePort() {
  // A port below the range the system gives outgoing connections: no connection made meanwhile
  // (by this run or another) takes it before the server binds it, nor meets itself on it.
  int lowest = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowest;
  // lowest stays 0 when the file cannot be read, and the system then chooses. Above 12000 there
  // are at least 2001 candidates; with a range starting at 32768 the pick is from 10000 to 32767.
  if (lowest > 12000) {
    // A generator per thread, since std::mt19937 must not be shared between threads without a
    // lock.
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(10000, lowest - 1);
    for (int i = 0; i < 64; ++i) {
      if (const int port = TryBind(pick(random)); port != 0) return port;
    }
  }
  // Reached when the range starts too low or 64 picks were all taken; 0 here means that no port
  // could be bound at all.
  return TryBind(0);
}

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Servers often live in the sbin folders, which an ordinary user's PATH may lack. They come
  // last, so PATH is preferred.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  // The last entry ends at path.size(), which sets start one past it and finishes the loop. Empty
  // entries are skipped and not read as the current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return {};
}

// The test connection is closed at once, so the server sees one client that says nothing. A proc
// that has exited ends the wait before the timeout; note that asking it also reaps it.
bool WaitForPort(int port, int timeout_ms, PeerProcess* proc) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ConnectTo(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (proc != nullptr && proc->Exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

PeerProcess::~PeerProcess() { Stop(); }

// argv[0] has to be a path, as posix_spawn does not search PATH. pid_ is overwritten, so an
// earlier child must have been stopped, or seen to have exited, before this is called again.
bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  std::vector<char*> args;
  // The C interface wants char* but does not write to the strings; they belong to argv, which
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Spawned, not forked: a fork of a sanitized test process with its threads costs far more.
  // The peer leads a process group of its own, so that Stop ends whatever it started too.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the order they are added: descriptor 1 has to be the log before it is
  // copied to 2. O_APPEND keeps the output of an earlier run when a peer is restarted on the same
  // log.
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means the child's own pid becomes the group id, which is why the kills below can use
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

// More than a query: the first call after the child's end reaps it, kills its group and forgets
// the pid. It also returns true for a process that was never started.
bool PeerProcess::Exited() {
  if (pid_ <= 0) return true;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  kill(-pid_, SIGKILL);  // anything the peer left behind in its group
  pid_ = -1;
  return true;
}

// Asks with SIGTERM, waits up to 250 * 20 ms = 5 s, then kills. Calling it again does nothing,
// since pid_ is -1 by then.
void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // anything the peer left behind in its group
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  // A blocking wait suffices, as SIGKILL cannot be ignored; it also keeps a zombie from staying
  // behind.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Both texts go into the configuration as they are, so server_extra has to be valid inside nginx's
// server block.
NginxPeer::NginxPeer(std::string root, std::string server_extra)
    : root_(std::move(root)), server_extra_(std::move(server_extra)) {}

NginxPeer::~NginxPeer() { proc_.Stop(); }

std::string NginxPeer::Start() {
  std::string nginx = FindProgram("nginx");
  if (nginx.empty()) return "nginx not found";
  dir_ = MakeTempDir("nginx");
  port_ = FreePort();
  std::string conf = dir_ + "/nginx.conf";
  // With the daemon and the master process off, nginx serves from the very process that proc_
  // started, so Exited and Stop act on the server itself. The temp paths point into dir_ because
  // the built-in ones may not be writable for the test's user.
  std::string text =
      "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      "pid " + dir_ + "/nginx.pid;\nerror_log " + dir_ + "/error.log warn;\n"
      "events { worker_connections 64; }\n"
      "http {\n  access_log off;\n  default_type application/octet-stream;\n"
      "  client_body_temp_path " + dir_ + "/body;\n  proxy_temp_path " + dir_ + "/proxy;\n"
      "  fastcgi_temp_path " + dir_ + "/fastcgi;\n  uwsgi_temp_path " + dir_ + "/uwsgi;\n"
      "  scgi_temp_path " + dir_ + "/scgi;\n  keepalive_timeout 0;\n  max_ranges 16;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n" +
      (ipv6_ ? "    listen [::1]:" + std::to_string(port_) + ";\n" : std::string()) + "    root " + root_ +
      ";\n    location / { }\n" + server_extra_ + "\n  }\n}\n";
  WriteFile(conf, text);
  // -e names the error log for messages nginx writes before it has read the configuration; they
  // end up in the text returned below.
  if (!proc_.Start({nginx, "-e", dir_ + "/error.log", "-p", dir_, "-c", conf}, dir_ + "/out.log"))
    return "cannot start nginx";
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return "nginx did not answer: " + ReadFile(dir_ + "/error.log") + ReadFile(dir_ + "/out.log");
  }
  return {};
}

PythonHttpPeer::PythonHttpPeer(std::string root) : root_(std::move(root)) {}

std::string PythonHttpPeer::Start() {
  // A fixed path, so a different python3 earlier in PATH is not used.
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) return "python3 not found";
  std::string dir = MakeTempDir("pyhttp");
  port_ = FreePort();
  if (!proc_.Start({python, "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1", "--directory", root_},
                   dir + "/out.log"))
    return "cannot start python3";
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return "python3 http.server did not answer: " + ReadFile(dir + "/out.log");
  }
  return {};
}

SocksPeer::SocksPeer(Kind kind, std::string user, std::string password)
    : kind_(kind), user_(std::move(user)), password_(std::move(password)) {}

std::string SocksPeer::Start() {
  std::string prog = FindProgram(Program(kind_));
  if (prog.empty()) return std::string(Program(kind_)) + " not found";
  dir_ = MakeTempDir("socks");
  port_ = FreePort();
  std::vector<std::string> argv;
  // microsocks is set up by arguments alone. Without a user name it gets no credentials and asks
  // clients for none.
  if (kind_ == Microsocks) {
    argv = {prog, "-i", "127.0.0.1", "-p", std::to_string(port_)};
    if (!user_.empty()) argv.insert(argv.end(), {"-u", user_, "-P", password_});
  } else {
    std::string conf = dir_ + "/danted.conf";
    // This server asks for no login, so user_ and password_ have no effect on it. The rules admit
    // loopback clients, loopback targets and the TCP connect command.
    WriteFile(conf, "logoutput: " + dir_ + "/danted.log\n"
                    "internal: 127.0.0.1 port = " + std::to_string(port_) + "\n"
                    "external: 127.0.0.1\n"
                    "clientmethod: none\nsocksmethod: none\n"
                    "user.privileged: root\nuser.unprivileged: nobody\n"
                    "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                    "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n  protocol: tcp\n}\n");
    // Without -D danted stays in the foreground, where proc_ can watch and stop it.
    argv = {prog, "-f", conf, "-N", "1", "-p", dir_ + "/danted.pid"};
  }
  if (!proc_.Start(argv, dir_ + "/out.log")) return "cannot start " + prog;
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return prog + " did not answer: " + ReadFile(dir_ + "/out.log") + ReadFile(dir_ + "/danted.log");
  }
  return {};
}

namespace {

// Two digits per byte, so 12 bytes give 24 characters. Hex digits need no escaping in the XML
// configuration or in the source URL.
std::string RandomHex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string raw(bytes, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(bytes));
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned char c : raw) {
    r += hex[c >> 4];
    r += hex[c & 15];
  }
  return r;
}

// Three bytes become four characters: "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string Base64Text(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts through uint8_t keep bytes above 0x7F from being sign-extended into the higher
    // bits. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46.
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // i now stands at the first byte not yet encoded; if none is left, neither branch applies and no
  // padding is added.
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Works byte by byte whatever the encoding: a space becomes %20 and a UTF-8 "é" becomes %C3%A9.
// "&" and "=" are escaped too, so a title cannot split the query.
std::string QueryEscape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // unsigned char matters here: isalnum is undefined for negative values, and hex[c >> 4] needs an
  // index from 0 to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

}  // namespace

IcecastPeer::IcecastPeer() = default;

IcecastPeer::IcecastPeer(IcecastStation station) : station_(std::move(station)) {}

IcecastPeer::~IcecastPeer() {
  // The source goes first, then the server it feeds, and the folder when neither uses it any more.
  source_.Stop();
  server_.Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// Brings up two processes in turn: the server until it answers an admin request, then ffmpeg as
// its source until /live is listed. On failure it may return with one of them still running; the
// destructor stops both.
std::string IcecastPeer::Start() {
  const std::string icecast = FindProgram("icecast2");
  if (icecast.empty()) return "icecast2 not found";
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found";

  char tmpl[] = "/tmp/sq-icecast-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "cannot make the icecast folder";
  dir_ = tmpl;
  port_ = FreePort();
  source_password_ = RandomHex(12);
  admin_password_ = RandomHex(12);
  const bool asRoot = geteuid() == 0;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  // As root the server is run as nobody, whose ids are needed to hand over the folder.
  if (asRoot) {
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) return "no user nobody";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  const std::string conf = dir_ + "/icecast.xml";
  // The configuration sends the logs here, and Logs reads error.log from it, so the folder has to
  // exist before the server starts.
  mkdir((dir_ + "/log").c_str(), 0700);
  // Both burst settings are off, so a new listener gets no stored audio and begins with what the
  // source is sending.
  WriteFile(conf,
            "<icecast>\n"
            "  <location>loopback</location>\n  <admin>test@localhost</admin>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <limits>\n    <clients>20</clients>\n    <sources>2</sources>\n"
            "    <queue-size>524288</queue-size>\n    <client-timeout>30</client-timeout>\n"
            "    <header-timeout>15</header-timeout>\n    <source-timeout>10</source-timeout>\n"
            "    <burst-on-connect>0</burst-on-connect>\n    <burst-size>0</burst-size>\n  </limits>\n"
            "  <authentication>\n    <source-password>" + source_password_ + "</source-password>\n"
            "    <admin-user>admin</admin-user>\n    <admin-password>" + admin_password_ + "</admin-password>\n"
            "  </authentication>\n"
            "  <listen-socket>\n    <port>" + std::to_string(port_) + "</port>\n"
            "    <bind-address>127.0.0.1</bind-address>\n  </listen-socket>\n"
            "  <fileserve>0</fileserve>\n"
            "  <paths>\n    <basedir>" + dir_ + "</basedir>\n    <logdir>" + dir_ + "/log</logdir>\n"
            "    <webroot>/usr/share/icecast2/web</webroot>\n    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
            "    <pidfile>" + dir_ + "/icecast.pid</pidfile>\n  </paths>\n"
            "  <logging>\n    <accesslog>access.log</accesslog>\n    <errorlog>error.log</errorlog>\n"
            "    <loglevel>3</loglevel>\n  </logging>\n"
            "  <security>\n    <chroot>0</chroot>\n  </security>\n"
            "</icecast>\n");
  chmod(conf.c_str(), 0600);
  if (asRoot) {
    // Only the server's user may enter the folder: the passwords stand in the configuration.
    if (chown(dir_.c_str(), uid, gid) != 0 || chown(conf.c_str(), uid, gid) != 0 ||
        chown((dir_ + "/log").c_str(), uid, gid) != 0)
      return "cannot hand the icecast folder to nobody";
  }
  chmod(dir_.c_str(), 0700);

  // The file actions open this log before runuser changes the user, so nobody needs no access to
  // the place where it lies.
  const std::string outLog = TestHome() + "/icecast-" + std::to_string(port_) + ".out";
  std::vector<std::string> argv = {icecast, "-c", conf};
  if (asRoot) {
    const std::string runuser = FindProgram("runuser");
    if (runuser.empty()) return "runuser not found";
    argv = {runuser, "-u", "nobody", "--", icecast, "-c", conf};
  }
  // Ready once it answers a request (a bare connection tells only that something listened).
  // icecast2 2.4.4 now and then dies of a segmentation fault while it starts its threads, before
  // or just after its first answer: a server that ended before the mount came up is started
  // again (three starts in all).
  int serverStarts = 0;
  // serverStarts is captured by reference and counts on over later calls, so the limit of three
  // holds for the first start and the restarts during the mount wait together.
  auto startServer = [&]() -> std::string {
    if (!server_.Start(argv, outLog)) return "cannot start icecast2";
    ++serverStarts;
    // Set once per call: a restart inside the loop does not extend the time.
    const auto up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
    // An empty string means that no reply came at all; an error status would already count as an
    // answer.
    while (AdminGet("/admin/listmounts").empty()) {
      const bool ended = server_.Exited();
      if ((ended && serverStarts == 3) || std::chrono::steady_clock::now() >= up) {
        server_.Stop();
        return "icecast2 did not answer: " + ReadFile(outLog) + Logs();
      }
      if (ended) {
        ++serverStarts;
        if (!server_.Start(argv, outLog)) return "cannot start icecast2";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  };
  if (std::string error = startServer(); !error.empty()) return error;

  const std::string srcLog = TestHome() + "/ffmpeg-" + std::to_string(port_) + ".out";
  // -re feeds the tone at its playing speed, as a live station would; without it ffmpeg would send
  // as fast as the connection takes it.
  std::vector<std::string> source = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f",
                                     "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2", "-b:a", "128k"};
  if (station_.Audio == IcecastAudio::Aac) {
    for (const char* a : {"-c:a", "aac", "-content_type", "audio/aac", "-f", "adts"}) source.push_back(a);
  } else {
    // No ID3v2 tag at the stream's start: a recording that begins with it would give players
    // that tag before the song's own.
    for (const char* a : {"-c:a", "libmp3lame", "-content_type", "audio/mpeg", "-id3v2_version", "0", "-f", "mp3"})
      source.push_back(a);
  }
  // ffmpeg takes the login from the URL, in the form user:password before the "@".
  const std::string target = "source:" + source_password_ + "@127.0.0.1:" + std::to_string(port_) + "/live";
  // Collects one header line for each station detail that is set. If it stays empty, ffmpeg's own
  // icecast output is used.
  std::string ice;
  if (!station_.Name.empty()) ice += "Ice-Name: " + station_.Name + "\r\n";
  if (!station_.Genre.empty()) ice += "Ice-Genre: " + station_.Genre + "\r\n";
  if (!station_.Url.empty()) ice += "Ice-Url: " + station_.Url + "\r\n";
  if (station_.Bitrate > 0) ice += "Ice-Bitrate: " + std::to_string(station_.Bitrate) + "\r\n";
  if (ice.empty()) {
    source.push_back("icecast://" + target);
  } else {
    // ffmpeg's icecast output sends no bit rate: the source request is made as a plain PUT.
    for (const char* a : {"-method", "PUT", "-auth_type", "basic", "-chunked_post", "0", "-send_expect_100", "0"})
      source.push_back(a);
    // -headers takes complete lines, each ended by CR LF. A station with name Test and bit rate
    // 128 sends Ice-Name: Test, Ice-Bitrate: 128 and Ice-Public: 0; the last keeps it out of
    // public directories.
    source.push_back("-headers");
    source.push_back(ice + "Ice-Public: 0\r\n");
    source.push_back("http://" + target);
  }
  if (!source_.Start(source, srcLog)) return "cannot start ffmpeg";
  // ffmpeg starts slowly on a busy machine: wait for the mount as long as for any peer. A source
  // the server refused is started again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
  for (int starts = 1; std::chrono::steady_clock::now() < deadline;) {
    // The server lists the mount once it has accepted the source, so from here on a listener can
    // connect.
    if (AdminGet("/admin/listmounts").find("mount=\"/live\"") != std::string::npos) return {};
    if (server_.Exited()) {
      if (serverStarts >= 3) return "icecast2 ended: " + ReadFile(outLog) + ReadFile(srcLog) + Logs();
      // The source's connection went down with the server, so it is started anew. This path does
      // not raise starts, so the source's own attempts are not used up; the deadline stays as it
      // was.
      source_.Stop();
      if (std::string error = startServer(); !error.empty()) return error;
      if (!source_.Start(source, srcLog)) return "cannot start ffmpeg";
      continue;
    }
    if (source_.Exited()) {
      // The count is compared before it is raised: exits at 1 and 2 start ffmpeg again and the
      // exit at 3 gives up, so it gets three runs.
      if (starts++ == 3 || !source_.Start(source, srcLog)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "the /live mount did not come up: " + ReadFile(srcLog) + Logs();
}

std::string IcecastPeer::MountUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live"; }

std::string IcecastPeer::AdminGet(const std::string& path) const {
  // The header line brings its own CR LF, as RawHttpGet requires.
  return RawHttpGet(port_, path, "Authorization: Basic " + Base64Text("admin:" + admin_password_) + "\r\n");
}

// The bytes of song are sent as they are, and charset tells the server how to read them; left
// empty, the server applies its default. True when the reply reports success, which an unreachable
// server or a refused login does not.
bool IcecastPeer::SetTitle(const std::string& song, const std::string& charset) {
  const std::string reply = AdminGet("/admin/metadata?mount=/live&mode=updinfo&song=" + QueryEscape(song) +
                                     (charset.empty() ? std::string() : "&charset=" + QueryEscape(charset)));
  return reply.find("<return>1</return>") != std::string::npos;
}

std::string IcecastPeer::Logs() const {
  std::string r;
  // Before Start has made the folder there is no log to look for.
  if (!dir_.empty()) r += ReadFile(dir_ + "/log/error.log");
  return r;
}

std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns the whole reply with status line and headers, or an empty string when connecting or
// sending fails. Lines in extra_headers must end in CR LF, because the last CR LF added here
// closes the header block. HTTP/1.0 has the server close the connection after its reply, and that
// marks the end.
std::string RawHttpGet(int port, const std::string& path, const std::string& extra_headers) {
  int fd = ConnectTo(port);
  if (fd < 0) return {};
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
  size_t sent = 0;
  while (sent < req.size()) {
    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the peer into an error; otherwise SIGPIPE would end the test process.
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return {};
    }
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    // An error ends the reading just as a close does, so the caller gets what had arrived until
    // then.
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

std::string ReplyBody(const std::string& reply) {
  size_t p = reply.find("\r\n\r\n");
  // The blank line between headers and body takes 4 bytes. An empty result can mean an empty body
  // as well as a reply without a blank line.
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

}  // namespace sqtest

namespace sqtest {

namespace {

// Counts occurrences that do not overlap, so two in one line count twice. The needle must not be
// empty, or p would never move on.
int CountLinesWith(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace

// ---- vsftpd ----

VsftpdPeer::VsftpdPeer(std::string root, VsftpdOptions options) : root_(std::move(root)), options_(options) {}

VsftpdPeer::~VsftpdPeer() { proc_.Stop(); }

std::string VsftpdPeer::Start() {
  std::string vsftpd = FindProgram("vsftpd");
  if (vsftpd.empty()) return "vsftpd not found";
  dir_ = MakeTempDir("vsftpd");
  port_ = FreePort();
  std::string empty = dir_ + "/empty";
  // vsftpd locks its unprivileged processes into this folder, which has to exist and hold nothing.
  mkdir(empty.c_str(), 0755);
  // The server reads the folder as an unprivileged user (whose home must exist, hence
  // "daemon"): make the way to it passable and the folder readable.
  chmod(root_.c_str(), 0755);
  // Climbs from the parent to the root: for /tmp/a/b it visits /tmp/a, /tmp and /. A folder that
  // others cannot enter gets the execute bits added, so 0700 becomes 0711, and keeps them after
  // the server has stopped.
  for (std::string p = root_; p.size() > 1;) {
    size_t slash = p.find_last_of('/');
    p = slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0111);
  }
  std::string conf = dir_ + "/vsftpd.conf";
  // background=NO keeps the server in the process proc_ watches, and log_ftp_protocol=YES writes
  // the lines that CountCommands searches.
  std::string text =
      "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
      "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
      "anon_root=" + root_ + "\nftp_username=daemon\nsecure_chroot_dir=" + empty +
      "\nwrite_enable=NO\nseccomp_sandbox=NO\nlog_ftp_protocol=YES\nxferlog_enable=YES\n"
      "vsftpd_log_file=" + LogPath() + "\nconnect_from_port_20=NO\npasv_enable=YES\nport_enable=YES\n"
      "pasv_address=127.0.0.1\nmax_per_ip=0\nidle_session_timeout=120\ndata_connection_timeout=120\n"
      "max_clients=" + std::to_string(options_.MaxClients) + "\n" +
      "no_anon_password=" + (options_.NoAnonPassword ? "YES" : "NO") + "\n";
  // Leaving the line out means no limit on the speed.
  if (options_.AnonMaxRate > 0) text += "anon_max_rate=" + std::to_string(options_.AnonMaxRate) + "\n";
  WriteFile(conf, text);
  chmod(conf.c_str(), 0600);
  if (!proc_.Start({vsftpd, conf}, dir_ + "/out.log")) return "cannot start vsftpd";
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return "vsftpd did not answer: " + ReadFile(dir_ + "/out.log");
  }
  return {};
}

std::string VsftpdPeer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

int VsftpdPeer::CountCommands(const std::string& command) const {
  // The needle ends inside the quoted command, so command is matched as a prefix: "RETR" also
  // counts "RETR /a.bin", and adding the path narrows it to that file.
  return CountLinesWith(ReadFile(LogPath()), "FTP command: Client \"127.0.0.1\", \"" + command);
}

// ---- pyftpdlib ----

PyFtpPeer::PyFtpPeer(std::string root, PyFtpOptions options) : root_(std::move(root)), options_(std::move(options)) {}

PyFtpPeer::~PyFtpPeer() { proc_.Stop(); }

std::string PyFtpPeer::Start() {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) return "python3 not found";
  // Importing the module first tells a missing package apart from a script that fails for another
  // reason.
  if (RunProgram({python, "-c", "import pyftpdlib"}) != 0) return "python3-pyftpdlib not installed";
  dir_ = MakeTempDir("pyftp");
  port_ = FreePort();
  // SQ_TEST_SUPPORT_DIR is a macro holding the folder of the script, so the working directory does
  // not matter.
  std::vector<std::string> argv = {python, std::string(SQ_TEST_SUPPORT_DIR) + "/ftp_peer.py",
                                   std::to_string(port_), root_, LogPath()};
  if (!options_.User.empty()) {
    argv.insert(argv.end(), {"--user", options_.User, "--password", options_.Password});
  }
  if (!options_.Anonymous) argv.push_back("--no-anonymous");
  if (options_.DosListing) argv.push_back("--dos");
  if (options_.MaxConnections > 0) argv.insert(argv.end(), {"--max-cons", std::to_string(options_.MaxConnections)});
  if (options_.ReadLimit > 0) argv.insert(argv.end(), {"--send-limit", std::to_string(options_.ReadLimit)});
  if (options_.FollowLinks) argv.push_back("--follow-links");
  if (!options_.ExtraListing.empty()) {
    // The listing goes through a file, so line breaks and odd characters reach the script without
    // passing through the command line.
    std::string extra = dir_ + "/extra_listing";
    WriteFile(extra, options_.ExtraListing);
    argv.insert(argv.end(), {"--extra-listing", extra});
  }
  if (!proc_.Start(argv, dir_ + "/out.log")) return "cannot start the FTP script";
  if (!WaitForPort(port_, kPeerStartMs, &proc_)) {
    proc_.Stop();
    return "the FTP script did not answer: " + ReadFile(dir_ + "/out.log");
  }
  return {};
}

std::string PyFtpPeer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

// Compares the start of each log line with command, so a prefix is enough: "RETR" counts every
// line that begins with it. A last line without a line break is counted too.
int PyFtpPeer::CountCommands(const std::string& command) const {
  std::string log = ReadFile(LogPath());
  int n = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.compare(start, command.size(), command) == 0) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace sqtest
