/*
 * Holds the process-wide power-off, shell and folder-browser services and implements the first two
 * by starting programs. One lock guards the three slots, and getters hand out shared pointers, so
 * a service that is replaced lives on while a caller still holds it.
 */
#include "platform/services.h"

#include <mutex>

#include "platform/process_spawn.h"

namespace {

// Fills an empty slot, so callers can use what the getter returns without a null check.
class RefusingPowerOff : public PowerOffService {
 public:
  bool PowerOff() override { return false; }
};

class RefusingShell : public ShellService {
 public:
  bool Open(const std::string&) override { return false; }
};

std::mutex g_services_lock;
std::shared_ptr<PowerOffService> g_power_off;
std::shared_ptr<ShellService> g_shell;
std::shared_ptr<FolderBrowser> g_folder_browser;

}  // namespace

// True means the program was started; its exit status is not looked at.
bool SystemPowerOff::PowerOff() { return SpawnDetached({program_, "poweroff"}); }

bool XdgShell::Open(const std::string& target) {
  if (target.empty()) return false;
  // A target that starts with "-" would read as an option.
  std::string arg = target.front() == '-' ? "./" + target : target;
  return SpawnDetached({program_, arg});
}

void InstallSystemServices() {
  // Replaces whatever was set before, so other services must be installed after this call.
  SetPowerOffService(std::make_shared<SystemPowerOff>());
  SetShellService(std::make_shared<XdgShell>());
}

std::shared_ptr<PowerOffService> GetPowerOffService() {
  std::lock_guard<std::mutex> g(g_services_lock);
  // Made on first use and kept until the next set; setting null brings the refusing service back.
  if (!g_power_off) g_power_off = std::make_shared<RefusingPowerOff>();
  return g_power_off;
}

void SetPowerOffService(std::shared_ptr<PowerOffService> service) {
  std::lock_guard<std::mutex> g(g_services_lock);
  g_power_off = std::move(service);
}

std::shared_ptr<ShellService> GetShellService() {
  std::lock_guard<std::mutex> g(g_services_lock);
  if (!g_shell) g_shell = std::make_shared<RefusingShell>();
  return g_shell;
}

void SetShellService(std::shared_ptr<ShellService> service) {
  std::lock_guard<std::mutex> g(g_services_lock);
  g_shell = std::move(service);
}

std::shared_ptr<FolderBrowser> GetFolderBrowser() {
  std::lock_guard<std::mutex> g(g_services_lock);
  return g_folder_browser;
}

void SetFolderBrowser(std::shared_ptr<FolderBrowser> browser) {
  std::lock_guard<std::mutex> g(g_services_lock);
  g_folder_browser = std::move(browser);
}
