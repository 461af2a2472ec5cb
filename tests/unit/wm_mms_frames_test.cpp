// The client's MMS command frames, byte for byte: the common header's counts, sequence numbers
// and times, and each command's body.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "stream/wm/mms_frames.h"

namespace {

// Compares the frames the builders return with bytes spelled out by hand. Hex turns a frame into
// upper-case digits and H strips the spaces from the expected text, so both sides are plain
// strings and a mismatch prints legibly. Frames that carry a name or a host are cut with substr at
// fixed offsets instead: the command word is at 36, the body begins at 40, and the text follows at
// 52, 56 or 60 depending on the command. The tests share only constants, so they can run in any
// order.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Hex digits with spaces for reading; the spaces are dropped.
std::string H(const std::string& spaced) {
  // Letters keep their case here, so expected digits have to be written in upper case to equal
  // what Hex returns.
  std::string out;
  for (char c : spaced)
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

// Sixteen digits, so eight zero bytes. In the common header they fill bytes 24 to 31; the
// authenticate frames have a fixed non-zero value there instead.
const std::string kZero8 = "0000000000000000";

TEST(WmMmsFrames, FixedFramesMatchTheirBytes) {
  struct Case {
    const char* Name;
    std::string Frame;
    std::string Want;
  };
  const std::string sig = "01000000 CEFA0BB0 ";
  // The length at 8 is the frame size less 16, the word at 16 is that length in eights, and the
  // word at 32 is the size from byte 32 on in eights, both rounded down. The open frame for "/abc"
  // has 70 bytes: 54 is 0x36, 54 / 8 gives 6 and 38 / 8 gives 4. A start position of 0 is sent as
  // FFFFFFFF, while 500 goes out as F4010000. Without a set the position is left out, so 77
  // appears nowhere and the frame is four bytes shorter.
  const std::vector<Case> cases = {
      {"0x18", BuildMmsCommand18(),
       sig + "20000000 4D4D5320 04000000 0000 0000" + kZero8 + "02000000 18000300 F0F0F000 0B000400"},
      {"pong", BuildMmsPong(),
       sig + "20000000 4D4D5320 04000000 0600 0000" + kZero8 + "02000000 1B000300 01000000 FFFF0100"},
      {"0x1E", BuildMmsCommand1E(),
       sig + "20000000 4D4D5320 04000000 0900 0000" + kZero8 + "02000000 1E000400 00000000 04000000"},
      {"header", BuildMmsReadHeader(false),
       sig + "48000000 4D4D5320 09000000 0400 0000" + kZero8 +
           "07000000 15000300 01000000 00000000 00000000 00000000 FFFFFFFF 35003900" + kZero8 +
           "000000000020AC40 02000000 00000000"},
      {"header with login", BuildMmsReadHeader(true),
       sig + "48000000 4D4D5320 09000000 0400 0000" + kZero8 +
           "07000000 15000300 02000000 00000000 00000000 00800000 FFFFFFFF 00000000" + kZero8 +
           "000000000020AC40 02000000 00000000"},
      {"play from 0", BuildMmsStartPlaying(false, true, 0),
       sig + "38000000 4D4D5320 07000000 0600 0000" + kZero8 + "05000000 07000300 01000000 FFFF0100" + kZero8 +
           "FFFFFFFF FFFFFFFF" + kZero8},
      {"play from 500 with login", BuildMmsStartPlaying(true, true, 500),
       sig + "38000000 4D4D5320 07000000 0600 0000" + kZero8 + "05000000 07000300 02000000 FFFF0100" + kZero8 +
           "FFFFFFFF F4010000" + kZero8},
      {"play without a set", BuildMmsStartPlaying(false, false, 77),
       sig + "34000000 4D4D5320 06000000 0600 0000" + kZero8 + "04000000 07000300 01000000 FFFF0100" + kZero8 +
           "FFFFFFFF" + kZero8},
      {"two streams", BuildMmsStreamSwitch(2),
       sig + "30000000 4D4D5320 06000000 0500 0000" + kZero8 +
           "04000000 33000300 02000000 FFFF01000000 FFFF02000000 00000020AC400200"},
      {"no streams", BuildMmsStreamSwitch(0),
       sig + "24000000 4D4D5320 04000000 0500 0000" + kZero8 + "02000000 33000300 00000000 00000020AC400200"},
      {"open with NTLM", BuildMmsOpenFile("/abc", 2),
       sig + "36000000 4D4D5320 06000000 0300 0000" + kZero8 +
           "04000000 05000300 01000000 FFFFFFFF 00000000 00000000 610062006300 0000 320036003500"},
      {"open plain", BuildMmsOpenFile("/a", 0),
       sig + "2C000000 4D4D5320 05000000 0300 0000" + kZero8 +
           "03000000 05000300 01000000 FFFFFFFF 00000000 00000000 6100 0000"},
      {"Basic, empty login", BuildMmsAuthenticate(1, 0, "", ""),
       sig + "30000000 4D4D5320 06000000 0400 0000 4260E5D0225B1940" +
           "04000000 1A000300 01000000 01000000 04000000 4F673D3D 2E0077006D007600"},
      {"NTLM round 1", BuildMmsAuthenticate(2, 1, "u", "p"),
       sig + "60000000 4D4D5320 0C000000 0400 0000 4260E5D0225B1940 0A000000 1A000300 01000000 01000000" +
           "38000000 00000000 01000000 00000000 20000000 02000000 0C000000" +
           "4E544C4D53535000 01000000 078200A0" + kZero8 + kZero8 + "6E002E00"},
      {"NTLM round 3", BuildMmsAuthenticate(2, 3, "u", "p"),
       sig + "20000000 4D4D5320 04000000 0400 0000 4260E5D0225B1940 02000000 1A000300 01000000 01000000"},
  };
  // EXPECT rather than ASSERT, so one wrong frame does not hide the ones behind it; the name tells
  // which case failed.
  for (const Case& c : cases) EXPECT_EQ(Hex(c.Frame), H(c.Want)) << c.Name;
  // Both NTLM rounds send the same NEGOTIATE frame.
  EXPECT_EQ(BuildMmsAuthenticate(2, 1, "a", "b"), BuildMmsAuthenticate(2, 2, "a", "b"));
}

// The open-file frame names the address path without the "/" it begins with and without its
// fragment; a path that begins otherwise (a bare query: "mms://h:1755?x=1") is named whole.
TEST(WmMmsFrames, OpenFileNamesThePathWithoutItsLeadingSlash) {
  // Plain C strings are enough because no input here holds a NUL; the path with one is checked
  // after the loop. The literal with byte 0x01 is split in two, since a hex escape takes in every
  // hex digit behind it and would swallow the "b".
  const std::pair<const char*, const char*> cases[] = {
      {"/clip.wmv", "clip.wmv"}, {"/clip.wmv?x=1", "clip.wmv?x=1"}, {"?x=1", "?x=1"},
      {"/?x=1", "?x=1"},         {"/", ""},                          {"", ""},
      {"//a", "/a"},             {"x/y", "x/y"},
      // No fragment is asked for; an escaped "#" is a character of the name.
      {"/clip.wmv#x", "clip.wmv"}, {"/clip.wmv?x=1#f/g", "clip.wmv?x=1"}, {"?x=1#f", "?x=1"},
      {"#f", ""},                  {"/a%23b.wmv", "a%23b.wmv"},
      // Control bytes go as escapes: a NUL no longer ends the name, a line break splits nothing.
      {"/a\r\nb.wmv", "a%0D%0Ab.wmv"}, {"/a\tb\x7F.wmv", "a%09b%7F.wmv"}, {"/a\x01" "b", "a%01b"},
  };
  for (const auto& [path, name] : cases) {
    const std::string frame = BuildMmsOpenFile(path, 0);
    std::string wide;
    for (const char* c = name; *c != '\0'; ++c) wide += std::string(1, *c) + '\0';
    // The name starts at 56 and two zero bytes end it, hence 58. Checking the size first keeps
    // substr from throwing on a frame that ends too early.
    ASSERT_GE(frame.size(), 58 + wide.size()) << path;
    EXPECT_EQ(Hex(frame.substr(56, wide.size() + 2)), Hex(wide + std::string(2, '\0'))) << path;
  }
  // The length 4 is passed because the string would otherwise stop at the NUL and test only "/a".
  // With scheme 0 nothing follows the terminator, so this comparison runs to the end of the frame.
  const std::string nul = BuildMmsOpenFile(std::string("/a\0b", 4), 0);
  EXPECT_EQ(Hex(nul.substr(56)), Hex(WidenLatin("a%00b") + std::string(2, '\0')));
}

TEST(WmMmsFrames, ConnectCarriesThePlayerAndTheProxyHost) {
  // With false the host argument has no effect: 52 bytes, then 122 for the 61 widened characters
  // of the player text, then 6 zero bytes make 180.
  const std::string plain = BuildMmsConnect(false, "example.test");
  ASSERT_EQ(plain.size(), 180u);
  EXPECT_EQ(Hex(plain.substr(0, 40)),
            H("01000000 CEFA0BB0 A4000000 4D4D5320 14000000 0000 0000" + kZero8 + "12000000 01000300"));
  EXPECT_EQ(Hex(plain.substr(40, 12)), H("F0F0F0F0 0B000400 1C000300"));
  EXPECT_EQ(plain.substr(52, 122), WidenLatin(MmsPlayerId));
  EXPECT_EQ(plain.substr(174), std::string(6, '\0'));

  const std::string proxied = BuildMmsConnect(true, "example.test");
  const std::string id = WidenLatin(std::string(MmsPlayerId) + "; Host: example.test");
  ASSERT_EQ(proxied.size(), 52 + id.size() + 6);
  EXPECT_EQ(proxied.substr(52, id.size()), id);
  // Counts rounded down: message length, chunks and body chunks follow the frame length.
  const uint32_t len = static_cast<uint32_t>(proxied.size() - 16);
  // Only the low byte of each count is compared, which is enough while the counts stay below 256.
  // The host text adds 20 characters, so the frame grows by 40 to 220 bytes and the three counts
  // are 204, 25 and 23.
  EXPECT_EQ(static_cast<uint8_t>(proxied[8]), len & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(proxied[16]), (len / 8) & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(proxied[32]), ((proxied.size() - 36 + 4) / 8) & 0xFF);

  // The host as the address gave it, its control bytes escaped.
  const std::string odd = BuildMmsConnect(true, "ex\r\nample\t");
  // An escaped control byte takes three characters, so the expected size has to come from the
  // escaped text and not from the host as passed in.
  const std::string oddId = WidenLatin(std::string(MmsPlayerId) + "; Host: ex%0D%0Aample%09");
  ASSERT_EQ(odd.size(), 52 + oddId.size() + 6);
  EXPECT_EQ(odd.substr(52, oddId.size()), oddId);
}

TEST(WmMmsFrames, FunnelNamesTheClientAndFourPortCharacters) {
  struct Case {
    std::vector<std::string> Ips;
    std::string Port;
    std::string Name;
  };
  // An address outside 192.168 is taken over an earlier one inside it; if both are inside, the
  // first is used, and an empty list leaves the address empty. The port is cut to four characters,
  // so 12345 becomes 1234.
  const std::vector<Case> cases = {
      {{"192.168.1.4", "10.0.0.5"}, "5001", "\\\\10.0.0.5\\TCP\\5001"},
      {{"192.168.1.4", "192.168.7.7"}, "5001", "\\\\192.168.1.4\\TCP\\5001"},
      {{"10.1.1.1"}, "12345", "\\\\10.1.1.1\\TCP\\1234"},
      {{}, "5001", "\\\\\\TCP\\5001"},
  };
  for (const Case& c : cases) {
    const std::string f = BuildMmsConnectFunnel(MmsFunnelClientAddress(c.Ips), c.Port);
    EXPECT_EQ(Hex(f.substr(36, 24)), H("02000300 F0F0F0F0 FFFFFFFF 00000000 0000A000 02000000")) << c.Name;
    EXPECT_EQ(f.substr(60), WidenLatin(c.Name) + std::string(8, '\0')) << c.Name;
  }
  // A three-digit port leaves its fourth character as zeros.
  const std::string f = BuildMmsConnectFunnel("1.2.3.4", "800");
  EXPECT_EQ(f.substr(60), WidenLatin("\\\\1.2.3.4\\TCP\\800") + std::string(2, '\0') + std::string(8, '\0'));
}

TEST(WmMmsFrames, FileNamesBecomeUtf16) {
  // Sequences of one to four bytes. The last character, U+1F3B5, is above U+FFFF and becomes the
  // pair D83C DFB5, each written low byte first.
  EXPECT_EQ(Hex(Utf8ToUtf16Le("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5")), H("6100 E400 AC20 3CD8 B5DF"));
  // Bytes that are no UTF-8 become U+FFFD each.
  EXPECT_EQ(Hex(Utf8ToUtf16Le("\xFF" "b\xC3")), H("FDFF 6200 FDFF"));
  // These bytes follow the three-byte pattern but would give the lone surrogate D800, which UTF-8
  // does not allow, so each byte is replaced on its own.
  EXPECT_EQ(Hex(Utf8ToUtf16Le("\xED\xA0\x80")), H("FDFF FDFF FDFF"));
}

}  // namespace
