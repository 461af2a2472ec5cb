/*
 * Keeps the media-check results in one mutex-guarded list and hands out a separate temporary
 * folder to each check. FindLocked expects the caller to hold lock_ already, because std::mutex
 * must not be locked twice by one thread. An index stays good until Clear, since single records
 * are not removed.
 */
#include "stations/checker_globals.h"

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/ascii_text.h"
#include "platform/path_policy.h"
#include "platform/system_paths.h"
#include "tasks/app_folders.h"

std::atomic<int32_t> CheckerTaskNo{0};
TCheckMediaInfos CheckMediaInfos;

namespace {

std::mutex g_folder_lock;
// The folders made for checks and not removed yet: only these are ever removed.
std::set<std::string> g_check_folders;

}  // namespace

std::string MakeCheckFolder() {
  const std::string base = PathPolicy::IncludeTrailingSeparator(TempFolder.empty() ? SystemPaths::TempFolder() : TempFolder);
  // mkdtemp rewrites the six X characters in place, so name holds the real path afterwards.
  std::string name = base + "sonorquill-check-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return {};
  name += "/";
  std::lock_guard<std::mutex> g(g_folder_lock);
  // Stored with its slash: RemoveCheckFolder matches the exact string returned here.
  g_check_folders.insert(name);
  return name;
}

void RemoveCheckFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> g(g_folder_lock);
    // The erase also claims the folder, so of two threads passing the same path only one goes on
    // to delete it.
    if (g_check_folders.erase(folder) == 0) return;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

int32_t TCheckMediaInfos::FindLocked(const std::string& url) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (sqtext::EqualNoCase(items_[i].CheckURL, url)) return static_cast<int32_t>(i + 1);
  return 0;
}

int32_t TCheckMediaInfos::Find(const std::string& url) const {
  std::lock_guard<std::mutex> g(lock_);
  return FindLocked(url);
}

int32_t TCheckMediaInfos::Store(const TCheckMediaInfo& info) {
  std::lock_guard<std::mutex> g(lock_);
  int32_t no = FindLocked(info.CheckURL);
  if (no == 0) {
    // The address keeps the spelling of its first Store; later ones differing in case update the
    // same record.
    items_.push_back({info.CheckURL, 0, 0, 0});
    no = static_cast<int32_t>(items_.size());
  }
  TCheckMediaInfo& r = items_[static_cast<size_t>(no) - 1];
  r.CheckDuration = info.CheckDuration;
  r.CheckSize = info.CheckSize;
  r.CheckLive = info.CheckLive;
  return no;
}

std::optional<TCheckMediaInfo> TCheckMediaInfos::At(int32_t no) const {
  std::lock_guard<std::mutex> g(lock_);
  if (no < 1 || static_cast<size_t>(no) > items_.size()) return std::nullopt;
  // Handed out as a copy, because a later push_back may move the records.
  return items_[static_cast<size_t>(no) - 1];
}

int32_t TCheckMediaInfos::Quan() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(items_.size());
}

void TCheckMediaInfos::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  items_.clear();
}
