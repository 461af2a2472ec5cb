/*
 * Fetches a small INI text over HTTP on a worker thread, compares its version number with
 * ProgramVersion and posts the outcome to the main window. Start refuses a second check while
 * VersionCheckBusy is set; Run clears that flag just before it posts. The running client is
 * reachable from other threads only through Shared, whose mutex guards both the pointer and the
 * aborted flag. A second thread inside Run enforces the time limit. Parsing and judging the reply
 * are plain functions without shared state.
 */
#include "app/shell/version_check.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/http_client.h"
#include "platform/ascii_text.h"
#include "platform/main_window_queue.h"

std::string MakerWebHost;
std::string MakerWhatIsNewPageUrl;
std::atomic<int32_t> VersionCheckTimeoutMs{30000};
std::atomic<bool> VersionCheckBusy{false};
std::atomic<uint8_t> VersionCheckMode{0};
std::string LatestVersion;

using sqtext::LowerCase;
using sqtext::Trim;

// Reads line by line and takes the first match. Keys before the first section header are ignored,
// and a section that appears twice is searched in both places. When the result is false, value is
// left as it was.
bool FindIniValue(const std::string& text, const std::string& section, const std::string& key,
                  std::string& value) {
  const std::string wantSection = LowerCase(section);
  const std::string wantKey = LowerCase(key);
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without "]" belongs to no section, so the keys after it are skipped until the
      // next header.
      inSection = close != std::string::npos && LowerCase(Trim(line.substr(1, close - 1))) == wantSection;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (LowerCase(Trim(line.substr(0, eq))) != wantKey) continue;
    value = Trim(line.substr(eq + 1));
    return true;
  }
  return false;
}

// "12" and "1.1" pass; "1.", ".5", "1.2.3" and "-1" do not. The digit test also keeps out
// exponents and words such as "inf" that from_chars would accept, and from_chars ignores the
// locale.
bool ParseVersionNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 32) return false;
  size_t dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  if (dots > 1 || text.front() == '.' || text.back() == '.') return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size();
}

TVersionReply EvaluateVersionReply(int32_t status, const std::string& body, bool complete) {
  TVersionReply r;
  if (status != 200 || !complete) return r;
  if (!FindIniValue(body, "Quennix_Sonorquill", "ver", r.Version)) return r;
  double v = 0;
  if (!ParseVersionNumber(r.Version, v)) return r;
  // The comparison is between decimal numbers: against 1.1, "1.2" is newer, while "1.10" is equal
  // and counts as Latest.
  r.Outcome = v > ProgramVersion ? TVersionOutcome::Newer : TVersionOutcome::Latest;
  return r;
}

std::string VersionInfoText(TVersionOutcome outcome) {
  switch (outcome) {
    case TVersionOutcome::Latest: return VersionLatestText;
    case TVersionOutcome::Newer: return {};
    default: return VersionFailedText;
  }
}

std::string NewVersionQuestion(const std::string& version) {
  return "Find the latest version: " + version + "\r\nDo you want to download it?";
}

std::string MakerDownloadPage() {
  if (MakerWebHost.empty()) return {};
  return "http://" + MakerWebHost + "/download";
}

struct TVersionCheck::Shared {
  std::mutex m;
  THttpCli* client = nullptr;  // set while the request runs
  bool aborted = false;
};

TVersionCheck::~TVersionCheck() {
  // The lock must be released before Join, because Run takes the same mutex on its way out and
  // would otherwise wait forever.
  if (shared_) {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->aborted = true;
    if (shared_->client != nullptr) shared_->client->AbortHttpRequest();
  }
  Join();
}

void TVersionCheck::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TVersionCheck::Start(uint8_t mode) {
  if (VersionCheckBusy) return false;
  if (MakerWebHost.empty()) return false;
  // Not busy does not mean joined: the last thread may still be posting its message. Assigning to
  // a std::thread that is still joinable would end the program.
  Join();
  VersionCheckBusy = true;
  VersionCheckMode = mode;
  LatestVersion.clear();
  // A new object for each check, so an earlier abort does not carry over.
  shared_ = std::make_shared<Shared>();
  thread_ = std::thread(&TVersionCheck::Run, this, "http://" + MakerWebHost + "/ver.ini", shared_);
  return true;
}

void TVersionCheck::AbortDialogCheck() {
  if (VersionCheckMode != 2 || !shared_) return;
  std::lock_guard<std::mutex> g(shared_->m);
  shared_->aborted = true;
  if (shared_->client != nullptr) shared_->client->AbortHttpRequest();
}

void TVersionCheck::Run(std::string url, std::shared_ptr<Shared> shared) {
  std::string body;
  bool complete = true;
  int32_t status = 0;
  {
    THttpCli client;
    client.SetMultiThreaded(true);
    client.URL = url;
    client.OnDocData = [&](THttpCli& c, const char* data, int32_t len) {
      if (len <= 0 || !complete) return;
      // With a cap of 16384, a body of 16000 bytes and a block of 500 is refused; exactly 16384
      // bytes still pass.
      if (body.size() + size_t(len) > VersionReplyCap) {
        complete = false;  // too large for a version file: not read at all
        c.AbortHttpRequest();
        return;
      }
      body.append(data, size_t(len));
    };
    bool run = true;
    {
      // An abort that came before this point is seen in the flag; a later one finds the client
      // pointer. The mutex leaves no gap between the two.
      std::lock_guard<std::mutex> g(shared->m);
      if (shared->aborted) run = false;
      else shared->client = &client;
    }
    if (run) {
      // The client has no time-out of its own: a server that accepts and never answers is cut.
      std::mutex wm;
      std::condition_variable done;
      bool finished = false;
      bool timedOut = false;
      std::thread watchdog([&] {
        std::unique_lock<std::mutex> lk(wm);
        // The predicate covers a request that ends before the wait begins, when the notification
        // would be missed.
        if (done.wait_for(lk, std::chrono::milliseconds(VersionCheckTimeoutMs.load()), [&] { return finished; }))
          return;
        timedOut = true;
        // Released first, so this thread never holds both mutexes at once.
        lk.unlock();
        std::lock_guard<std::mutex> g(shared->m);
        client.AbortHttpRequest();
      });
      // An exception must not leave here: the watchdog would still be joinable, and its destructor
      // would end the program.
      try {
        client.GetSync();
      } catch (...) {
        // the status tells
      }
      {
        std::lock_guard<std::mutex> lk(wm);
        finished = true;
      }
      done.notify_all();
      watchdog.join();
      // Can be read without a lock, since join has ended the only thread that writes it.
      if (timedOut) complete = false;
    }
    {
      std::lock_guard<std::mutex> g(shared->m);
      // Cleared under the lock before the client is destroyed, so a later abort cannot reach a
      // dead object.
      shared->client = nullptr;
      if (shared->aborted) complete = false;
    }
    status = client.StatusCode();
  }
  TVersionReply r = EvaluateVersionReply(status, body, complete);
  // Both are reset before the message goes out, so its handler can start the next check.
  VersionCheckMode = 0;
  VersionCheckBusy = false;
  if (r.Outcome == TVersionOutcome::Newer)
    MainWindowQueue::Instance().PostMessage(WM_NEWVERSIONFOUND, 0, 0, r.Version);
  else
    MainWindowQueue::Instance().PostMessage(WM_VERSIONCHECKDONE, int64_t(r.Outcome), 0, r.Version);
}
