#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tasks/task_record.h"
#include "tasks/task_short_text.h"

namespace {

static_assert(sizeof(TTaskShortText) == 24);

// Lengths around the inline room, in every order, so each change of place is taken.
TEST(TaskShortText, KeepsEveryLengthWhole) {
  const std::vector<std::string> values = {
      "",
      "x",
      "2024-01-02 03:04:05",
      std::string(TTaskShortText::InlineRoom - 1, 'a'),
      std::string(TTaskShortText::InlineRoom, 'b'),
      std::string(TTaskShortText::InlineRoom + 1, 'c'),
      "2024-01-02 03:04:05 written by hand, far longer than the room",
      std::string("a\0b", 3),
  };
  for (const std::string& first : values) {
    for (const std::string& second : values) {
      SCOPED_TRACE(testing::PrintToString(first) + " then " + testing::PrintToString(second));
      TTaskShortText t;
      t = first;
      EXPECT_EQ(t.view(), first);
      EXPECT_EQ(t.size(), first.size());
      EXPECT_EQ(t.empty(), first.empty());
      t = second;
      EXPECT_EQ(t.str(), second);
      EXPECT_EQ(std::string_view(t), second);
      EXPECT_TRUE(t == second && second == t);

      TTaskShortText copy = t;
      TTaskShortText assigned;
      assigned = first;
      assigned = t;
      t = first;  // the copies own their texts
      EXPECT_EQ(copy, second);
      EXPECT_EQ(assigned, copy);
      EXPECT_EQ(t, first);

      TTaskShortText moved = std::move(copy);
      EXPECT_EQ(moved, second);
      EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
      assigned = std::move(t);
      EXPECT_EQ(assigned, first);
    }
  }
}

// A text assigned from a piece of itself, inline or on the heap, reads the piece before it
// overwrites it.
TEST(TaskShortText, AssignsFromAPieceOfItself) {
  const std::string longText = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string start;
    size_t pos, len;
  };
  for (const Case& c : {Case{longText, 3, 30}, Case{longText, 5, 10}, Case{"0123456789abcdef", 4, 8}}) {
    SCOPED_TRACE(c.start + " " + std::to_string(c.pos) + "," + std::to_string(c.len));
    TTaskShortText t;
    t = c.start;
    t = t.view().substr(c.pos, c.len);
    EXPECT_EQ(t, c.start.substr(c.pos, c.len));
    TTaskShortText& self = t;
    t = self;
    t = std::move(self);
    EXPECT_EQ(t, c.start.substr(c.pos, c.len));
  }
}

TEST(TaskShortText, ComparesClearsAndPrints) {
  TTaskShortText a, b;
  a = "2024-01-02 03:04:05";
  b = "2024-01-02 03:04:06";
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, "2024-01-02 03:04:05");
  EXPECT_EQ(a, std::string("2024-01-02 03:04:05"));
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "2024-01-02 03:04:05");
  b = std::string(50, 'z');
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b, "");
}

// A task time longer than the room, as in a hand-written list, survives record copies whole.
TEST(TaskShortText, RecordKeepsALongTaskTime) {
  const std::string handWritten = "2011-03-04 05:06:07 (moved from the old machine)";
  DownTaskInfo a;
  a.TaskTime = handWritten;
  DownTaskInfo b = a;
  DownTaskInfo c;
  c = b;
  a.TaskTime = "2011-03-04 05:06:07";
  EXPECT_EQ(b.TaskTime, handWritten);
  EXPECT_EQ(c.TaskTime, handWritten);
  EXPECT_EQ(a.TaskTime.size(), 19u);
}

}  // namespace
