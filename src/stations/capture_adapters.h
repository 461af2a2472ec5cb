#pragma once
// The network adapters the capture library lists, the chosen one, and the capture's running
// flag. The list changes under its own lock; windows read copies.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/maker_libraries.h"
#include "tasks/option_text.h"

struct TAdapterInfo {
  std::string AdapterID;           // first field; column "Name"
  std::string AdapterDescription;  // second field; column "Description"
  std::string AdapterName;         // fourth field, the IPv4 address text; column "IP Address"
  int32_t AdapterNumber = 0;       // third field as a number, 0 when it is not one
};

inline constexpr int32_t MaxAdapterInfos = 50;

// Entries separated by "<|>" (a trailing one allowed), each "ID|description|number|IP" split at
// its first three "|"; at most MaxAdapterInfos.
std::vector<TAdapterInfo> ParseAdapterList(std::string_view text);

class TAdapterInfoList {
 public:
  void Assign(std::vector<TAdapterInfo> list);
  void Clear();
  std::vector<TAdapterInfo> Snapshot() const;
  int32_t Count() const;
  // Entry n (1-based); false outside 1..Count().
  bool At(int32_t n, TAdapterInfo& out) const;

 private:
  mutable std::mutex lock_;
  std::vector<TAdapterInfo> list_;
};

extern TAdapterInfoList AdapterInfos;  // the adapters of the last listing
inline int32_t AdapterInfoQuan() { return AdapterInfos.Count(); }
extern std::atomic<int32_t> AdapterNo;          // 1-based chosen adapter, 0 none
extern TOptionText AdapterName;                 // description of the adapter last picked
extern std::atomic<bool> AsktoStartSniffer;     // "Display when ... run"; nothing reads it
extern std::atomic<bool> Capturing;             // a capture runs

// Lists the adapters through the library: -1 (and nothing changed) without a loaded library;
// else the list is emptied and filled from GetAdapterList's answer: 0 when it answered, -1
// when the entry point is missing. The path is not used.
int32_t LoadAdapterList(const TessquilLibrary& lib, LibWindowHandle window, const std::string& libraryPath);

// 1-based position of the first adapter whose AdapterName equals text exactly; 0 when none.
int32_t FindAdapterNumber(const std::string& text);
