/*
 * Checks the scan that takes a stream address and a title out of a fetched page, and the making of
 * sample links for a text file. Pages are written to fresh temporary folders, so the scan reads
 * real bytes with their line ends. Results come back three ways, as the returned address, the
 * title and a found flag, and the tests seed the last two to see whether they are written.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/stream_page_scan.h"
#include "test_env.h"

namespace {

std::string Page(const std::string& text) {
  std::string path = sqtest::MakeTempDir("page") + "/page.html";
  sqtest::WriteFile(path, text);
  return path;
}

TEST(UrlPageScan, FindsAddressAndTitleOnTheFirstTaggedLine) {
  std::string title = "old";
  bool found = false;
  std::string url = ScanStreamUrlPage(
      Page("<html>\n\n  {\"name\":\"My Song / Live\",\"streamUrl\":\"http://h/s.mp3\"}  \r\n"
           "{\"streamurl\":\"http://h/second.mp3\",\"name\":\"Second\"}\n"),
      title, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(url, "http://h/s.mp3");
  // The slash is dropped but the blanks around it stay, hence two spaces.
  EXPECT_EQ(title, "My Song  Live");
}

TEST(UrlPageScan, LineEndsAndMissingParts) {
  // A lone carriage return ends a line, so the name behind it is not used. A tag whose value is
  // never closed counts as found but gives no address. A doubly escaped quotation mark turns into
  // one blank, while * and ? vanish.
  const struct {
    const char* page;
    bool found;
    const char* url;
    const char* title;
  } cases[] = {
      {"x \"STREAMURL\":\"http://h/a.mp3\"", true, "http://h/a.mp3", ""},
      {"\"streamurl\":\"http://h/a.mp3\"\r\"name\":\"Next line\"", true, "http://h/a.mp3", ""},
      {"\"streamurl\":\"  http://h/a.mp3", true, "", ""},  // no closing quotation mark
      {"\"name\":\"a&amp;quot;b*c?d\" \"streamurl\":\"u\"", true, "u", "a bcd"},
      {"\"name\":\"A&AMP;QUOT;B\" \"streamurl\":\"u\"", true, "u", "A B"},
      {"no tag here\n\"stream\":\"x\"", false, "", "keep"},
      {"", false, "", "keep"},
  };
  for (const auto& c : cases) {
    std::string title = "keep";
    // Starts as the opposite of the expected value, so a scan that left the flag alone would fail.
    bool found = !c.found;
    std::string url = ScanStreamUrlPage(Page(c.page), title, found);
    SCOPED_TRACE(c.page);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(title, c.title);
  }
}

// A page as the site sends it: the tag sits in a line of a script block; the file and its
// text scan alike.
TEST(UrlPageScan, ASharingSitePage) {
  const std::string path = std::string(SQ_FIXTURE_DIR) + "/readers/sharing_page.html";
  std::string title;
  bool found = false;
  EXPECT_EQ(ScanStreamUrlPage(path, title, found), "http://media.example/stream/4471.mp3?k=a1");
  EXPECT_TRUE(found);
  EXPECT_EQ(title, "Evening Set  Harbour   Live");
  std::string textTitle;
  bool textFound = false;
  EXPECT_EQ(ScanStreamUrlText(sqtest::ReadFile(path), textTitle, textFound), "http://media.example/stream/4471.mp3?k=a1");
  EXPECT_TRUE(textFound);
  EXPECT_EQ(textTitle, title);
}

TEST(UrlPageScan, LongTitlesAreCutAndMissingFilesGiveNothing) {
  std::string title;
  bool found = false;
  std::string name(300, 'n');
  ScanStreamUrlPage(Page("\"streamurl\":\"u\" \"name\":\"" + name + "\""), title, found);
  EXPECT_EQ(title, std::string(250, 'n'));

  title = "keep";
  EXPECT_EQ(ScanStreamUrlPage(sqtest::MakeTempDir("none") + "/missing.html", title, found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(title, "keep");

  ClearUrlCache();  // nothing to clear; returns
}

TEST(UrlPageScan, SampleLinksOnlyForTextFilesAndASetHost) {
  std::string dir = sqtest::MakeTempDir("links");
  sqtest::WriteFile(dir + "/list.txt", "a\r\nb\t\n");
  // The explicit length keeps the zero byte and what follows it; a plain literal would stop at
  // "a".
  sqtest::WriteFile(dir + "/bin.dat", std::string("a\0b", 3));
  EXPECT_TRUE(GetSampleLinks(dir + "/list.txt").empty());  // no host set

  SampleLinksHost = "links.test";
  const std::vector<std::string> expected = {"http://links.test/1.flv", "http://links.test/2.flv",
                                             "http://links.test/3.flv"};
  EXPECT_EQ(GetSampleLinks(dir + "/list.txt"), expected);
  EXPECT_TRUE(GetSampleLinks(dir + "/bin.dat").empty());
  EXPECT_TRUE(GetSampleLinks(dir + "/missing.txt").empty());
  // The host is a global, so it is emptied again for whatever runs next in this process.
  SampleLinksHost.clear();
}

}  // namespace
