/*
 * Tests how a DownTaskInfo record creates its optional parts on demand. Access through a const
 * record yields defaults and creates nothing, access through a mutable one creates the part, and
 * the number setters create it only for a nonzero value. Further tests cover copying, two threads
 * creating parts at once, and what adding or snapshotting a task does to them. Most compare the
 * text from MadeParts, which lists the parts that exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "actions/add_task.h"
#include "task_flow_fixture.h"
#include "tasks/task_table.h"

namespace {

using sqtest::TaskFlowTest;

// Which parts of a record exist, as one text ("Icy Login ...") for readable failures.
std::string MadeParts(const DownTaskInfo& t) {
  // Names come out in the order of the table below, not in the order the parts were made, so
  // expected texts must follow it: Icy before Login.
  std::string s;
  const std::pair<const char*, bool> parts[] = {
      {"Set2", t.Set2Made()},       {"Asf", t.AsfMade()},         {"Icy", t.IcyMade()},
      {"Libs", t.LibsMade()},       {"Real", t.RealMade()},       {"PartFiles", t.PartFilesMade()},
      {"Sdp", t.SdpMade()},         {"Headers", t.HeadersMade()}, {"Login", t.LoginMade()},
      {"Podcast", t.PodcastMade()}, {"Stream", t.StreamMade()},   {"Progress", t.ProgressMade()},
      {"Reply", t.ReplyMade()},
  };
  for (const auto& [name, made] : parts)
    if (made) s += std::string(s.empty() ? "" : " ") + name;
  return s;
}

TEST(TaskRecordParts, MissingPartsReadAsDefaultsWithoutBeingMade) {
  DownTaskInfo t;
  // Reads go through this const reference because the same accessor on t itself would create the
  // part, as t.Icy() does further down.
  const DownTaskInfo& c = t;
  EXPECT_EQ(c.Icy().IcyMetaInt, 0);
  EXPECT_TRUE(c.Headers().UserAgent.empty());
  EXPECT_TRUE(c.Podcast().PodcastItems.empty());
  EXPECT_EQ(c.Podcast().ScheWeek, (std::array<uint8_t, 7>{}));
  EXPECT_EQ(c.Libs().RtmpGetProc, nullptr);
  EXPECT_EQ(c.Set2().State2, 0);
  EXPECT_EQ(MadeParts(t), "");

  t.Icy().IcyName = "station";
  t.Login().UseLogin = 1;
  EXPECT_EQ(MadeParts(t), "Icy Login");
  EXPECT_EQ(c.Icy().IcyName, "station");
}

// The setters of the number parts: a zero never makes a missing part, yet it does overwrite a
// made one, so a reset leaves no figures of the last run behind.
TEST(TaskRecordParts, ZeroWritesMakeNoPartButResetMadeOnes) {
  DownTaskInfo t;
  t.SetStream(&TTaskStreamPart::IsLive, 0);
  t.SetProgress(&TTaskProgressPart::ElapsedSecs, 0);
  t.SetReply(&TTaskReplyPart::ServerSize, 0);
  EXPECT_EQ(MadeParts(t), "");

  t.SetProgress(&TTaskProgressPart::ElapsedSecs, 42);
  t.SetProgress(&TTaskProgressPart::ConvertProgress, 37.5);
  // The test is for zero, not for sign, so -1 creates the Reply part.
  t.SetReply(&TTaskReplyPart::ServerSize, -1);
  EXPECT_EQ(MadeParts(t), "Progress Reply");
  EXPECT_EQ(t.ReadProgress().ConvertProgress, 37.5);

  t.SetProgress(&TTaskProgressPart::ElapsedSecs, 0);
  t.SetReply(&TTaskReplyPart::ServerSize, 0);
  EXPECT_EQ(t.ReadProgress().ElapsedSecs, 0);
  EXPECT_EQ(t.ReadReply().ServerSize, 0);
  // Resetting ElapsedSecs touches that field alone; its neighbour in the same part keeps 37.5.
  EXPECT_EQ(t.ReadProgress().ConvertProgress, 37.5);
}

TEST(TaskRecordParts, CopiesAreDeepAndAssignmentReplacesParts) {
  DownTaskInfo a;
  a.Set2().LocalPath2 = "/rec/clip(2).wmv";
  a.Podcast().PodcastItems.resize(2);
  a.Headers().Cookie = "k=v";

  DownTaskInfo b = a;
  b.Set2().LocalPath2 = "/other.wmv";
  b.Podcast().PodcastItems.clear();
  b.Headers().Cookie.clear();
  // The const view makes sure that looking at a does not create a part, so the values seen are the
  // ones it kept after b was changed.
  EXPECT_EQ(std::as_const(a).Set2().LocalPath2, "/rec/clip(2).wmv");
  EXPECT_EQ(std::as_const(a).Podcast().PodcastItems.size(), 2u);
  EXPECT_EQ(std::as_const(a).Headers().Cookie, "k=v");

  // Assigning a record without parts leaves none behind, not stale ones.
  b = DownTaskInfo{};
  EXPECT_EQ(MadeParts(b), "");

  // From here on only the new owner is read, as nothing is assumed about a after the move.
  DownTaskInfo moved = std::move(a);
  EXPECT_EQ(std::as_const(moved).Set2().LocalPath2, "/rec/clip(2).wmv");
  b = moved;
  b = std::as_const(b);  // self-assignment keeps the parts
  EXPECT_EQ(std::as_const(b).Headers().Cookie, "k=v");
}

TEST(TaskRecordParts, TwoThreadsMakingOnePartShareIt) {
  constexpr int kRecords = 200;
  // A part is created once per record, so each fresh record gives the threads another chance to
  // collide.
  std::vector<DownTaskInfo> records(kRecords);
  // Each thread fills its own vector, sized in advance, so the recording itself needs no lock.
  std::vector<TTaskIcyPart*> seen[2] = {std::vector<TTaskIcyPart*>(kRecords), std::vector<TTaskIcyPart*>(kRecords)};
  std::atomic<int> ready{0};
  auto run = [&](int k) {
    // Both threads wait here until the other has arrived. Without this the first could finish all
    // records before the second starts, and nothing would be contested.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kRecords; ++i) seen[k][static_cast<size_t>(i)] = &records[static_cast<size_t>(i)].Icy();
  };
  std::thread t1(run, 0), t2(run, 1);
  t1.join();
  t2.join();
  for (int i = 0; i < kRecords; ++i) {
    const size_t j = static_cast<size_t>(i);
    // Equal addresses mean both threads got one part. The next check adds that it is also the part
    // the record kept.
    ASSERT_EQ(seen[0][j], seen[1][j]) << "record " << i;
    ASSERT_EQ(seen[0][j], &std::as_const(records[j]).Icy());
  }
}

// The record's part slots are made with its first part: two threads making different parts of
// one fresh record both keep theirs.
TEST(TaskRecordParts, TwoThreadsMakingDifferentPartsKeepBoth) {
  constexpr int kRecords = 200;
  std::vector<DownTaskInfo> records(kRecords);
  std::atomic<int> ready{0};
  auto run = [&](bool icy) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (DownTaskInfo& r : records) {
      if (icy)
        r.Icy().IcyMetaInt = 8192;
      else
        r.Login().UseLogin = 1;
    }
  };
  std::thread t1(run, true), t2(run, false);
  t1.join();
  t2.join();
  for (int i = 0; i < kRecords; ++i) {
    const DownTaskInfo& r = records[static_cast<size_t>(i)];
    // If one thread's slots had replaced the other's, a name would be missing here, or one of the
    // values below would be back at its default.
    ASSERT_EQ(MadeParts(r), "Icy Login") << "record " << i;
    ASSERT_EQ(r.Icy().IcyMetaInt, 8192);
    ASSERT_EQ(r.Login().UseLogin, 1);
  }
}

class TaskAddParts : public TaskFlowTest {};

// A plain add leaves every part unmade (new records stay small); asked-for headers or a login
// make just their own part.
TEST_F(TaskAddParts, AnAddMakesOnlyThePartsItFills) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h/a.bin"}));
  EXPECT_EQ(MadeParts(*TaskAt(1)), "");

  ASSERT_TRUE(AddDownTask({.Url = "http://h/b.bin", .Referer = "http://ref/"}));
  const DownTaskInfo& b = *TaskAt(2);
  EXPECT_EQ(MadeParts(b), "Headers");
  EXPECT_EQ(b.Headers().Referer, "http://ref/");

  // The login comes from these option globals, not from the add request, so they have to be set
  // before the call.
  Defaultauthentication = 1;
  DefaultAuthName = "user";
  ASSERT_TRUE(AddDownTask({.Url = "ftp://h/c.bin"}));
  const DownTaskInfo& c = *TaskAt(3);
  EXPECT_EQ(MadeParts(c), "Login");
  EXPECT_EQ(c.Login().UseLogin, 1);
  EXPECT_EQ(c.Login().LoginUser, "user");
}

TEST_F(TaskAddParts, SnapshotKeepsItsPartsWhenTheTaskChanges) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h/s.mp3"}));
  ASSERT_TRUE(WithTask(1, [](DownTaskInfo& t) { t.Icy().StreamTitle = "first"; }));
  // Taken between the two title changes, so it must go on showing "first" after the live task
  // moves to "second". A part shared with the task would show the later title.
  const TaskSnapshot snap = SnapshotTask(1);
  ASSERT_TRUE(snap.has_value());
  ASSERT_TRUE(WithTask(1, [](DownTaskInfo& t) { t.Icy().StreamTitle = "second"; }));
  EXPECT_EQ(snap->Icy().StreamTitle, "first");
}

}  // namespace
