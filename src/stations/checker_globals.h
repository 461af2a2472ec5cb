#pragma once
// State of the streaming checker that the task code and the workers share.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Task number of the running media-check task; 0 none.
extern std::atomic<int32_t> CheckerTaskNo;

// The probe result for one checked address.
struct TCheckMediaInfo {
  std::string CheckURL;
  int64_t CheckDuration = 0;  // ms
  int64_t CheckSize = 0;      // expected bytes
  uint8_t CheckLive = 0;      // 1 live stream
};

// Results gathered since the program started, one per address; records are only appended or
// updated. Any thread.
class TCheckMediaInfos {
 public:
  // 1-based index of the first record whose address equals url ignoring case; 0 none.
  int32_t Find(const std::string& url) const;
  // Updates the record of info.CheckURL, or appends one; its 1-based index.
  int32_t Store(const TCheckMediaInfo& info);
  std::optional<TCheckMediaInfo> At(int32_t no) const;
  int32_t Quan() const;
  void Clear();

 private:
  int32_t FindLocked(const std::string& url) const;
  mutable std::mutex lock_;
  std::vector<TCheckMediaInfo> items_;
};

extern TCheckMediaInfos CheckMediaInfos;

// A check keeps whatever it fetches in a folder of its own: a new folder (mode 0700) under the
// temporary folder, made here and ending with "/"; empty when none could be made.
std::string MakeCheckFolder();
// Removes a folder MakeCheckFolder made, with all it holds, once; any other path is left alone.
void RemoveCheckFolder(const std::string& folder);

inline int32_t FindCheckMediaInfo(const std::string& url) { return CheckMediaInfos.Find(url); }
