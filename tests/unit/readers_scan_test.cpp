/*
 * Runs ScanMetafileLines over playlist and page files and compares the list of addresses it
 * returns, in order, with the expected one. A table of cases pairs a stored file with the file
 * name, content type and source addresses of a download, since these choose the rules by which the
 * lines are read. The Scan helper turns a case into the scanner's input and checks that the file
 * was loaded. Further tests use short written files for repeats, empty or unclosed addresses and a
 * missing file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/metafile_scan.h"
#include "reader_fixtures.h"

using readertest::FixturePath;
using readertest::WriteTemp;
using Strings = std::vector<std::string>;

namespace {

// The file name is kept apart from the fixture, so one stored file can be scanned under several
// extensions: refs.asx is read once as list.asx and once as page.ASP, with different results for
// its relative refs. The label appears in failure messages.
struct ScanCase {
  const char* label;
  const char* fixture;
  const char* fileName;
  const char* contentType;
  const char* sourceUrl;
  const char* redirectUrl;
  Strings expected;
};

// The path is a parameter of its own and the case's fixture field is not read here, which lets the
// tests with written files leave that field empty. The load check does not stop the test, so after
// a failed load the list is still returned and compared.
Strings Scan(const std::string& path, const ScanCase& c) {
  MetafileScanInput in;
  in.LocalPath = path;
  in.SourceURL = c.sourceUrl;
  in.RedirectURL = c.redirectUrl;
  in.FileName = c.fileName;
  in.ContentType = c.contentType;
  MetafileScanResult r = ScanMetafileLines(in);
  EXPECT_TRUE(r.Loaded) << c.label;
  return r.FoundUrlList;
}

TEST(ReadersScan, EachGroupByExtensionAndContentType) {
  const ScanCase cases[] = {
      {"asx: relative refs join the source up to its last slash; a repeat ends the scan",
       "refs.asx", "list.asx", "video/x-ms-asf", "http://server:8080/list/x.asx", "",
       {"mms://media.example/live1.wma", "mms://media.example/live2.wma", "http://media.example/live3.wma",
        "rtsp://media.example/live4.rm", "http://server:8080/list/clip.wma",
        "http://server:8080/list//top/clip2.wma", "http://media.example/more1.asx",
        "http://media.example/more2.asx", "http://media.example/more3.asx",
        "http://media.example/never.asx"}},
      {"asp: quoted refs as they stand", "refs.asx", "page.ASP", "text/html", "http://server/list/p.asp", "",
       {"mms://media.example/live1.wma", "mms://media.example/live2.wma", "http://media.example/live3.wma",
        "rtsp://media.example/live4.rm", "clip.wma", "/top/clip2.wma", "http://media.example/more1.asx",
        "http://media.example/more2.asx", "http://media.example/more3.asx",
        "http://media.example/never.asx"}},
      {"wmx: plain lines, REF1 lines and joined relative refs", "references.txt", "x.wmx", "", "http://ref.example/d/x.wmx", "",
       {"http://ref.example/r1.asf", "http://ref.example/d/relative.wmv", "mms://ref.example/plain"}},
      {"other type: REF1 and ref href lines, plain addresses for a listed content type",
       "references.txt", "x.txt", "video/x-ms-asf; charset=x", "http://ref.example/d/x.txt", "",
       {"http://ref.example/r1.asf", "relative.wmv", "mms://ref.example/plain"}},
      {"other type: no plain addresses for an unlisted content type", "references.txt", "x", "text/plain",
       "http://ref.example/d/x", "", {"http://ref.example/r1.asf", "relative.wmv"}},
      {"ram: whole lines and addresses inside lines", "show.ram", "show.ram", "audio/x-pn-realaudio",
       "http://real.example/show.ram", "",
       {"rtsp://real.example/show.rm", "http://real.example/show-backup.rm", "PNM://real.example/old.ra",
        "ftp://real.example/pub/show.ra"}},
      {"rpm", "live.rpm", "live.rpm", "", "http://real.example/live.rpm", "",
       {"rtsp://real.example/live.rm?title=Live&author=x"}},
      {"smil: every source of a line, repeats skipped, unknown schemes joined", "show.smil", "show.smil", "",
       "http://real.example/shows/show.smil", "",
       {"rtsp://real.example/a.rm", "http://real.example/shows/b.rm", "http://real.example/shows/video/v.rm",
        "http://real.example/shows/pics/cover.jpg"}},
      {"realpix: names joined when the scheme is unknown", "slides.rp", "slides.rp", "",
       "http://rp.example/show/slides.rp", "",
       {"http://rp.example/show/pic1.jpg", "http://rp.example/pic2.jpg"}},
      {"pls that starts as one: read like m3u, quote cuts the address", "station.pls", "station.pls", "",
       "http://radio.example/station.pls", "",
       {"http://radio.example:8000/stream", "http://radio.example:8010/stream"}},
      {"pls by extension only: file lines after their '='", "odd_header.pls", "odd.pls", "",
       "http://radio.example/odd.pls", "", {"http://radio.example:8000/a", "mms://radio.example/b"}},
      {"m3u", "mixed.m3u", "mixed.m3u", "audio/x-mpegurl", "http://radio.example/mixed.m3u", "",
       {"http://radio.example/stream.mp3", "http://radio.example/quoted.mp3", "mms://radio.example/live",
        "RTSP://radio.example/clip.rm", "ftp://radio.example/pub/f.mp3 \"kept\""}},
      {"radio episode page: its metafile, then the general rules", "radio_episode.html", "Evening_Play",
       "text/html", "http://www.radio.example/iplayer/episode/b00x/Evening_Play", "",
       {"http://www.radio.example/radio/aod/play.ram", "mms://stream.example/extra.wma"}},
      {"radio console page reached by a redirect", "radio_episode.html", "console", "text/html",
       "http://short.example/x", "http://www.Radio.Example/iplayer/console/b00x",
       {"http://www.radio.example/radio/aod/play.ram", "mms://stream.example/extra.wma"}},
      {"radio player page: stream variables only", "radio_console.html", "bbc_7", "text/html",
       "http://www.radio.example/radio/player/bbc_7", "",
       {"http://www.radio.example/radio/aod/r7_0900.rpm", "http://www.radio.example/radio/aod/r7_1000.rpm"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scan(FixturePath(c.fixture), c), c.expected) << c.label;
  }
}

// These cases go to Scan with a path of their own, so label and fixture stay empty; the .asx and
// .smil names still select the rules.
TEST(ReadersScan, RepeatsAndEmptyAddresses) {
  ScanCase asx{"", "", "r.asx", "", "http://h/d/r.asx", "", {}};
  // The first address after two others ends the scan; an empty ref neither counts nor ends it.
  std::string text =
      "<REF HREF=\"mms://h/1\"/>\n<REF HREF=\"\"/>\n<REF HREF=\"\"/>\n<REF HREF=\"mms://h/2\"/>\n"
      "<REF HREF=\"mms://h/3\"/>\n<REF HREF=\"mms://h/1\"/>\n<REF HREF=\"mms://h/4\"/>\n";
  EXPECT_EQ(Scan(WriteTemp("r.asx", text), asx), (Strings{"mms://h/1", "mms://h/2", "mms://h/3"}));

  // A source without "/" leaves relative addresses as they are.
  ScanCase bare{"", "", "r.asx", "", "nohost", "", {}};
  // With no slash in nohost there is no folder part to put in front, and the source name itself
  // must not be glued to clip.wma.
  EXPECT_EQ(Scan(WriteTemp("r.asx", "<ref href=\"clip.wma\">\n"), bare), (Strings{"clip.wma"}));

  // Unclosed quotes and markers at the very end of a line give nothing.
  ScanCase smil{"", "", "s.smil", "", "http://h/s.smil", "", {}};
  EXPECT_EQ(Scan(WriteTemp("s.smil", "<audio src='a.rm\n<img src=\"\n<video src='\nsrc=\"x\"\n"), smil),
            (Strings{"http://h/x"}));
}

// Fills the input itself because Scan expects a successful load. The .asx name would select a
// group of rules, so the empty list comes from the absent file and not from an unknown type;
// Loaded is what tells this apart from a file without addresses.
TEST(ReadersScan, MissingFileGivesNothing) {
  MetafileScanInput in;
  in.LocalPath = FixturePath("missing.asx");
  in.FileName = "missing.asx";
  MetafileScanResult r = ScanMetafileLines(in);
  EXPECT_FALSE(r.Loaded);
  EXPECT_TRUE(r.FoundUrlList.empty());
}

}  // namespace
