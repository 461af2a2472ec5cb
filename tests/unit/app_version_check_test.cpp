/*
 * Checks how a reply about the latest version is judged and what the user is then told. Each row
 * of a table gives a status, a body and a completeness flag, and one loop passes them to
 * EvaluateVersionReply and compares the outcome. The rows for Newer and Latest hold only while the
 * version compared against is at least 1.1 and below 1.11, so raising it means changing them.
 */
#include <gtest/gtest.h>

#include "app/shell/version_check.h"

namespace {

TEST(AppVersionCheck, RepliesCountOnlyWithSectionKeyAndNumber) {
  const std::string good = "[Quennix_Sonorquill]\nver=1.2\n";
  struct Case {
    const char* what;
    int32_t status;
    std::string body;
    // False stands for a body that was cut short: it must fail even if the part that arrived
    // parses, since a cut number could read as another version.
    bool complete;
    TVersionOutcome want;
  } cases[] = {
      {"newer", 200, good, true, TVersionOutcome::Newer},
      {"1.11 is newer than 1.1", 200, "[Quennix_Sonorquill]\nver=1.11", true, TVersionOutcome::Newer},
      {"1.1", 200, "[Quennix_Sonorquill]\nver=1.1", true, TVersionOutcome::Latest},
      {"1.10 equals 1.1", 200, "[Quennix_Sonorquill]\r\nver=1.10\r\n", true, TVersionOutcome::Latest},
      {"older", 200, "[Quennix_Sonorquill]\nver=0.9", true, TVersionOutcome::Latest},
      {"blanks around", 200, "[Quennix_Sonorquill]\nver =  1.2  ", true, TVersionOutcome::Newer},
      {"error page with the body", 404, good, true, TVersionOutcome::Failed},
      {"redirect status", 302, good, true, TVersionOutcome::Failed},
      {"cut at the cap", 200, good, false, TVersionOutcome::Failed},
      {"no section", 200, "ver=1.2", true, TVersionOutcome::Failed},
      {"other section", 200, "[X]\nver=1.2", true, TVersionOutcome::Failed},
      {"key in a later section only", 200, "[Quennix_Sonorquill]\n[X]\nver=2", true, TVersionOutcome::Failed},
      {"no key", 200, "[Quennix_Sonorquill]\nversion=2", true, TVersionOutcome::Failed},
      {"comma", 200, "[Quennix_Sonorquill]\nver=1,2", true, TVersionOutcome::Failed},
      {"empty value", 200, "[Quennix_Sonorquill]\nver=", true, TVersionOutcome::Failed},
      {"sign", 200, "[Quennix_Sonorquill]\nver=-5", true, TVersionOutcome::Failed},
      {"two dots", 200, "[Quennix_Sonorquill]\nver=1.2.3", true, TVersionOutcome::Failed},
      {"exponent", 200, "[Quennix_Sonorquill]\nver=1e3", true, TVersionOutcome::Failed},
      {"trailing dot", 200, "[Quennix_Sonorquill]\nver=2.", true, TVersionOutcome::Failed},
      {"empty body", 200, "", true, TVersionOutcome::Failed},
      {"no reply at all", 0, "", true, TVersionOutcome::Failed},
  };
  // EXPECT lets the remaining rows run after a mismatch, and c.what names the row that failed.
  for (const Case& c : cases)
    EXPECT_EQ(int(EvaluateVersionReply(c.status, c.body, c.complete).Outcome), int(c.want)) << c.what;
  // The version comes back without the blanks around it, ready to be put into the question.
  EXPECT_EQ(EvaluateVersionReply(200, "[Quennix_Sonorquill]\nver = 1.2 ", true).Version, "1.2");
}

TEST(AppVersionCheck, TextsOfTheDialogAndTheQuestion) {
  EXPECT_EQ(VersionInfoText(TVersionOutcome::Latest), "Your software is the latest version");
  // Only a difference is required here, so the failure text can be reworded without touching this
  // test.
  EXPECT_NE(VersionInfoText(TVersionOutcome::Failed), VersionInfoText(TVersionOutcome::Latest));
  EXPECT_EQ(NewVersionQuestion("1.2"), "Find the latest version: 1.2\r\nDo you want to download it?");
}

}  // namespace
