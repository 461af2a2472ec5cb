#pragma once
// Services that reach outside the program, behind interfaces. The program installs the real
// ones at start (InstallSystemServices); tests install recording fakes. Until something is
// installed, the power-off and shell services refuse every request and no folder browser exists.
#include <memory>
#include <string>

// Switches the computer off.
class PowerOffService {
 public:
  virtual ~PowerOffService() = default;
  // True when the request was handed to the system.
  virtual bool PowerOff() = 0;
};

// Opens a file, folder or address with the desktop's default program.
class ShellService {
 public:
  virtual ~ShellService() = default;
  virtual bool Open(const std::string& target) = 0;
};

// The folder-browse dialog; the GUI provides it. Without one, nothing is chosen.
class FolderBrowser {
 public:
  virtual ~FolderBrowser() = default;
  // owner: the owner window (opaque to the core). folder: in the initial folder, out the chosen
  // one. True when the user chose a folder; otherwise folder is left alone.
  virtual bool Browse(void* owner, std::string& folder, const std::string& caption,
                      const std::string& root, unsigned flags) = 0;
};

// "systemctl poweroff".
class SystemPowerOff : public PowerOffService {
 public:
  explicit SystemPowerOff(std::string program = "systemctl") : program_(std::move(program)) {}
  bool PowerOff() override;

 private:
  std::string program_;
};

// "xdg-open target".
class XdgShell : public ShellService {
 public:
  explicit XdgShell(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool Open(const std::string& target) override;

 private:
  std::string program_;
};

// The real power-off and shell services.
void InstallSystemServices();

// Never null: without an installed service, one that refuses.
std::shared_ptr<PowerOffService> GetPowerOffService();
void SetPowerOffService(std::shared_ptr<PowerOffService> service);
std::shared_ptr<ShellService> GetShellService();
void SetShellService(std::shared_ptr<ShellService> service);
// May be null: the GUI installs one.
std::shared_ptr<FolderBrowser> GetFolderBrowser();
void SetFolderBrowser(std::shared_ptr<FolderBrowser> browser);
