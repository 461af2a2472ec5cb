/*
 * Each installer registers a new fake and returns the same object, so the test can read what it
 * recorded.
 */
#include "fake_services.h"

namespace sqtest {

std::shared_ptr<RecordingPowerOff> InstallFakePowerOff() {
  auto fake = std::make_shared<RecordingPowerOff>();
  SetPowerOffService(fake);
  return fake;
}

std::shared_ptr<RecordingShell> InstallFakeShell() {
  auto fake = std::make_shared<RecordingShell>();
  SetShellService(fake);
  return fake;
}

}  // namespace sqtest
