/*
 * Checks the stream kind chosen for a radio address, first from RadioStreamKind alone, then on the
 * task that AddRadioDownTask creates. The second part reads the task table and WaitingTasks, so it
 * runs on the task fixture.
 */
#include <gtest/gtest.h>

#include "app/stations/radio_panel.h"
#include "platform/ascii_text.h"
#include "task_flow_fixture.h"

namespace {

using sqtest::TaskFlowTest;

TEST(AppRadioRouting, KindByAddress) {
  struct Case {
    const char* url;
    uint8_t kind;
  };
  // The scheme counts before the file name: rtsp with .wmv is WindowsMedia, while http with .wmv
  // is Mp3Stream. Over http, a playlist extension gives GeneralFile in either letter case and with
  // a query or fragment behind it; "asx" as a folder name does not.
  const Case cases[] = {
      {"mms://h/live", StreamKindValues::WindowsMedia},
      {"MMST://h:1755/a.wmv", StreamKindValues::WindowsMedia},
      {"mmsu://h/a", StreamKindValues::WindowsMedia},
      {"mmsh://127.0.0.1:8080/a.wmv", StreamKindValues::WindowsMedia},
      {"  Mmsh://h/stream  ", StreamKindValues::WindowsMedia},
      {"rtsp://h/a.wmv", StreamKindValues::WindowsMedia},
      {"http://h/list.asx", StreamKindValues::GeneralFile},
      {"http://h/dir/Radio.ASX?id=3", StreamKindValues::GeneralFile},
      {"http://h/a.wax", StreamKindValues::GeneralFile},
      {"http://h/a.wvx", StreamKindValues::GeneralFile},
      {"http://h/a.wmx#x", StreamKindValues::GeneralFile},
      {"http://h/asx/stream", StreamKindValues::Mp3Stream},
      {"http://h:8000/live.mp3", StreamKindValues::Mp3Stream},
      {"http://h:8000/", StreamKindValues::Mp3Stream},
      {"http://h/a.wmv", StreamKindValues::Mp3Stream},
      {"pnm://h/a.rm", StreamKindValues::Mp3Stream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RadioStreamKind(c.url), c.kind);
  }
}

// A suite name of its own, as gtest does not let TEST and TEST_F share one.
class AppRadioTask : public TaskFlowTest {};

// The task the panel adds: queued first, started at once, with its kind set before the queue
// pump gets to it.
TEST_F(AppRadioTask, AddsQueuedTaskWithRoutedKind) {
  const struct {
    const char* url;
    uint8_t kind;
  } cases[] = {
      {"http://radio.test:8000/stream", StreamKindValues::Mp3Stream},
      {" mms://radio.test/live ", StreamKindValues::WindowsMedia},
      {"http://radio.test/list.asx", StreamKindValues::GeneralFile},
  };
  // Tasks pile up across the cases, so the returned numbers must run 1, 2, 3.
  int32_t expectedNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const int32_t n = AddRadioDownTask(c.url);
    ASSERT_EQ(n, ++expectedNo);
    const DownTaskInfo* t = TaskAt(n);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->StreamKind, c.kind);
    EXPECT_EQ(t->SourceURL, sqtext::Trim(c.url));
    EXPECT_EQ(t->State, StateValues::WaitingQueued);
    // Entries are task numbers as text, so the third add must leave "3" in front; the emptiness
    // check comes first because front() needs an element.
    ASSERT_FALSE(WaitingTasks.Snapshot().empty());
    EXPECT_EQ(WaitingTasks.Snapshot().front(), std::to_string(n));
  }
}

}  // namespace
