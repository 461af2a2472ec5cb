/*
 * Checks how a task number given as text becomes a jump target, and how the notify switch reaches
 * the settings file. The first test sets CategoryKey on tasks in the shared table, and
 * NotifyTargetOf picks the target kind from it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "actions/add_task.h"
#include "app/shell/notify_list.h"
#include "platform/ini_profile_file.h"
#include "task_flow_fixture.h"
#include "tasks/settings_file.h"

namespace {

class AppNotifyList : public sqtest::TaskFlowTest {};

TEST_F(AppNotifyList, GoToLeadsByTheTasksCategory) {
  ASSERT_TRUE(AddDownTask({.Url = "http://h/a"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://h/b"}));
  ASSERT_TRUE(AddDownTask({.Url = "http://h/c"}));
  {
    // Task 1 keeps the key it was added with; "16" makes task 2 a podcast, and "!42" makes task 3
    // station 42.
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(2)->CategoryKey = "16";
    TaskAtLocked(3)->CategoryKey = "!42";
  }
  struct Case {
    const char* text;
    TNotifyTarget::Kind kind;
    int32_t task, station;
  } cases[] = {
      {"1", TNotifyTarget::Task, 1, 0},   {" 2 ", TNotifyTarget::Podcast, 2, 0},
      {"3", TNotifyTarget::Station, 3, 42}, {"0", TNotifyTarget::None, 0, 0},
      {"4", TNotifyTarget::None, 0, 0},   {"-1", TNotifyTarget::None, 0, 0},
      {"", TNotifyTarget::None, 0, 0},    {"1x", TNotifyTarget::None, 0, 0},
      {"99999999999", TNotifyTarget::None, 0, 0},
  };
  // Blanks around a number are accepted, but "4" lies past the three tasks and 99999999999 does
  // not fit int32_t, so both give None with zero numbers.
  for (const Case& c : cases) {
    const TNotifyTarget t = NotifyTargetOf(c.text);
    EXPECT_EQ(t.What, c.kind) << c.text;
    EXPECT_EQ(t.TaskNo, c.task) << c.text;
    EXPECT_EQ(t.StationId, c.station) << c.text;
  }
  {
    std::lock_guard<TCriticalSection> g(DownTaskLock);
    TaskAtLocked(3)->CategoryKey = "!x";
  }
  EXPECT_EQ(NotifyTargetOf("3").What, TNotifyTarget::None);
}

TEST_F(AppNotifyList, ClosingWritesTheSwitchEvenWithoutASettingsFile) {
  const std::string path = IniProfileFile::ResolveName(SettingsFileName);
  std::remove(path.c_str());
  NeedDispNotify = 1;
  ToggleNeedDispNotify();
  EXPECT_EQ(NeedDispNotify.load(), 0);
  ASSERT_TRUE(WriteNeedDispNotify());
  // The default "?" matches neither state, so a key that was not written fails here.
  EXPECT_EQ(IniProfileFile(SettingsFileName).ReadString("General", "NeedDispNotify", "?"), "0");
  ToggleNeedDispNotify();
  ASSERT_TRUE(WriteNeedDispNotify());
  EXPECT_EQ(IniProfileFile(SettingsFileName).ReadString("General", "NeedDispNotify", "?"), "1");
  std::remove(path.c_str());

  // The count is held apart from the vector, so both are filled and both must be reset.
  BWNotifys.resize(3);
  BWNotifyQuan = 3;
  ClearNotifyList();
  EXPECT_TRUE(BWNotifys.empty());
  EXPECT_EQ(BWNotifyQuan, 0);
}

}  // namespace
