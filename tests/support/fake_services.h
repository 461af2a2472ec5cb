#pragma once
// Recording fakes of the outside services, installed for every test program by InstallTestHome:
// no test ever powers the machine off or opens a desktop program.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services.h"

namespace sqtest {

class RecordingPowerOff : public PowerOffService {
 public:
  bool PowerOff() override {
    ++calls;
    return true;
  }
  std::atomic<int> calls{0};
};

class RecordingShell : public ShellService {
 public:
  bool Open(const std::string& target) override {
    std::lock_guard<std::mutex> g(m);
    opened.push_back(target);
    return true;
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> g(m);
    return opened;
  }

 private:
  std::mutex m;
  std::vector<std::string> opened;
};

// Installs fresh recording fakes and returns them.
std::shared_ptr<RecordingPowerOff> InstallFakePowerOff();
std::shared_ptr<RecordingShell> InstallFakeShell();

}  // namespace sqtest
