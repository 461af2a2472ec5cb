#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tasks/task_record.h"
#include "tasks/task_shared_text.h"

namespace {

static_assert(sizeof(TTaskSharedText) == sizeof(void*));

TEST(TaskSharedText, EmptyHoldsNoBlock) {
  TTaskSharedText a, b;
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.size(), 0u);
  EXPECT_STREQ(a.c_str(), "");
  EXPECT_EQ(a, "");
  EXPECT_EQ(a, std::string());
  a = "";
  b = std::string();
  EXPECT_TRUE(a.empty() && b.empty());
  EXPECT_TRUE(a.SharesWith(b));
  a = "/data/";
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.SharesWith(b));
  a += "";
  EXPECT_TRUE(a.empty());
}

TEST(TaskSharedText, EqualAssignmentsShareOneBlock) {
  const std::string folder = "/home/user/Downloads/shared-folder/";
  TTaskSharedText a, b, c;
  a = folder;
  b = std::string(folder);         // an equal text built anew
  c = std::string_view(folder);
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_TRUE(a.SharesWith(c));
  EXPECT_EQ(a, folder);

  TTaskSharedText other;
  other = "/home/user/Music/";
  EXPECT_FALSE(other.SharesWith(a));
  EXPECT_NE(other, a);
  EXPECT_GT(other, a);

  // Reassigning one holder leaves the others with their text.
  b = "/tmp/";
  EXPECT_EQ(a, folder);
  EXPECT_EQ(c, folder);
  EXPECT_EQ(b, "/tmp/");
}

TEST(TaskSharedText, CopiesShareAndChangeApart) {
  TTaskSharedText a;
  a = "/srv/rips/";
  TTaskSharedText copy = a;
  EXPECT_TRUE(copy.SharesWith(a));
  TTaskSharedText assigned;
  assigned = a;
  EXPECT_TRUE(assigned.SharesWith(a));
  copy = "/srv/other/";
  assigned += "sub/";
  EXPECT_EQ(a, "/srv/rips/");
  EXPECT_EQ(copy, "/srv/other/");
  EXPECT_EQ(assigned, "/srv/rips/sub/");

  TTaskSharedText moved = std::move(copy);
  EXPECT_EQ(moved, "/srv/other/");
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  moved = std::move(a);
  EXPECT_EQ(moved, "/srv/rips/");
  TTaskSharedText& self = moved;
  moved = self;
  moved = std::move(self);
  EXPECT_EQ(moved, "/srv/rips/");
}

// Assigning a text made from the field's own (possibly last) block must not read freed memory.
TEST(TaskSharedText, AssignsFromItsOwnText) {
  TTaskSharedText t;
  t = std::string(60, 'f');
  for (int i = 0; i < 12; ++i) {  // push the block out of the recent texts: t holds the last reference
    TTaskSharedText filler;
    filler = "/filler/" + std::to_string(i) + "/";
  }
  t = t.str();
  EXPECT_EQ(t, std::string(60, 'f'));
  t = std::string_view(t).substr(0, 10);
  EXPECT_EQ(t, std::string(10, 'f'));
  t += t.str();
  EXPECT_EQ(t, std::string(20, 'f'));
}

// Texts pushed out of the recent ones live on in their holders; assigned again they compare equal.
TEST(TaskSharedText, HoldersOutliveTheRecentTexts) {
  std::vector<TTaskSharedText> held(40);
  for (size_t i = 0; i < held.size(); ++i) held[i] = "/folder/" + std::to_string(i % 20) + "/";
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i], "/folder/" + std::to_string(i % 20) + "/");
    EXPECT_EQ(held[i], held[(i + 20) % held.size()]);
  }
  TTaskSharedText again;
  again = "/folder/0/";
  EXPECT_EQ(again, held[0]);
}

TEST(TaskSharedText, ReadsAndJoinsLikeAString) {
  TTaskSharedText t;
  t = "/music/";
  const std::string& viaConversion = t;
  EXPECT_EQ(viaConversion, "/music/");
  EXPECT_EQ(std::string_view(t), "/music/");
  EXPECT_EQ(t + "a.mp3", "/music/a.mp3");
  EXPECT_EQ(t + std::string("b"), "/music/b");
  EXPECT_EQ("x" + t, "x/music/");
  EXPECT_EQ(std::string("y") + t, "y/music/");
  t += std::string("pod") + "/";
  EXPECT_EQ(t, "/music/pod/");
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "/music/pod/");
}

// Threads giving many records the same folder at once, copying and dropping them: every record
// ends with the text, and (under the thread sanitizer) the counts and the recent texts show no race.
TEST(TaskSharedText, ThreadsAssigningTheSameFolder) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::vector<TTaskSharedText>> fields(kThreads, std::vector<TTaskSharedText>(kRounds));
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < kRounds; ++i) {
        fields[n][i] = std::string("/home/user/Downloads/");
        TTaskSharedText copy = fields[n][i];
        if (i % 7 == 0) copy = "/thread/" + std::to_string(n) + "/" + std::to_string(i) + "/";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n)
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(fields[n][i], "/home/user/Downloads/") << n << " " << i;
}

// The save folder of tasks added one after another to one folder is one block.
TEST(TaskSharedText, RecordsSavedToOneFolderShareIt) {
  DownTaskInfo a, b;
  a.SaveFolder = "/home/user/Downloads/";
  b.SaveFolder = std::string("/home/user/") + "Downloads/";
  EXPECT_TRUE(a.SaveFolder.SharesWith(b.SaveFolder));
  DownTaskInfo c = a;
  a.SaveFolder = "/elsewhere/";
  EXPECT_EQ(c.SaveFolder, "/home/user/Downloads/");
  EXPECT_EQ(b.SaveFolder, c.SaveFolder);
}

}  // namespace
