/*
 * Checks the station table: lookups by id and address, the giving of ids, the adding of child
 * stations, and the addresses a station's date rule yields. The table is shared state, so the
 * fixture empties it before and after each test, yet the highest id survives that, and expected
 * new ids are therefore worked out from MaxLiveBroadcastId(). Entry numbers start at 1 and 0 means
 * none. Tests append rows, then change them in place through the pointer LiveBroadcast returns. A
 * fake tree records where the node of a new station is put.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stations/station_table.h"

namespace {

// A station tree held as a list of nodes in tree order.
class FakeStationTree : public LiveBroadcastTree {
 public:
  struct Item {
    int parent;  // index of the parent item, -1 at the root
    TLiveBroadcastNodeData data;
    bool expanded = false;
  };
  std::vector<Item> items;

  // Returns the 0-based index of the new item, which later calls take as their parent argument; -1
  // makes a root item.
  int Add(int parent, int32_t entryNo, uint8_t fav = 0) {
    items.push_back({parent, {entryNo, fav}});
    return static_cast<int>(items.size()) - 1;
  }
  std::vector<Node> NodesInTreeOrder() const override {
    std::vector<Node> out;
    Walk(-1, out);
    return out;
  }
  TLiveBroadcastNodeData GetNodeData(Node node) const override { return items[Index(node)].data; }
  Node AddChildNode(Node parent, const TLiveBroadcastNodeData& data) override {
    Add(parent ? Index(parent) : -1, data.EntryNo, data.FavCopy);
    return ToNode(static_cast<int>(items.size()) - 1);
  }
  void ExpandNode(Node node) override { items[Index(node)].expanded = true; }

 private:
  // Handles are the index plus one, so item 0 gets a non-null handle and null stays free to mean
  // "no parent" in AddChildNode.
  static Node ToNode(int i) { return reinterpret_cast<Node>(static_cast<intptr_t>(i + 1)); }
  static int Index(Node n) { return static_cast<int>(reinterpret_cast<intptr_t>(n)) - 1; }
  // Scans the whole list for children of one parent and descends into a child before looking for
  // its next sibling. With roots 0 and 1, item 2 under 0 and item 3 under 1, the order is 0, 2, 1,
  // 3.
  void Walk(int parent, std::vector<Node>& out) const {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].parent != parent) continue;
      out.push_back(ToNode(static_cast<int>(i)));
      Walk(static_cast<int>(i), out);
    }
  }
};

class StationTable : public ::testing::Test {
 protected:
  void SetUp() override { ResizeLiveBroadcasts(0); }
  void TearDown() override { ResizeLiveBroadcasts(0); }

  // Returns the entry number of the new row. The id is not checked for uniqueness, which lets a
  // test hold a deleted and a live row with the same id.
  static int32_t Add(uint8_t kind, int32_t id, int32_t parent, const std::string& url = "",
                     uint8_t state = 0) {
    TLiveBroadcaseInfo e;
    e.LBKind = kind;
    e.LBID = id;
    e.LBParentID = parent;
    e.LBName = url.empty() ? "group" : url;
    e.LBURL = url;
    e.LBState = state;
    return AppendLiveBroadcast(e);
  }
};

TEST_F(StationTable, LookupsSkipDeletedEntries) {
  EXPECT_EQ(LiveBroadcaseQuan(), 0);
  EXPECT_EQ(FindLiveBroadcastIndex(1), 0);
  EXPECT_EQ(FindLiveBroadcastByURL("http://a/", 0), 0);
  EXPECT_EQ(LiveBroadcast(1), nullptr);

  Add(0, 1, 0);
  Add(1, 5, 1, "http://a/", 3);  // deleted
  Add(1, 5, 1, "http://a/");
  Add(1, 6, 2, "http://a/");
  // Entry 2 has id 5 as well, but its state 3 makes the search pass over it to entry 3.
  EXPECT_EQ(FindLiveBroadcastIndex(5), 3);
  EXPECT_EQ(FindLiveBroadcastIndex(6), 4);
  EXPECT_EQ(FindLiveBroadcastIndex(7), 0);
  EXPECT_EQ(FindLiveBroadcastByURL("http://a/", 1), 3);
  EXPECT_EQ(FindLiveBroadcastByURL("http://a/", 2), 4);
  EXPECT_EQ(FindLiveBroadcastByURL("HTTP://a/", 1), 0);  // exact text
  EXPECT_EQ(FindLiveBroadcastByURL("http://a/", 3), 0);
  EXPECT_EQ(LiveBroadcast(0), nullptr);
  EXPECT_EQ(LiveBroadcast(5), nullptr);
  ASSERT_NE(LiveBroadcast(4), nullptr);
  EXPECT_EQ(LiveBroadcast(4)->LBID, 6);
}

TEST_F(StationTable, IdsAreNeverGivenTwice) {
  Add(0, 1, 0);
  // Earlier tests in the same process may have raised the highest id, so a fixed number might not
  // be the new maximum; 100 above the current one is.
  const int32_t topId = MaxLiveBroadcastId() + 100;
  int32_t top = Add(1, topId, 1, "http://top/");
  EXPECT_EQ(MaxLiveBroadcastId(), topId);
  // Deleting the entry with the highest id keeps its id taken.
  LiveBroadcast(top)->LBState = 3;
  EXPECT_EQ(MaxLiveBroadcastId(), topId);
  int32_t child = AddLiveBroadcastChild("http://new/", 1, nullptr);
  ASSERT_GT(child, 0);
  EXPECT_EQ(LiveBroadcast(child)->LBID, topId + 1);

  // Ids of entries dropped or rewritten by a reset of the table stay taken as well.
  ResizeLiveBroadcasts(2);
  LiveBroadcast(1)->LBID = 1;
  LiveBroadcast(2)->LBID = 2;
  // The rows now hold ids 1 and 2 only, so this value can come only from a maximum kept apart from
  // them.
  EXPECT_EQ(MaxLiveBroadcastId(), topId + 1);
}

TEST_F(StationTable, AddChildCopiesTheParentAndRefusesDuplicates) {
  Add(0, 1, 0);
  int32_t station = Add(1, 4, 1, "http://list/");
  LiveBroadcast(station)->LBSaveFolder = "/music/radio/";
  LiveBroadcast(station)->LBPimsQuan = 0;
  // The child must still come out as kind 1, so the kind is the one setting here that may not be
  // taken from the parent's row.
  LiveBroadcast(station)->LBKind = 0;  // the engine turned it into a group
  int before = NewLiveBroadcaseQuan.load();
  const int32_t nextId = MaxLiveBroadcastId() + 1;

  int32_t n = AddLiveBroadcastChild("http://s1/", station, nullptr);
  ASSERT_EQ(n, 3);
  const TLiveBroadcaseInfo& e = *LiveBroadcast(n);
  EXPECT_EQ(e.LBKind, 1);
  EXPECT_EQ(e.LBParentID, 4);
  EXPECT_EQ(e.LBID, nextId);
  EXPECT_EQ(e.LBName, "http://s1/");
  EXPECT_EQ(e.LBURL, "http://s1/");
  EXPECT_EQ(e.LBSaveFolder, "/music/radio/");
  EXPECT_EQ(e.LBPimsQuan, 1);
  EXPECT_EQ(e.LBState, 0);
  EXPECT_EQ(e.LBRuleOn, 0);
  EXPECT_EQ(NewLiveBroadcaseQuan.load(), before + 1);

  // The count is copied when it is positive: 3 stays 3, while the parent's 0 above became 1 in the
  // child.
  LiveBroadcast(station)->LBPimsQuan = 3;
  int32_t m = AddLiveBroadcastChild("http://s2/", station, nullptr);
  EXPECT_EQ(LiveBroadcast(m)->LBPimsQuan, 3);

  // Refusals return 0: the same address under the same parent, an empty address, and parent
  // entries 0, -1 and 99. Neither the row count nor the counter of new stations may move.
  EXPECT_EQ(AddLiveBroadcastChild("http://s1/", station, nullptr), 0);
  EXPECT_EQ(AddLiveBroadcastChild("", station, nullptr), 0);
  EXPECT_EQ(AddLiveBroadcastChild("http://s3/", 0, nullptr), 0);
  EXPECT_EQ(AddLiveBroadcastChild("http://s3/", -1, nullptr), 0);
  EXPECT_EQ(AddLiveBroadcastChild("http://s3/", 99, nullptr), 0);
  EXPECT_EQ(LiveBroadcaseQuan(), 4);
  EXPECT_EQ(NewLiveBroadcaseQuan.load(), before + 2);

  // The same address under another parent is a new station.
  EXPECT_GT(AddLiveBroadcastChild("http://s1/", 1, nullptr), 0);
}

TEST_F(StationTable, AddChildShowsTheNodeUnderItsParentsFirstRealNode) {
  Add(0, 1, 0);                                // entry 1: group
  Add(0, 2, 0);                                // entry 2: favourites
  int32_t station = Add(1, 7, 1, "http://x/");  // entry 3
  FakeStationTree tree;
  int fav = tree.Add(-1, 2);
  int grp = tree.Add(-1, 1);
  tree.Add(fav, station, 1);  // favourite copy comes first in tree order
  // Items 2 and 3 both show entry 3. The child has to hang under item 3, whose FavCopy is 0,
  // although the walk meets the copy first.
  int real = tree.Add(grp, station);

  int32_t n = AddLiveBroadcastChild("http://child/", station, &tree);
  ASSERT_GT(n, 0);
  ASSERT_EQ(tree.items.size(), 5u);
  EXPECT_EQ(tree.items[4].parent, real);
  EXPECT_EQ(tree.items[4].data.EntryNo, n);
  EXPECT_EQ(tree.items[4].data.FavCopy, 0);
  EXPECT_TRUE(tree.items[real].expanded);

  // A parent without a node in the tree: no node is added.
  int32_t other = Add(1, 20, 1, "http://y/");
  EXPECT_GT(AddLiveBroadcastChild("http://child2/", other, &tree), 0);
  EXPECT_EQ(tree.items.size(), 5u);
}

// A part is a kind, a length and a separator. Kinds 0, 1 and 2 repeat Y, M and D; kinds 3 and 9
// give no letters whatever their length. Thus {9, 2, "a"}, {2, 1, "/"}, {0, 2, ":"} becomes "a" +
// "D/" + "YY:".
TEST_F(StationTable, RuleDatePattern) {
  const struct {
    uint8_t k1, l1;
    const char* s1;
    uint8_t k2, l2;
    const char* s2;
    uint8_t k3, l3;
    const char* s3;
    const char* pattern;
  } cases[] = {
      {0, 4, "", 1, 2, "", 2, 2, "", "YYYYMMDD"},
      {0, 4, "-", 1, 2, "-", 2, 2, "", "YYYY-MM-DD"},
      {3, 4, "_", 1, 2, "", 2, 0, "x", "_MMx"},  // "[Empty]" still adds its separator
      {9, 2, "a", 2, 1, "/", 0, 2, ":", "aD/YY:"},
  };
  for (const auto& c : cases) {
    std::string p = "old";
    BuildRuleDatePattern(c.k1, c.l1, c.s1, c.k2, c.l2, c.s2, c.k3, c.l3, c.s3, p);
    EXPECT_EQ(p, c.pattern);
  }
}

// 5 March 2024 is a Tuesday, and its one-digit day and month tell padded forms from bare ones: "M"
// gives 3, "mm" gives 03. Letters count in either case, an odd run such as "YYY" gives the full
// year, and the slashes of "D/M/Y" come out as dashes.
TEST_F(StationTable, RuleDateFormatting) {
  const struct {
    const char* pattern;
    const char* out;
  } cases[] = {
      {"YYYYMMDD", "20240305"},   {"yyyy-mm-dd", "2024-03-05"}, {"YY", "24"},
      {"Y", "24"},                {"YYY", "2024"},              {"M", "3"},
      {"MMM", "Mar"},             {"MMMMM", "March"},           {"D", "5"},
      {"DDD", "Tue"},             {"DDDD", "Tuesday"},          {"DDDDD", "2024-03-05"},
      {"DDDDDD", "Tuesday, March 5, 2024"},
      {"D/M/Y", "5-3-24"},        {"a:b", "a:b"},               {"show_", "show_"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRuleDate(c.pattern, 2024, 3, 5), c.out) << c.pattern;
}

TEST_F(StationTable, BuildRuleUrlWithDayOffset) {
  Add(0, 1, 0);
  int32_t s = Add(1, 3, 1, "http://base/");
  TLiveBroadcaseInfo& e = *LiveBroadcast(s);
  e.LBRulePrefix = "show_";
  e.LBRuleSuffix = ".mp3";
  e.LBRulePart1 = {0, 4, "-"};
  e.LBRulePart2 = {1, 2, "-"};
  e.LBRulePart3 = {2, 2, ""};

  std::string url = "unchanged";
  BuildRuleURLForDay(s, 2024, 3, 5, url);
  EXPECT_EQ(url, "unchanged");  // rule off

  e.LBRuleOn = 1;
  BuildRuleURLForDay(s, 2024, 3, 5, url);
  EXPECT_EQ(url, "show_2024-03-05.mp3");
  // The offset moves the date before it is formatted, so it carries over months and years: 31
  // December 2023 plus 1 is 2024-01-01, and 1 March 2024 minus 1 is the leap day.
  e.LBRuleDayOffset = 1;
  BuildRuleURLForDay(s, 2024, 3, 5, url);
  EXPECT_EQ(url, "show_2024-03-06.mp3");
  e.LBRuleDayOffset = 1;
  BuildRuleURLForDay(s, 2023, 12, 31, url);
  EXPECT_EQ(url, "show_2024-01-01.mp3");
  e.LBRuleDayOffset = -1;
  BuildRuleURLForDay(s, 2024, 3, 1, url);
  EXPECT_EQ(url, "show_2024-02-29.mp3");

  // An entry outside the table empties the output, whereas a rule that is off leaves it alone; the
  // seed "x" tells the two apart.
  url = "x";
  BuildRuleURLForDay(-1, 2024, 3, 5, url);
  EXPECT_EQ(url, "");
  url = "x";
  BuildRuleURLForDay(99, 2024, 3, 5, url);
  EXPECT_EQ(url, "");

  // Today's version follows the same rule.
  e.LBRuleDayOffset = 0;
  // With only the year left in the rule, a midnight passing between BuildRuleURL and the clock
  // read below does not matter, except at New Year.
  e.LBRulePrefix = "";
  e.LBRuleSuffix = "";
  e.LBRulePart1 = {0, 4, ""};
  e.LBRulePart2 = {3, 0, ""};
  e.LBRulePart3 = {3, 0, ""};
  BuildRuleURL(s, url);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(url, std::to_string(local.tm_year + 1900));
}

}  // namespace
