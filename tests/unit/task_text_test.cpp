#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii_text.h"
#include "tasks/task_record.h"
#include "tasks/task_text.h"

namespace {

static_assert(sizeof(TTaskText) == sizeof(void*));

TEST(TaskText, EmptyUntilGivenAText) {
  TTaskText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.size(), 0u);
  EXPECT_STREQ(t.c_str(), "");
  EXPECT_EQ(t, "");
  EXPECT_EQ(t, std::string());
  t = std::string();
  t = "";
  EXPECT_TRUE(t.empty());
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.find('x'), std::string::npos);
  EXPECT_EQ(t.substr(), "");
}

TEST(TaskText, AssignsAndComparesLikeAString) {
  const std::string longText(40, 'u');  // past the in-place buffer of a std::string
  for (const std::string& value : {std::string("a"), longText, std::string("a\0b", 3), std::string(1, '\0')}) {
    SCOPED_TRACE(testing::PrintToString(value));
    TTaskText a, b, c;
    a = value;
    b = std::string(value);
    c = "zz";
    c = value;
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.size(), value.size());
    EXPECT_EQ(a.str(), value);
    EXPECT_TRUE(a == value && value == a && a == b && a == c);
    EXPECT_FALSE(a != value);
    EXPECT_EQ(std::string_view(a), std::string_view(value));
    const std::string& viaConversion = a;
    EXPECT_EQ(viaConversion, value);
  }
  // An embedded NUL counts: the text is three bytes, not "a".
  TTaskText nul;
  nul = std::string("a\0b", 3);
  EXPECT_NE(nul, "a");
  EXPECT_EQ(std::string(nul.c_str()), "a");

  TTaskText lo, hi;
  lo = "abc";
  hi = "abd";
  EXPECT_LT(lo, hi);
  EXPECT_GT(hi, lo);
}

TEST(TaskText, CopiesAreDeepAndMovesCarryTheText) {
  TTaskText a;
  a = "http://host/long/enough/to/live/on/the/heap";
  TTaskText copy = a;
  copy = "changed";
  EXPECT_EQ(a, "http://host/long/enough/to/live/on/the/heap");

  TTaskText assigned;
  assigned = a;
  EXPECT_EQ(assigned, a);
  assigned = std::as_const(assigned);  // self-assignment keeps the text
  EXPECT_EQ(assigned, a);

  TTaskText moved = std::move(a);
  EXPECT_EQ(moved, "http://host/long/enough/to/live/on/the/heap");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

  TTaskText target;
  target = "old";
  target = std::move(moved);
  EXPECT_EQ(target, "http://host/long/enough/to/live/on/the/heap");
  TTaskText& self = target;
  target = std::move(self);
  EXPECT_EQ(target, "http://host/long/enough/to/live/on/the/heap");

  TTaskText empty, filled;
  filled = "x";
  filled = std::move(empty);
  EXPECT_TRUE(filled.empty());
}

// Once a text has been given, a reference to it follows the field through later assignments,
// clearing and moves into it, as a reference to a std::string field would.
TEST(TaskText, ReferencesStayValidOnceTheTextIsMade) {
  TTaskText t;
  t = "first";
  const std::string& r = t;
  t = std::string(50, 'x');
  EXPECT_EQ(r, std::string(50, 'x'));
  t.clear();
  EXPECT_TRUE(r.empty());
  TTaskText other;
  other = "moved in";
  t = std::move(other);
  EXPECT_EQ(r, "moved in");
  t = TTaskText();
  EXPECT_TRUE(r.empty());
}

TEST(TaskText, EditsAppendsAndJoins) {
  TTaskText t;
  t += "";
  EXPECT_TRUE(t.empty());
  t += "ab";
  t += std::string("cd");
  EXPECT_EQ(t, "abcd");
  t.Edit().push_back('/');
  EXPECT_EQ(t, "abcd/");
  EXPECT_EQ(t.find("cd"), 2u);
  EXPECT_EQ(t.rfind('/'), 4u);
  EXPECT_EQ(t.substr(1, 2), "bc");

  EXPECT_EQ(t + "x", "abcd/x");
  EXPECT_EQ("x" + t, "xabcd/");
  EXPECT_EQ(std::string("y") + t, "yabcd/");
  EXPECT_EQ(t + std::string("y"), "abcd/y");
  EXPECT_EQ(sqtext::Trim(t), "abcd/");

  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "abcd/");
}

// The record's texts most tasks leave empty keep their values through copies of the record.
TEST(TaskText, RecordCopiesKeepTheirTexts) {
  DownTaskInfo a;
  a.StatusText = "Ripping ... ";
  a.RedirectURL = "http://redirect/target.bin";
  DownTaskInfo b = a;
  a.StatusText.clear();
  EXPECT_EQ(b.StatusText, "Ripping ... ");
  EXPECT_EQ(b.RedirectURL, a.RedirectURL);
  b = DownTaskInfo{};
  EXPECT_TRUE(b.StatusText.empty());
  EXPECT_TRUE(b.RedirectURL.empty());
}

}  // namespace
