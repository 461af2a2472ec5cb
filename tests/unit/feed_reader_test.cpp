/*
 * Tests an event-driven XML document and the podcast reader that turns a feed file, plus the
 * episodes already stored, into a list of new ones. Handlers are set on the document before a load
 * because they run during it, recording or freeing nodes as elements open and close. The reader
 * tests share a helper that loads a named fixture, and one of them passes the result of a first
 * read back in as the known items of the next. The last test flattens results to tab-separated
 * text and compares that with what a Python script prints for the same fixtures.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/podcast_feed.h"
#include "peer_server.h"
#include "platform/xml_document.h"
#include "reader_fixtures.h"
#include "test_env.h"

using readertest::FixturePath;
using readertest::WriteTemp;

namespace {

std::vector<std::string> Titles(const std::vector<TPodcastItemInfo>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.ItemTitle);
  return out;
}

// The items argument is the list of episodes already known; left empty, the whole feed counts as
// new. The "16" matters: another test shows that "17" makes the read refuse the same file.
PodcastFeedResult ReadFixture(const std::string& name, const std::vector<TPodcastItemInfo>& items = {}) {
  return ReadPodcastFeed("16", FixturePath(name), items);
}

TEST(FeedXmlDocument, EventsDepthTextAndAttributes) {
  XmlDocument doc;
  std::vector<std::string> seen;
  // Runs when an element opens. Its attributes are already countable here, but its text and
  // children have not been read yet.
  doc.OnNodeNew = [&](XmlDocument&, XmlNode& n) {
    seen.push_back("new " + n.Name() + "@" + std::to_string(n.Depth()) + " attrs=" +
                   std::to_string(n.AttributeCount()));
  };
  // Runs when an element closes, so children report before their parent: d, then c, then a. By now
  // the value is complete.
  doc.OnNodeLoaded = [&](XmlDocument&, XmlNode& n) {
    std::string line = "loaded " + n.Name() + "@" + std::to_string(n.Depth()) + " [" + n.Value() + "]";
    for (int i = 0; i < n.AttributeCount(); ++i) line += " " + n.AttributeName(i) + "=" + n.AttributeValue(i);
    seen.push_back(line);
  };
  ASSERT_TRUE(doc.LoadFromString(
      "<?xml version='1.0'?><a x='1&amp;2' y=\"&#x263A;\"><b>  one &lt;<![CDATA[<two>]]>  </b>"
      "<c><d/></c>tail</a>"));
  // The value of b joins plain text, an entity and a CDATA section, then loses its outer blanks: "
  // one &lt;" and "<two>" become "one <<two>". Attribute values are decoded too, so the character
  // reference arrives as the three UTF-8 bytes of U+263A.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "new a@0 attrs=2", "new b@1 attrs=0", "loaded b@1 [one <<two>]", "new c@1 attrs=0",
                      "new d@2 attrs=0", "loaded d@2 []", "loaded c@1 []",
                      "loaded a@0 [tail] x=1&2 y=\xE2\x98\xBA"}));
  ASSERT_NE(doc.Root(), nullptr);
  // Only direct children count: b and c, but not d, which sits under c. An index past the end
  // gives an empty name or a null node, so callers need no range check of their own for these two
  // calls.
  EXPECT_EQ(doc.Root()->NodeCount(), 2);
  EXPECT_EQ(doc.Root()->AttributeName(5), "");
  EXPECT_EQ(doc.Root()->Nodes(7), nullptr);
}

TEST(FeedXmlDocument, LoadedNodesCanBeFreedButOpenOnesCannot) {
  XmlDocument doc;
  int refused = 0;
  // Tries to free the parent while it is still open, which must be refused because the parser has
  // yet to add to it and close it.
  doc.OnNodeNew = [&](XmlDocument&, XmlNode& n) {
    if (n.Parent() != nullptr && !n.Parent()->Delete()) ++refused;
  };
  doc.OnNodeLoaded = [&](XmlDocument&, XmlNode& n) {
    // Depth 0 is the root, which is left out because it cannot be deleted. Freeing each closed
    // node at once keeps a long feed from piling up in memory.
    if (n.Depth() > 0) {
      EXPECT_TRUE(n.Delete());
    }
  };
  std::string many = "<r>";
  for (int i = 0; i < 1000; ++i) many += "<i><t>x</t></i>";
  many += "</r>";
  ASSERT_TRUE(doc.LoadFromString(many));
  // Each of the 1000 i elements tries to delete r, and each t inside them tries to delete its i,
  // giving 2000 refusals. The root ends with no children, as every closed child was freed.
  EXPECT_EQ(refused, 2000);
  EXPECT_EQ(doc.Root()->NodeCount(), 0);
  EXPECT_FALSE(doc.Root()->Delete());
}

// One document is used for all the loads, so this also shows that a failed load does not spoil the
// next one.
TEST(FeedXmlDocument, RefusesEntityDeclarationsAndReportsFaults) {
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFromFile(FixturePath("feed_entities.xml")));
  EXPECT_NE(doc.LastError().find("entity"), std::string::npos) << doc.LastError();
  EXPECT_FALSE(doc.LoadFromFile(FixturePath("feed_external.xml")));
  EXPECT_FALSE(doc.LoadFromFile(FixturePath("missing.xml")));
  EXPECT_FALSE(doc.LoadFromString("<a><b></a>"));
  EXPECT_NE(doc.LastError().find("line 1"), std::string::npos) << doc.LastError();
  EXPECT_FALSE(doc.LoadFromString("<?xml version='1.0' encoding='x-unknown'?><a/>"));
  // In windows-1252 the bytes 80 and E9 are the euro sign and e acute. The value comes back as
  // UTF-8, so two input bytes become three plus two.
  EXPECT_TRUE(doc.LoadFromString("<?xml version='1.0' encoding='windows-1252'?><a>\x80\xE9</a>"));
  EXPECT_EQ(doc.Root()->Value(), "\xE2\x82\xAC\xC3\xA9");
}

// With 200000 levels, a destructor that called itself once per level could run out of stack. The
// check that matters is that the test gets past the end of doc's scope without crashing.
TEST(FeedXmlDocument, DeepNestingIsFreedWithoutRecursion) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFromString(deep));  // cut off: the open chain is freed by the document
}

// An exception thrown in a handler does not leave the load call: it turns into a false result, and
// its message is found in the error text.
TEST(FeedXmlDocument, HandlerExceptionStopsTheLoad) {
  XmlDocument doc;
  doc.OnNodeLoaded = [](XmlDocument&, XmlNode& n) {
    if (n.Name() == "b") throw std::runtime_error("boom");
  };
  EXPECT_FALSE(doc.LoadFromString("<a><b/><c/></a>"));
  EXPECT_NE(doc.LastError().find("boom"), std::string::npos);
}

TEST(FeedReader, ChannelAndThreeEpisodesInOrder) {
  PodcastFeedResult r = ReadFixture("feed_basic.xml");
  EXPECT_TRUE(r.Read);
  EXPECT_TRUE(r.Complete);
  EXPECT_EQ(r.EpisodeTitle, "Harbour Talks");  // not the image's title
  EXPECT_EQ(r.Comment, "Weekly talks from the harbour.");
  ASSERT_EQ(r.NewPodcastItems.size(), 3u);
  const TPodcastItemInfo& e = r.NewPodcastItems[0];
  EXPECT_EQ(e.ItemState, 0);
  EXPECT_EQ(e.ItemTaskID, 0);
  EXPECT_EQ(e.ItemTaskIndex, 0);
  EXPECT_EQ(e.ItemTitle, "Episode 1");
  EXPECT_EQ(e.ItemLink, "http://pod.example/1");
  EXPECT_EQ(e.ItemDescription, "The first one.");
  EXPECT_EQ(e.EnclosureURL, "http://pod.example/ep1.mp3");
  EXPECT_EQ(e.EnclosureLength, "1001");
  EXPECT_EQ(e.PubDateText, "Tue, 05 Mar 2013 10:00:00 GMT");
  EXPECT_EQ(e.PubDate, "2013-03-05 10:00:00");
  EXPECT_EQ(r.NewPodcastItems[1].EnclosureURL, "http://pod.example/ep2.mp3");  // attributes in any order
  // The scheme is accepted in capitals and the address is stored as the feed wrote it.
  EXPECT_EQ(r.NewPodcastItems[2].EnclosureURL, "FTP://pod.example/ep3.mp3");
}

TEST(FeedReader, SecondReadAddsNothingAndDeletedEpisodesStayAway) {
  PodcastFeedResult first = ReadFixture("feed_basic.xml");
  std::vector<TPodcastItemInfo> items = first.NewPodcastItems;
  EXPECT_TRUE(ReadFixture("feed_basic.xml", items).NewPodcastItems.empty());

  // Matching ignores letter case.
  for (auto& e : items) {
    // The first eight characters are "Episode " with its blank, so "Episode 1" becomes "EPISODE 1"
    // and differs only in case.
    e.ItemTitle = "EPISODE " + e.ItemTitle.substr(8);
    e.EnclosureURL = "HTTP://POD.EXAMPLE/" + e.EnclosureURL.substr(e.EnclosureURL.rfind('/') + 1);
  }
  // The loop gave all the items an HTTP address, but the third episode is an ftp one. Its scheme
  // is put back so that again only the letter case differs.
  items[2].EnclosureURL = "ftp://pod.example/EP3.MP3";
  EXPECT_TRUE(ReadFixture("feed_basic.xml", items).NewPodcastItems.empty());

  // A deleted episode still counts as known.
  items[1].ItemState = 4;
  EXPECT_TRUE(ReadFixture("feed_basic.xml", items).NewPodcastItems.empty());
  // Once its record is gone from the list, nothing marks the episode as known and the next read
  // offers it again. Deleted episodes must therefore stay in the list with their state changed.
  items.erase(items.begin() + 1);
  PodcastFeedResult again = ReadFixture("feed_basic.xml", items);
  EXPECT_EQ(Titles(again.NewPodcastItems), (std::vector<std::string>{"Episode 2"}));
}

TEST(FeedReader, ItemsWithoutEnclosureLendNothing) {
  PodcastFeedResult r = ReadFixture("feed_no_enclosure.xml");
  ASSERT_EQ(r.NewPodcastItems.size(), 3u);
  EXPECT_EQ(r.NewPodcastItems[0].ItemTitle, "Has file");
  // The third item has only an enclosure: nothing of "No file" before it carries over.
  const TPodcastItemInfo& bare = r.NewPodcastItems[1];
  // Index 1 holds the feed's third item, because the second has no enclosure and is not stored.
  EXPECT_EQ(bare.EnclosureURL, "http://gaps.example/c.mp3");
  EXPECT_EQ(bare.ItemTitle, "");
  EXPECT_EQ(bare.ItemLink, "");
  EXPECT_EQ(bare.ItemDescription, "");
  EXPECT_EQ(bare.PubDateText, "");
  EXPECT_EQ(bare.EnclosureLength, "");
  // https is refused; two enclosures give the last address and length.
  const TPodcastItemInfo& two = r.NewPodcastItems[2];
  EXPECT_EQ(two.ItemTitle, "Two files");
  EXPECT_EQ(two.EnclosureURL, "http://gaps.example/e2.mp3");
  EXPECT_EQ(two.EnclosureLength, "52");
  EXPECT_EQ(two.ItemLink, "");
  // The last item repeats the first one in other letter case; the image after it does not
  // rename it into something new.
}

TEST(FeedReader, OddDates) {
  PodcastFeedResult r = ReadFixture("feed_dates.xml");
  EXPECT_EQ(r.EpisodeTitle, "Odd & dated");
  EXPECT_EQ(r.Comment, "Caf\xC3\xA9 & more");
  // Titles and dates are compared as one list, so a dropped or reordered item fails as well. An
  // item whose date cannot be read is still stored, with an empty PubDate.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : r.NewPodcastItems) got.emplace_back(e.ItemTitle, e.PubDate);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Long month", "2013-03-05 10:00:00"},
                     {"No zone", "2013-03-05 "},
                     {"No weekday", ""},
                     {"Sept", ""},
                     {"Two blanks", ""},
                     {"Padded", "2022-12-31 23:59:59"},
                     {"Caf\xC3\xA9 cr\xC3\xA8me", "2013-05-01 07:00:00"},
                     {"No date", ""},
                 }));
  EXPECT_EQ(r.NewPodcastItems[5].PubDateText, "Sat, 31 Dec 2022 23:59:59 GMT");
}

TEST(FeedReader, PubDateNormalisation) {
  // The time is kept only when a blank and more text follow it: "10:00:00" at the very end leaves
  // "2013-03-05 " with its trailing blank, while "1 x" gives "1" unchecked. Month names match in
  // short or full form in any letter case, but "Sept" does not, and a second blank after the
  // weekday empties the result.
  const std::pair<const char*, const char*> cases[] = {
      {"Tue, 05 Mar 2013 10:00:00 GMT", "2013-03-05 10:00:00"},
      {"Tue, 5 March 2013 10:00:00 +0000", "2013-03-05 10:00:00"},
      {"Tue, 05 Mar 2013 10:00:00", "2013-03-05 "},
      {"05 Mar 2013 10:00:00 GMT", ""},
      {"Tue, 05 Sept 2013 10:00:00 GMT", ""},
      {"Tue,  05 Mar 2013 10:00:00 GMT", ""},
      {"Tue, 05 mAY 2013 1 x", "2013-05-05 1"},
      {"Tue,", ""},
      {"Tue", ""},
      {"", ""},
      {"  Tue, 05 Dec 2013 10:00:00 GMT  ", "2013-12-05 10:00:00"},
      {"Tue, 05 Dec", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePubDate(in), out) << in;
}

TEST(FeedReader, FlatFeedGivesNoEpisodes) {
  PodcastFeedResult r = ReadFixture("feed_flat.xml");
  EXPECT_TRUE(r.NewPodcastItems.empty());
  EXPECT_EQ(r.EpisodeTitle, "Flat two");  // item titles at depth 2 overwrite one another
}

TEST(FeedReader, CutFileKeepsWhatWasComplete) {
  // Read tells that the file was opened and tried, Complete that it parsed to its end. A cut file
  // sets only the first, and episodes closed before the cut are kept.
  PodcastFeedResult r = ReadFixture("feed_truncated.xml");
  EXPECT_TRUE(r.Read);
  EXPECT_FALSE(r.Complete);
  EXPECT_FALSE(r.ParseError.empty());
  EXPECT_EQ(Titles(r.NewPodcastItems), (std::vector<std::string>{"One", "Two", "Three", "Four"}));
}

TEST(FeedReader, EntryConditionsAndHostileFiles) {
  EXPECT_FALSE(ReadPodcastFeed("17", FixturePath("feed_basic.xml"), {}).Read);
  EXPECT_FALSE(ReadPodcastFeed("16", FixturePath("missing.xml"), {}).Read);

  PodcastFeedResult bomb = ReadFixture("feed_entities.xml");
  EXPECT_TRUE(bomb.Read);
  EXPECT_FALSE(bomb.Complete);
  EXPECT_TRUE(bomb.NewPodcastItems.empty());
  // The title is optional, so a channel title that was never reached can be told apart from an
  // empty one.
  EXPECT_FALSE(bomb.EpisodeTitle.has_value());

  PodcastFeedResult ext = ReadFixture("feed_external.xml");
  EXPECT_TRUE(ext.NewPodcastItems.empty());
  EXPECT_FALSE(ext.EpisodeTitle.has_value());

  // The length of 9 is given explicitly because the text starts with a zero byte; without it the
  // string would be empty.
  PodcastFeedResult junk = ReadPodcastFeed("16", WriteTemp("j.xml", std::string("\x00\x01garbage", 9)), {});
  EXPECT_TRUE(junk.Read);
  EXPECT_FALSE(junk.Complete);
  EXPECT_TRUE(junk.NewPodcastItems.empty());
}

TEST(FeedReader, ManyItemsStayInOrder) {
  std::string feed = "<rss><channel><title>Many</title>";
  for (int i = 0; i < 5000; ++i) {
    feed += "<item><title>T" + std::to_string(i) + "</title><enclosure url=\"http://m/" + std::to_string(i) +
            ".mp3\"/></item>";
  }
  feed += "</channel></rss>";
  PodcastFeedResult r = ReadPodcastFeed("16", WriteTemp("many.xml", feed), {});
  ASSERT_EQ(r.NewPodcastItems.size(), 5000u);
  EXPECT_EQ(r.NewPodcastItems[4999].ItemTitle, "T4999");
}

// feedparser reads the same fixture feeds independently: channel texts and stored items agree.
std::string OurSummary(const PodcastFeedResult& r) {
  // A missing title or comment is written as an empty field, so it compares equal to an empty one.
  // Dates go in as the feed's own text, not in normalised form.
  std::string out = "channel\t" + r.EpisodeTitle.value_or("") + "\t" + r.Comment.value_or("") + "\n";
  for (const auto& e : r.NewPodcastItems) {
    out += "item\t" + e.ItemTitle + "\t" + e.ItemLink + "\t" + e.EnclosureURL + "\t" + e.EnclosureLength + "\t" +
           e.PubDateText + "\n";
  }
  return out;
}

// Returns all of the command's standard output and puts the raw wait status in status, to be read
// with WIFEXITED and WEXITSTATUS. If the pipe cannot be opened, status is -1 and the output empty.
std::string RunCommand(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after reading to the end of the output; closing the pipe earlier could kill a
  // child that is still writing and spoil its status.
  status = pclose(p);
  return out;
}

TEST(FeedCrossCheck, FeedparserAgreesOnItemsAndEnclosures) {
  const std::string python = "/usr/bin/python3";
  int status = 0;
  // Only the exit status of this trial import counts. Without the module the test is skipped on a
  // developer's machine but fails in CI, where a silent skip would hide the lost check.
  RunCommand(python + " -c 'import feedparser' 2>/dev/null", status);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    if (sqtest::InCi()) FAIL() << "python3-feedparser missing in CI";
    GTEST_SKIP() << "python3-feedparser missing";
  }
  for (const char* name : {"feed_basic.xml", "feed_no_enclosure.xml", "feed_dates.xml", "feed_latin1.xml"}) {
    std::string theirs = RunCommand(python + " " + SQ_TEST_SUPPORT_DIR + "/feed_summary.py '" +
                                        FixturePath(name) + "'",
                                    status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(OurSummary(ReadFixture(name)), theirs) << name;
  }
}

}  // namespace
