#include <gtest/gtest.h>

#include <string>

#include "engine/http_client.h"
#include "engine/vosk_thread.h"
#include "tasks/local_names.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

namespace {

TEST(UrlEscape, NormalizeDecodesDoubleThenSingleEscapesIgnoringCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%252Fb%2fc", "a/b/c"},
      {"%253a%253F%253d%2526%2522%252c%253B", ":?=&\",;"},
      {"%2525", "%"},
      {"%252541", "%41"},  // "%2525" then "%25" is not reached again: no double decode
      {"a%20b%3f%3A%3d%26%a9", "a b?:=&@"},
      {"%2541", "%41"},  // "%25" comes last
      {"%41%7e", "%41%7e"},  // escapes outside the list stay
      {"http://h/a b?x=1&y=/", "http://h/a b?x=1&y=/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeUrlEscapes(c.in), c.out) << c.in;
}

// The path and query of an HTTP or FTP address keep their escapes but "%20", and so does the
// login of any address; the rest before the path, and any other address, are decoded by the
// whole list as before.
TEST(UrlEscape, NormalizeKeepsThePathEscapesOfHttpAndFtpAddresses) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/a%3Ab%3F.bin", "http://h/a%3Ab%3F.bin"},
      {"HTTP://h/100%25.bin", "HTTP://h/100%25.bin"},
      {"http://h/d%2Fe/a%20b%252F.mp3?x=%26y&z=%3F", "http://h/d%2Fe/a b%252F.mp3?x=%26y&z=%3F"},
      {"http://h:80?q=%3D%20", "http://h:80?q=%3D "},
      {"http://u%3Ap@h/q%3Aw%3F.bin", "http://u%3Ap@h/q%3Aw%3F.bin"},  // a login keeps its escapes
      {"http://me:p%2Fw%3A%40@h%3A81?x=%3F", "http://me:p%2Fw%3A%40@h:81?x=%3F"},
      {"http://me:p%2Fw@h%2Fa%3Fb", "http://me:p%2Fw@h/a?b"},
      {"mms://me:p%2Fw@h/a%3Fb", "mms://me:p%2Fw@h/a?b"},
      {"rtsp://me%3Ax:p%253A@h:554/a%20b", "rtsp://me%3Ax:p%253A@h:554/a b"},
      {"http://h:8000#a%20b%3F", "http://h:8000#a b%3F"},
      {"ftp://u%3Ap@h/q%3Aw%3F.bin", "ftp://u%3Ap@h/q%3Aw%3F.bin"},  // an FTP login keeps its escapes
      {"ftp://me%40x%2Fy:p%3Aw%2540@h%3A21/a%20b", "ftp://me%40x%2Fy:p%3Aw%2540@h:21/a b"},
      {"ftp://u%40v:p@h%3A21", "ftp://u%40v:p@h:21"},
      // A "#" in a password is a part of the login, which keeps its escapes.
      {"http://me:p%2Fa#ss@h/a%20b%3F", "http://me:p%2Fa#ss@h/a b%3F"},
      {"ftp://u:p#w%3A@h%3A21/a%20b#1", "ftp://u:p#w%3A@h:21/a b#1"},
      {"ftp://h%3A21%2Fa%20b", "ftp://h:21/a b"},
      {"ftp://h/x%2541%A9.bin", "ftp://h/x%2541%A9.bin"},
      {"http://h%2Fa%3Fb", "http://h/a?b"},  // no path of its own: the whole list
      {"mms://h/a%3Fb%252F", "mms://h/a?b/"},
      {"rtsp://h/a%20b%3A", "rtsp://h/a b:"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeUrlEscapes(c.in), c.out) << c.in;
}

TEST(UrlEscape, OnePassDecoders) {
  const struct {
    std::string in;
    std::string name;      // UnescapeNameText
    std::string ftp;       // UnescapeFtpPath
    std::string captured;  // UnescapeUrlUnreserved
  } cases[] = {
      {"q%3Aw%3F.bin", "q:w?.bin", "q:w?.bin", "q%3Aw%3F.bin"},
      {"%2541", "%41", "%41", "%2541"},  // decoded once, never twice
      {"%2f%3d%26%a9%20", "/=&@ ", "/=&\xa9 ", "%2f%3d%26%a9%20"},
      {"a%3Bb%3b", "a;b;", "a;b;", "a%3Bb%3b"},
      {"%23%2D%2e%5F%7E%7e", "%23%2D%2e%5F%7E%7e", "#-._~~", "%23-%2e_~%7e"},
      {"%e4%B8%ad+", "%e4%B8%ad+", "\xe4\xb8\xad+", "%e4%B8%ad+"},
      {"a%0D%0Ab%00%7F%1f", "a%0D%0Ab%00%7F%1f", "a%0D%0Ab%00%7F%1f", "a%0D%0Ab%00%7F%1f"},
      {"%zz%4%", "%zz%4%", "%zz%4%", "%zz%4%"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeNameText(c.in), c.name) << c.in;
    EXPECT_EQ(UnescapeFtpPath(c.in), c.ftp) << c.in;
    EXPECT_EQ(UnescapeUrlUnreserved(c.in), c.captured) << c.in;
  }
}

// A login decodes as an FTP path does; written back into an address it decodes to itself, and
// the address splits at the same places.
TEST(UrlEscape, LoginDecodesOnceAndEscapesBack) {
  const std::pair<const char*, const char*> decoded[] = {
      {"p%40ss", "p@ss"}, {"a%3Ab%2Fc", "a:b/c"}, {"%2540", "%40"}, {"p%0Ax%7F", "p%0Ax%7F"}, {"100%", "100%"},
  };
  for (const auto& [in, want] : decoded) EXPECT_EQ(UnescapeUrlLogin(in), want) << in;
  for (const std::string login : {"p@ss:w/rd?#", "100%", "%41 b", "plain", ""}) {
    const std::string url = "http://" + EscapeUrlLogin("me:x") + ":" + EscapeUrlLogin(login) + "@h:81/f";
    std::string scheme, user, password, host, port, path;
    ParseUrl(url, scheme, user, password, host, port, path);
    EXPECT_EQ(UnescapeUrlLogin(user), "me:x") << url;
    EXPECT_EQ(UnescapeUrlLogin(password), login) << url;
    EXPECT_EQ(host, "h") << url;
    EXPECT_EQ(port, "81") << url;
    EXPECT_EQ(path, "/f") << url;
    EXPECT_EQ(NormalizeUrlEscapes(url), url);
  }
}

TEST(UrlEscape, EscapeUrlCharsEscapesOnlyTheGivenCharacters) {
  EXPECT_EQ(EscapeUrlChars("a b~c%?", " ~"), "a%20b%7Ec%?");
  EXPECT_EQ(EscapeUrlChars("q:w?%41.bin", "%?"), "q:w%3F%2541.bin");
  EXPECT_EQ(UnescapeFtpPath(EscapeUrlChars("100%?%2541", "%?")), "100%?%2541");
  EXPECT_EQ(EscapeUrlChars("\xe4x", "\xe4"), "%E4x");
  EXPECT_EQ(EscapeUrlChars("", "%"), "");
}

// What a request line or header carries of an address: every C0 byte and DEL as "%XX", nothing
// else touched (blanks, "%", bytes from 0x80 on, C1 characters written in UTF-8).
TEST(UrlEscape, EscapeControlBytesLeavesNoByteThatEndsALine) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"/a\r\n\r\nPOST /x HTTP/1.0\r\nHost: evil\r\n\r\n",
       "/a%0D%0A%0D%0APOST /x HTTP/1.0%0D%0AHost: evil%0D%0A%0D%0A"},
      {"/f4.bin?two=1\nhttp://h/f5.bin", "/f4.bin?two=1%0Ahttp://h/f5.bin"},
      {"a\tb", "a%09b"},
      {"a\0b"s, "a%00b"},
      {"\x01\x1F\x7F", "%01%1F%7F"},
      {"caf\xE9 \xC2\x85\x80\xFF", "caf\xE9 \xC2\x85\x80\xFF"},
      {"%0D%0A stays", "%0D%0A stays"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.in), c.out) << c.in;
    // Once is enough: the escape adds no byte it would escape again.
    EXPECT_EQ(EscapeControlBytes(c.out), c.out);
  }
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const bool control = b < 0x20 || b == 0x7F;
    EXPECT_EQ(EscapeControlBytes(one).size(), control ? 3u : 1u) << b;
  }
}

// FTP and RTMP send an address's parts with no escapes: one holding a control byte cannot be
// asked for. The other families escape it, and an escape is no control byte.
TEST(UrlEscape, UnsendableAddressesAreFtpAndRtmpOnesWithAControlByte) {
  using namespace std::string_literals;
  const struct {
    std::string url;
    bool unsendable;
  } cases[] = {
      {"ftp://h/a\r\nDELE b", true},      {"FTP://h/a\tb", true},
      {"ftp://u:p\nw@h/a", true},          {"ftp://h\0x/a"s, true},
      {"rtmp://h/app/a\x7F", true},        {"rtmpt://h/app\x01/a", true},
      {"rtmpe://h/app/a\x1F", true},       {"ftp://h/a%0D%0Ab", false},
      {"ftp://h/caf\xE9 \x85.bin", false}, {"rtmp://h/app/a b", false},
      {"http://h/a\r\nb", false},         {"mms://h/a\tb", false},
      {"mmsh://h/a\nb", false},            {"rtsp://h/a\x7F", false},
      {"pnm://h/a\x01", false},            {"gopher://h/a\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnsendableAddress(c.url), c.unsendable) << c.url;
}

// An address typed into the add-task dialog (stored normalised) and the same address read from a
// list file (stored as it stands) ask the server for the same object and give the same name.
TEST(UrlEscape, RequestTargetAndNameAreTheSameBothWaysIn) {
  const struct {
    const char* url;
    const char* target;  // HTTP request target, or the path an FTP command names
    const char* name;
  } cases[] = {
      {"http://h/a%3Ab%3F.bin", "/a%3Ab%3F.bin", "ab.bin"},
      {"http://h/100%25.bin", "/100%25.bin", "100%.bin"},
      {"http://h/a%23b.bin", "/a%23b.bin", "a%23b.bin"},
      {"http://h/d%2Fe/f%2fg.bin", "/d%2Fe/f%2fg.bin", "fg.bin"},
      {"http://h/a%3Fb.bin?x=1&y=%26", "/a%3Fb.bin?x=1&y=%26", "ab.bin"},
      {"http://h/a%20b.mp3?x=1", "/a%20b.mp3?x=1", "a b.mp3"},
      {"http://h/a%26b.mp3", "/a%26b.mp3", "a&b.mp3"},
      {"http://h/x%252Fy.bin", "/x%252Fy.bin", "x%2Fy.bin"},
      {"http://h/get.php?f=a.mp3", "/get.php?f=a.mp3", "get.php"},
      {"ftp://h/q%3Aw%3F.bin", "/q:w?.bin", "qw.bin"},
      {"ftp://h/x%2541.bin", "/x%41.bin", "x%41.bin"},
      {"ftp://h/my%20dir/a%20b.zip", "/my dir/a b.zip", "a b.zip"},
      {"ftp://h/a%0D%0Ab", "/a%0D%0Ab", "a%0D%0Ab"},
      {"ftp://h/Tom%20%26%20Jerry.mp3", "/Tom & Jerry.mp3", "Tom & Jerry.mp3"},
      {"ftp://h/x%3By/song%3B1.mp3", "/x;y/song;1.mp3", "song;1.mp3"},
  };
  for (const auto& c : cases) {
    for (const std::string& stored : {NormalizeUrlEscapes(c.url), std::string(c.url)}) {
      SCOPED_TRACE(stored);
      std::string target;
      if (GetUrlProtocolKind(stored) == prFtp) {
        std::string scheme, user, password, host, port;
        ParseUrl(stored, scheme, user, password, host, port, target);
        target = UnescapeFtpPath(target);
      } else {
        target = SplitHttpUrl(TVoskThread::EscapeUrl(stored)).Path;
      }
      EXPECT_EQ(target, c.target);
      EXPECT_EQ(MakeSaveNameFromUrl(stored), c.name);
    }
  }
}

TEST(UrlEscape, ReservedListInItsOrderWithExactCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%22%23%24%25%26%27%28%29", "\"#$%&'()"},
      {"%2A%2B%2C%2D%2E%2F%3A%3B%3C%3D%3E%3F%40", "*+,-./:;<=>?@"},
      {"%5B%5C%5D%5F%7C%7E", "[\\]_|~"},
      {"%2526", "&"},    // "%25" before "%26": decoded twice
      {"%2522", "%22"},  // "%22" before "%25": stays
      {"%2a%3f", "%2a%3f"},  // lower case is not decoded
      {"%20%41", "%20%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeUrlReserved(c.in), c.out) << c.in;
    EXPECT_EQ(EncodeUrlReserved(c.in), c.out);
  }
}

TEST(UrlEscape, UnescapeDecodesValidEscapesAndKeepsBadOnes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%41+b", "aA b"},
      {"%e4%B8%ad", "\xe4\xb8\xad"},
      {"%00", std::string(1, '\0')},  // a real escape of zero stays a zero byte
      {"%zz1", "%zz1"},
      {"abc%", "abc%"},
      {"abc%4", "abc%4"},
      {"%4h", "%4h"},
      {"%%41", "%A"},
      {"++", "  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeUrl(c.in), c.out) << c.in;
}

TEST(UrlEscape, HexToInt64) {
  const struct {
    const char* in;
    int64_t out;
  } cases[] = {
      {"41", 0x41},        {"ff", 255},     {"FFh", 255},     {"7fffffffffffffff", INT64_MAX},
      {"", 0},             {"H", 0},        {"1g", 0},        {"4h", 4},
      {"12HH", 0},         {"00ABCDEF", 0xABCDEF},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt64(c.in), c.out) << c.in;
}

TEST(UrlEscape, EncodeUrlPathByCodePage) {
  std::string doubly = "old", escaped = "old";
  EncodeUrlPath("\xB2\xE2 ", "gb2312", doubly, escaped);
  EXPECT_EQ(escaped, "%B2%E2%20");
  EXPECT_EQ(doubly, "%25B2%25E2%20");

  // 0x80 itself is escaped too.
  EncodeUrlPath("/a\x80\xff", "GB2312", doubly, escaped);
  EXPECT_EQ(escaped, "/a%80%FF");
  EXPECT_EQ(doubly, "/a%2580%25FF");

  doubly = "keep";
  EncodeUrlPath("a b\xB2", "iso-8859-1", doubly, escaped);
  EXPECT_EQ(escaped, "a b\xB2");
  EXPECT_EQ(doubly, "keep");

  doubly = "keep";
  escaped = "keep";
  EncodeUrlPath("a b", "utf-8", doubly, escaped);
  EXPECT_EQ(escaped, "keep");
  EXPECT_EQ(doubly, "keep");

  EncodeUrlPath("", "gb2312", doubly, escaped);
  EXPECT_EQ(escaped, "");
}

}  // namespace
