/*
 * Runs fault_proxy.py as a child process and learns its state only from the event log it writes.
 * Start launches it and takes the port from that log, so Port is of use only after Start has
 * succeeded. The counters read the log afresh on each call and so tell what has been written up to
 * then.
 */
#include "fault_proxy.h"

#include <chrono>
#include <sstream>
#include <thread>
#include <utility>

#include "test_env.h"

namespace sqtest {

namespace {

int CountLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace

// Cut("2+", 1000) gives "conn=2+,dir=down,at=1000,do=cut". For an insert, InsertHex wins over
// count and seed.
std::string ProxyFault::Arg() const {
  std::string s = "conn=" + Conn + ",dir=" + (Up ? "up" : "down") + ",at=" + std::to_string(At) + ",do=" + What;
  if (What == "insert") {
    if (!InsertHex.empty())
      s += ",hex=" + InsertHex;
    else
      s += ",count=" + std::to_string(InsertCount) + ",seed=" + std::to_string(Seed);
  }
  return s;
}

FaultProxy::FaultProxy(int target_port, std::vector<ProxyFault> faults)
    : target_port_(target_port), faults_(std::move(faults)) {}

FaultProxy::~FaultProxy() { proc_.Stop(); }

std::string FaultProxy::Start() {
  dir_ = MakeTempDir("fault-proxy");
  // The proxy binds a port of the system's choice and names it: a port found free beforehand may
  // be taken by another program before the proxy binds it.
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(SQ_TEST_SUPPORT_DIR) + "/fault_proxy.py", "0",
                                   std::to_string(target_port_), dir_ + "/events.log"};
  for (const ProxyFault& f : faults_) argv.insert(argv.end(), {"--fault", f.Arg()});
  if (!proc_.Start(argv, dir_ + "/proxy.log")) return "cannot start the fault proxy";
  // Wait for its own word, not a probe connection: a probe would count as connection 1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerStartMs);
  while (CountLines(Log(), "listening ") == 0) {
    // A script that has already ended will not write the line, so there is no need to sit out the
    // deadline.
    if (proc_.Exited() || std::chrono::steady_clock::now() > deadline) {
      proc_.Stop();
      return "the fault proxy did not start: " + ReadFile(dir_ + "/proxy.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("listening ", 0) == 0) port_ = std::stoi(line.substr(10));
  return {};
}

int FaultProxy::Connections() const { return CountLines(Log(), "open "); }

int FaultProxy::FaultsStruck() const { return CountLines(Log(), "fault "); }

long long FaultProxy::BytesDown(int conn) const {
  std::istringstream in(Log());
  // The text behind the number keeps connection 1 from matching the line of connection 10.
  const std::string prefix = "close " + std::to_string(conn) + " down=";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return -1;
}

// Before Start there is no directory and the log is empty, so both counts are 0 and BytesDown is
// -1.
std::string FaultProxy::Log() const { return dir_.empty() ? std::string() : ReadFile(dir_ + "/events.log"); }

}  // namespace sqtest
