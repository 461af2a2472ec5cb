/*
 * Builds the client's MMS commands as byte strings. A builder collects what follows the message id
 * and gives it to Frame, which works out the length fields and puts the common header in front.
 * Nothing is remembered between calls: sequence numbers and times are constants in the builders,
 * so the order of sending is up to the caller.
 */
#include "stream/wm/mms_frames.h"

#include <cstring>

#include "tasks/base64.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

const char* const MmsPlayerId = "NSPlayer/9.00.00.2980; {7E667F5D-A661-495E-A512-F55686DDA178}";

namespace {

// Shifting puts the low byte first whatever the host's byte order: 0x0004000B becomes 0B 00 04 00.
void PutLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void PutLe16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void PutBytes(std::string& s, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) s.push_back(static_cast<char>(b));
}
void PutZeros(std::string& s, size_t n) { s.append(n, '\0'); }

// Copies the bits of the double and writes the low half first: 3600.0 is 0x40AC200000000000 and
// goes out as 00 00 00 00 00 20 AC 40.
void PutDouble(std::string& s, double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  PutLe32(s, static_cast<uint32_t>(bits));
  PutLe32(s, static_cast<uint32_t>(bits >> 32));
}

// The body (from the MID on) behind the common header of its command.
std::string Frame(uint32_t mid, uint16_t seq, double timeSent, const std::string& afterMid) {
  // The body includes the four bytes of the MID. The length field counts from byte 16, which
  // leaves 20 header bytes plus the body; the last count starts at its own position, byte 32. For
  // the pong, 8 bytes follow the MID: body 12, length 32, counts 32 / 8 = 4 and 16 / 8 = 2, frame
  // 48 bytes. Both divisions round down.
  const size_t body = 4 + afterMid.size();
  std::string f;
  f.reserve(MmsCommonHeaderSize + body);
  PutBytes(f, {0x01, 0x00, 0x00, 0x00});
  PutLe32(f, MmsSignature);
  PutLe32(f, static_cast<uint32_t>(body + 20));
  PutLe32(f, MmsSeal);
  PutLe32(f, static_cast<uint32_t>((body + 20) / 8));
  PutLe16(f, seq);
  PutLe16(f, 0);
  PutDouble(f, timeSent);
  PutLe32(f, static_cast<uint32_t>((body + 4) / 8));
  PutLe32(f, mid);
  f += afterMid;
  return f;
}

// Sets the upper half to 3, which suits every command here but 0x1E; that one passes its full id.
uint32_t Mid(uint8_t command) { return 0x00030000u | command; }

}  // namespace

// Works on bytes, not characters: the UTF-8 pair C3 A9 would come out as two units. Text that may
// hold such sequences goes through Utf8ToUtf16Le.
std::string WidenLatin(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string Utf8ToUtf16Le(const std::string& text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto unit = [&out](uint32_t u) { PutLe16(out, static_cast<uint16_t>(u)); };
  while (i < n) {
    // These defaults serve the failing cases: one U+FFFD is written and the scan moves on by a
    // single byte. E2 82 41 gives U+FFFD for E2, another for 82, then "A".
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    const unsigned char c = p[i];
    if (c < 0x80) {
      cp = c;
    } else {
      size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (need != 0 && i + need <= n) {
        uint32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        bool ok = true;
        for (size_t k = 1; k < need; ++k) {
          if ((p[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = v << 6 | (p[i + k] & 0x3F);
        }
        // The smallest value that needs this many bytes. It turns down overlong forms: E0 80 AF
        // decodes to 0x2F, below 0x800. Surrogate values are turned down as well.
        const uint32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  return out;
}

std::string BuildMmsConnect(bool useProxy, const std::string& host) {
  std::string b;
  PutLe32(b, 0xF0F0F0F0);
  PutLe32(b, 0x0004000B);
  PutLe32(b, 0x0003001C);
  std::string id = MmsPlayerId;
  // The host is added before the widening, so it goes out in two-byte units like the rest.
  if (useProxy) id += "; Host: " + EscapeControlBytes(host);
  b += WidenLatin(id);
  PutZeros(b, 6);
  return Frame(Mid(0x01), 0, 0.0, b);
}

std::string BuildMmsCommand18() {
  std::string b;
  PutLe32(b, 0x00F0F0F0);
  PutLe32(b, 0x0004000B);
  return Frame(Mid(0x18), 0, 0.0, b);
}

std::string MmsFunnelClientAddress(const std::vector<std::string>& localIps) {
  for (const std::string& ip : localIps)
    if (ip.find("192.168") == std::string::npos) return ip;
  return localIps.empty() ? std::string() : localIps.front();
}

std::string BuildMmsConnectFunnel(const std::string& clientAddress, const std::string& localPort) {
  std::string b;
  PutLe32(b, 0xF0F0F0F0);
  PutLe32(b, 0xFFFFFFFF);
  PutLe32(b, 0);
  PutLe32(b, 0x00A00000);
  PutLe32(b, 2);
  b += WidenLatin("\\\\" + clientAddress + "\\TCP\\");
  // Four units are written whatever the port's length, so the frame's size depends on the address
  // alone.
  for (size_t i = 0; i < 4; ++i) {
    b.push_back(i < localPort.size() ? localPort[i] : '\0');
    b.push_back('\0');
  }
  PutZeros(b, 8);
  return Frame(Mid(0x02), 2, 0.0, b);
}

std::string BuildMmsOpenFile(const std::string& pathUtf8, uint8_t authScheme) {
  std::string b;
  PutLe32(b, 1);
  PutLe32(b, 0xFFFFFFFF);
  PutLe32(b, 0);
  PutLe32(b, 0);
  // The path without its leading "/" (a bare query, "?x=1", has none to drop) and without its
  // fragment, which no request carries; a control byte goes as "%XX" (a NUL would end the name).
  const std::string path = EscapeControlBytes(PathWithoutFragment(pathUtf8));
  // One slash at most is dropped: "//a" is sent as "/a".
  b += Utf8ToUtf16Le(!path.empty() && path[0] == '/' ? path.substr(1) : path);
  PutZeros(b, 2);
  if (authScheme == 2) PutBytes(b, {0x32, 0x00, 0x36, 0x00, 0x35, 0x00});
  return Frame(Mid(0x05), 3, 0.0, b);
}

// A scheme or round without a branch of its own still gives a valid frame: the two leading values
// alone, 48 bytes in all.
std::string BuildMmsAuthenticate(uint8_t authScheme, uint8_t round, const std::string& user,
                                 const std::string& password) {
  std::string b;
  PutLe32(b, 1);
  PutLe32(b, 1);
  if (authScheme == 1) {
    const std::string text = Base64Encode(user + ":" + password);
    // The length covers the Base64 text, which is not widened, and leaves out the eight bytes
    // behind it.
    PutLe32(b, static_cast<uint32_t>(text.size()));
    b += text;
    PutBytes(b, {0x2E, 0x00, 0x77, 0x00, 0x6D, 0x00, 0x76, 0x00});
  } else if (authScheme == 2 && (round == 1 || round == 2)) {
    // 56 is what follows up to the zeros: six values of 4 bytes (24), then 8 + 4 + 4 + 16 (32).
    // The last four bytes are not counted.
    PutLe32(b, 56);
    for (uint32_t v : {0u, 1u, 0u, 32u, 2u, 12u}) PutLe32(b, v);
    b += std::string("NTLMSSP", 7);
    b.push_back('\0');
    PutLe32(b, 1);
    PutLe32(b, 0xA0008207);
    PutZeros(b, 16);
    PutBytes(b, {0x6E, 0x00, 0x2E, 0x00});
  }
  return Frame(Mid(0x1A), 4, 6.339, b);
}

std::string BuildMmsReadHeader(bool authRequired) {
  std::string b;
  PutLe32(b, authRequired ? 2 : 1);
  PutLe32(b, 0);
  PutLe32(b, 0);
  PutLe32(b, authRequired ? 0x00008000 : 0);
  PutLe32(b, 0xFFFFFFFF);
  // Both forms put four bytes here, so the two doubles start at frame byte 64 either way.
  if (authRequired)
    PutZeros(b, 4);
  else
    PutBytes(b, {0x35, 0x00, 0x39, 0x00});
  PutDouble(b, 0.0);
  PutDouble(b, 3600.0);
  PutLe32(b, 2);
  PutLe32(b, 0);
  return Frame(Mid(0x15), 4, 0.0, b);
}

// The count must match the six-byte entries behind it. Two streams give FF FF 01 00 00 00 and FF
// FF 02 00 00 00, in a frame of 64 bytes.
std::string BuildMmsStreamSwitch(uint32_t streams) {
  std::string b;
  PutLe32(b, streams);
  for (uint32_t i = 1; i <= streams; ++i) {
    PutLe16(b, 0xFFFF);
    PutLe16(b, static_cast<uint16_t>(i));
    PutLe16(b, 0);
  }
  PutBytes(b, {0x00, 0x00, 0x00, 0x20, 0xAC, 0x40, 0x02, 0x00});
  return Frame(Mid(0x33), 5, 0.0, b);
}

std::string BuildMmsStartPlaying(bool authRequired, bool withStart, int64_t startPacket) {
  std::string b;
  PutLe32(b, authRequired ? 2 : 1);
  PutLe32(b, 0x0001FFFF);
  PutDouble(b, 0.0);
  PutLe32(b, 0xFFFFFFFF);
  // Without a start the field is left out, not zeroed, and the zeros move up by four bytes. The
  // packet number is cut to 32 bits.
  if (withStart) PutLe32(b, startPacket == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(startPacket));
  PutZeros(b, 8);
  return Frame(Mid(0x07), 6, 0.0, b);
}

std::string BuildMmsPong() {
  std::string b;
  PutLe32(b, 1);
  PutLe32(b, 0x0001FFFF);
  return Frame(Mid(0x1B), 6, 0.0, b);
}

std::string BuildMmsCommand1E() {
  std::string b;
  PutLe32(b, 0);
  PutLe32(b, 4);
  return Frame(0x0004001E, 9, 0.0, b);
}
