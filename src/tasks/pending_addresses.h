#pragma once
// Addresses waiting for the add-task dialog, and the list file named on the command line.
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// The lines of a text of addresses, read alike on every way in (a command-line argument, a
// copied text, a list file, the batch window's list): CR LF, LF and CR each end a line, a line
// break at the end starts no further line, and a UTF-8 byte-order mark before the first line is
// no part of it. Any other control byte (a TAB, DEL) stays in its line. take gets each line as
// it stands, empty ones included, until it returns false.
void ForEachAddressLine(std::string_view text, const std::function<bool(std::string_view line)>& take);
// The lines of the list file at path (ForEachAddressLine of its bytes); none when it cannot be
// read.
std::vector<std::string> ReadListFileLines(const std::string& path);
// True when path is a text file (IsTextFile) none of whose lines holds more than blanks and
// control bytes: such a list opens nothing. False for a missing or unreadable file and for one
// that is not text (the add-task dialog says why).
bool ListFileReadsEmpty(const std::string& path);
