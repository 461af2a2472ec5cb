#pragma once
// Addresses waiting for the add-task dialog, and the list file named on the command line.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct NotifyWinInfo {
  std::string URL;
  std::string Referer;  // handed over with the address; empty from the command line
};

// Used 1-based up to NotifyWinInfoQuan; the dialog sets the count to 0 without shortening the
// array.
extern std::vector<NotifyWinInfo> NotifyWinInfos;
extern int32_t NotifyWinInfoQuan;
// Entry n (1-based) of the pending list, nullptr outside 1..NotifyWinInfoQuan.
NotifyWinInfo* PendingAddress(int32_t n);
// Makes the list exactly one entry long.
void SetSinglePendingAddress(const std::string& url, const std::string& referer);
// Makes the list these addresses, each with an empty referer.
void SetPendingAddresses(const std::vector<std::string>& urls);

// A plain-text list of addresses named on the command line; emptied by the add-task dialog.
extern std::string CmdLineListFile;
