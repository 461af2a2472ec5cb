// Errors that the window code swallows still reach the task log.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/task_log_messages.h"
#include "engine/task_log.h"

namespace {

// Collects the log lines in a vector. The sink holds the fixture's this pointer, so TearDown must
// remove it before the fixture is destroyed.
class CaughtErrorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTaskLogSink([this](const TTaskLogLine& l) { lines.push_back(l); });
  }
  void TearDown() override { SetTaskLogSink(nullptr); }
  std::vector<TTaskLogLine> lines;
};

TEST_F(CaughtErrorLine, NamesWhatFailedAndWhy) {
  struct Case {
    // The thrown int has no what(), so its line ends in "unknown error".
    void (*raise)();
    const char* text;
  } cases[] = {
      {[] { throw std::runtime_error("clipboard busy"); }, "Copying failed: clipboard busy"},
      {[] { throw 7; }, "Copying failed: unknown error"},
  };
  for (const Case& c : cases) {
    lines.clear();
    try {
      c.raise();
    } catch (...) {
      // Takes no exception argument: the reason comes from the exception being handled, so the
      // call belongs inside a catch block.
      AddCaughtErrorLine(2, 1, "Copying failed");
    }
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].Text, c.text);
    EXPECT_EQ(lines[0].Kind, TaskLogKind::Error);
    EXPECT_EQ(lines[0].TaskIndex, 2);
    EXPECT_EQ(lines[0].ConnIndex, 1);
  }
}

TEST_F(CaughtErrorLine, AFailingSinkDoesNotEscapeTheHandler) {
  // Replaces the collecting sink. If its exception left AddCaughtErrorLine, handled would stay
  // false and the test would end there.
  SetTaskLogSink([](const TTaskLogLine&) { throw std::runtime_error("sink down"); });
  bool handled = false;
  try {
    throw std::runtime_error("first");
  } catch (...) {
    AddCaughtErrorLine(-1, 0, "Exit");
    handled = true;
  }
  EXPECT_TRUE(handled);
}

}  // namespace
