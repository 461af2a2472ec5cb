/*
 * Plays the server's side of an MMS session from a script, one connection per Serve call. Serve
 * reads a framed command, records its id and answers by it, building replies with MmsServerMessage
 * and stream data with MmsDataPacket; a play request is served to its end before the next command
 * is read. The current source, incarnation and login round belong to one connection, while the
 * counters and the drop and end marks are shared by all of them. The sources must be loaded before
 * the peer is built, since the constructor takes the script over.
 */
#include "mms_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sqtest {

namespace {

// The caller must make sure that four bytes exist at the offset. The cast to uint8_t stops bytes
// of 0x80 and above from being sign-extended into the higher ones.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}
uint64_t Le64(const std::string& s, size_t at) {
  return static_cast<uint64_t>(Le32(s, at)) | static_cast<uint64_t>(Le32(s, at + 4)) << 32;
}
void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void SetLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// File Properties Object identifier as stored.
const unsigned char kFileProps[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

size_t FindFileProps(const std::string& h) {
  const std::string key(reinterpret_cast<const char*>(kFileProps), 16);
  return h.find(key);
}

bool SendAllBytes(int fd, const std::string& b) {
  size_t off = 0;
  while (off < b.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone away into a false return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ReadExact(int fd, std::string& out, size_t n) {
  out.assign(n, '\0');
  size_t off = 0;
  while (off < n) {
    const ssize_t r = ::recv(fd, &out[off], n - off, 0);
    // Zero means the client closed the connection, which counts as failure even when part of the
    // bytes arrived.
    if (r <= 0) return false;
    off += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string MmsServerMessage(uint8_t id, uint32_t result, const std::string& body) {
  std::string after;
  PutLe32(after, result);
  after += body;
  // The body starts at offset 44, after 40 header bytes and the result. An empty body gives 44
  // bytes, padded to 48: after grows to 8 bytes, bodyLen is 12 and the length field 32, which is
  // what follows the first 16 bytes.
  const size_t total = std::max<size_t>(40 + after.size(), 48);
  after.resize(total - 40, '\0');
  const size_t bodyLen = 4 + after.size();
  std::string m;
  // The explicit length is needed because the literal holds zero bytes, at which a plain C string
  // would end.
  m += std::string("\x01\x00\x00\x00", 4);
  PutLe32(m, 0xB00BFACE);
  PutLe32(m, static_cast<uint32_t>(bodyLen + 20));
  m += "MMS ";
  PutLe32(m, static_cast<uint32_t>((bodyLen + 20) / 8));
  PutLe32(m, 0);
  m += std::string(8, '\0');
  PutLe32(m, static_cast<uint32_t>((bodyLen + 4) / 8));
  m.push_back(static_cast<char>(id));
  m += std::string("\x00\x04\x00", 3);
  m += after;
  return m;
}

std::string MmsDataPacket(uint32_t location, uint8_t incarnation, uint8_t flags, const std::string& payload) {
  std::string p;
  PutLe32(p, location);
  p.push_back(static_cast<char>(incarnation));
  p.push_back(static_cast<char>(flags));
  // The length counts the 8 header bytes: 1000 bytes of payload give 1008, sent as F0 03. The
  // field has 16 bits, so a payload may have at most 65527 bytes.
  const uint16_t len = static_cast<uint16_t>(payload.size() + 8);
  p.push_back(static_cast<char>(len));
  p.push_back(static_cast<char>(len >> 8));
  return p + payload;
}

bool MmsAsfSource::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 30) return false;
  const uint64_t headerSize = Le64(f, 16);
  if (headerSize + 50 > f.size()) return false;
  // The data packets begin 50 bytes into the Data Object, so those 50 bytes go out with the
  // header.
  HeaderBlock = f.substr(0, static_cast<size_t>(headerSize) + 50);
  const size_t fp = FindFileProps(HeaderBlock);
  if (fp == std::string::npos) return false;
  PacketSize = Le32(HeaderBlock, fp + 92);
  const uint64_t dataSize = Le64(f, static_cast<size_t>(headerSize) + 16);
  if (PacketSize == 0 || dataSize < 50) return false;
  // A data size of 32050 with packets of 3200 bytes gives (32050 - 50) / 3200 = 10 packets.
  const uint64_t count = (dataSize - 50) / PacketSize;
  Packets.clear();
  for (uint64_t k = 0; k < count; ++k) {
    const size_t at = static_cast<size_t>(headerSize + 50 + k * PacketSize);
    // A file cut short keeps the whole packets before the cut; Load fails only if there are none.
    if (at + PacketSize > f.size()) break;
    Packets.push_back(f.substr(at, PacketSize));
  }
  return !Packets.empty();
}

std::string MmsAsfSource::LiveHeaderBlock() const {
  std::string h = HeaderBlock;
  const size_t fp = FindFileProps(h);
  if (fp == std::string::npos) return h;
  // The count is a 64-bit field, written here as its low and high halves.
  SetLe32(h, fp + 56, 0xFFFFFFFF);
  SetLe32(h, fp + 60, 0);
  h[fp + 88] = static_cast<char>(h[fp + 88] | 0x01);
  return h;
}

MmsPeer::MmsPeer(MmsPeerScript script) : script_(std::move(script)) {
  conns_ = std::make_unique<ConnectionThreads>([this](int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counting up first numbers the connections from 1, so a script field left at 0 picks no
    // connection.
    Serve(fd, ++connections_);
  });
}

MmsPeer::~MmsPeer() { conns_->Stop(); }

// Returns a copy made under the lock, so a test may call it while connections are still adding to
// the list.
std::vector<uint32_t> MmsPeer::PlayStarts() const {
  std::lock_guard<std::mutex> g(lock_);
  return starts_;
}

std::vector<uint8_t> MmsPeer::Commands() const {
  std::lock_guard<std::mutex> g(lock_);
  return commands_;
}

std::vector<std::string> MmsPeer::OpenedFiles() const {
  std::lock_guard<std::mutex> g(lock_);
  return files_;
}

void MmsPeer::Serve(int fd, int connection) {
  const MmsAsfSource* source = connection == script_.OtherOnConnection ? &script_.Second : &script_.First;
  int changes = 0;
  uint8_t headerIncarnation = 0;
  int ntlmRound = 0;
  auto send = [&](const std::string& m) {
    if (!script_.SplitMessages || m.size() < 2) return SendAllBytes(fd, m);
    const size_t half = m.size() / 2;
    return SendAllBytes(fd, m.substr(0, half)) && SendAllBytes(fd, m.substr(half));
  };
  auto sendHeader = [&](const std::string& block) {
    // A block of 2500 bytes goes out as pieces 0, 1 and 2, with flags 0x04, 0x04 and 0x0C; the
    // last flag value marks the end of the header.
    const size_t chunk = 1000;
    for (size_t off = 0; off < block.size(); off += chunk) {
      const bool last = off + chunk >= block.size();
      if (!send(MmsDataPacket(static_cast<uint32_t>(off / chunk), headerIncarnation, last ? 0x0C : 0x04,
                              block.substr(off, chunk))))
        return false;
    }
    return true;
  };
  const bool broadcast = script_.Broadcast || (connection == script_.OtherOnConnection && script_.OtherIsBroadcast);
  auto headerOf = [&](const MmsAsfSource& s) { return broadcast ? s.LiveHeaderBlock() : s.HeaderBlock; };
  for (;;) {
    std::string head;
    if (!ReadExact(fd, head, 16)) return;
    if (Le32(head, 4) != 0xB00BFACE) return;
    // The length field counts what follows these first 16 bytes. The limit below keeps a wrong
    // length from causing a huge allocation.
    const uint32_t len = Le32(head, 8);
    if (len > 65536) return;
    std::string rest;
    if (!ReadExact(fd, rest, len)) return;
    const std::string frame = head + rest;
    if (frame.size() < 40) return;
    const uint8_t id = static_cast<uint8_t>(frame[36]);
    {
      std::lock_guard<std::mutex> g(lock_);
      // Recorded before the answer goes out, so a client that has the reply will find its command
      // in the list.
      commands_.push_back(id);
    }
    bool ok = true;
    switch (id) {
      case 0x01: {
        // Subtracting 44 turns an offset in the message into an index in the body. The login
        // name's letters go into every second byte, and the zeros between them make it UTF-16LE.
        std::string body(130 - 44, '\0');
        if (script_.Auth == 1) {
          const char* w = "BASIC";
          for (int k = 0; k < 5; ++k) body[118 - 44 + 2 * k] = w[k];
        } else if (script_.Auth == 2) {
          const char* w = "NTLM";
          for (int k = 0; k < 4; ++k) body[122 - 44 + 2 * k] = w[k];
        }
        const std::string reply = MmsServerMessage(0x01, 0, body);
        // Bypasses send, so the cut falls at the same byte even when messages are split.
        if (connection == script_.CutReplyOnConnection) {
          (void)SendAllBytes(fd, reply.substr(0, static_cast<size_t>(script_.CutReplyAt)));
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        ok = send(reply);
        break;
      }
      case 0x18:
        ok = send(MmsServerMessage(0x15, 0));
        break;
      case 0x02:
        ok = send(MmsServerMessage(0x02, 0));
        break;
      case 0x05: {
        std::string name;
        // Reads two-byte units from offset 56 up to a zero pair and keeps the low byte of each, so
        // only 8-bit characters survive.
        for (size_t k = 56; k + 1 < frame.size() && (frame[k] != 0 || frame[k + 1] != 0); k += 2) name.push_back(frame[k]);
        {
          std::lock_guard<std::mutex> g(lock_);
          files_.push_back(name);
        }
        std::string body(136 - 44, '\0');
        if (broadcast) body[63 - 44] = 2;
        // A scripted failure comes before any login request.
        if (script_.OpenFileResult != 0)
          ok = send(MmsServerMessage(0x06, script_.OpenFileResult, body));
        else if (script_.Auth != 0)
          ok = send(MmsServerMessage(0x1A, 1));
        else
          ok = send(MmsServerMessage(0x06, 0, body));
        break;
      }
      case 0x1A: {
        std::string body(136 - 44, '\0');
        if (script_.Auth == 1) {
          const uint32_t n = frame.size() >= 52 ? Le32(frame, 48) : 0;
          const std::string got = frame.size() >= 52 + n ? frame.substr(52, n) : std::string();
          // The expected text is given already Base64-encoded.
          ok = send(MmsServerMessage(0x06, got == script_.BasicCredentials ? 0 : 0x80070005u, body));
        } else {
          // The first login message is answered with another 0x1A and the next one is accepted,
          // whatever they contain.
          ntlmRound += 1;
          ok = ntlmRound == 1 ? send(MmsServerMessage(0x1A, 1)) : send(MmsServerMessage(0x06, 0, body));
        }
        break;
      }
      case 0x15:
        // Must be set before sendHeader runs, which stamps it on every header piece.
        headerIncarnation = frame.size() > 80 ? static_cast<uint8_t>(frame[80]) : 0;
        ok = send(MmsServerMessage(0x11, 0)) && sendHeader(headerOf(*source));
        break;
      case 0x33:
        ok = send(MmsServerMessage(0x21, 0));
        break;
      case 0x1B:
        pongs_ += 1;
        break;
      case 0x07: {
        uint32_t start = frame.size() >= 64 ? Le32(frame, 60) : 0;
        if (start == 0xFFFFFFFF) start = 0;
        const uint8_t incarnation = frame.size() > 68 ? static_cast<uint8_t>(frame[68]) : 0;
        plays_ += 1;
        {
          std::lock_guard<std::mutex> g(lock_);
          starts_.push_back(start);
        }
        // The exchange lets only the first play request over all connections drop, so a client
        // that reconnects gets its stream. It is not reached when no drop is scripted.
        const bool mayDrop = script_.DropAfterPackets >= 0 && !dropped_.exchange(true);
        ok = send(MmsServerMessage(0x05, 0));
        if (script_.ClosePlaysAfter >= 0 && plays_.load() > script_.ClosePlaysAfter) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        int sent = 0;
        const size_t count = source->Packets.size();
        // The rounds form one long run of numbers: with 10 packets, 2 rounds and start 4, r goes
        // from 4 to 19 and sends packets 4 to 9, then 0 to 9. A source without packets skips the
        // loop, so r % count never divides by zero.
        for (size_t r = start; ok && r < count * static_cast<size_t>(std::max(script_.Rounds, 1)); ++r) {
          const size_t k = r % count;
          if (static_cast<int>(k) == script_.PingBeforePacket) ok = send(MmsServerMessage(0x1B, 0));
          // sent counts packets that really went out, not those left out. With ChangeAfterPackets
          // at -1 this never matches, and the change comes after the last packet.
          if (script_.ChangeStream && changes < script_.Changes && sent == script_.ChangeAfterPackets) break;
          // With EndTimes at 2 the counter reads 0 and 1 for the plays that end here; the third
          // reads 2 and goes on.
          if (static_cast<int>(k) == script_.EndAtPacket && (script_.EndTimes == 0 || ended_++ < script_.EndTimes)) break;
          if (mayDrop && sent == script_.DropAfterPackets) {
            ::shutdown(fd, SHUT_RDWR);
            return;
          }
          // The packets that follow keep their own numbers, so the client sees a gap in the
          // locations.
          if (LeftOut(script_.LeaveOutEvery, k)) continue;
          std::string payload = source->Packets[k];
          if (script_.StripPadding)
            while (payload.size() > 1 && payload.back() == '\0') payload.pop_back();
          ok = ok && send(MmsDataPacket(static_cast<uint32_t>(k), incarnation, 0x04, payload));
          sent += 1;
        }
        if (!ok) return;
        if (script_.ChangeStream && changes < script_.Changes) {
          changes += 1;
          // Later play requests on this connection take their packets from Second too. Only its
          // header is sent now; the packets wait for the client's next play request.
          source = &script_.Second;
          std::string change = MmsServerMessage(0x20, 0, std::string(64 - 44, '\0'));
          ok = send(MmsServerMessage(0x1E, 0)) && send(change) && sendHeader(headerOf(*source));
        } else {
          if (script_.EndWithEos) ok = send(MmsServerMessage(0x1E, 0));
          if (script_.CloseAtEnd) {
            ::shutdown(fd, SHUT_RDWR);
            return;
          }
        }
        break;
      }
      // Other commands are recorded but get no answer, and the connection stays open.
      default:
        break;
    }
    if (!ok) return;
  }
}

}  // namespace sqtest
