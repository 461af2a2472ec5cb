#pragma once
// Real servers on 127.0.0.1 for the peer tests: started on a free port, waited for, and
// stopped when the object goes away, whatever the test did.
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sqtest {

// A free TCP port on 127.0.0.1 (bound once and released), outside the outgoing connections' range.
int FreePort();

// Full path of a program on PATH, /usr/sbin or /sbin; empty when missing.
std::string FindProgram(const std::string& name);

class PeerProcess;

// True when a TCP connect to 127.0.0.1:port succeeds within timeout_ms; false at once when proc
// (the server started for the port) has ended.
bool WaitForPort(int port, int timeout_ms, PeerProcess* proc = nullptr);

// How long a peer started by a test may take to answer: a loaded machine starts programs slowly.
inline constexpr int kPeerStartMs = 60000;

// One child process in its own process group.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  // Starts argv[0] (a full path) with its output sent to log_path. False when it could not start.
  bool Start(const std::vector<std::string>& argv, const std::string& log_path);
  void Stop();
  bool Running() const { return pid_ > 0; }
  // True once the process has ended (it is reaped then).
  bool Exited();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// nginx serving one folder: byte ranges on, no keep-alive. server_extra goes into the server
// block as it is (locations with "return 301 ...", "absolute_redirect off;" and the like).
class NginxPeer {
 public:
  explicit NginxPeer(std::string root, std::string server_extra = "");
  ~NginxPeer();
  // Returns an empty string on success, else what went wrong.
  std::string Start();
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Before Start: listen on [::1] too, on the same port.
  void AlsoListenOnIpv6() { ipv6_ = true; }

 private:
  std::string root_;
  std::string server_extra_;
  std::string dir_;
  int port_ = 0;
  bool ipv6_ = false;
  PeerProcess proc_;
};

// Python's http.server (Debian's /usr/bin/python3) serving one folder with HTTP/1.0 replies that
// end when the server closes the connection.
class PythonHttpPeer {
 public:
  explicit PythonHttpPeer(std::string root);
  std::string Start();
  int Port() const { return port_; }

 private:
  std::string root_;
  int port_ = 0;
  PeerProcess proc_;
};

// A SOCKS proxy on 127.0.0.1: microsocks (SOCKS 5, optionally with user and password) or
// dante (SOCKS 4 and 5 without authentication).
class SocksPeer {
 public:
  enum Kind { Microsocks, Dante };
  explicit SocksPeer(Kind kind, std::string user = "", std::string password = "");
  std::string Start();
  int Port() const { return port_; }
  static const char* Program(Kind kind) { return kind == Microsocks ? "microsocks" : "danted"; }

 private:
  Kind kind_;
  std::string user_, password_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

// icecast2 on 127.0.0.1 with a generated configuration (its own source and admin passwords,
// made per fixture) and one mount, /live, fed by ffmpeg with a generated tone, as MP3
// (audio/mpeg) unless the station says otherwise. icecast2 refuses to run as root, so under
// root it runs as "nobody" from a folder under /tmp that nobody can read; the folder goes away
// with the fixture.
// The tone's encoding: MP3 (audio/mpeg) or AAC in ADTS frames (audio/aac).
enum class IcecastAudio { Mp3, Aac };
// What the source announces of its station; icecast2 hands it to listeners as icy-name,
// icy-genre, icy-url and icy-br. Empty fields are not sent.
struct IcecastStation {
  std::string Name, Genre, Url;
  int Bitrate = 0;
  IcecastAudio Audio = IcecastAudio::Mp3;
};

class IcecastPeer {
 public:
  IcecastPeer();
  explicit IcecastPeer(IcecastStation station);
  ~IcecastPeer();
  IcecastPeer(const IcecastPeer&) = delete;
  IcecastPeer& operator=(const IcecastPeer&) = delete;
  // Starts icecast2 and the source and waits until the mount is listed. Empty on success.
  std::string Start();
  int Port() const { return port_; }
  // http://127.0.0.1:PORT/live
  std::string MountUrl() const;
  // Sets the stream title through the admin metadata request, with charset= when one is given
  // (icecast2 then sends an MP3 mount's titles to listeners in Latin-1). True when icecast
  // accepted it.
  bool SetTitle(const std::string& song, const std::string& charset = {});
  // The server's error log and the source's output, for failure messages.
  std::string Logs() const;

 private:
  std::string AdminGet(const std::string& path) const;
  IcecastStation station_;
  std::string dir_;
  int port_ = 0;
  std::string source_password_;
  std::string admin_password_;
  PeerProcess server_;
  PeerProcess source_;
};

// vsftpd serving one folder (its root, read-only) to anonymous users with any password, on
// 127.0.0.1. Every command and reply goes to LogPath(). The folder is made readable for all.
struct VsftpdOptions {
  int MaxClients = 0;        // 0: no limit; above it the server answers 421
  int64_t AnonMaxRate = 0;   // bytes per second per connection, 0: no limit
  bool NoAnonPassword = false;  // USER anonymous is answered with 230 at once
};

class VsftpdPeer {
 public:
  explicit VsftpdPeer(std::string root, VsftpdOptions options = {});
  ~VsftpdPeer();
  std::string Start();
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;  // ftp://127.0.0.1:port + path
  std::string LogPath() const { return dir_ + "/protocol.log"; }
  // How many times the log shows the command (e.g. "USER anonymous").
  int CountCommands(const std::string& command) const;

 private:
  std::string root_;
  VsftpdOptions options_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

// A scripted FTP server (python3-pyftpdlib) for what the real one does not do: user logins,
// DOS-form listings, a connection limit per server. Every command goes to LogPath().
struct PyFtpOptions {
  std::string User;          // empty: no user login
  std::string Password;
  bool Anonymous = true;
  bool DosListing = false;   // LIST lines in the "MM-DD-YY  HH:MMAM  <DIR>|size  name" form
  int MaxConnections = 0;    // 0: no limit; beyond it the server answers 421
  int64_t ReadLimit = 0;     // bytes per second sent on a data connection, 0: no limit
  std::string ExtraListing;  // raw lines added to every listing of the root folder (CRLF-ended)
  bool FollowLinks = false;  // a symbolic link is listed as its target (a folder link as "d")
};

class PyFtpPeer {
 public:
  explicit PyFtpPeer(std::string root, PyFtpOptions options = {});
  ~PyFtpPeer();
  std::string Start();
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::string LogPath() const { return dir_ + "/commands.log"; }
  int CountCommands(const std::string& command) const;

 private:
  std::string root_;
  PyFtpOptions options_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

// A plain HTTP/1.0 GET over a fresh socket, for checking peers without our own client.
// Returns the whole reply (status line, headers and body); empty on a socket error.
std::string RawHttpGet(int port, const std::string& path, const std::string& extra_headers = "");

// The body of a raw reply (after the blank line).
std::string ReplyBody(const std::string& reply);

}  // namespace sqtest

// Finds a peer program or, outside CI, skips the test; in CI a missing peer is a failure.
#define SQ_REQUIRE_PEER(var, name)                                                   \
  std::string var = ::sqtest::FindProgram(name);                                    \
  if (var.empty()) {                                                                \
    if (::sqtest::InCi()) FAIL() << "peer program missing in CI: " << (name);       \
    GTEST_SKIP() << "peer program missing: " << (name);                             \
  }
