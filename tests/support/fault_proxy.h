#pragma once
// A proxy on 127.0.0.1 that puts a real peer (nginx's RTMP module, gst-rtsp-server, ...) behind
// network faults: a cut, a reset, a stall or inserted bytes at a chosen offset of a chosen
// connection (fault_proxy.py holds the syntax of a fault). It counts the connections it accepted.
#include <string>
#include <utility>
#include <vector>

#include "peer_server.h"

namespace sqtest {

// One fault as fault_proxy.py reads it. Conn: "3" (that connection), "2+" (from 2 on), "*".
struct ProxyFault {
  std::string Conn = "*";
  std::string What;  // "cut", "reset", "stall", "insert"
  long long At = 0;  // offset in the direction's bytes
  bool Up = false;   // count the client's bytes instead of the server's
  int InsertCount = 4096;
  int Seed = 1;
  std::string InsertHex;  // the bytes to insert, instead of random ones
  std::string Arg() const;

  static ProxyFault Cut(std::string conn, long long at) { return Make(std::move(conn), "cut", at); }
  static ProxyFault Reset(std::string conn, long long at) { return Make(std::move(conn), "reset", at); }
  static ProxyFault Stall(std::string conn, long long at) { return Make(std::move(conn), "stall", at); }
  // Random bytes (count, seed) inserted at the offset.
  static ProxyFault Insert(std::string conn, long long at, int count, int seed = 1) {
    ProxyFault f = Make(std::move(conn), "insert", at);
    f.InsertCount = count;
    f.Seed = seed;
    return f;
  }
  static ProxyFault InsertBytes(std::string conn, long long at, std::string hex) {
    ProxyFault f = Make(std::move(conn), "insert", at);
    f.InsertHex = std::move(hex);
    return f;
  }

 private:
  static ProxyFault Make(std::string conn, std::string what, long long at) {
    ProxyFault f;
    f.Conn = std::move(conn);
    f.What = std::move(what);
    f.At = at;
    return f;
  }
};

class FaultProxy {
 public:
  FaultProxy(int target_port, std::vector<ProxyFault> faults);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  // Empty on success.
  std::string Start();
  int Port() const { return port_; }
  // Connections accepted so far.
  int Connections() const;
  // Faults that struck so far.
  int FaultsStruck() const;
  // The server's bytes passed to the client on connection conn (1-based), once it has closed;
  // -1 before.
  long long BytesDown(int conn) const;
  std::string Log() const;

 private:
  int target_port_;
  std::vector<ProxyFault> faults_;
  std::string dir_;
  int port_ = 0;
  PeerProcess proc_;
};

}  // namespace sqtest
