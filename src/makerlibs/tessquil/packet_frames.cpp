/*
 * Peels a captured frame layer by layer until a TCP segment is left: DecodeFrame strips the link
 * header, the IP decoders check and strip the network header, and DecodeTcp fills in ports,
 * sequence number, flags and payload. Each layer hands on a narrower view of the same bytes, so
 * Payload points into the caller's frame and lasts only as long as that buffer. The cutShort flag
 * travels the same path and ends as Truncated. A false result can leave the output partly filled.
 */
#include "makerlibs/tessquil/packet_frames.h"

#include <arpa/inet.h>

#include <cstring>

namespace tessquil {

namespace {

// No bounds check here: the caller has made sure that at + 1 lies inside d. The uint8_t casts keep
// bytes above 0x7F from being sign-extended where char is signed.
uint16_t Be16(std::string_view d, size_t at) {
  return static_cast<uint16_t>((uint8_t(d[at]) << 8) | uint8_t(d[at + 1]));
}
uint32_t Be32(std::string_view d, size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
         (uint32_t(uint8_t(d[at + 2])) << 8) | uint32_t(uint8_t(d[at + 3]));
}

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;

bool DecodeTcp(std::string_view d, bool cutShort, TcpSegment& out) {
  if (d.size() < 20) return false;
  // The upper four bits count 32-bit words: 0x50 gives 5 * 4 = 20 bytes, the shortest TCP header,
  // and 0x80 gives 32 with options.
  const size_t headerLen = size_t(uint8_t(d[12]) >> 4) * 4;
  if (headerLen < 20 || headerLen > d.size()) return false;
  out.SrcPort = Be16(d, 0);
  out.DstPort = Be16(d, 2);
  out.Seq = Be32(d, 4);
  out.Flags = uint8_t(d[13]);
  out.Payload = d.substr(headerLen);
  out.Truncated = cutShort;
  return true;
}

// d starts at the IPv4 header; the packet's own length bounds the payload (padding dropped).
bool DecodeIpv4(std::string_view d, bool cutShort, TcpSegment& out) {
  if (d.size() < 20 || (uint8_t(d[0]) >> 4) != 4) return false;
  const size_t headerLen = size_t(uint8_t(d[0]) & 0x0F) * 4;
  const size_t total = Be16(d, 2);
  if (headerLen < 20 || total < headerLen) return false;
  if (uint8_t(d[9]) != 6) return false;
  // Fragments (offset set or more to come) are not followed.
  if ((Be16(d, 6) & 0x3FFF) != 0) return false;
  if (headerLen > d.size()) return false;
  // A 40-byte packet in a 46-byte Ethernet payload would otherwise show six padding bytes as TCP
  // payload. The cut cannot fall inside the IP header, since total is at least headerLen.
  if (total < d.size()) d = d.substr(0, total);
  else if (total > d.size()) cutShort = true;
  out.V6 = false;
  out.Src.fill(0);
  out.Dst.fill(0);
  std::memcpy(out.Src.data(), d.data() + 12, 4);
  std::memcpy(out.Dst.data(), d.data() + 16, 4);
  return DecodeTcp(d.substr(headerLen), cutShort, out);
}

bool DecodeIpv6(std::string_view d, bool cutShort, TcpSegment& out) {
  if (d.size() < 40 || (uint8_t(d[0]) >> 4) != 6) return false;
  // Unlike IPv4's total length, this one leaves out the fixed 40-byte header.
  const size_t payloadLen = Be16(d, 4);
  uint8_t next = uint8_t(d[6]);
  out.V6 = true;
  std::memcpy(out.Src.data(), d.data() + 8, 16);
  std::memcpy(out.Dst.data(), d.data() + 24, 16);
  std::string_view rest = d.substr(40);
  if (payloadLen < rest.size()) rest = rest.substr(0, payloadLen);
  else if (payloadLen > rest.size()) cutShort = true;
  // Hop-by-hop, routing and destination options are passed over; a fragment is not followed.
  for (int hops = 0; hops < 8; ++hops) {
    if (next == 6) return DecodeTcp(rest, cutShort, out);
    if (next != 0 && next != 43 && next != 60) return false;
    if (rest.size() < 8) return false;
    // The length byte counts 8-byte units after the first one: 0 means 8 bytes, 2 means 24.
    const size_t len = (size_t(uint8_t(rest[1])) + 1) * 8;
    if (len > rest.size()) return false;
    next = uint8_t(rest[0]);
    rest = rest.substr(len);
  }
  // Reached after eight extension headers even when the last one names TCP, so at most seven may
  // stand before it.
  return false;
}

// Raw IP carries no ether type, so the version nibble of the first byte chooses the decoder.
bool DecodeIp(std::string_view d, bool cutShort, TcpSegment& out) {
  if (d.empty()) return false;
  switch (uint8_t(d[0]) >> 4) {
    case 4: return DecodeIpv4(d, cutShort, out);
    case 6: return DecodeIpv6(d, cutShort, out);
    default: return false;
  }
}

bool DecodeByEtherType(uint16_t type, std::string_view d, bool cutShort, TcpSegment& out) {
  if (type == kEtherIpv4) return DecodeIpv4(d, cutShort, out);
  if (type == kEtherIpv6) return DecodeIpv6(d, cutShort, out);
  return false;
}

}  // namespace

bool DecodeFrame(int linkType, std::string_view frame, uint32_t wireLength, TcpSegment& out) {
  out = TcpSegment{};
  const bool cutShort = wireLength > frame.size();
  switch (linkType) {
    case LinkType::Ethernet: {
      if (frame.size() < 14) return false;
      size_t at = 12;
      uint16_t type = Be16(frame, at);
      // Up to two VLAN tags.
      for (int tags = 0; tags < 2 && (type == 0x8100 || type == 0x88A8); ++tags) {
        // Each tag moves the type field by four bytes: the IP header starts at 14 untagged, at 18
        // after one tag and at 22 after two.
        at += 4;
        if (frame.size() < at + 2) return false;
        type = Be16(frame, at);
      }
      return DecodeByEtherType(type, frame.substr(at + 2), cutShort, out);
    }
    case LinkType::LinuxSll:
      if (frame.size() < 16) return false;
      return DecodeByEtherType(Be16(frame, 14), frame.substr(16), cutShort, out);
    case LinkType::LinuxSll2:
      if (frame.size() < 20) return false;
      return DecodeByEtherType(Be16(frame, 0), frame.substr(20), cutShort, out);
    case LinkType::Null:
    case LinkType::Loop: {
      if (frame.size() < 4) return false;
      // The family is in host or network order: 2 is IPv4, 24, 28 and 30 are IPv6.
      uint32_t family = Be32(frame, 0);
      // Family numbers are small, so a value read in the wrong byte order lands in the high bytes:
      // 2 shows up as 0x02000000 and is swapped back.
      if (family > 0xFFFF) family = __builtin_bswap32(family);
      if (family == 2) return DecodeIpv4(frame.substr(4), cutShort, out);
      if (family == 24 || family == 28 || family == 30) return DecodeIpv6(frame.substr(4), cutShort, out);
      return false;
    }
    case LinkType::Raw:
    case LinkType::RawAlt:
    case LinkType::RawFile:
    case LinkType::Ipv4:
    case LinkType::Ipv6:
      return DecodeIp(frame, cutShort, out);
    default:
      return false;
  }
}

std::string AddressText(const TcpSegment& s, bool source) {
  const std::array<uint8_t, 16>& a = source ? s.Src : s.Dst;
  char buf[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(s.V6 ? AF_INET6 : AF_INET, a.data(), buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace tessquil
