#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tasks/language_files.h"
#include "tasks/language_texts.h"
#include "test_env.h"

namespace {

TEST(TaskModelTexts, TextsHoldTheirEnglishValuesMisspellingsIncluded) {
  struct Case {
    const std::string& var;
    const char* text;
  } cases[] = {
      {TxtBtnOK, "OK"},
      {TxtBtnCancel2, "Cancel"},
      {TxtBtnAutomaticalyCheckForUpdates, "Automaticaly check for updates"},
      {TxtMenuExpend, "Expend"},
      {TxtMenuNodeExpend, "Node Expend"},
      {TxtAddDownoadingTheURLCanNotUpdate, "Downoading the URL, can not update it"},
      {TxtAddYouHaveChangedTheStreamsThe,
       "You have changed the \"streams\", the URL will be downloaded again, continues?"},
      {TxtFindFindGlintorfLastestVersion, "Find Glintorf lastest version"},
      {TxtMainFindGlintorfLastestVersion, "Find Glintorf lastest version"},
      {TxtFindErrorOccured, "Error occured"},
      {TxtOptLimitRetriesWhenErrorOccured, "Limit retries when error occured"},
      {TxtOptNumberOfRetried, "Number of retried"},
      {TxtOptMonitorClipbroad, "Monitor Clipbroad"},
      {TxtOptDownloadSubFolderFromFtpSite, "Download Sub-folder from  ftp site"},
      {TxtConnRecievingASFHeader, "Recieving ASF Header..."},
      {TxtConnSocketError10048AddressInUsed, "Socket Error #10048, address in used"},
      {TxtConnDNSFailureError, "DNS failure. Error #"},
      {TxtMainLinksSAreRippingExit, "Links(s) are ripping, exit?"},
      {TxtMainTheDownloadedFileIsMissingBrower, "The downloaded file is missing, brower for it?"},
      {TxtMainEmpty, "[Empty]"},
      {TxtChkErrorDownloadRangeCanNotBigger,
       "Error: Download range can not bigger then <Time Length>"},
      {TxtStaGlintorfWillShutdownWindowsIn, "Glintorf will shutdown windows in"},
      {TxtStaSun, "Sun"},
      {TxtAboutAboutGlintorf, "About Glintorf"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.var, c.text);
}

class TaskModelLanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = sqtest::MakeTempDir("app") + "/";
    ::mkdir((app_ + "Language").c_str(), 0700);
  }
  std::string app_;
};

TEST_F(TaskModelLanguageFiles, ListsTheBaseNamesOfIniEntriesOnly) {
  sqtest::WriteFile(app_ + "Language/eng.ini", "[info]\nLanguage=English\n");
  sqtest::WriteFile(app_ + "Language/readme.txt", "x");
  sqtest::WriteFile(app_ + "Language/DEU.INI", "[Info]\n  language =  Deutsch  \n");
  sqtest::WriteFile(app_ + "Language/pt.br.ini", "");
  sqtest::WriteFile(app_ + "Language/notes.ini.bak", "");
  ::mkdir((app_ + "Language/old.ini").c_str(), 0700);
  EXPECT_EQ(ListLanguageFiles(app_),
            (std::vector<std::string>{"DEU", "eng", "old", "pt.br"}));
  EXPECT_EQ(ReadLanguageName(app_, "eng"), "English");
  EXPECT_EQ(ReadLanguageName(app_, "DEU"), "Deutsch");
  EXPECT_EQ(ReadLanguageName(app_, "pt.br"), "");
  EXPECT_EQ(ReadLanguageName(app_, "missing"), "");
}

TEST_F(TaskModelLanguageFiles, KeyOutsideSectionInfoIsNotTheName) {
  sqtest::WriteFile(app_ + "Language/x.ini",
                    "Language=Top\n[other]\nLanguage=Other\n[info]\nName=X\n");
  EXPECT_EQ(ReadLanguageName(app_, "x"), "");
}

TEST(TaskModelLanguageFolder, MissingFolderGivesAnEmptyList) {
  EXPECT_TRUE(ListLanguageFiles(sqtest::MakeTempDir("noapp")).empty());
}

}  // namespace
