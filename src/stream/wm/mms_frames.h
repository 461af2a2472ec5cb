#pragma once
// The client's command frames of MMS over TCP, built byte by byte (little-endian). Every frame
// starts with the 36-byte common header (0x01, the session signature CE FA 0B B0, the message
// length = frame length - 16, "MMS ", the 8-byte counts, a sequence number and a time fixed per
// command) followed by the message id (MID) at byte 36. Frames are sent at their natural length,
// not padded to 8 bytes. Pure functions: the session fills in what it knows and sends the bytes.
#include <cstdint>
#include <string>
#include <vector>

// Size of the common header up to the MID.
inline constexpr size_t MmsCommonHeaderSize = 36;
// The session signature at byte 4 and the seal "MMS " at byte 12.
inline constexpr uint32_t MmsSignature = 0xB00BFACE;
inline constexpr uint32_t MmsSeal = 0x20534D4D;

// The player identification the connect frame carries.
extern const char* const MmsPlayerId;

// 0x01: the player identification, with "; Host: " + host when the MMS proxy is used (its
// control bytes as "%XX", EscapeControlBytes).
std::string BuildMmsConnect(bool useProxy, const std::string& host);
// 0x18.
std::string BuildMmsCommand18();
// 0x02: funnel "\\" + client address + "\TCP\" + the first four characters of the local port
// (zero characters where the port has fewer).
std::string BuildMmsConnectFunnel(const std::string& clientAddress, const std::string& localPort);
// 0x05: the file name (the address path without its leading "/", a path that does not begin
// with "/" whole, and without its fragment, PathWithoutFragment; control bytes as "%XX") as
// UTF-16LE; with NTLM the six bytes 32 00 36 00 35 00 follow the terminator.
std::string BuildMmsOpenFile(const std::string& pathUtf8, uint8_t authScheme);
// 0x1A: Basic (1) carries Base64 of user ":" password; NTLM (2) carries a NEGOTIATE message in
// rounds 1 and 2 (round = the raised AuthRound) and nothing after; any other scheme nothing.
std::string BuildMmsAuthenticate(uint8_t authScheme, uint8_t round, const std::string& user,
                                 const std::string& password);
// 0x15: 88 bytes; the two forms differ by whether the server asked for credentials.
std::string BuildMmsReadHeader(bool authRequired);
// 0x33: streams 1..n selected in order; 52 + 6n bytes.
std::string BuildMmsStreamSwitch(uint32_t streams);
// 0x07: with a start packet (the connection's segment start; 0 is sent as FFFFFFFF) 72 bytes,
// without one 68.
std::string BuildMmsStartPlaying(bool authRequired, bool withStart, int64_t startPacket);
// 0x1B: the answer to a ping.
std::string BuildMmsPong();
// 0x1E, MID 0x0004001E.
std::string BuildMmsCommand1E();

// The funnel's client address: the first address without "192.168", else the first one, else
// empty.
std::string MmsFunnelClientAddress(const std::vector<std::string>& localIps);

// UTF-8 to UTF-16LE without a terminator; invalid bytes become U+FFFD.
std::string Utf8ToUtf16Le(const std::string& text);
// Each byte b becomes b, 00.
std::string WidenLatin(const std::string& text);
