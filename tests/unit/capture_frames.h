/*
 * Builds captured traffic from the inside out: an AMF body goes into RtmpMessage, its chunks
 * follow a TcpHeader, an IP packet takes both, and EthernetFrame wraps the packet. The functions
 * return plain byte strings and keep no state, so a test can cut or join them freely. Checksums
 * stay zero.
 */
#pragma once
// Bytes for the capture tests: AMF0 values, RTMP client streams cut into chunks, and TCP
// segments in IPv4 or IPv6 packets behind the link-layer heads the capture reads.
#include <cstdint>
#include <cstring>
#include <string>

namespace sqtest {

// Writes the highest byte first and cuts what does not fit: 0x0102 in one byte gives 02.
inline void PutBe(std::string& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The methods append to b and return the object, so calls can be chained. Key writes no type
// marker, unlike Str, because names inside an object have none.
struct Amf {
  std::string b;
  Amf& Str(const std::string& s) {
    b += '\x02';
    PutBe(b, s.size(), 2);
    b += s;
    return *this;
  }
  Amf& Num(double d) {
    b += '\x00';
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutBe(b, bits, 8);
    return *this;
  }
  Amf& Bool(bool v) {
    b += '\x01';
    b += v ? '\x01' : '\x00';
    return *this;
  }
  Amf& Null() {
    b += '\x05';
    return *this;
  }
  Amf& Object() {
    b += '\x03';
    return *this;
  }
  Amf& Key(const std::string& k) {
    PutBe(b, k.size(), 2);
    b += k;
    return *this;
  }
  Amf& End() {
    // An empty key and the end marker 9. The length is given because the text holds zero bytes.
    b += std::string("\x00\x00\x09", 3);
    return *this;
  }
};

// A connect command as a client sends it.
inline std::string ConnectBody(const std::string& app, const std::string& tcUrl, const std::string& swfUrl,
                               const std::string& pageUrl, double encoding) {
  Amf a;
  a.Str("connect").Num(1).Object();
  a.Key("app").Str(app).Key("flashVer").Str("LNX 10,0,32,18").Key("tcUrl").Str(tcUrl);
  a.Key("fpad").Bool(false);
  if (!swfUrl.empty()) a.Key("swfUrl").Str(swfUrl);
  if (!pageUrl.empty()) a.Key("pageUrl").Str(pageUrl);
  a.Key("objectEncoding").Num(encoding).End();
  return a.b;
}

inline std::string PlayBody(const std::string& playPath, double start) {
  Amf a;
  a.Str("play").Num(4).Null().Str(playPath).Num(start);
  return a.b;
}

// C0, C1 and C2 of a client.
inline std::string RtmpHandshake() { return std::string(1, '\x03') + std::string(3072, '\x5A'); }

// One message as chunks: a full header first, then continuation headers (fmt 3).
inline std::string RtmpMessage(uint32_t csid, uint8_t type, uint32_t streamId, const std::string& body,
                               uint32_t chunkSize, bool extendedTime = false) {
  // Id 70 is sent as a second byte 6. Id 400 leaves 336, or 0x150, sent low byte first as 50 01.
  auto basic = [csid](uint8_t fmt) {
    std::string h;
    if (csid < 64) {
      h += static_cast<char>((fmt << 6) | csid);
    } else if (csid < 320) {
      h += static_cast<char>(fmt << 6);
      h += static_cast<char>(csid - 64);
    } else {
      h += static_cast<char>((fmt << 6) | 1);
      h += static_cast<char>((csid - 64) & 0xFF);
      h += static_cast<char>((csid - 64) >> 8);
    }
    return h;
  };
  std::string out = basic(0);
  // 0xFFFFFF says that the real time follows in four more bytes, which are repeated after the
  // continuation headers too.
  PutBe(out, extendedTime ? 0xFFFFFF : 0, 3);
  PutBe(out, body.size(), 3);
  out += static_cast<char>(type);
  // The stream id goes low byte first, unlike the other fields.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((streamId >> (8 * i)) & 0xFF);
  if (extendedTime) PutBe(out, 0x01020304, 4);
  // A body of 300 bytes at chunk size 128 becomes 128, 128 and 44 bytes, with a short header
  // before the second and third. The chunk size must not be 0, or the loop never ends.
  for (size_t pos = 0; pos < body.size(); pos += chunkSize) {
    if (pos > 0) {
      out += basic(3);
      if (extendedTime) PutBe(out, 0x01020304, 4);
    }
    out += body.substr(pos, chunkSize);
  }
  return out;
}

inline std::string SetChunkSize(uint32_t size) {
  std::string body;
  PutBe(body, size, 4);
  return RtmpMessage(2, 1, 0, body, 128);
}

// TCP segment of a client at 10.0.0.1:port to a server at 10.0.0.9:serverPort (or back).
inline std::string TcpHeader(uint16_t sport, uint16_t dport, uint32_t seq, uint8_t flags) {
  std::string t;
  PutBe(t, sport, 2);
  PutBe(t, dport, 2);
  PutBe(t, seq, 4);
  PutBe(t, 0, 4);
  // A header of five 32-bit words, 20 bytes without options.
  t += '\x50';
  t += static_cast<char>(flags);
  PutBe(t, 65535, 2);
  PutBe(t, 0, 4);
  return t;
}

inline std::string Ipv4Packet(uint32_t src, uint32_t dst, const std::string& tcp, uint16_t fragment = 0) {
  std::string ip;
  ip += '\x45';
  ip += '\x00';
  PutBe(ip, 20 + tcp.size(), 2);
  PutBe(ip, 0, 2);
  // Fills the whole field of flags and fragment offset.
  PutBe(ip, fragment, 2);
  ip += '\x40';
  ip += '\x06';
  PutBe(ip, 0, 2);
  PutBe(ip, src, 4);
  PutBe(ip, dst, 4);
  return ip + tcp;
}

inline std::string Ipv6Packet(uint8_t srcLast, uint8_t dstLast, const std::string& tcp, bool hopByHop = false) {
  std::string ip;
  ip += '\x60';
  ip += std::string(3, '\0');
  // The extension's first byte names TCP as what follows, and its 8 bytes count in the payload
  // length.
  const std::string ext = hopByHop ? std::string("\x06\x00\x01\x04\x00\x00\x00\x00", 8) : std::string();
  PutBe(ip, ext.size() + tcp.size(), 2);
  ip += hopByHop ? '\x00' : '\x06';
  ip += '\x40';
  ip += std::string(15, '\0') + static_cast<char>(srcLast);
  ip += std::string(15, '\0') + static_cast<char>(dstLast);
  return ip + ext + tcp;
}

inline std::string EthernetFrame(const std::string& ip, bool v6 = false, bool vlan = false) {
  std::string f(12, '\x11');
  // The tag stands between the addresses and the packet's type.
  if (vlan) f += std::string("\x81\x00\x00\x07", 4);
  f += v6 ? std::string("\x86\xDD", 2) : std::string("\x08\x00", 2);
  return f + ip;
}

inline constexpr uint32_t kClientIp = 0x0A000001;  // 10.0.0.1
inline constexpr uint32_t kServerIp = 0x0A000009;  // 10.0.0.9

}  // namespace sqtest
