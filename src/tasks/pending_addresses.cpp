#include "tasks/pending_addresses.h"

std::vector<NotifyWinInfo> NotifyWinInfos;
int32_t NotifyWinInfoQuan = 0;
std::string CmdLineListFile;

NotifyWinInfo* PendingAddress(int32_t n) {
  if (n < 1 || n > NotifyWinInfoQuan || n > int32_t(NotifyWinInfos.size())) return nullptr;
  return &NotifyWinInfos[size_t(n - 1)];
}

void SetSinglePendingAddress(const std::string& url, const std::string& referer) {
  if (NotifyWinInfos.empty()) NotifyWinInfos.resize(1);
  NotifyWinInfos[0] = NotifyWinInfo{url, referer};
  NotifyWinInfoQuan = 1;
}

void SetPendingAddresses(const std::vector<std::string>& urls) {
  NotifyWinInfos.clear();
  for (const std::string& url : urls) NotifyWinInfos.push_back({url, ""});
  NotifyWinInfoQuan = int32_t(NotifyWinInfos.size());
}
