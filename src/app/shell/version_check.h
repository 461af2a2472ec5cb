#pragma once
// The new-version check: a thread fetches "/ver.ini" from the maker's web server, reads the
// version number from the reply in memory and reports to the main window by message. The host
// is empty and nothing in the program sets it (tests do); while it is empty no check runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/messages.h"

constexpr uint32_t WM_CHECKNEWVERSION = 0x412;    // WParam: 1 automatic, 2 from the dialog
constexpr uint32_t WM_SHOWNEWVERSIONWIN = 0x414;
constexpr uint32_t WM_NEWVERSIONFOUND = 0x42B;    // payload: the version text
// The check ended without a newer version: WParam a TVersionOutcome, payload the version text.
constexpr uint32_t WM_VERSIONCHECKDONE = WM_USER + 0x1F2;

// The maker's web server ("host" or "host:port"), empty: no check. The download page is
// "http://" + host + "/download".
extern std::string MakerWebHost;
// The maker's what-is-new page; empty, nothing in the program sets it.
extern std::string MakerWhatIsNewPageUrl;
inline constexpr double ProgramVersion = 1.1;
inline constexpr size_t VersionReplyCap = 16 * 1024;
// A check that has no whole reply by then is abandoned as failed.
extern std::atomic<int32_t> VersionCheckTimeoutMs;

extern std::atomic<bool> VersionCheckBusy;
extern std::atomic<uint8_t> VersionCheckMode;  // 1 automatic, 2 from the dialog, 0 none
extern std::string LatestVersion;              // main thread

enum class TVersionOutcome : int64_t { Newer = 1, Latest = 2, Failed = 3 };

struct TVersionReply {
  TVersionOutcome Outcome = TVersionOutcome::Failed;
  std::string Version;  // the trimmed "ver" value
};

// Value of key in [section] of an INI text (names compared without case), trimmed; false when
// the section or the key is missing.
bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value);
// A decimal number with "." as separator: digits, at most one ".", digits.
bool ParseVersionNumber(const std::string& text, double& value);
// Only a 200 reply, whole (not cut at the cap), with section "Quennix_Sonorquill", key "ver" and
// a number counts; newer when the number is above ProgramVersion.
TVersionReply EvaluateVersionReply(int32_t status, const std::string& body, bool complete);

// Texts of the dialog's information line.
inline constexpr const char* VersionLatestText = "Your software is the latest version";
inline constexpr const char* VersionFailedText = "The check for a new version failed";
inline constexpr const char* VersionNoServerText = "No update server is set";
// The line for an outcome of WM_VERSIONCHECKDONE.
std::string VersionInfoText(TVersionOutcome outcome);
// "Find the latest version: " + version + CR LF + "Do you want to download it?"
std::string NewVersionQuestion(const std::string& version);
// The page "Yes" opens: the configured host's "/download", empty without a host.
std::string MakerDownloadPage();

// One check at a time on its own thread; the result is posted to the main window.
class TVersionCheck {
 public:
  TVersionCheck() = default;
  ~TVersionCheck();  // aborts a running check and waits for its thread
  TVersionCheck(const TVersionCheck&) = delete;
  TVersionCheck& operator=(const TVersionCheck&) = delete;

  // WM_CHECKNEWVERSION: false (nothing started) while a check runs or without a host.
  bool Start(uint8_t mode);
  // The dialog's Close: aborts the request of a check the dialog started (mode 2).
  void AbortDialogCheck();
  // Waits for the thread of the last check.
  void Join();

 private:
  struct Shared;
  void Run(std::string url, std::shared_ptr<Shared> shared);

  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};
