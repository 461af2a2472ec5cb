#pragma once
// Captured link-layer frames down to their TCP segment: Ethernet (with VLAN tags), Linux
// cooked (v1 and v2), BSD loopback and raw IP, over IPv4 or IPv6. Bounded by the bytes
// captured; no I/O.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessquil {

// Link types as libpcap's pcap_datalink reports them.
namespace LinkType {
inline constexpr int Null = 0;       // BSD loopback, family in host order
inline constexpr int Ethernet = 1;
inline constexpr int Raw = 12;       // raw IP (also 14 and 101 in files)
inline constexpr int RawAlt = 14;
inline constexpr int RawFile = 101;
inline constexpr int Loop = 108;     // BSD loopback, family in network order
inline constexpr int LinuxSll = 113;
inline constexpr int Ipv4 = 228;
inline constexpr int Ipv6 = 229;
inline constexpr int LinuxSll2 = 276;
}  // namespace LinkType

namespace TcpFlag {
inline constexpr uint8_t Fin = 0x01;
inline constexpr uint8_t Syn = 0x02;
inline constexpr uint8_t Rst = 0x04;
inline constexpr uint8_t Ack = 0x10;
}  // namespace TcpFlag

struct TcpSegment {
  bool V6 = false;
  std::array<uint8_t, 16> Src{}, Dst{};  // IPv4 addresses in the first 4 bytes
  uint16_t SrcPort = 0, DstPort = 0;
  uint32_t Seq = 0;
  uint8_t Flags = 0;
  std::string_view Payload;  // the TCP payload as captured
  bool Truncated = false;    // the capture cut the payload short
};

// Decodes one frame (captured bytes; wireLength is the frame's length on the wire). False for
// anything that is not a whole-header TCP segment of an unfragmented IP packet.
bool DecodeFrame(int linkType, std::string_view frame, uint32_t wireLength, TcpSegment& out);

// Address text: dotted IPv4, or IPv6 in its short form.
std::string AddressText(const TcpSegment& s, bool source);

}  // namespace tessquil
