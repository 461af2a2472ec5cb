#include "tasks/site_infos.h"

#include <mutex>

#include "tasks/task_globals.h"

TSiteInfoTable SiteInfos;
std::atomic<int32_t> SiteInfoQuan{0};

int32_t TSiteInfoTable::Append(const TQKSiteInfo& site) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  entries_.push_back(site);
  int32_t n = static_cast<int32_t>(entries_.size());
  SiteInfoQuan.store(n);
  return n;
}

TQKSiteInfo* TSiteInfoTable::At(int32_t n) {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  if (n < 1 || n > static_cast<int32_t>(entries_.size())) return nullptr;
  return &entries_[static_cast<size_t>(n - 1)];
}

int32_t TSiteInfoTable::Count() const { return SiteInfoQuan.load(); }

void TSiteInfoTable::Clear() {
  std::lock_guard<TCriticalSection> g(DownTaskLock);
  entries_.clear();
  SiteInfoQuan.store(0);
}
