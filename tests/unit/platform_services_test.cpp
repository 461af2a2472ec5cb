#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fake_services.h"
#include "platform/services.h"
#include "test_env.h"

namespace {

// A program that writes its arguments, one a line, to out (complete or not at all).
std::string ArgRecorder(const std::string& dir, const std::string& out) {
  std::string script = dir + "/record-args";
  sqtest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out +
                                ".tmp' '" + out + "'\n");
  chmod(script.c_str(), 0700);
  return script;
}

std::string WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return sqtest::ReadFile(path);
}

TEST(PlatformServices, TestProgramsRunWithRecordingFakes) {
  auto power = std::dynamic_pointer_cast<sqtest::RecordingPowerOff>(GetPowerOffService());
  auto shell = std::dynamic_pointer_cast<sqtest::RecordingShell>(GetShellService());
  ASSERT_NE(power, nullptr);
  ASSERT_NE(shell, nullptr);
}

TEST(PlatformServices, WithoutAnInstalledServiceEveryRequestIsRefused) {
  SetPowerOffService(nullptr);
  SetShellService(nullptr);
  EXPECT_FALSE(GetPowerOffService()->PowerOff());
  EXPECT_FALSE(GetShellService()->Open("/tmp"));
  sqtest::InstallFakePowerOff();
  sqtest::InstallFakeShell();
}

TEST(PlatformServices, PowerOffRunsItsProgramWithPoweroffArgument) {
  std::string dir = sqtest::MakeTempDir("svc");
  SystemPowerOff power(ArgRecorder(dir, dir + "/args"));
  ASSERT_TRUE(power.PowerOff());
  EXPECT_EQ(WaitForFile(dir + "/args"), "poweroff\n");
  EXPECT_FALSE(SystemPowerOff(dir + "/no-such-program").PowerOff());
}

TEST(PlatformServices, ShellPassesTheTargetAsOneArgumentWithoutAShell) {
  std::string dir = sqtest::MakeTempDir("svc");
  XdgShell shell(ArgRecorder(dir, dir + "/args"));
  const std::string target = dir + "/a b;touch " + dir + "/pwned $(touch " + dir + "/pwned2) '\"";
  ASSERT_TRUE(shell.Open(target));
  EXPECT_EQ(WaitForFile(dir + "/args"), target + "\n");
  EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/pwned2").c_str(), F_OK), 0);

  unlink((dir + "/args").c_str());
  ASSERT_TRUE(shell.Open("--help"));  // never read as an option
  EXPECT_EQ(WaitForFile(dir + "/args"), "./--help\n");
  EXPECT_FALSE(shell.Open(""));
}

}  // namespace
