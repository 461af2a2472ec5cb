/*
 * Opens an adapter or a capture file through libpcap, sets the same filter on both and pumps the
 * frames that pass into a CaptureWatch. OpenLive or OpenFile comes first, then Run, which loops
 * over pcap_dispatch until Stop, the end of a file or an error; OnFrame is called on Run's own
 * thread. On an adapter Run also polls the kernel's drop count, and DroppedPackets decides when a
 * report is due. The adapter list functions need no session and ask libpcap anew at each call.
 */
#include "makerlibs/tessquil/pcap_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>

#include <chrono>
#include <vector>

#include "platform/maker_libraries.h"

namespace tessquil {

namespace {

constexpr int kSnapLength = 262144;
constexpr int kReadTimeoutMs = 100;
// How often Run reads the kernel's drop count.
constexpr auto kDropCheckEvery = std::chrono::seconds(1);

struct RunContext {
  CaptureWatch* Watch;
  int LinkType;
};

// user is the RunContext on Run's stack. The view covers the caplen bytes captured, while len is
// the length on the wire; they differ when the capture cut the frame. The bytes belong to libpcap
// and are good only during this call.
void OnFrame(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes) {
  RunContext* ctx = reinterpret_cast<RunContext*>(user);
  const double time = double(h->ts.tv_sec) + double(h->ts.tv_usec) / 1e6;
  ctx->Watch->Feed(ctx->LinkType, time,
                   std::string_view(reinterpret_cast<const char*>(bytes), h->caplen), h->len);
}

// Replacing this one character protects both separators of the list, because "<|>" contains it
// too: "a<|>b" becomes "a</>b".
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
    // The first IPv4 address that converts to text ends the search; further addresses of the
    // adapter are ignored.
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
  // The names and descriptions were copied into strings above, so nothing in out points into the
  // freed list.
  pcap_freealldevs(all);
  return out;
}

}  // namespace

bool DroppedPackets::Update(uint32_t kernelCount, double now) {
  // Unsigned 32-bit subtraction gives the right step across a wrap: from 4294967290 to 5 is 11
  // more packets. The first call counts from 0.
  total_ += static_cast<uint32_t>(kernelCount - last_count_);
  last_count_ = kernelCount;
  if (total_ == reported_) return false;
  // The first report does not wait. After one at 100 s, drops seen at 104 s are added to the total
  // but held back until a call at 110 s or later.
  if (reported_ > 0 && now - reported_at_ < ReportSeconds) return false;
  reported_ = total_;
  reported_at_ = now;
  return true;
}

// Ignores the ReportSeconds wait, so drops that Update held back are still told at the end.
bool DroppedPackets::Final() {
  if (total_ == reported_) return false;
  reported_ = total_;
  return true;
}

std::string DroppedPacketsText(const std::string& device, uint64_t total) {
  return "Capture on " + device + ": " + std::to_string(total) + (total == 1 ? " packet" : " packets") +
         " dropped (the capture buffer was full); requests or streams may have been missed";
}

std::string CaptureFilterText() {
  // The first four payload bytes: "GET ", "HEAD", "HTTP", "ICY ".
  const auto begins = [](const std::string& at) {
    // The text starts with " or " so that it can be appended straight to the length condition.
    std::string any;
    for (const char* word : {"0x47455420", "0x48454144", "0x48545450", "0x49435920"})
      any += " or " + at + " = " + word;
    return any;
  };
  // The header length in bytes, taken from the upper nibble of byte 12: 0x50 >> 2 is 20, the same
  // as 5 words of 4 bytes.
  const std::string tcpHead4 = "((tcp[12] & 0xf0) >> 2)";
  // The mask 7 takes in FIN, SYN and RST. With 20-byte IP and TCP headers a bare acknowledgement
  // has length 40, which is not above 40, while one payload byte makes 41 and passes. The length
  // pair needs its own parentheses: "and" and "or" have equal precedence in pcap filters, so
  // without them a bare SYN would be refused.
  const std::string v4 = "(ip and tcp and (tcp[13] & 7 != 0 or (ip[2:2] <= " + std::to_string(MaxKeptPacket) +
                         " and ip[2:2] > ((ip[0] & 0xf) << 2) + " + tcpHead4 + ")" +
                         begins("tcp[" + tcpHead4 + ":4]") + "))";
  // IPv6 with the TCP header right behind the fixed 40 bytes (as libpcap's "tcp" finds it).
  const std::string tcpHead6 = "((ip6[52] & 0xf0) >> 2)";
  // ip6[4:2] leaves out the fixed header, hence the 40 taken off the limit: 16344 + 40 = 16384.
  // Bytes 52 and 53 are bytes 12 and 13 of the TCP header.
  const std::string v6 = "(ip6 and ip6[6] = 6 and (ip6[53] & 7 != 0 or (ip6[4:2] <= " +
                         std::to_string(MaxKeptPacket - 40) + " and ip6[4:2] > " + tcpHead6 + ")" +
                         begins("ip6[(40 + " + tcpHead6 + "):4]") + "))";
  return v4 + " or " + v6;
}

PcapSession::~PcapSession() {
  if (p_ != nullptr) pcap_close(p_);
}

bool PcapSession::SetFilter(std::string& error) {
  bpf_program prog{};
  if (pcap_compile(p_, &prog, CaptureFilterText().c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
    error = pcap_geterr(p_);
    return false;
  }
  const int r = pcap_setfilter(p_, &prog);
  // Freed before r is looked at, so both outcomes release the compiled program.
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
  // Snap length, promiscuous mode, timeout and buffer size must be set between pcap_create and
  // pcap_activate; an active handle refuses them.
  pcap_set_snaplen(p_, kSnapLength);
  pcap_set_promisc(p_, 0);
  pcap_set_timeout(p_, kReadTimeoutMs);
  // Not in immediate mode: the kernel then packs frames into blocks by their captured length
  // (in immediate mode every frame takes a slot of the whole snap length, a few dozen of them).
  pcap_set_buffer_size(p_, BufferBytes);
  const int r = pcap_activate(p_);
  // Only negative results are errors; positive ones are warnings and the adapter is open all the
  // same.
  if (r < 0) {
    // The text is copied before pcap_close, because pcap_geterr points into the handle.
    error = r == PCAP_ERROR_PERM_DENIED || r == PCAP_ERROR_PROMISC_PERM_DENIED
                ? std::string(pcap_geterr(p_))
                : std::string(pcap_statustostr(r)) + ": " + pcap_geterr(p_);
    const bool denied = r == PCAP_ERROR_PERM_DENIED || r == PCAP_ERROR_PROMISC_PERM_DENIED;
    pcap_close(p_);
    // A null handle makes a later Run answer "not open" and keeps the destructor from closing it
    // twice.
    p_ = nullptr;
    return denied ? TessquilStart::NoRight : TessquilStart::Failed;
  }
  if (!SetFilter(error)) {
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
  if (!SetFilter(error)) {
    pcap_close(p_);
    p_ = nullptr;
    return false;
  }
  return true;
}

bool PcapSession::ReadDrops(uint32_t& drops) {
  struct pcap_stat st {};
  if (pcap_stats(p_, &st) != 0) return false;
  drops = st.ps_drop;
  return true;
}

bool PcapSession::Run(CaptureWatch& watch, std::string& error, const DropReport& dropped) {
  if (p_ == nullptr) {
    error = "not open";
    return false;
  }
  using Clock = std::chrono::steady_clock;
  DroppedPackets drops;
  auto checked = Clock::now();
  const auto check = [&](bool last) {
    uint32_t count = 0;
    if (!dropped || file_ || !ReadDrops(count)) return;
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    // Update goes first even on the last check, so that Final compares against the newest count;
    // dropped is called at most once per check.
    bool due = drops.Update(count, now);
    if (last && !due) due = drops.Final();
    if (due) dropped(drops.Total());
  };
  RunContext ctx{&watch, pcap_datalink(p_)};
  while (!stop_.load()) {
    // With -1 each call handles one buffer of frames, so the loop gets back to the stop flag and
    // the drop check. On an adapter 0 only means that no frame came through this time.
    const int n = pcap_dispatch(p_, -1, &OnFrame, reinterpret_cast<u_char*>(&ctx));
    if (n == PCAP_ERROR_BREAK) break;
    if (n == PCAP_ERROR) {
      error = pcap_geterr(p_);
      check(true);
      return false;
    }
    if (n == 0 && file_) break;  // end of the file
    if (Clock::now() - checked >= kDropCheckEvery) {
      check(false);
      checked = Clock::now();
    }
  }
  check(true);
  return true;
}

void PcapSession::Stop() {
  // The flag is set before the loop is broken and is not cleared again, so a Run that has not
  // reached pcap_dispatch yet ends too.
  stop_.store(true);
  if (p_ != nullptr) pcap_breakloop(p_);
}

std::string AdapterListText() {
  std::string text;
  // Numbers start at 1 and follow the order of this listing, so they can shift when adapters come
  // or go.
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
      // A second match overwrites ip, but then found is 2 and the address is not used.
      ++found;
      ip = a.Ip;
    }
  return found == 1 ? "|" + ip : "|";
}

}  // namespace tessquil
