#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tasks/task_list.h"
#include "tasks/task_record.h"

namespace {

static_assert(sizeof(TTaskList<int>) == sizeof(void*));

// Reads, and changes that leave the list empty, make no vector; the first real change does.
TEST(TaskList, ReadsAndEmptyChangesMakeNothing) {
  TTaskList<int> l;
  const TTaskList<int>& c = l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.size(), 0u);
  EXPECT_TRUE(c.Read().empty());
  const std::vector<int>& viaConversion = l;
  EXPECT_TRUE(viaConversion.empty());
  int seen = 0;
  for (int v : l) seen += v;
  for (int v : c) seen += v;
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(l.begin(), l.end());
  l.clear();
  l.resize(0);
  l.assign(0, 7);
  const std::vector<int> none;
  l.assign(none.begin(), none.end());
  l = none;
  l = std::vector<int>();
  l = {};
  EXPECT_FALSE(l.Made());

  l.push_back(3);
  EXPECT_TRUE(l.Made());
  EXPECT_EQ(l.Read(), std::vector<int>{3});
  // Once made, emptying changes keep the vector, so element pointers taken later stay usable.
  l = {};
  EXPECT_TRUE(l.Made());
  EXPECT_TRUE(l.empty());
}

TEST(TaskList, ChangesLikeAVector) {
  TTaskList<std::string> l;
  l.resize(2);
  l[0] = "a";
  l.back() = "b";
  l.emplace_back("c");
  l.push_back(std::string("d"));
  EXPECT_EQ(l.Read(), (std::vector<std::string>{"a", "b", "c", "d"}));
  for (std::string& s : l) s += "!";
  EXPECT_EQ(std::as_const(l)[3], "d!");
  EXPECT_EQ(l.front(), "a!");
  l.assign(3, "x");
  EXPECT_EQ(l.Read(), (std::vector<std::string>{"x", "x", "x"}));
  l = {"p", "q"};
  EXPECT_EQ(l.size(), 2u);
  l.Edit().erase(l.Edit().begin());
  EXPECT_EQ(l.Read(), std::vector<std::string>{"q"});
  l.clear();
  EXPECT_TRUE(l.empty());
}

// A record's lists keep their items through copies of the record; a copy of an unmade list
// stays unmade.
TEST(TaskList, RecordCopiesAreDeep) {
  DownTaskInfo a;
  TDownSegmentInfo seg;
  seg.SegEnd = 99;
  a.Segments.push_back(seg);
  a.Mirrors.push_back({0, "http://m/a", "", ""});
  DownTaskInfo b = a;
  a.Segments[0].SegEnd = 5;
  a.Mirrors.clear();
  ASSERT_EQ(b.Segments.size(), 1u);
  EXPECT_EQ(b.Segments[0].SegEnd, 99);
  ASSERT_EQ(b.Mirrors.size(), 1u);
  EXPECT_EQ(b.Mirrors[0].MirrorURL, "http://m/a");
  EXPECT_FALSE(b.FirstTimes.Made());
  b = std::move(a);
  EXPECT_EQ(b.Segments[0].SegEnd, 5);
  EXPECT_TRUE(b.Mirrors.empty());
}

}  // namespace
