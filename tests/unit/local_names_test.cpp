#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/utf8_text.h"
#include "tasks/local_name_globals.h"
#include "tasks/local_names.h"
#include "tasks/safe_base_name.h"
#include "tasks/task_record.h"
#include "tasks/url_parse.h"
#include "test_env.h"

namespace {

TEST(LocalNameSave, NamesFromAddresses) {
  const struct {
    std::string url;
    std::string name;
  } cases[] = {
      {"http://h/dir/", "data"},
      {"mms://h/live/", "media.wmv"},
      {"MMST://h/", "media.wmv"},
      {"mmsu://h/", "media.wmv"},
      {"rtmp://h/app/", "media.flv"},
      {"rtmpt://h/", "media.flv"},
      {"rtsp://h/", "media.dat"},
      {"ftp://h/dir/", "media.dat"},
      {"https://h/", "media.dat"},
      {"http://h/a%20b.mp3?x=1", "a b.mp3"},
      {"http://h/get.php?f=a.mp3", "get.php"},
      {"http://h/a.mp3;jsessionid=1", "a.mp3"},
      {"http://h/a.mp3;x?y", "a.mp3;x"},  // with a "?", ";" stays
      {"http://h/a&b.mp3", "a"},
      // Escapes are decoded in the last segment, after the query is cut: an escaped "/", "?" or
      // "&" is a character of the name, and one a name cannot hold is left out.
      {"http://h/d%2fe.mp3", "de.mp3"},
      {"http://h/%3fq", "q"},
      {"http://h/a%3Ab%3F.bin", "ab.bin"},
      {"http://h/a%3Fb.bin?x=%3F", "ab.bin"},
      {"http://h/a%26b.mp3&x", "a&b.mp3"},
      {"http://h/100%25%3D.bin", "100%=.bin"},
      {"http://h/%2541.bin", "%41.bin"},
      {"http://h/x%A9y.mp3", "x@y.mp3"},
      {"http://h/x%a9y.mp3", "x@y.mp3"},
      {"http://h/x%23y%41.mp3", "x%23y%41.mp3"},  // outside the list
      {"http://h/dir%2F", "dir"},
      {"http://h/%20%20", "data"},
      {"http://h/ song.mp3 ", "song.mp3"},
      {"ftp://h/<>", "data"},
      {"http://h/a:b*c.mp3", "abc.mp3"},
      {"http://h/..", "data"},
      {"noslash.mp3", "noslash.mp3"},
      {"", "media.dat"},
      {"rtmp://h/app <playpath> mp4:dir/clip.mp4 <swfUrl>http://h/p.swf <pageUrl>http://h/pg",
       "clip.mp4"},
      {"rtmp://h/app<playpath>clip%20x.flv", "clip%20x.flv"},  // no escapes decoded
      {"rtmp://h/app<playpath>a?b", "a"},
      {"rtmp://h/app<playpath>dir/", "media.flv"},
      {"rtmp://h/app <pageUrl>http://h/pg <playpath>clip.flv", "media.flv"},
      {"RTMPE://h/app<playpath>clip.flv", "clip.flv"},
      {"rtmpt://h/app<playpath>dir/clip.flv", "clip.flv"},
      // Only an RTMP address has decorations: in any other "<playpath>" is a part of the name.
      {"ftp://h/dir/a<playpath>b%3Bc.mp3", "aplaypathb;c.mp3"},
      {"ftp://h/dir/a<playpath>b&c.mp3", "aplaypathb&c.mp3"},
      {"http://h/dir/a<playpath>b.mp3", "aplaypathb.mp3"},
      {"HTTP://h/a<playpath>b.mp3 <swfUrl>x", "aplaypathb.mp3 swfUrlx"},
      {"mms://h/a<playpath>b.wmv", "aplaypathb.wmv"},
      // A name is never hidden: the leading dots go, and a name left empty falls back.
      {"http://h/.38%20Special%20-%20Caught%20Up.mp3", "38 Special - Caught Up.mp3"},
      {"http://h/..%2F..%2Fx.mp3", "x.mp3"},
      {"http://h/. .mp3", "mp3"},
      {"http://h/.mp3", "mp3"},
      {"ftp://h/d/.profile", "profile"},
      {"http://h/...", "data"},
      {"http://h/. . ", "data"},
      {"rtmp://h/app<playpath>.clip.flv", "clip.flv"},
      {"rtmp://h/app<playpath>.flv", "flv"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSaveNameFromUrl(c.url), c.name) << c.url;
}

// The rule of every name made from a title, a reply or an address: never hidden. The run of
// dots, blanks and control bytes it begins with goes when the run holds a dot.
TEST(LocalNameVisible, LeadingDotsAreDropped) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {".38 Special - Caught Up", "38 Special - Caught Up"},
      {".38 Special - Caught Up.mp3", "38 Special - Caught Up.mp3"},
      {"..-..-x - y.mp3", "-..-x - y.mp3"},
      {" . .x.mp3", "x.mp3"},
      {".\t\x01x.mp3", "x.mp3"},
      {".mp3", "mp3"},
      {". .mp3", "mp3"},
      {".profile", "profile"},
      {"...", ""},
      {".", ""},
      {"", ""},
      {" x.mp3", " x.mp3"},  // not hidden: kept as it is
      {"a.b", "a.b"},
      {"Björk - Jóga.mp3", "Björk - Jóga.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutLeadingDots(c.text), c.name) << c.text;
}

TEST(LocalNameSave, LongNamesKeepTheirExtension) {
  std::string stem(196, 'a');
  std::string name = MakeSaveNameFromUrl("http://h/" + stem + ".flv");
  EXPECT_EQ(name, std::string(150, 'a') + ".flv");

  std::string plain(200, 'b');
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/" + plain), std::string(150, 'b'));

  std::string exact(146, 'c');
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/" + exact + ".mp3"), exact + ".mp3");
}

TEST(LocalNameSave, DefaultNameIsTheGlobal) {
  std::string saved = DefaultDataName;
  DefaultDataName = "other";
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/"), "other");
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/|"), "other");
  EXPECT_EQ(MakeFileNameFromUrlPath("ftp://h/d/"), "other");
  DefaultDataName = saved;
}

TEST(LocalNameRadio, NamesOfStationRecordings) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"mms://h/", "radio.wmv"},
      {"rtsp://h/", "radio.rm"},
      {"pnm://h/", "radio.rm"},
      {"http://h/", "radio.dat"},
      {"https://h/a.mp3", "radio.dat"},
      {"http://h/live/stream.mp3?sid=1", "stream.mp3"},
      {"http://h/a/b?x/y", "b"},
      {"http://h:8000/;", ";"},
      {"mms://h/x:y", "xy"},
      {"rtmp://h/app<playpath>dir/clip.flv <swfUrl>x", "clip.flv "},
      {"rtmp://h/app<playpath>clip.flv", "clip.flv"},
      {"rtmp://h/app/live", "live"},
      {"rtmp://h/app<playpath>dir/", "radio.dat"},
      {"http://h/..", "radio.dat"},
      {"http://h/live/.hidden.mp3", "hidden.mp3"},
      {"http://h/live/.mp3", "mp3"},
      {"mms://h/.wmv", "wmv"},
      {"http://h/a<playpath>b.mp3", "aplaypathb.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeRadioNameFromUrl(c.url), c.name) << c.url;
}

// No name rule reads the login: an address with one is named as the same address without it,
// so one without a path is named by its host (and port), whatever its scheme.
TEST(LocalNameSave, NamesNeverHoldTheLogin) {
  const struct {
    const char* url;
    const char* bare;  // the same address without its login
    const char* saveName;
  } cases[] = {
      {"http://me:secret@host:8080", "http://host:8080", "host8080"},
      {"http://me:secret@host:8080/", "http://host:8080/", "data"},
      {"http://me:secret@host/dir/a.mp3", "http://host/dir/a.mp3", "a.mp3"},
      {"http://me:p@ss@host", "http://host", "host"},
      {"http://me@host?x=y@z", "http://host?x=y@z", "host"},
      {"HTTP://me:secret@host:8080", "HTTP://host:8080", "host8080"},
      {"ftp://user:secret@host", "ftp://host", "host"},
      {"ftp://user:secret@host/", "ftp://host/", "media.dat"},
      {"ftp://user:secret@host/d/f.bin", "ftp://host/d/f.bin", "f.bin"},
      {"rtsp://me:secret@host:554", "rtsp://host:554", "host554"},
      {"rtsp://me:secret@host/live.rm", "rtsp://host/live.rm", "live.rm"},
      {"mms://me:secret@host", "mms://host", "host"},
      {"mmst://me:secret@host/", "mmst://host/", "media.wmv"},
      {"rtmp://me:secret@host/app<playpath>clip.flv", "rtmp://host/app<playpath>clip.flv", "clip.flv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MakeSaveNameFromUrl(c.url), c.saveName);
    EXPECT_EQ(MakeSaveNameFromUrl(c.url), MakeSaveNameFromUrl(c.bare));
    EXPECT_EQ(MakeRadioNameFromUrl(c.url), MakeRadioNameFromUrl(c.bare));
    EXPECT_EQ(MakeFileNameFromUrlPath(c.url), MakeFileNameFromUrlPath(c.bare));
    for (const std::string& name : {MakeSaveNameFromUrl(c.url), MakeRadioNameFromUrl(c.url),
                                    MakeFileNameFromUrlPath(c.url)})
      EXPECT_EQ(name.find("secret"), std::string::npos) << name;
  }
}

// A fragment is never sent in an http, mms or rtsp request, so no name rule reads it: an address
// with one is named, and given its sub-folder, as the same address without it. A "#" in a query
// starts the fragment too; an escaped "#" is a part of the name; a "#" written in a password is
// no fragment and shows nowhere. An FTP path names the server's file "#" and all, and an RTMP
// play path is sent whole: those keep it.
TEST(LocalNameSave, NamesNeverHoldTheFragment) {
  const struct {
    const char* url;
    const char* bare;  // the address as a name reads it
    const char* saveName;
  } cases[] = {
      {"http://host/files/f1.bin#part2", "http://host/files/f1.bin", "f1.bin"},
      {"http://h:8000/st/notitle#frag", "http://h:8000/st/notitle", "notitle"},
      {"HTTP://h/a.mp3#t=1?x", "HTTP://h/a.mp3", "a.mp3"},
      {"http://h/get.php?f=a#b/c.mp3", "http://h/get.php?f=a", "get.php"},
      {"http://h/dir/a#x/y.bin", "http://h/dir/a", "a"},
      {"http://h:8000#top", "http://h:8000", "h8000"},
      {"http://h/a%23b.bin", "http://h/a%23b.bin", "a%23b.bin"},
      {"http://me:pw@h/d/f.bin#frag", "http://h/d/f.bin", "f.bin"},
      {"http://me:se#cret@host/d/f.bin", "http://host/d/f.bin", "f.bin"},
      {"http://me:se#c.ret@host", "http://host", "host"},
      {"https://h/a.mp3#x", "https://h/a.mp3", "a.mp3"},
      {"mms://h/live.wmv#x", "mms://h/live.wmv", "live.wmv"},
      {"mmsh://h/live.wmv#x", "mmsh://h/live.wmv", "live.wmv"},
      {"rtsp://h/clip.rm#x", "rtsp://h/clip.rm", "clip.rm"},
      {"pnm://h/clip.ra#t", "pnm://h/clip.ra", "clip.ra"},
      {"ftp://h/pub/track #1.mp3", "ftp://h/pub/track #1.mp3", "track #1.mp3"},
      {"ftp://me:pw@h/a#b/c.bin", "ftp://h/a#b/c.bin", "c.bin"},
      {"rtmp://h/app/live#1", "rtmp://h/app/live#1", "live#1"},
      {"rtmp://h/app<playpath>a#b.flv", "rtmp://h/app<playpath>a#b.flv", "a#b.flv"},
      {"track #1.mp3", "track #1.mp3", "track #1.mp3"},  // a name, no address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlForName(c.url), c.bare);
    EXPECT_EQ(MakeSaveNameFromUrl(c.url), c.saveName);
    EXPECT_EQ(MakeSaveNameFromUrl(c.url), MakeSaveNameFromUrl(c.bare));
    EXPECT_EQ(MakeRadioNameFromUrl(c.url), MakeRadioNameFromUrl(c.bare));
    EXPECT_EQ(MakeFileNameFromUrlPath(c.url), MakeFileNameFromUrlPath(c.bare));
    EXPECT_EQ(MakeSiteSubFolder(c.url), MakeSiteSubFolder(c.bare));
    for (const std::string& name : {MakeSaveNameFromUrl(c.url), MakeRadioNameFromUrl(c.url),
                                    MakeFileNameFromUrlPath(c.url), MakeSiteSubFolder(c.url)})
      EXPECT_EQ(name.find("cret"), std::string::npos) << name;
  }
  // The folders of a fragment are no folders; an FTP folder's "#" is its own.
  EXPECT_EQ(MakeSiteSubFolder("http://h/dir/a#x/y.bin"), "h/dir/");
  EXPECT_EQ(MakeSiteSubFolder("http://me:se#cret@host/d/f"), "host/d/");
  EXPECT_EQ(MakeSiteSubFolder("ftp://h/a#b/c.bin"), "h/a#b/");
  // The stream kind reads the name's extension.
  EXPECT_EQ(GetUrlStreamKind("rtsp://h/clip.rm#x"), StreamKindValues::RealMedia);
  EXPECT_EQ(GetUrlStreamKind("rtsp://h/clip.mov#x"), StreamKindValues::QuickTime);
}

// An FTP address has no query, parameters or fragment: the driver asks for its path whole,
// every escape decoded but those of control bytes, so the name is that of the file it fetches
// (read as names are) and the site folder that of the folders it asks for. (A file listed and
// typed: EngineFtpListing.AFileListedOrTypedGetsOneName.)
TEST(LocalNameSave, FtpNamesAreTheFilesTheDriverFetches) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"ftp://h/d/caf%E9 %96 cr%E8me.bin", "caf\xC3\xA9 \xE2\x80\x93 cr\xC3\xA8me.bin"},
      {"ftp://h/d/a?x=1&y=2", "ax=1&y=2"},
      {"ftp://h/d/?x.bin", "x.bin"},
      {"ftp://h/d/a#b?c.bin", "a#bc.bin"},
      {"FTP://u:p@h/d/a?b.bin", "ab.bin"},
      // "%2F" is no separator: the "/" it stands for is left out as a name cannot hold it.
      {"ftp://h/d/a%2Fb.bin", "ab.bin"},
      {"ftp://h/d/a%2fb.bin", "ab.bin"},
      // Escapes of control bytes are never decoded (no command carries one): the file's name
      // holds them as written. C1 controls decoded are left out, as in a listed name.
      {"ftp://h/d/a%00b.bin", "a%00b.bin"},
      {"ftp://h/d/a%0Ab%7F.bin", "a%0Ab%7F.bin"},
      {"ftp://h/d/%81x%C2%85.bin", "x.bin"},
      {"ftp://h/d/x%2541.bin", "x%41.bin"},
      {"ftp://h/d/a+b%2B.bin", "a+b+.bin"},
      {"ftp://h/d/%2E%2E", "data"},
      {"ftp://h/d/%2E%2E%2Fx.bin", "x.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSaveNameFromUrl(c.url), c.name) << c.url;
  // The folders are those asked for: a "?" in a folder is "_", a "%2F" stays in its folder.
  EXPECT_EQ(MakeSiteSubFolder("ftp://h/x?y/a?b.bin"), "h/x_y/");
  EXPECT_EQ(MakeSiteSubFolder("ftp://h/x%3Fy/a.bin"), "h/x_y/");
  EXPECT_EQ(MakeSiteSubFolder("ftp://h/a%2Fb.bin"), "h/");
  // Other schemes keep their query, parameter and "&" cuts.
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/d/a?b.bin"), "a");
  EXPECT_EQ(MakeSaveNameFromUrl("mms://h/d/a;b.wmv"), "a");
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/d/caf%E9.bin"), "caf%E9.bin");
}

// A name read from an address declares no character set either: an escaped or raw byte that
// starts no UTF-8 character is its Windows-1252 character, and a long name is cut between
// characters.
TEST(LocalNameSave, NamesFromAddressesAreUtf8) {
  EXPECT_EQ(MakeSaveNameFromUrl("ftp://h/d/caf\xE9.mp3"), "caf\xC3\xA9.mp3");
  EXPECT_EQ(MakeRadioNameFromUrl("http://h/caf\xE9 \x96 live"), "caf\xC3\xA9 \xE2\x80\x93 live");
  EXPECT_EQ(MakeFileNameFromUrlPath("mms://h/caf\xE9.wmv"), "caf\xC3\xA9.wmv");
  EXPECT_EQ(MakeFileNameFromUrlPath("mms://h/Bj\xC3\xB6rk.wmv"), "Bj\xC3\xB6rk.wmv");
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/Bj%C3%B6rk.mp3"), "Bj%C3%B6rk.mp3");  // escapes kept
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/Bj\xC3\xB6rk.mp3"), "Bj\xC3\xB6rk.mp3");
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";  // 200 bytes
  const std::string name = MakeSaveNameFromUrl("http://h/x" + wide + ".mp3");
  EXPECT_EQ(name, "x" + wide.substr(0, 148) + ".mp3");
}

// True when s holds a control character: C0, DEL, or C1 written as UTF-8.
bool HasControlChar(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (sqtext::ControlCharLen(s, i) > 0) return true;
  return false;
}

TEST(NameText, ControlCharactersAndFittedLength) {
  const struct {
    std::string in, out;
  } controls[] = {
      {"a\x01" "b\x7F" "c", "abc"},
      {"a\xC2\x80" "b\xC2\x85" "c\xC2\x9F" "d", "abcd"},                  // C1 in UTF-8
      {"a\xC2\xA0" "b\xC3\x85" "c", "a\xC2\xA0" "b\xC3\x85" "c"},          // no-break space, Å
      {"\xE2\x80\x93\xC2", "\xE2\x80\x93\xC2"},                            // a last lead byte
      {"\x85\xC2", "\x85\xC2"},                                            // no character
  };
  for (const auto& c : controls) EXPECT_EQ(sqtext::WithoutControlChars(c.in), c.out) << c.in;
  // The five bytes Windows-1252 gives no character of their own go; the others are read.
  EXPECT_EQ(sqtext::UndeclaredToName("a\x81\x8D\x8F\x90\x9D" "b"), "ab");
  EXPECT_EQ(sqtext::UndeclaredToName("\x80\x96\x9F"), "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8");

  const std::string euros = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";  // 300 bytes
    return s;
  }();
  const struct {
    const char* what;
    std::string in;
    size_t size;
    std::string end;
  } fits[] = {
      {"short", "a.mp3", 5, ".mp3"},
      {"exactly the bound", std::string(sqtext::kMaxNameBytes, 'x'), sqtext::kMaxNameBytes, "x"},
      {"letters and an extension", std::string(300, 'a') + ".mp3", sqtext::kMaxNameBytes, "a.mp3"},
      {"a 16-byte extension", std::string(300, 'a') + "." + std::string(16, 'e'), sqtext::kMaxNameBytes,
       "a." + std::string(16, 'e')},
      {"a 17-byte extension is no extension", std::string(300, 'a') + "." + std::string(17, 'e'),
       sqtext::kMaxNameBytes, "a"},
      {"euros, cut between characters", euros + ".mp3", 3 * 75 + 4, "\xE2\x82\xAC.mp3"},
      {"no extension", euros, 3 * 77, "\xE2\x82\xAC"},
      {"a dot first", "." + euros, 1 + 3 * 76, "\xE2\x82\xAC"},
  };
  for (const auto& f : fits) {
    const std::string got = sqtext::FitFileName(f.in);
    EXPECT_EQ(got.size(), f.size) << f.what;
    EXPECT_TRUE(sqtext::IsValidUtf8(got)) << f.what;
    EXPECT_EQ(got.substr(got.size() - f.end.size()), f.end) << f.what;
    EXPECT_EQ(got, f.in.substr(0, got.size() - f.end.size()) + f.end) << f.what;
  }
}

// The five bytes Windows-1252 leaves without a character, and C1 controls written as UTF-8, leave
// no control character in a name made from an address: the save and station rules drop them,
// the stream rule makes them "_" as it does C0 bytes.
TEST(LocalNameControls, NoControlCharacterInANameFromAnAddress) {
  const struct {
    const char* url;
    const char* save;
    const char* radio;
    const char* path;
  } cases[] = {
      {"http://h/d/a\x81" "b.mp3", "ab.mp3", "ab.mp3", "a_b.mp3"},
      {"http://h/d/a\x8D\x8F\x90\x9D" "b.mp3", "ab.mp3", "ab.mp3", "a____b.mp3"},
      {"http://h/d/a\xC2\x85" "b.mp3", "ab.mp3", "ab.mp3", "a_b.mp3"},
      {"http://h/d/a\xC2\x80\xC2\x9F" "b.mp3", "ab.mp3", "ab.mp3", "a__b.mp3"},
      {"http://h/d/a\x01\x7F" "b.mp3", "ab.mp3", "ab.mp3", "a__b.mp3"},
      // Neighbours: Windows-1252 characters at 0x80-0x9F, no-break space, Latin-1 letters.
      {"http://h/d/\x80\x9F.mp3", "\xE2\x82\xAC\xC5\xB8.mp3", "\xE2\x82\xAC\xC5\xB8.mp3", "\xE2\x82\xAC\xC5\xB8.mp3"},
      {"http://h/d/a\xA0\xC2\xA0" "b.mp3", "a\xC2\xA0\xC2\xA0" "b.mp3", "a\xC2\xA0\xC2\xA0" "b.mp3",
       "a\xC2\xA0\xC2\xA0" "b.mp3"},
      {"ftp://h/d/\xC2\x85\xC3\x85.mp3", "\xC3\x85.mp3", "\xC3\x85.mp3", "_\xC3\x85.mp3"},
      // A control character before a dot never leaves the name hidden.
      {"http://h/d/\x81.x.mp3", "x.mp3", "x.mp3", "_.x.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSaveNameFromUrl(c.url), c.save) << c.url;
    EXPECT_EQ(MakeRadioNameFromUrl(c.url), c.radio) << c.url;
    EXPECT_EQ(MakeFileNameFromUrlPath(c.url), c.path) << c.url;
  }
  EXPECT_FALSE(HasControlChar(MakeSaveNameFromUrl("rtmp://h/app<playpath>mp4:a\x9D" "b <swfUrl>x")));
  EXPECT_EQ(MakeFileNameFromUrlPath("rtmp://h/app<playpath>mp4:a\x9D" "b"), "mp4:a_b");
}

// Every name made from an address fits a file name once a number and the longest temporary
// suffix are added: at most kMaxNameBytes, cut between characters, a short extension kept, and
// such a file can be created.
TEST(LocalNameLength, EveryNameFromAnAddressFitsAFileName) {
  std::string utf8_2, utf8_3, utf8_4;
  for (int i = 0; i < 150; ++i) utf8_2 += "\xC3\xA9";
  for (int i = 0; i < 100; ++i) utf8_3 += "\xE2\x82\xAC";
  for (int i = 0; i < 75; ++i) utf8_4 += "\xF0\x9F\x8E\xB5";
  const struct {
    const char* what;
    std::string segment;
    std::string ext;  // the extension every rule keeps ("" when none need be)
  } cases[] = {
      {"300 letters", std::string(300, 'a'), ""},
      {"200 Latin-1 bytes", std::string(200, '\xE9'), ""},
      {"200 Latin-1 bytes and an extension", std::string(200, '\xE9') + ".mp3", ".mp3"},
      {"two-byte characters", utf8_2 + ".ogg", ".ogg"},
      {"three-byte characters", utf8_3, ""},
      {"four-byte characters", utf8_4 + ".flv", ".flv"},
      {"a long extension", "a." + std::string(300, 'e'), ""},
      {"a long Latin-1 extension", "a." + std::string(200, '\xE8'), ""},
      {"a 16-byte extension", std::string(300, 'b') + "." + std::string(16, 'x'), "." + std::string(16, 'x')},
  };
  const std::string folder = sqtest::MakeTempDir("names") + "/";
  for (const auto& c : cases) {
    for (const std::string& url : {"http://h/d/" + c.segment, "ftp://h/d/" + c.segment, "mms://h/d/" + c.segment}) {
      for (const std::string& name :
           {MakeSaveNameFromUrl(url), MakeRadioNameFromUrl(url), MakeFileNameFromUrlPath(url)}) {
        SCOPED_TRACE(std::string(c.what) + " " + url.substr(0, 12));
        EXPECT_TRUE(sqtext::IsValidUtf8(name));
        EXPECT_LE(name.size(), sqtext::kMaxNameBytes);
        EXPECT_GT(name.size(), 100u);
        EXPECT_EQ(name.substr(name.size() - c.ext.size()), c.ext);
        // The number and the longest temporary suffix still fit.
        const std::string path = folder + name + "[1234567]" + ".hdr.tmp-abcdef";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path.size();
        if (fd >= 0) {
          ::close(fd);
          ::unlink(path.c_str());
        }
      }
    }
  }
  // The 150-byte cut of the save rule stays; a long extension is cut with the whole name.
  EXPECT_EQ(MakeSaveNameFromUrl("http://h/" + std::string(200, 'a') + ".mp3"), std::string(150, 'a') + ".mp3");
  const std::string longExt = MakeSaveNameFromUrl("http://h/a." + std::string(300, 'e'));
  EXPECT_EQ(longExt, ("a." + std::string(148, 'e') + "." + std::string(300, 'e')).substr(0, sqtext::kMaxNameBytes));
}

// A name given from outside (another program, a list, a typed name) keeps no control character
// and fits a file name.
TEST(LocalNameFilters, SafeBaseNamesHoldNoControlAndFit) {
  EXPECT_EQ(SafeBaseName("a\xC2\x85" "b\x01.mp3"), "ab.mp3");
  EXPECT_EQ(SafeBaseName("\xC2\x9F.x.mp3"), "x.mp3");
  EXPECT_EQ(SafeBaseName("\xC3\xA9t\xC3\xA9.mp3"), "\xC3\xA9t\xC3\xA9.mp3");
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";
  const std::string name = SafeBaseName("dir/" + wide + ".mp3");
  EXPECT_EQ(name.size(), sqtext::kMaxNameBytes - 1);  // cut between characters
  EXPECT_EQ(name, wide.substr(0, name.size() - 4) + ".mp3");
}

TEST(LocalNameUrlPath, LastSegmentWithFiveEscapes) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"ftp://h/d/a%20b.zip", "a b.zip"},
      {"ftp://h/d/", "data"},
      {"abc", "abc"},
      {"a%20b", "a%20b"},  // no "/": returned whole, not decoded
      {"", ""},
      {"http://h/a%3fb%26c%A9d", "a?b&c@d"},
      {"http://h/a%3Fb", "a%3Fb"},
      {"http://h/a%2fb", "a_b"},  // a decoded "/" never makes a path
      {"http://h/%2e%2e%2f..%2f..%2fx", "%2e%2e_.._.._x"},
      {"http://h/..", "data"},
      {"rtmp://h/app<playpath>mp4:dir/clip.mp4 <swfUrl>http://h/p.swf", "clip.mp4 "},
      {"rtmp://h/app<playpath>mp4:clip.mp4", "mp4:clip.mp4"},
      {"Rtmp://h/app<playpath>mp4:clip.mp4", "mp4:clip.mp4"},
      {"ftp://h/d/a<playpath>b;c.mp3", "a<playpath>b;c.mp3"},  // only RTMP has decorations
      {"http://h/d/a<playpath>dir/b.mp3", "b.mp3"},
      {"ftp://h/d/.38 x.mp3", "38 x.mp3"},
      {"ftp://h/d/..%2f.x.mp3", "_.x.mp3"},
      {"ftp://h/d/.mp3", "mp3"},
      {"ftp://h/d/...", "data"},
      {".hidden", "hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeFileNameFromUrlPath(c.url), c.name) << c.url;
    EXPECT_EQ(EscapeRtmpUrl(c.url), c.name);
    EXPECT_EQ(GetUrlFileName(c.url), c.name);
  }
}

TEST(LocalNameFilters, SafeFileNameAndSafeName) {
  EXPECT_EQ(MakeSafeFileName("-", "a/b\\c:d*e?f\"g<h>i|j"), "a-b-c-d-e-f-g-h-i-j");
  EXPECT_EQ(MakeSafeFileName("", "a/b;c"), "ab;c");
  EXPECT_EQ(MakeSafeFileName("--", "::"), "----");
  EXPECT_EQ(MakeSafeName("a/b\\c:d*e\"f<g>h|i;j?k/l"), "abcdefghij");
  EXPECT_EQ(MakeSafeName("?x"), "");
  EXPECT_EQ(MakeSafeName("plain.mp3"), "plain.mp3");
}

}  // namespace
