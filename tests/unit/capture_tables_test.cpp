/*
 * Checks the tables that decide what a capture keeps, the list of ignored hosts with its file, and
 * the choice of a network adapter in three dialogs. The table tests go from single lookups to
 * JudgeCapturedRequest, which weighs address, content type and reported name together. The adapter
 * tests load a fake library's listing into the shared AdapterInfos, drive the dialog functions
 * against recording views, and read the outcome from AdapterNo and AdapterName. These globals and
 * the files in the settings folder outlive a test, so the fixtures clear them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_paths.h"
#include "app/capture/adapter_dialogs.h"
#include "stations/capture_adapters.h"
#include "stations/capture_tables.h"
#include "tasks/options.h"
#include "test_env.h"

namespace {

class CaptureTables : public ::testing::Test {
 protected:
  void SetUp() override {
    IgnoreWebsites.Clear();
    // Must be gone before FillCaptureTables, which reads the saved hosts back from it.
    std::remove(IgnoreWebsitesPath().c_str());
    AllowRipswf = 0;
    FillCaptureTables();
  }
  void TearDown() override {
    ClearCaptureTables();
    IgnoreWebsites.Clear();
    std::remove(IgnoreWebsitesPath().c_str());
    // Undoes the changes that tests make to options such as RipAutoFileExt.
    InitDefaultOptions();
  }
};

// The tables have a fixed size and unused slots are empty strings. Indexes here count from 0, so
// slot 100 is index 99.
TEST_F(CaptureTables, TheTablesHoldTheirRowsAndEmptySlots) {
  const auto types = ContectTypeInfos();
  EXPECT_EQ(types[0].ContentType, "application/download");
  EXPECT_EQ(types[31].ContentType, "video/x-flv");
  EXPECT_EQ(types[31].StreamFlag, 1);
  EXPECT_EQ(types[49].ContentType, "ICY");
  EXPECT_EQ(types[49].FileExt, ".mp3");
  const auto noNeed = NoNeedFileTypes();
  EXPECT_EQ(noNeed[0], ".htm");
  EXPECT_EQ(noNeed[65], ".cssz");
  EXPECT_EQ(noNeed[66], "");
  const auto allow = AllowFileTypes();
  EXPECT_EQ(allow[83], ".fla");
  EXPECT_EQ(allow[84], "");
  EXPECT_EQ(allow[99], "");
  const auto hosts = IgnoredHosts();
  EXPECT_FALSE(hosts[2].empty());
  EXPECT_TRUE(hosts[3].empty());
  // Slot 100 follows AllowRipswf.
  AllowRipswf = 1;
  // The option reaches the table through this call, so it is repeated after the option changes.
  SetAllowSwfSlot();
  EXPECT_EQ(AllowFileTypes()[99], ".swf");
  AllowRipswf = 0;
  SetAllowSwfSlot();
  EXPECT_EQ(AllowFileTypes()[99], "");
}

// Extensions and content types are compared without regard to case. An empty extension is wanted
// by IsNeededFileType but not by IsNeededFileExt. A content type must match as a whole, so added
// parameters make it unknown.
TEST_F(CaptureTables, Lookups) {
  EXPECT_TRUE(IsNeededFileType(""));
  EXPECT_FALSE(IsNeededFileExt(""));
  for (const char* ext : {".HTML", ".jpg", ".Json"}) {
    EXPECT_FALSE(IsNeededFileType(ext)) << ext;
    EXPECT_FALSE(IsNeededFileExt(ext)) << ext;
  }
  EXPECT_TRUE(IsNeededFileType(".flv"));
  EXPECT_TRUE(IsNeededFileExt(".flv"));
  EXPECT_TRUE(IsKnownContentType("Video/X-FLV"));
  EXPECT_FALSE(IsKnownContentType("video/x-flv; charset=x"));
  EXPECT_FALSE(IsKnownContentType(""));
  EXPECT_EQ(GetContentTypeFlag("ICY"), 1);
  // A type in the table without the flag gives 0, the same answer as an unknown type.
  EXPECT_EQ(GetContentTypeFlag("audio/x-mpeg"), 0);
  EXPECT_EQ(GetContentTypeFlag("text/html"), 0);
  EXPECT_EQ(GetContentTypeFlag(""), 0);
  // Before the first show every slot is empty: everything is wanted, no type is known.
  ClearCaptureTables();
  EXPECT_TRUE(IsNeededFileType(".html"));
  EXPECT_FALSE(IsKnownContentType("video/mp4"));
}

// In these cases a flagged type or a kept extension is enough for Accepted, even when the other
// one speaks against it. NotAccepted is a request with a wanted extension or a known type but
// neither of those two. NotWanted has nothing in its favour at all. The extension is taken without
// the query, so a.flv?x=1 counts as .flv, and a reported name can save an address such as get.php.
TEST_F(CaptureTables, JudgingACapturedRequest) {
  // Extensions with their dots, each followed by a blank; the lower-case .flv and .mp3 below still
  // match.
  RipAutoFileExt = ".MP4 .FLV .MP3 ";
  struct Case {
    const char* what;
    const char* url;
    const char* type;
    const char* name;
    CaptureJudgement want;
  } cases[] = {
      {"a picture address of a flagged media type", "http://h.test/x.jpg", "video/mp4", "", CaptureJudgement::Accepted},
      {"no extension, a page type, no name", "http://h.test/dir/", "text/html", "", CaptureJudgement::NotWanted},
      {"a kept extension", "http://h.test/a.flv?x=1", "text/plain", "", CaptureJudgement::Accepted},
      {"a wanted extension not kept, type without flag", "http://h.test/a.swf", "application/x-shockwave-flash", "",
       CaptureJudgement::NotAccepted},
      {"a page whose reported name is media", "http://h.test/get.php?id=1", "application/x-unknown", "song.mp3",
       CaptureJudgement::Accepted},
      {"a page whose reported name is a page too", "http://h.test/get.php", "", "index.html",
       CaptureJudgement::NotWanted},
      {"a known type without flag and no kept extension", "http://h.test/s", "audio/x-mpeg", "",
       CaptureJudgement::NotAccepted},
      {"ICY", "http://h.test:8000/live", "ICY", "", CaptureJudgement::Accepted},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeCapturedRequest(c.url, c.type, c.name), c.want) << c.what;
}

TEST_F(CaptureTables, IgnoredWebsitesAreWrittenWholeAndReadBackBounded) {
  // Blanks around the host are dropped and its case is kept, as the file shows below; duplicates
  // are found without regard to case.
  EXPECT_TRUE(IgnoreWebsites.Add(" Ads.Example "));
  EXPECT_FALSE(IgnoreWebsites.Add("ads.example"));  // the same host, in another case
  EXPECT_TRUE(IgnoreWebsites.Add("tracker.test"));
  EXPECT_FALSE(IgnoreWebsites.Add(""));
  EXPECT_FALSE(IgnoreWebsites.Add("bad\nhost"));
  ASSERT_TRUE(SaveIgnoredWebsites());
  EXPECT_EQ(sqtest::ReadFile(IgnoreWebsitesPath()), "Ads.Example\r\ntracker.test\r\n");
  EXPECT_EQ(IgnoreWebsitesPath(), SystemPaths::IniFolder() + "Ignorewebsites");

  // Read back at the first show, so a later addition keeps the earlier hosts in the file.
  IgnoreWebsites.Clear();
  FillCaptureTables();
  EXPECT_EQ(IgnoreWebsites.Snapshot(), (std::vector<std::string>{"Ads.Example", "tracker.test"}));
  EXPECT_TRUE(IgnoreWebsites.Add("new.test"));
  ASSERT_TRUE(SaveIgnoredWebsites());
  EXPECT_EQ(sqtest::ReadFile(IgnoreWebsitesPath()), "Ads.Example\r\ntracker.test\r\nnew.test\r\n");
  const std::string text = CaptureIgnoredHostsText();
  EXPECT_NE(text.find(IgnoredHosts()[0] + "\n"), std::string::npos);
  EXPECT_NE(text.find("new.test\n"), std::string::npos);

  // A hostile file: over-long lines, control bytes, duplicates and more bytes than are read.
  std::string hostile = "ok.test\r\n" + std::string(300, 'x') + "\r\nOK.TEST\r\nctl\x01.test\r\n";
  while (hostile.size() < MaxIgnoredWebsitesFileBytes) hostile += "h" + std::to_string(hostile.size()) + ".test\n";
  // The filler lines carry the length reached so far, so no two are equal and none is dropped as a
  // duplicate. The text is by now at least as long as the limit, which puts this line wholly
  // beyond what is read.
  hostile += "past-the-limit.test\n";
  sqtest::WriteFile(IgnoreWebsitesPath(), hostile);
  IgnoreWebsites.Clear();
  ASSERT_TRUE(LoadIgnoredWebsites());
  const std::vector<std::string> hosts = IgnoreWebsites.Snapshot();
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts[0], "ok.test");
  // An upper bound and not an exact count, because either the limit on hosts or the one on bytes
  // may end the reading first.
  EXPECT_LE(hosts.size(), MaxIgnoredWebsites);
  for (const std::string& h : hosts) {
    // 253 characters is the longest a host name can be in DNS, so the line of 300 must not come
    // through whole.
    EXPECT_LE(h.size(), 253u);
    EXPECT_EQ(h.find('\x01'), std::string::npos);
    EXPECT_NE(h, "past-the-limit.test");
    EXPECT_NE(h, "OK.TEST");
  }
  std::remove(IgnoreWebsitesPath().c_str());
  EXPECT_FALSE(LoadIgnoredWebsites());
}

TEST_F(CaptureTables, AFailedWriteIsReportedAndLeavesNoPartOfAFile) {
  ASSERT_TRUE(IgnoreWebsites.Add("a.test"));
  ASSERT_TRUE(IgnoreWebsites.Add("b.test"));
  // Something that is no file stands at the path: the rename cannot replace it, even as root.
  const std::string path = IgnoreWebsitesPath();
  std::filesystem::create_directories(path + "/inside");
  EXPECT_FALSE(SaveIgnoredWebsites());
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  // A file written beside the target under a longer name must be gone after the failure as well.
  for (const auto& e : std::filesystem::directory_iterator(SystemPaths::IniFolder()))
    EXPECT_EQ(e.path().filename().string().find("Ignorewebsites."), std::string::npos) << e.path();
  EXPECT_EQ(IgnoreWebsites.Count(), 2);
  // Needed here because the std::remove in TearDown cannot delete a directory that holds
  // something.
  std::filesystem::remove_all(path);
}

// ------------------------------------------------------------------ adapters

TEST(CaptureAdapters, AdapterListAnswers) {
  struct Case {
    const char* what;
    std::string text;
    size_t count;
  } cases[] = {
      {"two entries, each ended", "e1|Card A|1|10.0.0.2<|>e2|Card B|x|192.168.1.5<|>", 2},
      {"one entry without separator", "e1|Card A|1|10.0.0.2", 1},
      {"empty", "", 0},
      {"a lone separator", "<|>", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAdapterList(c.text).size(), c.count) << c.what;
  const std::vector<TAdapterInfo> two = ParseAdapterList(cases[0].text);
  EXPECT_EQ(two[0].AdapterID, "e1");
  EXPECT_EQ(two[0].AdapterDescription, "Card A");
  EXPECT_EQ(two[0].AdapterNumber, 1);
  EXPECT_EQ(two[0].AdapterName, "10.0.0.2");
  EXPECT_EQ(two[1].AdapterNumber, 0);
  EXPECT_EQ(two[1].AdapterName, "192.168.1.5");
  // The IP field keeps any further "|"; short entries leave fields empty.
  const std::vector<TAdapterInfo> odd = ParseAdapterList("a|b|99999999999|1.2.3.4|rest<|>only");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].AdapterNumber, 0);
  EXPECT_EQ(odd[0].AdapterName, "1.2.3.4|rest");
  EXPECT_EQ(odd[1].AdapterID, "only");
  EXPECT_EQ(odd[1].AdapterName, "");
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "e|d|" + std::to_string(i) + "|10.0.0." + std::to_string(i) + "<|>";
  const std::vector<TAdapterInfo> kept = ParseAdapterList(sixty);
  // At most 50 entries are kept, the first ones: they are numbered from 0 here, so the last kept
  // has 49.
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back().AdapterNumber, 49);
}

// A capture library of function pointers whose answers the tests set.
struct FakeAnswers {
  static inline std::string adapters;
  static inline int calls = 0;
  static const char* List(LibWindowHandle) {
    ++calls;
    return adapters.c_str();
  }
};

// Fills in the fake listing for the dialogs. Its second entry has "x" as number, so a lookup that
// used this field instead of the position would fail, and "Card B" stands twice to test which of
// the two is preselected.
class CaptureAdapterChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    AdapterInfos.Clear();
    AdapterNo = 0;
    AdapterName = "";
    AsktoStartSniffer = false;
    FakeAnswers::adapters = "e1|Card A|1|10.0.0.2<|>e2|Card B|x|192.168.1.5<|>e3|Card B|3|172.16.0.1<|>";
    FakeAnswers::calls = 0;
    // Any address that is not null will do: without a handle the library counts as absent.
    lib.Handle = &lib;
    lib.GetAdapterList = &FakeAnswers::List;
  }
  void TearDown() override {
    AdapterInfos.Clear();
    AdapterNo = 0;
    AdapterName = "";
    // One test checks that no settings file gets made, so none may be left over from another.
    std::remove((SystemPaths::IniFolder() + "qk.ini").c_str());
  }
  TessquilLibrary lib;
};

TEST_F(CaptureAdapterChoice, ListingAndLookUp) {
  // Without a library: -1 and nothing touched.
  AdapterInfos.Assign(ParseAdapterList("old|Old|1|1.1.1.1"));
  EXPECT_EQ(LoadAdapterList(TessquilLibrary{}, 0, "x"), -1);
  EXPECT_EQ(AdapterInfoQuan(), 1);
  // A library without the entry point: -1 and the list emptied.
  TessquilLibrary noEntry;
  noEntry.Handle = &noEntry;
  EXPECT_EQ(LoadAdapterList(noEntry, 0, "x"), -1);
  EXPECT_EQ(AdapterInfoQuan(), 0);
  EXPECT_EQ(LoadAdapterList(lib, 0, "x"), 0);
  EXPECT_EQ(AdapterInfoQuan(), 3);
  // The lookup compares the address and returns the position counted from 1; a description finds
  // nothing and gives 0.
  EXPECT_EQ(FindAdapterNumber("192.168.1.5"), 2);
  EXPECT_EQ(FindAdapterNumber("Card B"), 0);
  EXPECT_EQ(FindAdapterNumber(""), 0);
  TAdapterInfo a;
  // Positions run from 1 to the count, so both 0 and 4 are outside the three entries.
  EXPECT_TRUE(AdapterInfos.At(3, a));
  EXPECT_FALSE(AdapterInfos.At(0, a));
  EXPECT_FALSE(AdapterInfos.At(4, a));
}

struct RecordingCardList : NetworkCardListView {
  std::vector<TAdapterRow> rows;
  std::vector<int32_t> selected;
  bool enabled = true, closed = false;
  void SetRows(const std::vector<TAdapterRow>& r) override { rows = r; }
  void SelectRow(int32_t index) override { selected = {index}; }
  std::vector<int32_t> SelectedRows() const override { return selected; }
  void EnableSelectButton(bool e) override { enabled = e; }
  void Close() override { closed = true; }
};

// The button is enabled for exactly one selected row, and a click with none or two does nothing.
// Row 0 becomes adapter 1, because rows count from 0 and adapters from 1. The global AdapterName
// remembers the description, while the field of the same name in an entry holds the address.
TEST_F(CaptureAdapterChoice, NetworkAdapterListPreselectsAndPicks) {
  ASSERT_EQ(LoadAdapterList(lib, 0, ""), 0);
  RecordingCardList v;
  NetworkCardListShow(v);
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[1].Description, "Card B");
  EXPECT_EQ(v.rows[1].IpAddress, "192.168.1.5");
  EXPECT_EQ(v.rows[1].Name, "e2");
  EXPECT_TRUE(v.selected.empty());
  EXPECT_FALSE(v.enabled);
  NetworkCardListSelectClick(v);  // nothing selected: nothing happens
  EXPECT_FALSE(v.closed);
  EXPECT_EQ(AdapterNo.load(), 0);

  // The last row of the remembered description is preselected.
  AdapterName = "Card B";
  RecordingCardList again;
  NetworkCardListShow(again);
  // Rows 1 and 2 are both "Card B", and the later one wins.
  EXPECT_EQ(again.selected, std::vector<int32_t>{2});
  EXPECT_TRUE(again.enabled);
  again.selected = {0, 1};
  NetworkCardListSelectionChanged(again);
  EXPECT_FALSE(again.enabled);
  NetworkCardListSelectClick(again);
  EXPECT_FALSE(again.closed);
  again.selected = {0};
  NetworkCardListSelectClick(again);
  EXPECT_TRUE(again.closed);
  EXPECT_EQ(AdapterNo.load(), 1);
  EXPECT_EQ(AdapterName.Get(), "Card A");
}

struct RecordingAdapterList : AdapterListView {
  std::vector<int32_t> selected;
  bool ask = true, enabled = false, closed = false;
  std::vector<int32_t> SelectedRows() const override { return selected; }
  std::string RowCaption(int32_t index) const override { return "Row " + std::to_string(index); }
  bool AskToStartChecked() const override { return ask; }
  void EnableSelectButton(bool e) override { enabled = e; }
  void Close() override { closed = true; }
};

TEST_F(CaptureAdapterChoice, AdapterListStoresItsChoiceOnlyInAnExistingSettingsFile) {
  const std::string ini = SystemPaths::IniFolder() + "qk.ini";
  RecordingAdapterList v;
  v.selected = {1};
  AdapterListSelectionChanged(v);
  EXPECT_TRUE(v.enabled);
  AdapterListSelectClick(v);
  EXPECT_TRUE(v.closed);
  // Row 1 is adapter 2, and the name stored is the caption the view gives for that row.
  EXPECT_EQ(AdapterNo.load(), 2);
  EXPECT_EQ(AdapterName.Get(), "Row 1");
  EXPECT_TRUE(AsktoStartSniffer.load());
  EXPECT_FALSE(sqtest::Exists(ini));  // no settings file: none is made

  std::filesystem::create_directories(SystemPaths::IniFolder());
  sqtest::WriteFile(ini, "[Other]\nx=1\n");
  v.selected.clear();
  v.ask = false;
  v.closed = false;
  AdapterListSelectionChanged(v);
  EXPECT_FALSE(v.enabled);
  AdapterListSelectClick(v);  // without a selection it only closes
  EXPECT_TRUE(v.closed);
  // The click itself writes nothing; the settings are written when the dialog reports that it has
  // closed.
  EXPECT_EQ(sqtest::ReadFile(ini), "[Other]\nx=1\n");
  AdapterListClosed(v);
  const std::string text = sqtest::ReadFile(ini);
  EXPECT_NE(text.find("[Sniffer]"), std::string::npos);
  // The name is still that of the first choice, since the click without a selection changed
  // neither name nor number.
  EXPECT_NE(text.find("AdapterName=Row 1"), std::string::npos);
  EXPECT_NE(text.find("AsktoStartSniffer=0"), std::string::npos);
}

struct RecordingIpList : IpListView {
  std::string text;
  bool has = false, closed = false;
  std::vector<std::string> messages;
  bool SelectedText(std::string& t) const override {
    t = text;
    return has;
  }
  void ShowMessage(const std::string& m) override { messages.push_back(m); }
  void Close() override { closed = true; }
};

TEST_F(CaptureAdapterChoice, IpListStartsFromTheSelectedAddress) {
  // The text is cut at the bars, so a bar at the end leaves an empty last row, while an empty text
  // gives no rows.
  EXPECT_EQ(IpListRows("10.0.0.2|192.168.1.5|"), (std::vector<std::string>{"10.0.0.2", "192.168.1.5", ""}));
  EXPECT_TRUE(IpListRows("").empty());
  ASSERT_EQ(LoadAdapterList(lib, 0, ""), 0);
  RecordingIpList v;
  IpListStartClick(v);
  EXPECT_EQ(v.messages, std::vector<std::string>{"Please select the IP which you want to monitor"});
  EXPECT_FALSE(v.closed);
  v.has = true;
  // The blanks are dropped before the lookup, which finds the third entry and so sets adapter 3.
  v.text = " 172.16.0.1 ";
  IpListStartClick(v);
  EXPECT_TRUE(v.closed);
  EXPECT_EQ(AdapterNo.load(), 3);
}

}  // namespace
