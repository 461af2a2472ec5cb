#include "makerlibs/tessquil/pcap_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>

#include <vector>

#include "platform/maker_libraries.h"

namespace tessquil {

namespace {

constexpr int kSnapLength = 262144;
constexpr int kReadTimeoutMs = 100;

struct RunContext {
  CaptureWatch* Watch;
  int LinkType;
};

void OnFrame(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  RunContext* ctx = reinterpret_cast<RunContext*>(user);
  const double time = double(h->ts.tv_sec) + double(h->ts.tv_usec) / 1e6;
  ctx->Watch->Feed(ctx->LinkType, time,
                   std::string_view(reinterpret_cast<const char*>(bytes), h->caplen), h->len);
}

std::string Field(std::string text) {
  for (char& c : text)
    if (c == '|') c = '/';
  return text;
}

struct Adapter {
  std::string Name, Description, Ip;
  bool Loopback = false, Up = false;
};

std::vector<Adapter> Adapters() {
  std::vector<Adapter> out;
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, err) != 0) return out;
  for (pcap_if_t* d = all; d != nullptr; d = d->next) {
    if (d->name == nullptr || std::string(d->name) == "any") continue;
    std::string ip;
    for (pcap_addr_t* a = d->addresses; a != nullptr && ip.empty(); a = a->next) {
      if (a->addr == nullptr || a->addr->sa_family != AF_INET) continue;
      char buf[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->addr);
      if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr) ip = buf;
    }
    if (ip.empty()) continue;
    Adapter a;
    a.Name = d->name;
    a.Description = d->description != nullptr ? d->description
                    : (d->flags & PCAP_IF_LOOPBACK) ? "Loopback"
                                                     : d->name;
    a.Ip = ip;
    a.Loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
    a.Up = (d->flags & PCAP_IF_UP) != 0;
    out.push_back(std::move(a));
  }
  pcap_freealldevs(all);
  return out;
}

}  // namespace

PcapSession::~PcapSession() {
  if (p_ != nullptr) pcap_close(p_);
}

bool PcapSession::SetTcpFilter(std::string& error) {
  bpf_program prog{};
  if (pcap_compile(p_, &prog, "tcp", 1, PCAP_NETMASK_UNKNOWN) != 0) {
    error = pcap_geterr(p_);
    return false;
  }
  const int r = pcap_setfilter(p_, &prog);
  pcap_freecode(&prog);
  if (r != 0) {
    error = pcap_geterr(p_);
    return false;
  }
  return true;
}

int32_t PcapSession::OpenLive(const std::string& device, std::string& error) {
  char err[PCAP_ERRBUF_SIZE] = {};
  p_ = pcap_create(device.c_str(), err);
  if (p_ == nullptr) {
    error = err;
    return TessquilStart::Failed;
  }
  pcap_set_snaplen(p_, kSnapLength);
  pcap_set_promisc(p_, 0);
  pcap_set_timeout(p_, kReadTimeoutMs);
  pcap_set_immediate_mode(p_, 1);
  const int r = pcap_activate(p_);
  if (r < 0) {
    error = r == PCAP_ERROR_PERM_DENIED || r == PCAP_ERROR_PROMISC_PERM_DENIED
                ? std::string(pcap_geterr(p_))
                : std::string(pcap_statustostr(r)) + ": " + pcap_geterr(p_);
    const bool denied = r == PCAP_ERROR_PERM_DENIED || r == PCAP_ERROR_PROMISC_PERM_DENIED;
    pcap_close(p_);
    p_ = nullptr;
    return denied ? TessquilStart::NoRight : TessquilStart::Failed;
  }
  if (!SetTcpFilter(error)) {
    pcap_close(p_);
    p_ = nullptr;
    return TessquilStart::Failed;
  }
  return TessquilStart::Stopped;
}

bool PcapSession::OpenFile(const std::string& path, std::string& error) {
  char err[PCAP_ERRBUF_SIZE] = {};
  p_ = pcap_open_offline(path.c_str(), err);
  if (p_ == nullptr) {
    error = err;
    return false;
  }
  file_ = true;
  if (!SetTcpFilter(error)) {
    pcap_close(p_);
    p_ = nullptr;
    return false;
  }
  return true;
}

bool PcapSession::Run(CaptureWatch& watch, std::string& error) {
  if (p_ == nullptr) {
    error = "not open";
    return false;
  }
  RunContext ctx{&watch, pcap_datalink(p_)};
  while (!stop_.load()) {
    const int n = pcap_dispatch(p_, -1, &OnFrame, reinterpret_cast<u_char*>(&ctx));
    if (n == PCAP_ERROR_BREAK) break;
    if (n == PCAP_ERROR) {
      error = pcap_geterr(p_);
      return false;
    }
    if (n == 0 && file_) break;  // end of the file
  }
  return true;
}

void PcapSession::Stop() {
  stop_.store(true);
  if (p_ != nullptr) pcap_breakloop(p_);
}

std::string AdapterListText() {
  std::string text;
  int n = 0;
  for (const Adapter& a : Adapters())
    text += Field(a.Name) + "|" + Field(a.Description) + "|" + std::to_string(++n) + "|" + a.Ip + "<|>";
  return text;
}

std::string DefaultAdapterText() {
  std::string ip;
  int found = 0;
  for (const Adapter& a : Adapters())
    if (a.Up && !a.Loopback) {
      ++found;
      ip = a.Ip;
    }
  return found == 1 ? "|" + ip : "|";
}

}  // namespace tessquil
