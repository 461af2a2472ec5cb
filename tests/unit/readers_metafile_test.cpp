/*
 * Runs the single-format metafile readers on small files and compares the addresses, names and
 * titles they return with exact expected values. Input comes from a stored fixture read in place
 * or from text written to a temporary folder; ReadVideoPage deletes the text pages it is given, so
 * stored pages reach it as copies. The video tests also depend on the global site hosts, which are
 * set before the tests run and which one test empties and puts back. The last test runs an
 * external XML parser over the XML fixtures themselves.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/metafile_readers.h"
#include "peer_server.h"
#include "reader_fixtures.h"
#include "test_env.h"

using readertest::CopyFixture;
using readertest::FixturePath;
using readertest::WriteTemp;
using Strings = std::vector<std::string>;

namespace {

// Tests for presence alone (F_OK), so a file that is there but unreadable still counts. The video
// tests use it to see whether ReadVideoPage deleted its input.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(ReadersAsx, EveryRefFormRelativeToHostRepeatsOnceAndOneFormPerLine) {
  FoundUrlsResult r = ReadAsxRefs(FixturePath("refs.asx"), "http://server:8080/list/x.asx");
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.FoundUrlList, (Strings{
                                "mms://media.example/live1.wma",
                                "mms://media.example/live2.wma",
                                "http://media.example/live3.wma",
                                "rtsp://media.example/live4.rm",
                                "http://server/clip.wma",        // the port is dropped, base is the host
                                "http://server/top/clip2.wma",
                                "http://media.example/more1.asx",
                                "http://media.example/more2.asx",
                                "http://media.example/more3.asx",
                                // ENTRYREF HREF= "..." is not a form; live1 again is not added;
                                // the line's third REF uses another form than its first
                                "mms://media.example/a.wma",
                                "mms://media.example/b.wma",
                                // empty and unclosed addresses give nothing
                            }));
}

// Ok and the list are separate answers: Ok says that the file was recognised as ASX, and an empty
// list alone does not mean failure.
TEST(ReadersAsx, FirstLineDecides) {
  FoundUrlsResult comment = ReadAsxRefs(FixturePath("comment_first.asx"), "http://h/x.asx");
  EXPECT_FALSE(comment.Ok);
  EXPECT_TRUE(comment.FoundUrlList.empty());

  // Empty lines before the first one are skipped; an ASX file without refs is still one.
  FoundUrlsResult bare = ReadAsxRefs(WriteTemp("b.asx", "\n\n  <Asx Version = 3>\n</asx>\n"), "http://h/");
  EXPECT_TRUE(bare.Ok);
  EXPECT_TRUE(bare.FoundUrlList.empty());
  // A blank between the bracket and the tag name is accepted, but the name must be followed by a
  // separator: the next case, where VERSION runs straight on from ASX, is refused.
  EXPECT_TRUE(ReadAsxRefs(WriteTemp("c.asx", "< ASX VERSION=\"3.0\">\n"), "http://h/").Ok);
  EXPECT_FALSE(ReadAsxRefs(WriteTemp("d.asx", "<ASXVERSION=\"3.0\">\n"), "http://h/").Ok);

  EXPECT_FALSE(ReadAsxRefs(FixturePath("missing.asx"), "http://h/").Ok);
  EXPECT_FALSE(ReadAsxRefs(WriteTemp("e.asx", ""), "http://h/").Ok);
}

// One line holds 250 distinct refs, numbered from 1. The first 199 are taken and the other 51
// dropped, then the following line adds its own ref, which makes 200. The limit therefore belongs
// to the line and not to the file.
TEST(ReadersAsx, AtMost199RefsPerLine) {
  std::string line;
  for (int i = 1; i <= 250; ++i) line += "<REF HREF=\"mms://h/" + std::to_string(i) + "\"/>";
  std::string next = "<REF HREF=\"mms://h/next-line\"/>";
  FoundUrlsResult r = ReadAsxRefs(WriteTemp("many.asx", "<ASX VERSION=\"3.0\">\n" + line + "\n" + next + "\n"),
                                  "http://h/");
  // This must be an ASSERT, because the next two checks index the list up to 199. Index 198 holds
  // ref 199, as the refs count from 1.
  ASSERT_EQ(r.FoundUrlList.size(), 200u);
  EXPECT_EQ(r.FoundUrlList[198], "mms://h/199");
  EXPECT_EQ(r.FoundUrlList[199], "mms://h/next-line");
}

// Address and name come back as one string with <NAME> between them, so whoever uses the list has
// to split it there.
TEST(ReadersStationList, EntriesWithNamesOnePerLineWithoutRepeats) {
  FoundUrlsResult r = ReadStationList(FixturePath("stations.json"));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.FoundUrlList, (Strings{
                                "http://audio.example/s1<NAME>Jazz",
                                "http://audio.example/s2<NAME>Blues",
                                // no name member: the name is read from the line's eighth character
                                "http://audio.example/s3<NAME>murl",
                                "http://audio.example/s4<NAME>Upper",
                            }));
  FoundUrlsResult missing = ReadStationList(FixturePath("missing.json"));
  EXPECT_FALSE(missing.Ok);
  EXPECT_TRUE(missing.FoundUrlList.empty());
}

// A first line that is itself an http address counts as a playlist, whatever the case of its
// scheme. Blanks around the [playlist] header and its letter case do not matter. A comment line is
// not skipped: it is the first non-empty line, and it decides against the file. Lines holding just
// a carriage return count as empty.
TEST(ReadersPls, FirstNonEmptyLineDecides) {
  struct Case {
    const char* text;
    bool pls;
  } cases[] = {
      {"\n  [Playlist]  \nFile1=http://a/\n", true},
      {"HTTP://radio.example/stream\n", true},
      {"#EXTM3U\nhttp://a/\n", false},
      {"; comment\n[playlist]\n", false},
      {"", false},
      {"\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlsFile(WriteTemp("p.pls", c.text)), c.pls) << c.text;
  }
  EXPECT_TRUE(IsPlsFile(FixturePath("station.pls")));
  EXPECT_FALSE(IsPlsFile(FixturePath("odd_header.pls")));
  EXPECT_FALSE(IsPlsFile(FixturePath("missing.pls")));
}

TEST(ReadersTextAnswer, AddressOfALineKeepsItsPathsCaseAndEndsAtMarkup) {
  struct Case {
    const char* line;
    const char* address;
  } cases[] = {
      {"File1=http://radio.example:8000/Live/Radio1.MP3", "http://radio.example:8000/Live/Radio1.MP3"},
      {"<p><a href=\"http://h/Link1.mp3\">link one</a></p>", "http://h/Link1.mp3"},
      {"<a href='http://h/A.mp3'>a</a>", "http://h/A.mp3"},
      {"<http://h/B.mp3>", "http://h/B.mp3"},
      {"  http://h/live more words", "http://h/live"},
      {"http://h/x\tnext", "http://h/x"},
      // The scheme in lower case, the rest as written.
      {"File1=HTTP://Radio.Example:8000/Live/Radio1.MP3", "http://Radio.Example:8000/Live/Radio1.MP3"},
      {"<P><A HREF=\"HTTP://H/Link1.MP3\">Link One</A></P>", "http://H/Link1.MP3"},
      {"Stream: HTTP://Host/Path?Id=Ab", "http://Host/Path?Id=Ab"},
      {"hTtP://h/a then http://h/b", "http://h/a"},
      {"https://h/secure.mp3", ""},
      {"ftp://h/a.mp3", ""},
      {"http:/h/a.mp3", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TextAnswerAddress(c.line), c.address) << c.line;
}

TEST(ReadersTextAnswer, AddressesInOrderUntilTheFirstRepeat) {
  const std::string page =
      "<html><body>\r\n<p>No address here</p>\r\n"
      "<p><a href=\"http://h/Link1.mp3\">link one</a></p>\r\n"
      "<p><a href=\"http://h/Link2.mp3\">link two</a></p>\n"
      "<p><a href=\"http://h/link1.mp3\">other case, other address</a></p>\r"
      "<p><a href=\"HTTP://h/Link1.mp3\">again, its scheme in capitals</a></p>\n"
      "<p><a href=\"http://h/After.mp3\">not read</a></p>\n";
  EXPECT_EQ(ReadTextAnswerAddresses(WriteTemp("answer.html", page)),
            (Strings{"http://h/Link1.mp3", "http://h/Link2.mp3", "http://h/link1.mp3"}));
  // A playlist goes through the same reader: the header, count, title and version lines hold no
  // address and are passed over without ending the read.
  EXPECT_EQ(ReadTextAnswerAddresses(WriteTemp("station.pls",
                                              "[playlist]\nNumberOfEntries=2\nFile1=http://h/Live/Radio1.MP3\n"
                                              "Title1=One\nFile2=http://h/Live/Radio2.MP3\nVersion=2\n")),
            (Strings{"http://h/Live/Radio1.MP3", "http://h/Live/Radio2.MP3"}));
  EXPECT_TRUE(ReadTextAnswerAddresses(WriteTemp("none.txt", "no address\n")).empty());
  EXPECT_TRUE(ReadTextAnswerAddresses(FixturePath("missing.txt")).empty());
}

TEST(ReadersShoutcast, AdministratorTitleLine) {
  EXPECT_TRUE(IsShoutcastAdminPage(FixturePath("shoutcast_admin.html")));
  EXPECT_FALSE(IsShoutcastAdminPage(FixturePath("plain_page.html")));
  EXPECT_FALSE(IsShoutcastAdminPage(FixturePath("missing.html")));
}

TEST(ReadersVideoPage, TitleMirrorsAndQualityChoice) {
  std::string page = CopyFixture("watch_page.html");
  VideoPageResult r = ReadVideoPage(page, "http://www.Video.Example/watch?v=abc");
  // The optional is asserted before it is dereferenced, and the mirror count before the entries
  // are indexed; a plain EXPECT would let the test run on into an invalid access.
  ASSERT_TRUE(r.PageTitle.has_value());
  EXPECT_EQ(*r.PageTitle, "My  Clip  part 12 live - Video");
  ASSERT_EQ(r.Mirrors.size(), 3u);  // the last entry has no address
  EXPECT_EQ(r.Mirrors[0].MirrorURL, "http://v1.video.example/videoplayback?id=1&&itag=45&signature=AAA");
  EXPECT_EQ(r.Mirrors[0].MirrorType, "type=video/webm; codecs=\"vp8.0\"");
  EXPECT_EQ(r.Mirrors[0].MirrorQuality, "quality=hd720");
  EXPECT_EQ(r.Mirrors[1].MirrorURL, "http://v2.video.example/videoplayback?id=2&&itag=22&signature=BBB");
  EXPECT_EQ(r.Mirrors[1].MirrorType, "type=video/mp4");
  EXPECT_EQ(r.Mirrors[2].MirrorQuality, "quality=medium");
  EXPECT_EQ(r.Address, r.Mirrors[1].MirrorURL);  // hd720 as mp4, not as webm
  EXPECT_FALSE(Exists(page));
}

// The address here uses the short-link host, which is matched as well as the main one. With no mp4
// among the two mirrors, the choice falls back to the first.
TEST(ReadersVideoPage, OnlyWebmTakesFirstAndTitleFromHeadline) {
  VideoPageResult r = ReadVideoPage(CopyFixture("watch_page_webm.html"), "http://vid.example/abc");
  ASSERT_TRUE(r.PageTitle.has_value());
  EXPECT_EQ(*r.PageTitle, "Only  webm  here");
  ASSERT_EQ(r.Mirrors.size(), 2u);
  EXPECT_EQ(r.Mirrors[0].MirrorURL, "http://w1.video.example/a?id=1&&&&&itag=45&signature=S1");
  EXPECT_EQ(r.Address, r.Mirrors[0].MirrorURL);
}

// The order of the two steps shows in the length. Removing the 40 asterisks first leaves 300
// letters, which are cut to 250; cutting first would leave 250 characters with 40 asterisks among
// them, and so just 210 letters.
TEST(ReadersVideoPage, LongTitleCutAfterRemovals) {
  std::string title(300, 'a');
  std::string text = "<title>" + std::string(40, '*') + title + "</title>\n";
  VideoPageResult r = ReadVideoPage(WriteTemp("w.html", text), "http://video.example/watch?v=1");
  ASSERT_TRUE(r.PageTitle.has_value());
  EXPECT_EQ(*r.PageTitle, std::string(250, 'a'));
  EXPECT_TRUE(r.Mirrors.empty());
  EXPECT_EQ(r.Address, "");
}

TEST(ReadersVideoPage, OtherSitesAndBinaryFiles) {
  // A text page from another site gives nothing but is still deleted.
  std::string other = CopyFixture("watch_page.html");
  VideoPageResult r = ReadVideoPage(other, "http://other.example/watch?v=abc");
  EXPECT_FALSE(r.PageTitle.has_value());
  EXPECT_TRUE(r.Mirrors.empty());
  EXPECT_FALSE(Exists(other));

  // A file that is no text stays, and nothing is read from it.
  std::string binary = WriteTemp("v.flv", std::string("FLV\x01\x05\x00\x00", 8) + "<title>x</title>");
  // The explicit length of 8 keeps the zero bytes in the file: five leading bytes, two written
  // zeros and the literal's own terminator. Without it the string would end at the first zero.
  r = ReadVideoPage(binary, "http://video.example/watch?v=1");
  EXPECT_FALSE(r.PageTitle.has_value());
  EXPECT_TRUE(Exists(binary));

  EXPECT_EQ(ReadVideoPage(FixturePath("missing.html"), "http://video.example/watch?v=1").Address, "");
}

// This page gives two mirrors when the hosts are set, so the empty result comes from the hosts
// alone. An empty string is contained in every host name, which makes a plain substring match the
// trap here.
TEST(ReadersVideoPage, UnsetSiteHostsMatchNothing) {
  readertest::ClearSites();
  VideoPageResult r = ReadVideoPage(CopyFixture("watch_page_webm.html"), "http://vid.example/abc");
  // The hosts are restored before the checks, because they are globals set once per program and
  // later tests in the same run need them.
  readertest::UseExampleSites();
  EXPECT_TRUE(r.Address.empty());
  EXPECT_TRUE(r.Mirrors.empty());
}

TEST(ReadersVideoPage, HostileMapStaysBounded) {
  // A map of many entries without addresses, an entry key that repeats inside values,
  // and a separator-only map: every loop ends and nothing is made up.
  std::string map;
  for (int i = 0; i < 500; ++i) map += "itag=" + std::to_string(i) + "\\u0026url=http://m/" + std::to_string(i) + ",";
  std::string text = "\"url_encoded_fmt_stream_map\": \"" + map + "\"\n";
  VideoPageResult r = ReadVideoPage(WriteTemp("m.html", text), "http://video.example/watch?v=1");
  // Of the 500 entries, 100 are kept. The entries have no signature, so the built address ends in
  // an empty signature= field.
  EXPECT_EQ(r.Mirrors.size(), 100u);
  EXPECT_EQ(r.Mirrors[0].MirrorURL, "http://m/0&itag=0&signature=");

  // The odd maps are, in order: separators alone, an equals sign without key or value, the map's
  // key with no value after it, and an unclosed value ending in a percent sign with no digits.
  for (const char* odd : {"\"url_encoded_fmt_stream_map\": \",,,,\"\n", "\"url_encoded_fmt_stream_map\": \"=\"\n",
                          "url_encoded_fmt_stream_map\n", "\"url_encoded_fmt_stream_map\": \"%\n"}) {
    VideoPageResult o = ReadVideoPage(WriteTemp("o.html", odd), "http://video.example/watch?v=1");
    EXPECT_TRUE(o.Mirrors.empty()) << odd;
  }
}

// xmllint keeps the fixtures honest: the well-formed ones parse, the cut one does not.
TEST(ReadersFixtures, WellFormedWhereTheyShouldBe) {
  SQ_REQUIRE_PEER(xmllint, "xmllint");
  auto lint = [&](const std::string& name) {
    // --nonet keeps the parser from fetching anything over the network, and --noout from printing
    // the document. Parse messages are discarded because the truncated file is expected to cause
    // them.
    std::string cmd = xmllint + " --noout --nonet '" + FixturePath(name) + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status and not the exit code, so a normal exit has to be
    // established before the code is read.
    return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  };
  for (const char* name : {"feed_basic.xml", "feed_no_enclosure.xml", "feed_dates.xml", "feed_latin1.xml",
                           "feed_flat.xml", "show.smil"}) {
    EXPECT_TRUE(lint(name)) << name;
  }
  // Guards against a check that accepts everything, while the loop above guards against one that
  // rejects everything, such as a command that cannot start.
  EXPECT_FALSE(lint("feed_truncated.xml"));
}

}  // namespace
